#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio_engine.h"
#include "rondo/render.h"

namespace quarn::reliability {

// What the render's results must be, as far as the host's own calls decide them. The playback
// task runs on its thread meanwhile: what it may change (the clock, the position) is known only
// while no task can run, that is after a close and before the next start.
struct CRenderModel {
    enum State : int32_t { kClosed = 1, kOpen = 2, kPlaying = 3 };

    int32_t state = kClosed;
    AudioFormat format{};
    int32_t bufferSamples = 0;
    std::vector<int32_t> sampleFormats;
    std::vector<int32_t> sampleRates;
    std::vector<int32_t> layouts;
    float volume = 1.0f;
    bool mute = false;
    Rondo::ISyncClock* externalClock = nullptr;

    bool taskMayRun = false;
    bool timeKnown = true;
    int64_t time = 0;
    bool positionKnown = true;
    int64_t position = 0;

    // The engine's scripted answers.
    int32_t openResult = 0;
    int32_t closeResult = 0;

    // Fills the format record and the three lists as the capability probe does for a device
    // whose default is defaults and that takes a candidate when supported says so.
    template <typename Supported>
    void probe(const AudioFormat& defaults, Supported supported) {
        static constexpr std::array<int32_t, 4> kFormats = {2049, 2050, 2051, 2048};
        static constexpr std::array<int32_t, 5> kRates = {11025, 22050, 44100, 48000, 96000};
        static constexpr std::array<int32_t, 14> kLayouts = {4,   3,    11, 259,  7,    15, 263,
                                                             271, 1539, 51, 1543, 1551, 55, 63};
        format = defaults;
        bufferSamples = samplesIn100Ms(defaults.sampleRate);
        sampleFormats = {defaults.sampleFormat};
        sampleRates = {defaults.sampleRate};
        layouts.clear();
        for (const int32_t code : kFormats) {
            if (code != defaults.sampleFormat && supported()) {
                sampleFormats.push_back(code);
            }
        }
        for (const int32_t rate : kRates) {
            if (rate != defaults.sampleRate && supported()) {
                sampleRates.push_back(rate);
            }
        }
        for (const int32_t layout : kLayouts) {
            if (supported()) {
                layouts.push_back(layout);
            }
        }
    }

    static int32_t samplesIn100Ms(int32_t rate) {
        return static_cast<int32_t>(static_cast<int64_t>(rate) * 100 / 1000);
    }

    // Something the task may have changed since the host last set it.
    void forgetTaskValues() {
        timeKnown = false;
        positionKnown = false;
    }
};

}  // namespace quarn::reliability
