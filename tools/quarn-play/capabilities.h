#pragma once

#include <cstdint>
#include <vector>

#include "rondo/render.h"

// What the render's probe found the device to take: its three lists, and its format record as
// created (the device's own format).
struct Capabilities {
    std::vector<int32_t> sampleFormats;
    std::vector<int32_t> sampleRates;
    std::vector<int32_t> layouts;
    int32_t defaultFormat = 0;
    int32_t defaultRate = 0;
    int32_t defaultLayout = 0;
};

Capabilities readCapabilities(Rondo::IAudioRender* render);

// Prints the three lists in words, one a line.
void printCapabilities(const Capabilities& capabilities);
