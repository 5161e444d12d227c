// The playback task under hosts that feed it in different ways, on both engines and a
// manual-clock endpoint, in simulated time: the render's conditions wait in the test's time (see
// virtual_time.h), the endpoint and the render's clock timer move with it, and the host acts at
// exact simulated moments. Each case counts how often the task woke, how often it asked the host
// and how often it printed "Waiting Samples" per simulated second, and compares what the device
// played with what the host pushed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quarn_platform/endpoint.h"
#include "rondo/quarn.h"
#include "support/render_config.h"
#include "support/test_frame.h"
#include "support/timer/manual_timer.h"
#include "support/virtual_time/virtual_time.h"

namespace {

using namespace std::chrono_literals;
using QuarnPlatform::Endpoint;
using QuarnPlatform::StreamId;
namespace vt = quarn::test::virtual_time;
using quarn::test::setValue;

constexpr int32_t kRate = 48000;
constexpr int32_t kFrameBytes = 4;  // 16-bit stereo
constexpr int32_t kFrameMs = 10;
constexpr int32_t kFrameSamples = kRate / 1000 * kFrameMs;

enum class Feeding {
    fromListener,  // pushes inside onDataNeeded until about 100 ms are in flight
    ownTimer,      // every 10 ms from its own thread, one frame while under about 100 ms in flight
    bursts,        // every 40 ms, four frames at once while under about 100 ms in flight
    little,        // every 10 ms, one frame while under about 30 ms in flight
};

struct PatternCase {
    const char* name;
    Feeding feeding;
    bool directSound;
    int64_t pushUntilMs;    // the host stops pushing then
    int64_t measureFromMs;  // the counted window, in simulated time
    int64_t measureToMs;
    // Per simulated second in the window.
    double maxWakeUps;
    double maxDataNeeded;
    double maxWaitingLines;
};

void PrintTo(const PatternCase& pattern, std::ostream* out) {
    *out << pattern.name;
}

size_t countLines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != text.npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// Standard output taken in pieces; given back when the test leaves early.
class StdoutPieces {
public:
    StdoutPieces() { testing::internal::CaptureStdout(); }
    ~StdoutPieces() { testing::internal::GetCapturedStdout(); }
    StdoutPieces(const StdoutPieces&) = delete;
    StdoutPieces& operator=(const StdoutPieces&) = delete;

    // What was printed since the last piece.
    std::string next() {
        std::string piece = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return piece;
    }
};

// The host: pushes numbered 10 ms frames with their timestamps, by its pattern, and keeps what
// it pushed.
class PatternHost final : public IRenderListener {
public:
    // Pushes until pushUntilMs after startMs, in simulated time.
    PatternHost(Feeding feeding, int64_t startMs, int64_t pushUntilMs)
        : m_feeding(feeding), m_pushUntilMs(startMs + pushUntilMs) {}

    int32_t addRef() override { return 2; }
    int32_t release() override { return 1; }
    int32_t onOpen(Rondo::IAudioRender*) override { return 0; }
    int32_t onClose(Rondo::IAudioRender*) override { return 0; }
    int32_t onDataNeeded(Rondo::IAudioRender* render) override {
        ++dataNeeded;
        if (m_feeding == Feeding::fromListener) {
            pushWhileUnder(*render, 100, kManyFrames);
        }
        return 0;
    }

    // The host's own timer, at every simulated millisecond. Each host first fills to what it
    // keeps in flight, as a player does before it plays.
    void tick(Rondo::IAudioRender& render, int64_t nowMs) {
        const int64_t target = m_feeding == Feeding::little ? 30 : 100;
        if (nowMs == 0) {
            pushWhileUnder(render, target, kManyFrames);
            return;
        }
        switch (m_feeding) {
            case Feeding::fromListener:
                break;
            case Feeding::ownTimer:
            case Feeding::little:
                if (nowMs % 10 == 0) {
                    pushWhileUnder(render, target, kManyFrames);
                }
                break;
            case Feeding::bursts:
                if (nowMs % 40 == 0) {
                    pushWhileUnder(render, target, 4);
                }
                break;
        }
    }

    const std::vector<uint8_t>& pushed() const { return m_pushed; }

    int64_t dataNeeded = 0;

private:
    static constexpr int kManyFrames = 1000;

    // Pushes up to frames frames while less than targetMs are in flight (pushed and not yet
    // played, by the render's clock).
    void pushWhileUnder(Rondo::IAudioRender& render, int64_t targetMs, int frames) {
        auto* clock = dynamic_cast<Rondo::ISyncClock*>(&render);
        for (int i = 0; i < frames && vt::nowMs() < m_pushUntilMs; ++i) {
            const int64_t inFlight = m_pushedSamples - clock->getTime();
            if (inFlight >= targetMs * kRate / 1000) {
                return;
            }
            auto* frame = quarn::test::createAlternating(static_cast<size_t>(m_frames),
                                                         kFrameSamples, kFrameBytes,
                                                         static_cast<uint8_t>(m_frames * 37 + 1));
            frame->withTimestamp(m_pushedSamples, {1, kRate});
            if (render.pushFrame(frame) == 0) {
                m_pushed.insert(m_pushed.end(), frame->bytes().begin(), frame->bytes().end());
                m_pushedSamples += kFrameSamples;
                ++m_frames;
            }
            frame->release();
        }
    }

    const Feeding m_feeding;
    const int64_t m_pushUntilMs;
    int64_t m_pushedSamples = 0;
    int64_t m_frames = 0;
    std::vector<uint8_t> m_pushed;
};

class HostPatternTest : public ::testing::TestWithParam<PatternCase> {
protected:
    void SetUp() override {
        QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
        device.hasEnumerator = !GetParam().directSound;
        endpoint = Endpoint::create(device, QuarnPlatform::ClockMode::manual, capture);
        QuarnPlatform::installDefaultEndpoint(endpoint);
    }
    void TearDown() override {
        // Before the host, which the render holds as its listener.
        if (render != nullptr) {
            render->release();
        }
        QuarnPlatform::installDefaultEndpoint(nullptr);
    }

    // One simulated millisecond: the device and the clocks move on, the task runs until it sleeps,
    // then the host acts and the task runs again. False when the task did not go back to sleep.
    bool step(PatternHost& host) {
        vt::advance(1);
        endpoint->advance(1ms);
        quarn::test::advanceManualTime(1);
        if (!vt::settle(1, 2s)) {
            return false;
        }
        host.tick(*render, vt::nowMs() - m_startMs);
        return vt::settle(1, 2s);
    }

    std::shared_ptr<QuarnPlatform::CaptureBackEnd> capture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<Endpoint> endpoint;
    Rondo::IAudioRender* render = nullptr;
    std::unique_ptr<PatternHost> hostOf;
    int64_t m_startMs = 0;
};

TEST_P(HostPatternTest, TheTaskSleepsBetweenTurnsAndPlaysWhatWasPushed) {
    const PatternCase& param = GetParam();
    m_startMs = vt::nowMs();
    hostOf = std::make_unique<PatternHost>(param.feeding, m_startMs, param.pushUntilMs);
    PatternHost& host = *hostOf;
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, 2049), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, kRate), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);
    render->setListener(&host);
    ASSERT_EQ(render->open(), 0);
    ASSERT_EQ(endpoint->streams().size(), 1u);
    const StreamId stream = endpoint->streams().back();

    StdoutPieces output;
    ASSERT_EQ(render->setPlaying(true), 0);
    ASSERT_TRUE(vt::settle(1, 2s)) << "the task never slept";
    host.tick(*render, 0);
    ASSERT_TRUE(vt::settle(1, 2s)) << "the task never slept";

    const auto runUntil = [&](int64_t ms) {
        while (vt::nowMs() - m_startMs < ms) {
            if (!step(host)) {
                return false;
            }
        }
        return true;
    };
    // Standard output is taken apart at the window's ends, so that the lines of the start (the
    // first turn finds nothing queued) and of the drain at the end are not counted.
    bool slept = runUntil(param.measureFromMs);
    output.next();
    const int64_t wakeUpsBefore = vt::wakeUps();
    const int64_t dataNeededBefore = host.dataNeeded;
    slept = slept && runUntil(param.measureToMs);
    const std::string printed = output.next();
    const double seconds = static_cast<double>(param.measureToMs - param.measureFromMs) / 1000;
    const double wakeUps = static_cast<double>(vt::wakeUps() - wakeUpsBefore) / seconds;
    const double dataNeeded = static_cast<double>(host.dataNeeded - dataNeededBefore) / seconds;
    const double waitingLines =
        static_cast<double>(countLines(printed, "Waiting Samples ")) / seconds;
    // Glitches while the host was still pushing; the device runs dry once it stops.
    const uint64_t glitches = endpoint->truth(stream).glitches;
    slept = slept && runUntil(std::max(param.measureToMs, param.pushUntilMs) + 300);
    render->setPlaying(false);
    ASSERT_TRUE(slept) << "the task kept turning without sleeping at " << vt::nowMs() - m_startMs
                       << " ms, after " << host.dataNeeded << " listener calls";
    ASSERT_EQ(render->close(), 0);

    // On standard error: standard output is still taken.
    std::fprintf(stderr,
                 "[ Patterns ] %s: per simulated second %.1f wake-ups, %.1f onDataNeeded, %.1f "
                 "\"Waiting Samples\" lines\n",
                 param.name, wakeUps, dataNeeded, waitingLines);
    RecordProperty("wake_ups_per_s", std::to_string(wakeUps));
    RecordProperty("data_needed_per_s", std::to_string(dataNeeded));
    RecordProperty("waiting_lines_per_s", std::to_string(waitingLines));
    EXPECT_GT(wakeUps, 0);
    EXPECT_LE(wakeUps, param.maxWakeUps);
    EXPECT_LE(dataNeeded, param.maxDataNeeded);
    EXPECT_LE(waitingLines, param.maxWaitingLines) << printed;
    if (param.measureToMs <= param.pushUntilMs) {
        EXPECT_EQ(glitches, 0u);
    }

    // Everything pushed was played, whole and in order, after the device's lead-in silence.
    const std::vector<uint8_t>& pushed = host.pushed();
    const std::vector<uint8_t> played = capture->captured(stream);
    ASSERT_FALSE(pushed.empty());
    const auto first = std::find_if(played.begin(), played.end(), [](uint8_t b) { return b != 0; });
    ASSERT_GE(played.end() - first, static_cast<ptrdiff_t>(pushed.size()));
    EXPECT_TRUE(std::equal(pushed.begin(), pushed.end(), first));
}

// The device buffer is 100 ms: while data is plentiful the task wakes about twice per half buffer
// at most, and asks the host at most once per turn (a host that pushes from onDataNeeded gets a
// second turn at once when it queued more). A host with less than half a buffer in flight keeps
// the device below half, where each push is written as it comes; a host that stopped is asked
// once per 100 ms wait for data.
constexpr PatternCase kCases[] = {
    {"FromListenerWasapi", Feeding::fromListener, false, 2000, 500, 2000, 42, 84, 0},
    {"FromListenerDirectSound", Feeding::fromListener, true, 2000, 500, 2000, 42, 84, 0},
    {"OwnTimerWasapi", Feeding::ownTimer, false, 2000, 500, 2000, 42, 42, 0},
    {"OwnTimerDirectSound", Feeding::ownTimer, true, 2000, 500, 2000, 42, 42, 0},
    {"BurstsWasapi", Feeding::bursts, false, 2000, 500, 2000, 42, 42, 0},
    {"BurstsDirectSound", Feeding::bursts, true, 2000, 500, 2000, 42, 42, 0},
    {"LittleInFlightWasapi", Feeding::little, false, 2000, 500, 2000, 101, 101, 101},
    {"LittleInFlightDirectSound", Feeding::little, true, 2000, 500, 2000, 101, 101, 101},
    {"StoppedPushingWasapi", Feeding::ownTimer, false, 500, 700, 2000, 11, 11, 11},
    {"StoppedPushingDirectSound", Feeding::ownTimer, true, 500, 700, 2000, 11, 11, 11},
};

INSTANTIATE_TEST_SUITE_P(Hosts, HostPatternTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PatternCase>& pattern) {
                             return std::string(pattern.param.name);
                         });

}  // namespace
