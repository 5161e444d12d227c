/*
 * Produces interleaved raw samples of a sine, appended to the caller's byte vector. The
 * constructor fixes the phase step per frame, and rendering computes each value from the absolute
 * frame index instead of a running phase. No state is carried between calls, so blocks with
 * consecutive indices join without a jump in the wave.
 */
#include "tone.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

void put(std::vector<uint8_t>& out, const void* sample, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(sample);
    out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

int bytesPerSample(int32_t sampleFormat) {
    switch (sampleFormat) {
        case 2048:
            return 1;
        case 2049:
            return 2;
        case 2050:
        case 2051:
            return 4;
        default:
            return 0;
    }
}

// At 480 Hz and 48000 frames per second the step is 2 pi / 100, so one period spans 100 frames.
Tone::Tone(double frequency, double amplitude, int32_t sampleRate)
    : m_step(2 * std::numbers::pi * frequency / sampleRate), m_amplitude(amplitude) {}

void Tone::render(int64_t first, int32_t frames, int32_t sampleFormat, int channels,
                  std::vector<uint8_t>& out) const {
    for (int64_t frame = first; frame < first + frames; ++frame) {
        const double value = m_amplitude * std::sin(m_step * static_cast<double>(frame));
        for (int channel = 0; channel < channels; ++channel) {
            switch (sampleFormat) {
                case 2048: {
                    // Unsigned 8-bit samples are centred on 128, so amplitude 1 spans 1 to 255.
                    // Nothing clamps here or below: the amplitude must stay within -1 to 1 for the
                    // integer formats.
                    const auto sample = static_cast<uint8_t>(std::lround(128 + 127 * value));
                    put(out, &sample, sizeof sample);
                    break;
                }
                case 2049: {
                    const auto sample = static_cast<int16_t>(std::lround(32767 * value));
                    put(out, &sample, sizeof sample);
                    break;
                }
                case 2050: {
                    const auto sample = static_cast<int32_t>(std::llround(2147483647.0 * value));
                    put(out, &sample, sizeof sample);
                    break;
                }
                // Any code other than the three integer ones is written as 32-bit float.
                default: {
                    const auto sample = static_cast<float>(value);
                    put(out, &sample, sizeof sample);
                    break;
                }
            }
        }
    }
}
