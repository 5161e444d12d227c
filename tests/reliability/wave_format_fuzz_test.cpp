// The wave format fuzz bodies over a seeded random corpus, so that every build (the sanitizer
// builds too) runs them: records of random length built around the three tags, mutated a little,
// and format records around the four codes.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "reliability/wave_format_checks.h"
#include "util.h"

namespace {

constexpr int kInputs = 20000;

void reportFailure(const std::string& message) {
    ADD_FAILURE() << message;
}

// A record that reaches a path: one of the tags and subformats, then a few random bytes changed.
std::vector<uint8_t> waveRecord(std::mt19937& random) {
    WAVEFORMATEXTENSIBLE wave;
    std::memset(&wave, 0, sizeof wave);
    const WORD tags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_EXTENSIBLE,
                         static_cast<WORD>(random())};
    wave.Format.wFormatTag = tags[random() % 4];
    const WORD bits[] = {8, 16, 24, 32, 0, static_cast<WORD>(random())};
    wave.Format.wBitsPerSample = bits[random() % 6];
    wave.Format.nChannels = static_cast<WORD>(random() % 4 == 0 ? random() : random() % 4);
    wave.Format.nSamplesPerSec = random() % 2 == 0 ? 48000 : random();
    wave.Format.cbSize = 22;
    wave.dwChannelMask = random() % 2 == 0 ? 3 : random();
    const GUID subFormats[] = {KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT,
                               GUID{static_cast<uint32_t>(random()), 0, 0x10, {}}};
    wave.SubFormat = subFormats[random() % 3];
    std::vector<uint8_t> bytes(sizeof wave);
    std::memcpy(bytes.data(), &wave, sizeof wave);
    for (int changes = random() % 3; changes > 0; --changes) {
        bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    }
    // Any length, around the two that matter most.
    const size_t lengths[] = {0, 1, 17, 18, 19, 39, 40, 41, random() % 64};
    bytes.resize(lengths[random() % 9], static_cast<uint8_t>(random()));
    return bytes;
}

std::vector<uint8_t> formatRecord(std::mt19937& random) {
    const int32_t codes[] = {2048, 2049, 2050, 2051, 2052, 0, static_cast<int32_t>(random())};
    const int32_t rates[] = {
        44100, 48000, 0, -1, INT32_MIN, INT32_MAX, static_cast<int32_t>(random())};
    const int32_t layouts[] = {3, 4, 63, 0, 2111, 0x7FF, -1, static_cast<int32_t>(random())};
    const AudioFormat format = {codes[random() % 7], rates[random() % 7], layouts[random() % 8]};
    std::vector<uint8_t> bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    bytes.resize(random() % 16 == 0 ? random() % sizeof format : sizeof format);
    return bytes;
}

TEST(WaveFormatFuzzTest, FromWaveFormatKeepsItsRulesOnArbitraryRecords) {
    std::mt19937 random(1);
    for (int input = 0; input < kInputs && !HasFailure(); ++input) {
        const std::vector<uint8_t> bytes = waveRecord(random);
        quarn::reliability::checkFromWaveFormat(bytes.data(), bytes.size(), reportFailure);
    }
}

TEST(WaveFormatFuzzTest, ToWaveFormatKeepsItsRulesOnArbitraryFormats) {
    std::mt19937 random(2);
    for (int input = 0; input < kInputs && !HasFailure(); ++input) {
        const std::vector<uint8_t> bytes = formatRecord(random);
        quarn::reliability::checkToWaveFormat(bytes.data(), bytes.size(), reportFailure);
    }
}

}  // namespace
