/*
 * Gives the size of a sample and the channel count of a mask, and puts both into words for the
 * user. The fullest text is built from the two shorter ones, and the tables are constant, so calls
 * do not affect each other.
 */
#include "sample_format.h"

#include <array>
#include <bit>
#include <string_view>

namespace {

// The index is the bit number in the mask: FL is bit 0 and BC bit 8, so the order is fixed.
constexpr std::array<std::string_view, 11> kSpeakers = {"FL",  "FR",  "FC", "LFE", "BL", "BR",
                                                        "FLC", "FRC", "BC", "SL",  "SR"};

struct NamedLayout {
    uint32_t mask;
    std::string_view name;
};
// Masks in decimal: 1551 is 1 + 2 + 4 + 8 + 512 + 1024, which is FL FR FC LFE SL SR.
constexpr std::array<NamedLayout, 8> kNamedLayouts = {{
    {4, "mono"},
    {3, "stereo"},
    {11, "2.1"},
    {51, "quad"},
    {55, "5.0"},
    {63, "5.1"},
    {1551, "5.1 (side)"},
    {1599, "7.1"},
}};

}  // namespace

int bytesPerSample(int32_t sampleFormat) {
    switch (sampleFormat) {
        case kFormatPcm8:
            return 1;
        case kFormatPcm16:
            return 2;
        case kFormatPcm32:
        case kFormatFloat:
            return 4;
        default:
            return 0;
    }
}

int channelsOf(uint32_t layout) {
    return std::popcount(layout & Zentra::kChannelBits);
}

std::string sampleFormatWords(int32_t sampleFormat) {
    switch (sampleFormat) {
        case kFormatPcm8:
            return "8-bit";
        case kFormatPcm16:
            return "16-bit";
        case kFormatPcm32:
            return "32-bit";
        case kFormatFloat:
            return "float";
        default:
            return "format " + std::to_string(sampleFormat);
    }
}

std::string layoutWords(uint32_t layout) {
    // Only an exact match earns a name. Mask 259 has none, so its bits 0, 1 and 8 give "3 ch (FL
    // FR BC)".
    for (const NamedLayout& named : kNamedLayouts) {
        if (named.mask == layout) {
            return std::string(named.name);
        }
    }
    std::string words = std::to_string(channelsOf(layout)) + " ch (";
    bool first = true;
    for (size_t bit = 0; bit < kSpeakers.size(); ++bit) {
        if ((layout & (1u << bit)) != 0) {
            words += (first ? "" : " ") + std::string(kSpeakers[bit]);
            first = false;
        }
    }
    return words + ")";
}

std::string formatWords(int32_t sampleFormat, int32_t sampleRate, uint32_t layout) {
    return std::to_string(sampleRate) + " Hz " + layoutWords(layout) + " " +
           sampleFormatWords(sampleFormat);
}
