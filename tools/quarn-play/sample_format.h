#pragma once

#include <cstdint>
#include <string>

// The render's sample format codes, the channel mask bits and how people call them.
enum SampleFormatCode : int32_t {
    kFormatPcm8 = 2048,  // 8-bit unsigned PCM
    kFormatPcm16 = 2049,
    kFormatPcm32 = 2050,
    kFormatFloat = 2051,  // 32-bit float
};

// Bytes of one sample; 0 for an unknown code.
int bytesPerSample(int32_t sampleFormat);
// The channels of a mask: its set bits among the eleven lowest, as the render counts them.
int channelsOf(uint32_t layout);

// "16-bit", "float", or the code in decimal.
std::string sampleFormatWords(int32_t sampleFormat);
// "mono", "stereo", "5.1", ..., else the speakers, e.g. "3 ch (FL FR BC)".
std::string layoutWords(uint32_t layout);
// "48000 Hz stereo 16-bit".
std::string formatWords(int32_t sampleFormat, int32_t sampleRate, uint32_t layout);
