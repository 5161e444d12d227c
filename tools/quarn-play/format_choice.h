#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capabilities.h"
#include "source.h"

// How a source is played: the render's format, what the source is read as, and whether it goes
// through the resampler on the way.
struct OutputPlan {
    int32_t sampleFormat = 0;
    int32_t sampleRate = 0;
    int32_t layout = 0;
    ReadType readType = ReadType::float32;
    bool resample = false;
    std::vector<int> order;  // order[k]: the source channel of output channel k

    // Whether a source of this plan can follow another without reopening the render.
    bool sameOutput(const OutputPlan& other) const {
        return sampleFormat == other.sampleFormat && sampleRate == other.sampleRate &&
               layout == other.layout;
    }
};

// The plan for a source on a device of these capabilities; false with the reason in error when
// no rate, layout or sample format of the device fits.
bool choosePlan(const SourceInfo& source, const Capabilities& device, OutputPlan& plan,
                std::string& error);
