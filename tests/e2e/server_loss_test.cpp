// A sound server that dies under a playing render and comes back: the private daemon is killed
// (SIGKILL) while a host pushes on its own timer, stays away for two seconds, and is started
// again at the same socket. The render must notice the loss once, keep its clock on the sample
// rate through the gap, consume the host's frames no faster than real time, and play on the new
// server by itself; the host's calls keep their results throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor_recorder.h"
#include "private_server.h"
#include "quarn_platform/server_endpoint.h"
#include "recorded_server.h"
#include "rondo/quarn.h"
#include "support/recording_logger.h"
#include "support/render_config.h"
#include "support/test_frame.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quarn::test::CTestFrame;
using quarn::test::MonitorRecorder;
using quarn::test::PrivateServer;
using quarn::test::setValue;

constexpr int32_t kRate = 48000;
constexpr int32_t kFrameSamples = kRate / 100;  // 10 ms
constexpr int64_t kInFlight = kRate / 10;       // the host keeps 100 ms ahead of the clock

enum class Engine { coreAudio, directSound };

std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::coreAudio ? "CoreAudio" : "DirectSound";
}

// Sample frame j of the host's stream says j in its two channels, neither of them ever 0, so that
// any stretch of the recording tells which samples it holds.
int16_t leftOf(int64_t j) {
    return static_cast<int16_t>(1 + j % 32000);
}
int16_t rightOf(int64_t j) {
    return static_cast<int16_t>(1 + (j / 32000) % 32000);
}
int64_t sampleOf(int16_t left, int16_t right) {
    return int64_t{right - 1} * 32000 + (left - 1);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A host on its own 10 ms timer: pushes numbered 10 ms frames with their timestamps while less
// than 100 ms are ahead of the render's clock, and reads the clock every millisecond.
class TimerHost {
public:
    explicit TimerHost(Rondo::IAudioRender& render)
        : m_render(render), m_clock(*dynamic_cast<Rondo::ISyncClock*>(&render)) {}
    ~TimerHost() { stop(); }

    void start() {
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    struct Reading {
        Clock::time_point at;
        int64_t time;
    };
    std::vector<Reading> readings() const {
        std::lock_guard lock(m_guard);
        return m_readings;
    }
    // The first sample of the frames pushed from now on.
    int64_t pushedSamples() const { return m_pushed.load(); }
    int32_t failedPushes() const { return m_failedPushes.load(); }
    // Frames the render has let go of (consumed), of those pushed.
    int64_t framesReleased() const {
        std::lock_guard lock(m_guard);
        return static_cast<int64_t>(std::count_if(m_frames.begin(), m_frames.end(),
                                                  [](CTestFrame* f) { return f->refs() == 1; }));
    }
    void releaseFrames() {
        std::lock_guard lock(m_guard);
        for (CTestFrame* frame : m_frames) {
            frame->release();
        }
        m_frames.clear();
    }

private:
    void run() {
        auto next = Clock::now();
        int tick = 0;
        while (!m_stop.load()) {
            const int64_t time = m_clock.getTime();
            {
                std::lock_guard lock(m_guard);
                m_readings.push_back({Clock::now(), time});
            }
            if (tick++ % 10 == 0) {
                while (m_pushed.load() - m_clock.getTime() < kInFlight) {
                    push();
                }
            }
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
    }

    void push() {
        const int64_t first = m_pushed.load();
        CTestFrame* frame = CTestFrame::create(kFrameSamples, 4);
        uint8_t* data = nullptr;
        int32_t size = 0;
        frame->lockData(0, &data, &size);
        auto* samples = reinterpret_cast<int16_t*>(data);
        for (int32_t i = 0; i < kFrameSamples; ++i) {
            samples[2 * i] = leftOf(first + i);
            samples[2 * i + 1] = rightOf(first + i);
        }
        frame->unlockData();
        frame->withTimestamp(first, {1, kRate});
        if (m_render.pushFrame(frame) != 0) {
            m_failedPushes.fetch_add(1);
        }
        m_pushed.store(first + kFrameSamples);
        std::lock_guard lock(m_guard);
        m_frames.push_back(frame);
    }

    Rondo::IAudioRender& m_render;
    Rondo::ISyncClock& m_clock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_pushed{0};
    std::atomic<int32_t> m_failedPushes{0};
    mutable std::mutex m_guard;
    std::vector<Reading> m_readings;
    std::vector<CTestFrame*> m_frames;
};

// The clock at time at, from the readings either side of it.
int64_t clockAt(const std::vector<TimerHost::Reading>& readings, Clock::time_point at) {
    const auto after = std::lower_bound(
        readings.begin(), readings.end(), at,
        [](const TimerHost::Reading& reading, Clock::time_point t) { return reading.at < t; });
    return after == readings.end() ? readings.back().time : after->time;
}

class ServerLossTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(quarn::test::startRecordedServer(server, recorder, error)) << error;
        // The default endpoint comes from the setting, and is made again once its server is gone.
        const std::string setting = std::string("pulse:") + PrivateServer::kSink +
                                    (GetParam() == Engine::directSound ? ",nocoreaudio" : "");
        setenv(QuarnPlatform::kEndpointSetting, setting.c_str(), 1);
        QuarnPlatform::installDefaultEndpoint(nullptr);
        ASSERT_EQ(QuarnPlatform::defaultEndpoint()->description().name,
                  std::string("pulse:") + PrivateServer::kSink);
    }

    void TearDown() override {
        if (host) {
            host->stop();
        }
        if (render != nullptr) {
            render->release();
        }
        if (host) {
            host->releaseFrames();
        }
        recorder.stop();
        again.stop();
        server.stop();
    }

    PrivateServer server;
    MonitorRecorder recorder;
    MonitorRecorder again;  // the monitor of the restarted server
    Rondo::IAudioRender* render = nullptr;
    std::unique_ptr<TimerHost> host;
};

TEST_P(ServerLossTest, AKilledServerIsLostOnceAndTheRenderPlaysOnWhenItIsBack) {
    quarn::test::CRecordingLogScope log(6);
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, 2049), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, kRate), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);
    ASSERT_EQ(render->open(), 0);
    ASSERT_EQ(render->setPlaying(true), 0);
    host = std::make_unique<TimerHost>(*render);
    host->start();
    std::this_thread::sleep_for(600ms);
    log->clear();

    const auto killedAt = Clock::now();
    server.kill();
    std::this_thread::sleep_for(1s);
    const int64_t releasedBefore = host->framesReleased();
    const auto releasedFrom = Clock::now();
    // Through the gap the host's calls keep their results (at unity, the server passes the
    // samples through).
    EXPECT_EQ(render->setVolume(0.5f), 0);
    EXPECT_EQ(render->getVolume(), 0.5f);
    EXPECT_EQ(render->setVolume(1.0f), 0);
    std::this_thread::sleep_for(1s);
    const int64_t releasedInGap = host->framesReleased() - releasedBefore;
    const double gapSeconds = std::chrono::duration<double>(Clock::now() - releasedFrom).count();

    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const auto restartedAt = Clock::now();
    ASSERT_TRUE(again.start(PrivateServer::kMonitor, error)) << error;
    // The render looks for its device at least every 500 ms; a connection takes a little more.
    const auto back = [&] {
        const std::vector<std::string> texts = log->texts();
        return std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
            return startsWith(text, "Audio Device Back");
        });
    };
    while (!back() && Clock::now() < restartedAt + 3s) {
        std::this_thread::sleep_for(5ms);
    }
    const auto backAt = Clock::now();
    const int64_t firstAfterBack = host->pushedSamples();
    std::this_thread::sleep_for(1500ms);
    const auto measuredTo = Clock::now();
    host->stop();
    // The last frames pushed play out before the stop.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(render->setPlaying(false), 0);
    EXPECT_EQ(render->close(), 0);
    std::this_thread::sleep_for(100ms);
    again.stop();

    std::printf(
        "[ loss     ] back %.3f s after the restart; %lld frames let go of in %.3f s of "
        "the gap\n",
        std::chrono::duration<double>(backAt - restartedAt).count(),
        static_cast<long long>(releasedInGap), gapSeconds);
    EXPECT_EQ(host->failedPushes(), 0);

    // One line for the loss and one for the return, nothing else.
    const std::vector<std::string> texts = log->texts();
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_TRUE(startsWith(texts[0], "Audio Device Lost ")) << texts[0];
    EXPECT_TRUE(startsWith(texts[1], "Audio Device Back ")) << texts[1];
    EXPECT_LT(backAt - restartedAt, 1500ms);

    // Frames went at real time through the gap: 100 a second, give or take a turn's worth.
    EXPECT_LE(static_cast<double>(releasedInGap), gapSeconds * 100 + 10);
    EXPECT_GE(static_cast<double>(releasedInGap), gapSeconds * 100 - 10);

    // The clock never went back, and moved at the sample rate from before the kill until well
    // after the return.
    const std::vector<TimerHost::Reading> readings = host->readings();
    int64_t steppedBack = 0;
    Clock::time_point steppedAt{};
    for (size_t i = 1; i < readings.size(); ++i) {
        if (readings[i].at >= killedAt - 200ms && readings[i].at <= measuredTo &&
            readings[i - 1].time - readings[i].time > steppedBack) {
            steppedBack = readings[i - 1].time - readings[i].time;
            steppedAt = readings[i].at;
        }
    }
    if (steppedBack > 0) {
        std::printf("[ loss     ] the clock went back by %lld, %.3f s after the return\n",
                    static_cast<long long>(steppedBack),
                    std::chrono::duration<double>(steppedAt - backAt).count());
    }
    EXPECT_EQ(steppedBack, 0);
    const auto from = killedAt - 200ms;
    const double advanced =
        static_cast<double>(clockAt(readings, measuredTo) - clockAt(readings, from));
    const double expected = std::chrono::duration<double>(measuredTo - from).count() * kRate;
    std::printf("[ loss     ] the clock moved %.4f times the sample rate across the gap\n",
                advanced / expected);
    EXPECT_NEAR(advanced / expected, 1.0, 0.02);

    // The new server heard the host's samples in order, every one pushed after the return among
    // them: once its first sound starts, each sample follows the one before.
    const std::vector<int16_t> recorded = again.samples();
    size_t at = 0;
    while (at + 1 < recorded.size() && (recorded[at] == 0 || recorded[at + 1] == 0)) {
        at += 2;
    }
    ASSERT_LT(at + 1, recorded.size()) << "nothing was heard after the restart";
    const int64_t firstHeard = sampleOf(recorded[at], recorded[at + 1]);
    int64_t expectedSample = firstHeard;
    size_t inOrder = 0;
    for (; at + 1 < recorded.size() && recorded[at] != 0; at += 2, ++expectedSample, ++inOrder) {
        if (sampleOf(recorded[at], recorded[at + 1]) != expectedSample) {
            break;
        }
    }
    std::printf(
        "[ loss     ] after the restart: heard from sample %lld, %zu in order; pushed "
        "%lld after the return\n",
        static_cast<long long>(firstHeard), inOrder, static_cast<long long>(firstAfterBack));
    EXPECT_LE(firstHeard, firstAfterBack);
    // Up to the end of what was pushed (the tail after it is silence).
    EXPECT_EQ(static_cast<int64_t>(inOrder), host->pushedSamples() - firstHeard);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerLossTest,
                         ::testing::Values(Engine::coreAudio, Engine::directSound), engineName);

}  // namespace
