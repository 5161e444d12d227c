#include "wine_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/monitor_recorder.h"
#include "e2e/private_server.h"
#include "e2e/recorded_server.h"
#include "feeding.h"
#include "runs.h"

namespace {

using quarn::test::MonitorRecorder;
using quarn::test::PrivateServer;

constexpr double kClockSettleSeconds = 0.1;
// The tone (ToneSource) is 0 at its first frame and passes 1000 at its second: the first frame
// of the recording louder than that is the stream's frame 1.
constexpr int kLoud = 1000;
constexpr int64_t kFirstLoudFrame = 1;

// The recorded frame (of the whole recording) where the stream's first frame lies; -1 if none.
double streamOrigin(const std::vector<int16_t>& samples, size_t fromFrame) {
    for (size_t index = fromFrame * 2; index < samples.size(); ++index) {
        if (std::abs(samples[index]) > kLoud) {
            return static_cast<double>(index / 2) - kFirstLoudFrame;
        }
    }
    return -1.0;
}

// The recorded frame after the stream's last loud one.
size_t streamEnd(const std::vector<int16_t>& samples, size_t fromFrame) {
    size_t end = samples.size() / 2;
    while (end > fromFrame && std::abs(samples[(end - 1) * 2]) <= kLoud) {
        --end;
    }
    return end;
}

// Silences within what was heard: runs of at least 1 ms below the tone's least loud samples but
// one (the tone's zero crossings last a frame), from the stream's first frame to its last loud
// one. Where the render ran short, Wine plays silence.
std::vector<WineSession::Silence> silencesWithin(const std::vector<int16_t>& samples,
                                                 size_t fromFrame) {
    constexpr size_t kShortest = kRunSampleRate / 1000;
    constexpr int kQuiet = 100;
    const size_t end = streamEnd(samples, fromFrame);
    std::vector<WineSession::Silence> silences;
    size_t quiet = 0;
    for (size_t frame = fromFrame; frame < end; ++frame) {
        if (std::abs(samples[frame * 2]) < kQuiet && std::abs(samples[frame * 2 + 1]) < kQuiet) {
            ++quiet;
            continue;
        }
        if (quiet >= kShortest) {
            silences.push_back({frame - quiet, quiet});
        }
        quiet = 0;
    }
    return silences;
}

// The stream's frame that the recorded frame is, with the silences before it left out: while Wine
// plays silence, the frame heard stands.
double streamFrameOf(double recorded, double origin,
                     const std::vector<WineSession::Silence>& silences) {
    double silent = 0.0;
    for (const WineSession::Silence& silence : silences) {
        silent += std::clamp(recorded - static_cast<double>(silence.from), 0.0,
                             static_cast<double>(silence.frames));
    }
    return recorded - origin - silent;
}

}  // namespace

WineSession::WineSession(WineSetup setup) : m_setup(std::move(setup)) {}

WineSession::~WineSession() {
    if (m_recorder) {
        m_recorder->stop();
    }
}

bool WineSession::start(std::string& error) {
    m_server = std::make_unique<PrivateServer>(m_setup.sinkRewinds);
    m_recorder = std::make_unique<MonitorRecorder>(static_cast<int>(MonitorRecorder::kRate), 2,
                                                   nullptr, m_setup.monitorMs);
    return quarn::test::startRecordedServer(*m_server, *m_recorder, error);
}

ChildOutput WineSession::run(const RunSpec& spec) {
    const size_t recordedFrom = m_recorder->samples().size() / 2;
    std::vector<std::string> args = {"--child"};
    const std::vector<std::string> specArgs = spec.toArgs();
    args.insert(args.end(), specArgs.begin(), specArgs.end());
    WineChildOutput child = runWineChild(m_setup, args);
    if (spec.kind == RunSpec::Kind::render && child.output.ok) {
        // What the server still holds reaches the monitor.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<int16_t> recorded = m_recorder->samples();
        const double origin = streamOrigin(recorded, recordedFrom);
        if (origin >= 0.0) {
            const std::vector<Silence> silences =
                silencesWithin(recorded, static_cast<size_t>(origin));
            size_t silentFrames = 0;
            for (const Silence& silence : silences) {
                silentFrames += silence.frames;
            }
            child.output.results["glitches"] = static_cast<double>(silences.size());
            child.output.results["silent_frames"] = static_cast<double>(silentFrames);
            if (spec.sampleClock) {
                // After the stream's last frame the frame heard stands too: readings taken while
                // the device plays out the end of a stream that ran short are not of its frames.
                std::vector<Silence> heardSilences = silences;
                const size_t end = streamEnd(recorded, static_cast<size_t>(origin));
                heardSilences.push_back({end, recorded.size() / 2 - end});
                reportClock(spec, child, origin, heardSilences, child.output);
            }
        }
    }
    return std::move(child.output);
}

void WineSession::reportClock(const RunSpec& spec, const WineChildOutput& child, double origin,
                              const std::vector<Silence>& silences, ChildOutput& output) const {
    const auto playing = output.results.find("playing_at");
    if (playing == output.results.end()) {
        return;
    }
    const FeedingPlan plan = planOf(spec.feeding);
    const double from = playing->second + kClockSettleSeconds;
    const double until = plan.pushForMs > 0 ? playing->second + plan.pushForMs / 1000.0 : 1e300;
    const double steadyLessRaw = steadyLessRawSeconds();
    std::vector<ClockSample> samples;
    for (const WineClockReading& reading : child.readings) {
        if (reading.rawSeconds < from || reading.rawSeconds >= until) {
            continue;
        }
        const MonitorRecorder::Clock::time_point at(
            std::chrono::duration_cast<MonitorRecorder::Clock::duration>(
                std::chrono::duration<double>(reading.rawSeconds + steadyLessRaw)));
        const std::optional<double> heard = m_recorder->frameAt(at);
        if (heard) {
            samples.push_back({reading.rawSeconds - from, reading.clock,
                               streamFrameOf(*heard, origin, silences)});
        }
    }
    const ClockAccuracy accuracy = measureAccuracy(samples, kRunSampleRate);

    output.results["clock_samples"] = static_cast<double>(accuracy.samples);
    output.results["clock_mean_ms"] = accuracy.meanMs;
    output.results["clock_median_ms"] = accuracy.medianMs;
    output.results["clock_rms_ms"] = accuracy.rmsMs;
    output.results["clock_p99_ms"] = accuracy.p99AbsMs;
    output.results["clock_max_ms"] = accuracy.maxAbsMs;
    output.results["clock_back_steps"] = static_cast<double>(accuracy.backSteps);
    output.results["clock_largest_back_ms"] = accuracy.largestBackStepMs;
}

Run makeOnWine(WineSession& session, const RunSpec& spec) {
    std::fprintf(stderr, "running %s under Wine, %s, %d s%s...\n", spec.name().c_str(),
                 describe(spec.feeding).c_str(), spec.seconds,
                 spec.sampleClock ? ", clock sampled" : "");
    Run run{spec, session.run(spec), true, session.sinkRewinds()};
    if (!run.ranWell()) {
        std::fprintf(stderr, "  the run failed%s\n",
                     run.value("engine_ok") == 0 ? " (not on the engine asked for)" : "");
    } else if (!run.has("proc_cpu_ms")) {
        std::fputs("  its counters were not read at its window's marks\n", stderr);
    }
    return run;
}
