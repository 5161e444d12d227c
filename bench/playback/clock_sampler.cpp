#include "clock_sampler.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "quarn_platform/direct_sound_truth.h"
#include "sample_stats.h"

namespace {

double errorMs(const ClockSampler::Sample& sample, int32_t rate) {
    return (static_cast<double>(sample.clock) - sample.truthFrames) * 1000.0 / rate;
}

}  // namespace

ClockSampler::ClockSampler(Rondo::ISyncClock& clock, QuarnPlatform::Endpoint& endpoint,
                           QuarnPlatform::StreamId stream, size_t expectedSamples)
    : m_clock(clock), m_endpoint(endpoint), m_stream(stream), m_reader([this] { sample(); }) {
    m_samples.reserve(expectedSamples);
}

void ClockSampler::start() {
    m_reader.start();
}

void ClockSampler::stop() {
    m_reader.stop();
}

double heardFrames(QuarnPlatform::Endpoint& endpoint, QuarnPlatform::StreamId stream) {
    const double supplied = endpoint.truth(stream).heardFrames;
    return QuarnPlatform::ringTruth(endpoint, stream).writersFrameHeard(supplied);
}

void ClockSampler::sample() {
    // The truth on both sides of the reading, each as of the moment it came back, and the reading
    // placed between the two by its own moment: a truth that takes a while (a round trip to a
    // sound server, longer on a loaded machine) puts none of its time into the error.
    const double before = heardFrames(m_endpoint, m_stream);
    const auto beforeAt = m_endpoint.now();
    const int64_t clock = m_clock.getTime();
    const auto readAt = m_endpoint.now();
    const double after = heardFrames(m_endpoint, m_stream);
    const auto afterAt = m_endpoint.now();
    if (before <= 0.0) {
        return;  // the device has not reached the render's first frame
    }
    const double span = std::chrono::duration<double>(afterAt - beforeAt).count();
    const double share =
        span > 0.0 ? std::chrono::duration<double>(readAt - beforeAt).count() / span : 0.5;
    const double seconds = std::chrono::duration<double>(readAt).count();
    m_samples.push_back({seconds, clock, before + (after - before) * share});
}

ClockAccuracy measureAccuracy(const std::vector<ClockSampler::Sample>& samples, int32_t rate) {
    std::vector<double> errors;
    errors.reserve(samples.size());
    ClockAccuracy accuracy;
    for (size_t i = 0; i < samples.size(); ++i) {
        errors.push_back(errorMs(samples[i], rate));
        if (i > 0 && samples[i].clock < samples[i - 1].clock) {
            ++accuracy.backSteps;
            accuracy.largestBackStepMs = std::max(
                accuracy.largestBackStepMs,
                static_cast<double>(samples[i - 1].clock - samples[i].clock) * 1000.0 / rate);
        }
    }
    const SampleStats stats = describe(errors);
    accuracy.samples = stats.count;
    accuracy.meanMs = stats.mean;
    accuracy.medianMs = stats.median;
    accuracy.rmsMs = stats.rms;
    accuracy.p99AbsMs = stats.p99Abs;
    accuracy.maxAbsMs = stats.maxAbs;
    return accuracy;
}

bool writeErrorTrace(const std::vector<ClockSampler::Sample>& samples, int32_t rate,
                     const std::string& path) {
    std::ofstream out(path);
    if (samples.empty() || !out) {
        return static_cast<bool>(out);
    }
    const double origin = samples.front().seconds;
    for (const auto& sample : samples) {
        out << sample.seconds - origin << ' ' << errorMs(sample, rate) << '\n';
    }
    return static_cast<bool>(out);
}
