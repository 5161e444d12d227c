// quarn-play on a private sound server, its stereo null sink's monitor recorded: where the sound
// goes, seeks without a gap, a 5.1 file mixed down with each speaker on its own side, and a rate
// the device lacks keeping its highs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "audio_files.h"
#include "e2e/heard_frames.h"
#include "e2e/monitor_recorder.h"
#include "e2e/private_server.h"
#include "player_process.h"
#include "tone_files.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::MonitorRecorder;
using quarn::test::PrivateServer;

constexpr int kRate = 48000;  // the sink's: nothing is converted on the way
constexpr int kFlac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int64_t kLow = 16384;

class PlayerOnServer : public ::testing::Test {
protected:
    explicit PlayerOnServer(bool rewinds = false) : m_server(rewinds) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_server.start(error)) << error;
        ASSERT_TRUE(m_recorder.start(PrivateServer::kMonitor, error)) << error;
        std::this_thread::sleep_until(m_server.startedAt() + PrivateServer::kIdleRenderAhead);
    }

    // Plays file on the server's sink to its end; what the monitor heard, 48000 Hz stereo, from
    // its first sound on.
    Audio play(const std::string& file) {
        const PlayerResult result = runPlayer(
            {"--endpoint", std::string("pulse:") + PrivateServer::kSink, "--quiet", file});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::this_thread::sleep_for(100ms);
        m_recorder.stop();
        Audio heard;
        heard.rate = 48000;
        heard.channels = 2;
        const std::vector<int16_t> samples = m_recorder.samples();
        size_t first = 0;
        while (first + 1 < samples.size() && std::abs(samples[first]) <= 300 &&
               std::abs(samples[first + 1]) <= 300) {
            first += 2;
        }
        for (size_t k = first; k < samples.size(); ++k) {
            heard.floats.push_back(static_cast<float>(samples[k]) / 32768.0f);
        }
        heard.floats.resize(heard.floats.size() / 2 * 2);
        heard.frames = static_cast<int64_t>(heard.floats.size() / 2);
        return heard;
    }

    // What the monitor heard so far, once the recording has caught up.
    std::vector<int16_t> heard() {
        std::this_thread::sleep_for(300ms);
        m_recorder.stop();
        return m_recorder.samples();
    }

    // Starts the server again and records its monitor until player has ended (exit code 0)
    // and the recording has caught up; what it heard.
    std::vector<int16_t> heardOnceBack(TerminalPlayer& player) {
        std::string error;
        EXPECT_TRUE(m_server.start(error)) << error;
        MonitorRecorder again;
        EXPECT_TRUE(again.start(PrivateServer::kMonitor, error)) << error;
        EXPECT_EQ(player.wait(std::chrono::seconds(15)), 0) << player.output();
        std::this_thread::sleep_for(300ms);
        again.stop();
        return again.samples();
    }

    PrivateServer m_server;
    MonitorRecorder m_recorder;
};

// A 16-bit stereo file whose every frame says which it is: the left channel counts the high
// part of its index from 1 (negated for the second file), the right the low part, so that no
// frame is silent.
std::vector<int32_t> markedFrames(int64_t frames, bool second) {
    std::vector<int32_t> ints;
    for (int64_t k = 0; k < frames; ++k) {
        const auto high = static_cast<int32_t>(k / kLow + 1);
        ints.push_back((second ? -high : high) * 65536);
        ints.push_back(static_cast<int32_t>(k % kLow + 1) * 65536);
    }
    return ints;
}

// A stretch of frames heard one after another from one file.
struct Stretch {
    bool second = false;
    int64_t first = 0;
    int64_t last = 0;
};

struct Hearing {
    std::vector<Stretch> stretches;
    int64_t longestSilence = 0;  // frames, between the first sound and the last
    int64_t strangeFrames = 0;   // neither silence nor a marked frame
};

Hearing hearingOf(const std::vector<int16_t>& samples) {
    Hearing hearing;
    int64_t silence = 0;
    for (size_t k = 0; k + 1 < samples.size(); k += 2) {
        const int left = samples[k];
        const int right = samples[k + 1];
        if (left == 0 && right == 0) {
            ++silence;
            continue;
        }
        if (left == 0 || right <= 0 || right > kLow) {
            ++hearing.strangeFrames;
            continue;
        }
        if (!hearing.stretches.empty()) {
            hearing.longestSilence = std::max(hearing.longestSilence, silence);
        }
        silence = 0;
        const bool second = left < 0;
        const int64_t index = (std::abs(left) - 1) * kLow + (right - 1);
        if (hearing.stretches.empty() || hearing.stretches.back().second != second ||
            hearing.stretches.back().last + 1 != index) {
            hearing.stretches.push_back({second, index, index});
        } else {
            hearing.stretches.back().last = index;
        }
    }
    return hearing;
}

// On a sink that rewinds (what the server holds is rewritten when the stream's data changes) and
// on one that does not.
class PlayerSeeksOnServer : public PlayerOnServer, public ::testing::WithParamInterface<bool> {
protected:
    PlayerSeeksOnServer() : PlayerOnServer(GetParam()) {}
};

TEST_P(PlayerSeeksOnServer, SeeksLeaveNoGapAndPastTheEndGoToTheNextFileAtItsStart) {
    TempFolder folder;
    const std::string first = folder.path("first.flac");
    const std::string second = folder.path("second.flac");
    ASSERT_TRUE(writeAudioInts(first, kFlac16, kRate, 2, markedFrames(8 * kRate, false)));
    ASSERT_TRUE(writeAudioInts(second, kFlac16, kRate, 2, markedFrames(kRate / 2, true)));
    TerminalPlayer player({first, second});
    ASSERT_TRUE(player.waitForPosition(1.0)) << player.output();
    player.send("\x1b[C");  // 5 s on
    ASSERT_TRUE(player.waitForPosition(6.5)) << player.output();
    player.send("\x1b[D");  // 5 s back
    usleep(700000);
    player.send("\x1b[C");
    usleep(300000);
    player.send("\x1b[C");  // past the end of the first file
    ASSERT_EQ(player.wait(), 0) << player.output();

    const Hearing hearing = hearingOf(heard());
    EXPECT_EQ(hearing.strangeFrames, 0);
    EXPECT_LE(hearing.longestSilence, kRate * 5 / 1000) << "a gap";
    ASSERT_EQ(hearing.stretches.size(), 5u) << player.output();
    const auto& s = hearing.stretches;
    const int64_t tolerance = kRate * 50 / 1000;
    // The monitor of a sink that rewinds misses the first frames of a stream.
    EXPECT_LE(s[0].first, GetParam() ? std::lround(kRate * quarn::test::kRewoundMs / 1000) : 0);
    EXPECT_NEAR(s[1].first - s[0].last, 5 * kRate, tolerance);
    EXPECT_NEAR(s[1].last - s[2].first, 5 * kRate, tolerance);
    EXPECT_NEAR(s[3].first - s[2].last, 5 * kRate, tolerance);
    EXPECT_FALSE(s[3].second);
    // The second file from its start to its end.
    EXPECT_TRUE(s[4].second);
    EXPECT_EQ(s[4].first, 0);
    EXPECT_EQ(s[4].last, kRate / 2 - 1);
}

INSTANTIATE_TEST_SUITE_P(Sinks, PlayerSeeksOnServer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& sink) {
                             return sink.param ? "Rewinds" : "NoRewinds";
                         });

TEST_F(PlayerOnServer, TheFirstLineNamesTheServerAndItsSink) {
    const PlayerResult result = runPlayer({"--seconds", "0.3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string line = result.out.substr(0, result.out.find('\n'));
    EXPECT_NE(line.find(" on the sound server at " + m_server.address() + ", sink " +
                        PrivateServer::kSink + ", through Core Audio"),
              std::string::npos)
        << line;
    // And it was heard there.
    const std::vector<int16_t> samples = heard();
    const auto loud = std::count_if(samples.begin(), samples.end(),
                                    [](int16_t sample) { return std::abs(sample) > 1000; });
    EXPECT_GT(loud, kRate / 10);
}

TEST_F(PlayerOnServer, ASinkThatIsNotThereIsOneLine) {
    const PlayerResult result = runPlayer({"--endpoint", "pulse:nosuchsink", "--seconds", "0.3"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "quarn-play: cannot play on the sound server at " + m_server.address() +
                              ": the server has no sink \"nosuchsink\"\n");
}

TEST_F(PlayerOnServer, ALostServerShowsNoDeviceAndPlaysOnWhenItComesBack) {
    TempFolder folder;
    const std::string file = folder.path("marked.flac");
    ASSERT_TRUE(writeAudioInts(file, kFlac16, kRate, 2, markedFrames(6 * kRate, false)));
    for (const char* engine : {"Core Audio", "DirectSound"}) {
        SCOPED_TRACE(engine);
        std::vector<std::string> args = {file};
        if (std::string(engine) == "DirectSound") {
            args = {"--endpoint", "nocoreaudio", file};
        }
        TerminalPlayer player(args);
        ASSERT_TRUE(player.waitForPosition(1.0)) << player.output();
        m_server.kill();
        const size_t beforeLoss = player.output().size();
        ASSERT_TRUE(player.waitForPosition(2.0)) << player.output();
        EXPECT_NE(player.output().find("[no device]", beforeLoss), std::string::npos)
            << player.output();
        // Heard again, on from where the clock went meanwhile, to the end.
        const Hearing hearing = hearingOf(heardOnceBack(player));
        EXPECT_EQ(hearing.strangeFrames, 0);
        ASSERT_FALSE(hearing.stretches.empty());
        EXPECT_GT(hearing.stretches.front().first, 2 * kRate);
        EXPECT_EQ(hearing.stretches.back().last, 6 * kRate - 1);
        // The status line said so while it was gone, and no more once it was back.
        const std::string end = player.output().substr(player.output().size() - 200);
        EXPECT_EQ(end.find("[no device]"), std::string::npos) << end;
        EXPECT_NE(end.find(engine), std::string::npos) << end;
    }
}

TEST_F(PlayerOnServer, AServerThatStaysAwayEndsThePlayerWithOneLine) {
    TempFolder folder;
    const std::string file = folder.path("marked.flac");
    ASSERT_TRUE(writeAudioInts(file, kFlac16, kRate, 2, markedFrames(30 * kRate, false)));
    std::thread killer([&] {
        std::this_thread::sleep_for(1s);
        m_server.kill();
    });
    const auto start = std::chrono::steady_clock::now();
    const PlayerResult result = runPlayer({"--quiet", file}, std::chrono::seconds(25));
    const auto took = std::chrono::steady_clock::now() - start;
    killer.join();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "quarn-play: the sound server went away and did not come back within 10 s\n");
    EXPECT_GT(took, 10s);
    EXPECT_LT(took, 15s);
}

// The end of a named pipe for writing, once a reader has opened it (within 10 s); -1 if none did.
int openOnceRead(const std::string& pipe) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Without a reader the open fails at once rather than waiting.
        const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// A server lost while the render is closed, as between two runs of different formats: the file
// comes through a named pipe, which the player opens once it has its device and its render, and
// which is filled only after the server is gone, so that the render opens after the loss. The
// player waits with [no device] and plays the file from its start when a server answers again;
// one that stays away ends it with one line.
TEST_F(PlayerOnServer, AServerLostWhileTheRenderIsClosedIsWaitedFor) {
    TempFolder folder;
    const std::string wav = folder.path("marked.wav");
    // Small enough to fit in the pipe at once: no writer has to wait for the player.
    const int64_t frames = kRate * 3 / 10;
    ASSERT_TRUE(writeAudioInts(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2,
                               markedFrames(frames, false)));
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_LT(bytes.size(), 65536u);
    struct Case {
        const char* engine;
        bool comesBack;
    };
    int round = 0;
    for (const Case& test :
         {Case{"Core Audio", true}, Case{"DirectSound", true}, Case{"Core Audio", false}}) {
        SCOPED_TRACE(std::string(test.engine) + (test.comesBack ? ", comes back" : ", stays away"));
        const std::string pipe = folder.path("pipe" + std::to_string(round++));
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        std::vector<std::string> args = {pipe};
        if (std::string(test.engine) == "DirectSound") {
            args = {"--endpoint", "nocoreaudio", pipe};
        }
        TerminalPlayer player(args);
        const int fd = openOnceRead(pipe);
        ASSERT_GE(fd, 0) << player.output();
        m_server.kill();
        // The player's connection has seen the server go before the render opens.
        std::this_thread::sleep_for(100ms);
        const bool written =
            write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        ASSERT_TRUE(written);
        ASSERT_TRUE(player.waitForText("[no device]", 0)) << player.output();
        if (!test.comesBack) {
            const auto waitedFrom = std::chrono::steady_clock::now();
            EXPECT_EQ(player.wait(std::chrono::seconds(15)), 1) << player.output();
            EXPECT_GT(std::chrono::steady_clock::now() - waitedFrom, 9s);
            EXPECT_NE(
                player.output().find(
                    "quarn-play: the sound server went away and did not come back within 10 s"),
                std::string::npos)
                << player.output();
            continue;
        }
        // The whole file, from its start.
        const Hearing hearing = hearingOf(heardOnceBack(player));
        EXPECT_EQ(hearing.strangeFrames, 0);
        ASSERT_EQ(hearing.stretches.size(), 1u) << player.output();
        EXPECT_EQ(hearing.stretches.front().first, 0);
        EXPECT_EQ(hearing.stretches.front().last, frames - 1);
        const std::string end = player.output().substr(player.output().size() - 150);
        EXPECT_EQ(end.find("[no device]"), std::string::npos) << end;
        EXPECT_NE(end.find(test.engine), std::string::npos) << end;
    }
}

TEST_F(PlayerOnServer, AFiveOneOpusFileMixesDownWithEachSpeakerOnItsSide) {
    TempFolder folder;
    const std::string wav = folder.path("tones.wav");
    const std::string opus = folder.path("tones.opus");
    ASSERT_TRUE(writeSpeakerTones(wav));
    ASSERT_TRUE(encode(kOggOpusEncoder, wav, opus));
    const Audio heard = play(opus);
    ASSERT_GT(heard.frames, heard.rate * 3 / 4);
    // Half a second from a quarter second in.
    const int64_t from = heard.rate / 4;
    const int64_t count = heard.rate / 2;
    // The server mixes each left speaker into the left channel only, the centre into both
    // alike; the back pair comes out much softer than the front one.
    struct Side {
        const char* name;
        int speaker;
        int channel;  // the monitor channel it belongs in
    };
    for (const Side& side :
         {Side{"FL", 0, 0}, Side{"FR", 1, 1}, Side{"BL", 4, 0}, Side{"BR", 5, 1}}) {
        SCOPED_TRACE(side.name);
        const double own = toneLevel(heard, side.channel, kSpeakerTones[side.speaker], from, count);
        const double other =
            toneLevel(heard, 1 - side.channel, kSpeakerTones[side.speaker], from, count);
        EXPECT_GT(own, 0.01);
        EXPECT_LT(other, 0.002);
    }
    const double centreLeft = toneLevel(heard, 0, kSpeakerTones[2], from, count);
    const double centreRight = toneLevel(heard, 1, kSpeakerTones[2], from, count);
    EXPECT_GT(centreLeft, 0.05);
    EXPECT_NEAR(centreLeft, centreRight, 0.1 * centreLeft);
}

TEST_F(PlayerOnServer, A14KHzToneAt32000HzKeepsItsLevel) {
    TempFolder folder;
    const std::string file = folder.path("high.flac");
    ASSERT_TRUE(writeHighTone(file));
    const Audio heard = play(file);
    ASSERT_GT(heard.frames, heard.rate / 4);
    // The mono file on both channels of the sink, at its level.
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(toneLevel(heard, channel, kHighTone, heard.rate / 10, heard.rate / 5),
                    kHighToneLevel, 0.025)
            << "channel " << channel;
    }
}

}  // namespace
