/*
 * Maps a DirectSound speaker configuration to a mask with one bit for each speaker, built up from
 * the front pair for all but mono.
 */
#include "dsengine/ds_speakers.h"

namespace {

// Windows speaker positions.
constexpr int32_t kFrontLeft = 0x1;
constexpr int32_t kFrontRight = 0x2;
constexpr int32_t kFrontCenter = 0x4;
constexpr int32_t kLowFrequency = 0x8;
constexpr int32_t kBackLeft = 0x10;
constexpr int32_t kBackRight = 0x20;
constexpr int32_t kFrontLeftOfCenter = 0x40;
constexpr int32_t kFrontRightOfCenter = 0x80;
constexpr int32_t kSideLeft = 0x200;
constexpr int32_t kSideRight = 0x400;

// 0x3, the base that the wider layouts add their speakers to.
constexpr int32_t kStereo = kFrontLeft | kFrontRight;

}  // namespace

// Expects the value already reduced by DSSPEAKER_CONFIG, as getDefaultFormat does: with geometry
// bits still set it would match no case and fall back to stereo.
int32_t layoutForSpeakerConfig(DWORD config) {
    switch (config) {
        case DSSPEAKER_HEADPHONE:
        case DSSPEAKER_STEREO:
            return kStereo;
        case DSSPEAKER_MONO:
            return kFrontCenter;
        case DSSPEAKER_QUAD:
            return kStereo | kBackLeft | kBackRight;
        case DSSPEAKER_SURROUND:
            return kStereo | kLowFrequency;
        case DSSPEAKER_5POINT1:
            // 0x3F: the surround pair is at the back here, while DSSPEAKER_5POINT1_SURROUND has it
            // at the sides, 0x60F.
            return kStereo | kFrontCenter | kLowFrequency | kBackLeft | kBackRight;
        case DSSPEAKER_7POINT1:
            // The wide front configuration: five front speakers and the sides, no bass channel.
            return kStereo | kFrontCenter | kFrontLeftOfCenter | kFrontRightOfCenter | kSideLeft |
                   kSideRight;
        case DSSPEAKER_7POINT1_SURROUND:
            // Both pairs, back and side: 0x3F with 0x600 added, 0x63F.
            return kStereo | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kSideLeft |
                   kSideRight;
        case DSSPEAKER_5POINT1_SURROUND:
            return kStereo | kFrontCenter | kLowFrequency | kSideLeft | kSideRight;
        default:
            return kStereo;
    }
}
