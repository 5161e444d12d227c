/*
 * Decides whether a device accepts a format in shared mode without conversion. The device's mix
 * format is tried first, then its list of shared formats.
 */
#include "shared_mode.h"

#include <bit>

namespace QuarnPlatform {

namespace {

bool sameFormat(const FormatInfo& a, const FormatInfo& b) {
    return a.type == b.type && a.bits == b.bits && a.validBits == b.validBits &&
           a.channels == b.channels && a.rate == b.rate && a.channelMask == b.channelMask;
}

// The one bits value must equal both the container and the valid bits, so 24 valid bits in 32
// never match. The channel count comes from the mask: 0x3 has two bits set and needs 2 channels.
bool matches(const SharedFormat& shared, const FormatInfo& format) {
    return shared.type == format.type && shared.bits == format.bits &&
           shared.bits == format.validBits && shared.rate == format.rate &&
           shared.channelMask == format.channelMask &&
           std::popcount(shared.channelMask) == format.channels;
}

}  // namespace

bool takesInSharedMode(const DeviceDescription& description, const FormatInfo& format) {
    if (!format.valid) {
        return false;
    }
    const FormatInfo mix =
        describeFormat(description.mixFormat.data(), description.mixFormat.size());
    // A mix format record that does not parse matches nothing, which leaves the shared formats to
    // decide.
    if (mix.valid && sameFormat(mix, format)) {
        return true;
    }
    for (const SharedFormat& shared : description.sharedFormats) {
        if (matches(shared, format)) {
            return true;
        }
    }
    return false;
}

}  // namespace QuarnPlatform
