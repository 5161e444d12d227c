/*
 * Produces an endless sine tone in 16-bit frames. The constructor computes one second of it, and
 * next copies its samples from there, so no sine is calculated while a run is being measured.
 * setToneFormat tells a render the matching format.
 */
#include "tone_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tone_frame.h"

namespace {

constexpr double kToneHz = 1000.0;  // a whole number of cycles per second: the second loops
constexpr double kAmplitude = 0.25;

}  // namespace

ToneSource::ToneSource(int32_t sampleRate, int32_t framesPerFrame)
    : m_sampleRate(sampleRate), m_framesPerFrame(framesPerFrame) {
    m_second.reserve(static_cast<size_t>(sampleRate) * kChannels);
    const double step = 2 * std::numbers::pi * kToneHz / sampleRate;
    for (int32_t frame = 0; frame < sampleRate; ++frame) {
        // The peak is 32767 * 0.25 = 8191.75, rounded to 8192. Both channels get the same sample.
        const auto sample =
            static_cast<int16_t>(std::lround(32767 * kAmplitude * std::sin(step * frame)));
        for (int channel = 0; channel < kChannels; ++channel) {
            m_second.push_back(sample);
        }
    }
}

Zentra::IFrame* ToneSource::next() {
    constexpr size_t kFrameBytes = kChannels * sizeof(int16_t);
    std::vector<uint8_t> samples(static_cast<size_t>(m_framesPerFrame) * kFrameBytes);
    for (int32_t frame = 0; frame < m_framesPerFrame;) {
        const int64_t at = (m_nextFrame + frame) % m_sampleRate;
        // Copies up to the end of the stored second, then goes on from its start: at 48000 Hz with
        // 1024 frames from position 47104, it takes 896 and then 128.
        const int32_t run =
            static_cast<int32_t>(std::min<int64_t>(m_framesPerFrame - frame, m_sampleRate - at));
        std::memcpy(samples.data() + static_cast<size_t>(frame) * kFrameBytes,
                    m_second.data() + static_cast<size_t>(at) * kChannels,
                    static_cast<size_t>(run) * kFrameBytes);
        frame += run;
    }
    Zentra::IFrame* made =
        ToneFrame::create(std::move(samples), m_framesPerFrame, m_nextFrame, m_sampleRate, &m_live);
    // Grows without wrapping, since it also gives the next frame its position in the stream; only
    // the lookup above wraps. The caller releases the returned frame.
    m_nextFrame += m_framesPerFrame;
    return made;
}

bool setToneFormat(Rondo::IAudioRender& render, int32_t rate) {
    const Zentra::ConfigValue format{.i32 = ToneSource::kSampleFormat};
    const Zentra::ConfigValue sampleRate{.i32 = rate};
    const Zentra::ConfigValue layout{.i32 = ToneSource::kLayout};
    // Stops at the first key that is refused, leaving the later ones unset.
    return render.setValue(Zentra::kKeySampleFormat, &format, 1) == 0 &&
           render.setValue(Zentra::kKeySampleRate, &sampleRate, 1) == 0 &&
           render.setValue(Zentra::kKeyLayout, &layout, 1) == 0;
}
