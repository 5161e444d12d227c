#pragma once

#include <memory>

#include "source.h"

// A sine tone of amplitude 0.5 on every channel of layout, seconds long, that fades out over its
// last few milliseconds so that its end does not click.
std::unique_ptr<Source> makeToneSource(double frequency, double seconds, int32_t sampleRate,
                                       uint32_t layout);
