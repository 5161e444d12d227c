#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clock_sample.h"
#include "millisecond_reader.h"
#include "quarn_platform/endpoint.h"
#include "rondo/render.h"

// A host thread that reads the render's clock every millisecond beside the endpoint's truth of
// the same moment: the frame that the device plays, within what the render supplied.
class ClockSampler {
public:
    using Sample = ClockSample;  // seconds in endpoint time

    ClockSampler(Rondo::ISyncClock& clock, QuarnPlatform::Endpoint& endpoint,
                 QuarnPlatform::StreamId stream, size_t expectedSamples);
    ClockSampler(const ClockSampler&) = delete;
    ClockSampler& operator=(const ClockSampler&) = delete;

    void start();
    void stop();

    // Valid after stop: the readings from the moment the device played the render's first frame.
    const std::vector<Sample>& samples() const { return m_samples; }

private:
    void sample();

    Rondo::ISyncClock& m_clock;
    QuarnPlatform::Endpoint& m_endpoint;
    const QuarnPlatform::StreamId m_stream;
    std::vector<Sample> m_samples;
    MillisecondReader m_reader;  // last: its thread ends before the members it reads go
};

// The frame that the device plays now, within what the stream supplied: the frames it supplied
// less those the device has yet to play, less, on a DirectSound ring, the frames it played that
// were not the render's: the silence that the engine writes ahead of its frames, where the device
// ran past them, and stale bytes where nothing new had been written.
double heardFrames(QuarnPlatform::Endpoint& endpoint, QuarnPlatform::StreamId stream);

// The clock's error against the truth and its steps back, in milliseconds at rate.
struct ClockAccuracy {
    size_t samples = 0;
    double meanMs = 0.0;
    double medianMs = 0.0;
    double rmsMs = 0.0;
    double p99AbsMs = 0.0;
    double maxAbsMs = 0.0;
    size_t backSteps = 0;  // readings below the one before
    double largestBackStepMs = 0.0;
};

ClockAccuracy measureAccuracy(const std::vector<ClockSampler::Sample>& samples, int32_t rate);

// Writes "seconds error_ms" lines, seconds from the first sample; false when the file fails.
bool writeErrorTrace(const std::vector<ClockSampler::Sample>& samples, int32_t rate,
                     const std::string& path);
