/*
 * Builds the description of the default simulated device: a mix format plus the table of shared
 * formats, formed by crossing sample kinds, rates and channel masks.
 */
#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

namespace {

constexpr DWORD kRates[] = {11025, 22050, 44100, 48000, 96000};
constexpr DWORD kMasks[] = {4, 3, 11, 259, 7, 15, 263, 271, 1539, 51, 1543, 1551, 55, 63};

struct Sample {
    SampleType type;
    WORD bits;
};
constexpr Sample kSamples[] = {{SampleType::pcm, 8},
                               {SampleType::pcm, 16},
                               {SampleType::pcm, 32},
                               {SampleType::ieeeFloat, 32}};

}  // namespace

DeviceDescription defaultDeviceDescription() {
    DeviceDescription description;
    description.mixFormat = makeExtensibleFormat(SampleType::ieeeFloat, 32, 48000, 3);
    // 4 samples × 5 rates × 14 masks give 280 entries, the mix format's own combination among
    // them.
    for (const Sample& sample : kSamples) {
        for (const DWORD rate : kRates) {
            for (const DWORD mask : kMasks) {
                description.sharedFormats.push_back({sample.type, sample.bits, rate, mask});
            }
        }
    }
    return description;
}

}  // namespace QuarnPlatform
