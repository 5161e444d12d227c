// Many streams on one private sound server: sixteen players started at the same moment, each
// heard whole in the mix at the monitor, and sixteen renders of one process closed in a shuffled
// order, each taking its own stream, and only it, off the server.

#include <fcntl.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "monitor_recorder.h"
#include "private_server.h"
#include "quarn_platform/server_endpoint.h"
#include "recorded_server.h"
#include "rondo/quarn.h"
#include "support/render_config.h"
#include "support/test_frame.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::CTestFrame;
using quarn::test::MonitorRecorder;
using quarn::test::PrivateServer;
using quarn::test::setValue;

constexpr int kStreams = 16;
constexpr int kRate = 48000;

// The server's sink inputs (every stream that plays on it), or -1 when it does not answer.
int countSinkInputs() {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "quarn-test-count");
    int count = -1;
    bool listed = false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        pa_operation* listing = nullptr;
        struct Listing {
            int* count;
            bool* listed;
        } state{&count, &listed};
        while (!listed && std::chrono::steady_clock::now() < end) {
            const pa_context_state_t contextState = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(contextState)) {
                break;
            }
            if (contextState == PA_CONTEXT_READY && listing == nullptr) {
                count = 0;
                listing = pa_context_get_sink_input_info_list(
                    context,
                    [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                        auto* listingState = static_cast<Listing*>(data);
                        if (eol != 0) {
                            *listingState->listed = true;
                        } else if (info != nullptr) {
                            ++*listingState->count;
                        }
                    },
                    &state);
            }
            pa_mainloop_iterate(loop, 1, nullptr);
        }
        if (listing != nullptr) {
            pa_operation_unref(listing);
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return listed ? count : -1;
}

// Polls the server until it lists expected sink inputs, for up to two seconds; what it listed
// last.
int waitForSinkInputs(int expected) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    int count = countSinkInputs();
    while (count != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        count = countSinkInputs();
    }
    return count;
}

class ManyStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(quarn::test::startRecordedServer(server, recorder, error)) << error;
    }

    void TearDown() override {
        recorder.stop();
        server.stop();
    }

    PrivateServer server;
    MonitorRecorder recorder;
};

#ifdef QUARN_PLAY_PATH

// Each player's tone: 200 Hz apart from 400 Hz, so that over 10 ms every one has whole cycles
// and they do not leak into each other's measure, each at a level of its own.
double toneOf(int player) {
    return 400.0 + 200.0 * player;
}
double volumeOf(int player) {
    return 0.06 + 0.002 * player;
}
constexpr double kToneAmplitude = 0.5;  // quarn-play's tone at a volume of 1
constexpr double kToneSeconds = 2.0;
constexpr int64_t kWindow = kRate / 100;  // 10 ms

// The amplitude of a tone of hz in the left channel of stereo samples, over one window.
double levelIn(const std::vector<int16_t>& samples, int64_t window, double hz) {
    double sine = 0.0;
    double cosine = 0.0;
    for (int64_t i = 0; i < kWindow; ++i) {
        const int64_t frame = window * kWindow + i;
        const double value = samples[static_cast<size_t>(2 * frame)] / 32768.0;
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(frame) / kRate;
        sine += value * std::sin(phase);
        cosine += value * std::cos(phase);
    }
    return 2.0 * std::hypot(sine, cosine) / kWindow;
}

struct Player {
    pid_t pid = -1;
    std::string errPath;
    int exitCode = -1;
};

// Sixteen quarn-play processes, let go at once: every one connects, plays its tone to the end and
// exits 0, and the monitor hears each tone whole, at its level, with no gap.
TEST_F(ManyStreamsTest, SixteenPlayersStartedAtOnceAreEachHeardWholeInTheMix) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quarn-streams-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<Player> players(kStreams);
    for (int k = 0; k < kStreams; ++k) {
        players[k].errPath = (folder / ("player" + std::to_string(k) + ".err")).string();
        char tone[32];
        char volume[32];
        std::snprintf(tone, sizeof tone, "%.0f", toneOf(k));
        std::snprintf(volume, sizeof volume, "%.3f", volumeOf(k));
        const std::string endpoint = std::string("pulse:") + PrivateServer::kSink;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char go = 0;
            // Held at the gate until the test closes it: then all start together.
            while (read(gate[0], &go, 1) < 0) {
            }
            const int null = open("/dev/null", O_RDWR);
            const int err = open(players[k].errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            execl(QUARN_PLAY_PATH, QUARN_PLAY_PATH, "--endpoint", endpoint.c_str(), "--quiet",
                  "--tone", tone, "--seconds", "2", "--volume", volume,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        players[k].pid = pid;
    }
    close(gate[0]);
    close(gate[1]);

    const auto watchdog = std::chrono::steady_clock::now() + 20s;
    int running = kStreams;
    while (running > 0 && std::chrono::steady_clock::now() < watchdog) {
        for (Player& player : players) {
            int status = 0;
            if (player.exitCode < 0 && waitpid(player.pid, &status, WNOHANG) == player.pid) {
                player.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                --running;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    int played = 0;
    for (int k = 0; k < kStreams; ++k) {
        Player& player = players[k];
        if (player.exitCode < 0) {
            kill(player.pid, SIGKILL);
            waitpid(player.pid, nullptr, 0);
        }
        std::stringstream err;
        err << std::ifstream(player.errPath).rdbuf();
        EXPECT_EQ(player.exitCode, 0) << "player " << k << ": " << err.str();
        played += player.exitCode == 0 ? 1 : 0;
    }
    std::printf("[ streams  ] %d of %d players played\n", played, kStreams);
    std::filesystem::remove_all(folder);
    std::this_thread::sleep_for(100ms);
    recorder.stop();
    EXPECT_EQ(waitForSinkInputs(0), 0);

    const std::vector<int16_t> samples = recorder.samples();
    const int64_t windows = static_cast<int64_t>(samples.size() / 2) / kWindow;
    for (int k = 0; k < kStreams; ++k) {
        const double expected = kToneAmplitude * volumeOf(k);
        std::vector<double> levels(static_cast<size_t>(windows));
        for (int64_t w = 0; w < windows; ++w) {
            levels[static_cast<size_t>(w)] = levelIn(samples, w, toneOf(k));
        }
        const auto heard = [&](double level) { return level > expected / 2; };
        const auto first = std::find_if(levels.begin(), levels.end(), heard);
        if (first == levels.end()) {
            ADD_FAILURE() << "the tone of " << toneOf(k) << " Hz was not heard";
            continue;
        }
        const auto last = std::find_if(levels.rbegin(), levels.rend(), heard).base();
        const double heardSeconds = static_cast<double>(last - first) * kWindow / kRate;
        EXPECT_NEAR(heardSeconds, kToneSeconds, 0.03) << toneOf(k) << " Hz";
        // Inside it, skipping the fades: no window without it, and its level over the whole.
        double squares = 0.0;
        int64_t gaps = 0;
        for (auto window = first + 1; window < last - 1; ++window) {
            gaps += heard(*window) ? 0 : 1;
            squares += *window * *window;
        }
        const double level = std::sqrt(squares / static_cast<double>(last - first - 2));
        EXPECT_EQ(gaps, 0) << toneOf(k) << " Hz has windows of 10 ms without it";
        EXPECT_NEAR(level, expected, expected * 0.1) << toneOf(k) << " Hz";
    }
}

#endif  // QUARN_PLAY_PATH

enum class Engine { coreAudio, directSound };

std::string engineName(const ::testing::TestParamInfo<Engine>& engine) {
    return engine.param == Engine::coreAudio ? "CoreAudio" : "DirectSound";
}

class ManyRendersTest : public ManyStreamsTest, public ::testing::WithParamInterface<Engine> {};

// Sixteen renders of this process play on the one connection of its default endpoint; closed in
// a shuffled order, each close takes one stream off the server, and the last leaves none.
TEST_P(ManyRendersTest, ClosedInAnyOrderTheyLeaveTheServerWithNoStream) {
    const std::string setting = std::string("pulse:") + PrivateServer::kSink +
                                (GetParam() == Engine::directSound ? ",nocoreaudio" : "");
    setenv(QuarnPlatform::kEndpointSetting, setting.c_str(), 1);
    QuarnPlatform::installDefaultEndpoint(nullptr);
    const std::shared_ptr<QuarnPlatform::Endpoint> endpoint = QuarnPlatform::defaultEndpoint();
    ASSERT_EQ(endpoint->description().name, std::string("pulse:") + PrivateServer::kSink);

    constexpr int32_t kFrameMs = 10;
    constexpr int32_t kFrames = 60;  // each render's 600 ms
    std::vector<Rondo::IAudioRender*> renders;
    std::vector<CTestFrame*> frames;
    for (int k = 0; k < kStreams; ++k) {
        Rondo::IAudioRender* render = nullptr;
        ASSERT_EQ(createQuarn(&render), 0);
        renders.push_back(render);
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, 2049), 0);  // 16-bit
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, kRate), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);  // stereo
        ASSERT_EQ(render->open(), 0) << "render " << k;
        ASSERT_EQ(render->setPlaying(true), 0);
        for (int32_t index = 0; index < kFrames; ++index) {
            CTestFrame* frame = CTestFrame::create(kRate / 1000 * kFrameMs, 4,
                                                   static_cast<uint8_t>(index * 37 + k));
            frame->withTimestamp(int64_t{index} * kRate / 1000 * kFrameMs, {1, kRate});
            frames.push_back(frame);
            ASSERT_EQ(render->pushFrame(frame), 0);
        }
    }
    EXPECT_EQ(endpoint->streams().size(), static_cast<size_t>(kStreams));
    EXPECT_EQ(waitForSinkInputs(kStreams), kStreams);
    std::this_thread::sleep_for(200ms);

    std::vector<int> order(kStreams);
    for (int k = 0; k < kStreams; ++k) {
        order[k] = k;
    }
    std::mt19937 shuffle(19);
    std::shuffle(order.begin(), order.end(), shuffle);
    int open = kStreams;
    for (const int k : order) {
        ASSERT_EQ(renders[k]->close(), 0) << "render " << k;
        renders[k]->release();
        renders[k] = nullptr;
        --open;
        EXPECT_EQ(endpoint->streams().size(), static_cast<size_t>(open)) << "render " << k;
        EXPECT_EQ(waitForSinkInputs(open), open) << "after closing render " << k;
    }
    for (CTestFrame* frame : frames) {
        frame->release();
    }
    EXPECT_EQ(countSinkInputs(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ManyRendersTest,
                         ::testing::Values(Engine::coreAudio, Engine::directSound), engineName);

}  // namespace
