/*
 * Turns a format's sample code and channel layout into byte sizes.
 */
#include "render/format_record.h"

namespace quarn {

int32_t bytesPerSample(int32_t sampleFormat) {
    switch (sampleFormat) {
        case kSampleS16:
            return 2;
        case kSampleS32:
        case kSampleF32:
            return 4;
        case kSampleU8:
            return 1;
        default:
            return 0;
    }
}

int32_t bytesPerFrame(const AudioFormat& format) {
    // S16 with two channels gives 2 x 2 = 4; an unknown sample format makes it 0.
    return bytesPerSample(format.sampleFormat) * channelCount(format.layout);
}

}  // namespace quarn
