/*
 * Generates a sine of fixed length behind the Source interface. Reading fills the caller's
 * interleaved buffer from the current position and advances it, and seeking only sets that
 * position. Each value depends on the frame index alone, so the samples after a seek equal those
 * of an uninterrupted read, fade included.
 */
#include "tone_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sample_format.h"

namespace {

constexpr double kAmplitude = 0.5;
constexpr double kFadeSeconds = 0.005;

class ToneSource final : public Source {
public:
    // The length is rounded to the nearest frame. The fade is 240 frames at 48000 Hz and at least
    // 1 at low rates, because fade divides by it.
    ToneSource(double frequency, double seconds, int32_t sampleRate, uint32_t layout)
        : m_step(2 * std::numbers::pi * frequency / sampleRate),
          m_fadeFrames(std::max<int64_t>(1, std::llround(kFadeSeconds * sampleRate))) {
        m_info.name = "tone " + std::to_string(std::lround(frequency)) + " Hz";
        m_info.encoding = "sine";
        m_info.sampleRate = sampleRate;
        m_info.channels = channelsOf(layout);
        m_info.frames = std::llround(seconds * sampleRate);
        m_info.kind = SampleKind::float32;
        m_info.layout = layout;
        for (int k = 0; k < m_info.channels; ++k) {
            m_info.order.push_back(k);
        }
    }

    const SourceInfo& info() const override { return m_info; }

    int64_t read(ReadType type, void* out, int64_t frames) override {
        // Near the end this returns fewer frames than asked, and 0 at the end. The request must
        // not be negative, since clamp needs its lower bound not to exceed its upper one.
        const int64_t count = std::clamp<int64_t>(m_info.frames - m_next, 0, frames);
        const auto channels = static_cast<size_t>(m_info.channels);
        for (int64_t k = 0; k < count; ++k, ++m_next) {
            const double value = kAmplitude * fade(m_next) * std::sin(m_step * m_next);
            for (size_t c = 0; c < channels; ++c) {
                const size_t at = static_cast<size_t>(k) * channels + c;
                switch (type) {
                    case ReadType::int16:
                        static_cast<int16_t*>(out)[at] =
                            static_cast<int16_t>(std::lround(32767 * value));
                        break;
                    case ReadType::int32:
                        static_cast<int32_t*>(out)[at] =
                            static_cast<int32_t>(std::llround(2147483647.0 * value));
                        break;
                    case ReadType::float32:
                        static_cast<float*>(out)[at] = static_cast<float>(value);
                        break;
                }
            }
        }
        return count;
    }

    bool seek(int64_t frame) override {
        // The frame just past the last one is a valid target; the next read then returns 0.
        if (frame < 0 || frame > m_info.frames) {
            return false;
        }
        m_next = frame;
        return true;
    }

private:
    // A raised-cosine gain over the last fade frames.
    double fade(int64_t frame) const {
        const int64_t left = m_info.frames - frame;
        if (left >= m_fadeFrames) {
            return 1.0;
        }
        // With 240 fade frames, 240 left gives gain 1, so the fade starts without a step; 120 left
        // gives 0.5, and the last frame, with 1 left, gets about 0.00004.
        const double x = static_cast<double>(left) / static_cast<double>(m_fadeFrames);
        return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
    }

    SourceInfo m_info;
    double m_step;  // radians per frame
    int64_t m_fadeFrames;
    int64_t m_next = 0;
};

}  // namespace

std::unique_ptr<Source> makeToneSource(double frequency, double seconds, int32_t sampleRate,
                                       uint32_t layout) {
    return std::make_unique<ToneSource>(frequency, seconds, sampleRate, layout);
}
