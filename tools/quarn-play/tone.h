#pragma once

#include <cstdint>
#include <vector>

// A sine tone in one of the render's four sample formats, the same sample on every channel.
class Tone {
public:
    Tone(double frequency, double amplitude, int32_t sampleRate);

    // Appends frames frames of the tone, from frame index first on, in sampleFormat (2048 to
    // 2051) with channels samples per frame.
    void render(int64_t first, int32_t frames, int32_t sampleFormat, int channels,
                std::vector<uint8_t>& out) const;

private:
    double m_step;  // radians per frame
    double m_amplitude;
};

// Bytes of one sample of a format code; 0 for an unknown code.
int bytesPerSample(int32_t sampleFormat);
