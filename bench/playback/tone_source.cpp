#include "tone_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "rondo/render.h"

namespace {

constexpr double kToneHz = 1000.0;  // a whole number of cycles per second: the second loops
constexpr double kAmplitude = 0.25;

// Interleaved samples with a timestamp in sample frames (time base 1/rate).
class ToneFrame final : public Zentra::IFrame {
public:
    ToneFrame(std::vector<int16_t> samples, int32_t frames, int64_t timestamp, int32_t sampleRate,
              std::atomic<int32_t>& live)
        : m_samples(std::move(samples)),
          m_frames(frames),
          m_timestamp(timestamp),
          m_timeBase{1, sampleRate},
          m_live(live) {
        ++m_live;
    }

    int32_t addRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

    int32_t release() override {
        const int32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) {
            --m_live;
            delete this;
        }
        return count;
    }

    int32_t getValue(int32_t key, void* value) override {
        switch (key) {
            case Zentra::kKeyTimeBase:
                std::memcpy(value, &m_timeBase, sizeof m_timeBase);
                return 0;
            case Zentra::kKeyPosition:
                std::memcpy(value, &m_timestamp, sizeof m_timestamp);
                return 0;
            case Zentra::kKeySampleCount:
                std::memcpy(value, &m_frames, sizeof m_frames);
                return 0;
            default:
                return 6;
        }
    }

    int32_t setValue(int32_t /*key*/, const void* /*value*/) override { return 6; }

    int32_t lockData(int32_t /*mode*/, uint8_t** data, int32_t* size) override {
        *data = reinterpret_cast<uint8_t*>(m_samples.data());
        if (size != nullptr) {
            *size = static_cast<int32_t>(m_samples.size() * sizeof(int16_t));
        }
        return 0;
    }

    int32_t unlockData() override { return 0; }

private:
    ~ToneFrame() = default;

    std::atomic<int32_t> m_refs{1};
    std::vector<int16_t> m_samples;
    int32_t m_frames;
    int64_t m_timestamp;
    Rational m_timeBase;
    std::atomic<int32_t>& m_live;
};

}  // namespace

ToneSource::ToneSource(int32_t sampleRate, int32_t framesPerFrame)
    : m_sampleRate(sampleRate), m_framesPerFrame(framesPerFrame) {
    m_second.reserve(static_cast<size_t>(sampleRate) * kChannels);
    const double step = 2 * std::numbers::pi * kToneHz / sampleRate;
    for (int32_t frame = 0; frame < sampleRate; ++frame) {
        const auto sample =
            static_cast<int16_t>(std::lround(32767 * kAmplitude * std::sin(step * frame)));
        for (int channel = 0; channel < kChannels; ++channel) {
            m_second.push_back(sample);
        }
    }
}

Zentra::IFrame* ToneSource::next() {
    std::vector<int16_t> samples(static_cast<size_t>(m_framesPerFrame) * kChannels);
    for (int32_t frame = 0; frame < m_framesPerFrame;) {
        const int64_t at = (m_nextFrame + frame) % m_sampleRate;
        const int32_t run =
            static_cast<int32_t>(std::min<int64_t>(m_framesPerFrame - frame, m_sampleRate - at));
        std::memcpy(samples.data() + static_cast<size_t>(frame) * kChannels,
                    m_second.data() + static_cast<size_t>(at) * kChannels,
                    static_cast<size_t>(run) * kChannels * sizeof(int16_t));
        frame += run;
    }
    auto* made =
        new ToneFrame(std::move(samples), m_framesPerFrame, m_nextFrame, m_sampleRate, m_live);
    m_nextFrame += m_framesPerFrame;
    return made;
}
