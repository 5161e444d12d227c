/*
 * Matches recorded stereo samples to pushed frames in one pass. Each recognised frame is compared
 * with the last one heard, and a break in the order counts as either a rewind or a skip. Silence
 * is added only once a later frame is heard, so leading and trailing silence stay out.
 */
#include "heard_frames.h"

#include <algorithm>
#include <cstdlib>

#include "pattern_host.h"

namespace quarn::test {

HeardFrames readHeardFrames(const std::vector<int16_t>& samples, bool rewinds) {
    constexpr double kRate = 48000.0;
    HeardFrames heard;
    heard.named.assign(samples.size() / 2, -1);
    size_t lastAt = 0;
    for (size_t k = 0; k < heard.named.size(); ++k) {
        const auto index = indexOf(samples[2 * k], samples[2 * k + 1]);
        if (!index) {
            continue;
        }
        heard.named[k] = *index;
        if (!heard.first) {
            heard.first = k;
            heard.firstIndex = *index;
        } else {
            const size_t silence = k - lastAt - 1;
            const int64_t jump = *index - (heard.last + 1);
            // With last at 99 and two silent frames, index 220 gives a jump of 120, within the 480
            // allowed: rewound. Without the silence it is one skip.
            const bool rewound = rewinds && silence > 0 && jump > 0 &&
                                 static_cast<double>(jump) <= kRate * kRewoundMs / 1000.0;
            if (jump != 0 && !rewound) {
                ++heard.skipped;
                if (std::abs(jump) > std::abs(heard.largestSkip)) {
                    heard.largestSkip = jump;
                }
            }
            heard.rewound += rewound ? static_cast<size_t>(jump) : 0;
            heard.silent += silence;
            heard.longestSilence = std::max(heard.longestSilence, silence);
        }
        heard.last = *index;
        lastAt = k;
    }
    return heard;
}

}  // namespace quarn::test
