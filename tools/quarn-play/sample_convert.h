#pragma once

#include <cstdint>
#include <vector>

#include "source.h"

// Converts frames interleaved frames of type, with order.size() channels, into the render's
// sampleFormat at out, putting source channel order[k] into output channel k. Integers widen
// and narrow by shifting, floats are clipped to full scale.
void convertSamples(ReadType type, const void* in, int64_t frames, const std::vector<int>& order,
                    int32_t sampleFormat, uint8_t* out);
