// quarn-play on a private sound server, its stereo null sink's monitor recorded: a 5.1 file mixed
// down with each speaker on its own side, and a rate the device lacks keeping its highs.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio_files.h"
#include "e2e/monitor_recorder.h"
#include "e2e/private_server.h"
#include "player_process.h"
#include "tone_files.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::MonitorRecorder;
using quarn::test::PrivateServer;

class PlayerOnServer : public ::testing::Test {
protected:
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

    PrivateServer m_server;
    MonitorRecorder m_recorder;
};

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
