#pragma once

#include <cstdint>
#include <string>

#include "zentra/config.h"

// The render's sample format codes and channel masks, and how people call them.
inline constexpr int32_t kFormatPcm8 = Zentra::kSampleU8;
inline constexpr int32_t kFormatPcm16 = Zentra::kSampleS16;
inline constexpr int32_t kFormatPcm32 = Zentra::kSampleS32;
inline constexpr int32_t kFormatFloat = Zentra::kSampleF32;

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
