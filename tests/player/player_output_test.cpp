// What quarn-play puts on each speaker and at which rate, read back from the WAV endpoint: files
// of several speakers made by the usual encoders, and rates the device lacks.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "audio_files.h"
#include "player_process.h"
#include "tone_files.h"

namespace {

constexpr int kRate = kSpeakerToneRate;

// The WAV file's channel mask, as libsndfile's speakers; empty when it names none.
std::vector<int> channelMapOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return {};
    }
    std::vector<int> map(static_cast<size_t>(info.channels));
    const bool named = sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                                  static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    sf_close(file);
    return named ? map : std::vector<int>{};
}

TEST(PlayerOutput, FiveOneOggVorbisAndOpusPlayEachChannelOnItsSpeaker) {
    for (const Encoder& encoder : {kOggVorbisEncoder, kOggOpusEncoder}) {
        SCOPED_TRACE(encoder.name);
        TempFolder folder;
        const std::string wav = folder.path("tones.wav");
        const std::string encoded = folder.path(std::string("tones") + encoder.extension);
        ASSERT_TRUE(writeSpeakerTones(wav));
        ASSERT_TRUE(encode(encoder, wav, encoded));

        const std::string out = folder.path("out.wav");
        const PlayerResult result =
            runPlayer({"--endpoint", "ideal", "--wav", out, "--quiet", encoded});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Audio played = readAudio(out);
        ASSERT_EQ(played.rate, kRate);
        ASSERT_EQ(played.channels, kSpeakers51);
        EXPECT_EQ(channelMapOf(out), channelMap51());
        ASSERT_GT(played.frames, kRate * 3 / 4);
        // Half a second from the middle: whole periods of every tone.
        const int64_t from = played.frames / 2 - kRate / 4;
        for (int channel = 0; channel < kSpeakers51; ++channel) {
            for (int speaker = 0; speaker < kSpeakers51; ++speaker) {
                const double level =
                    toneLevel(played, channel, kSpeakerTones[speaker], from, kRate / 2);
                if (speaker == channel) {
                    // Vorbis codes the LFE's low tone up to 2 dB loud.
                    EXPECT_NEAR(level, kSpeakerToneLevel, 0.1) << "channel " << channel;
                } else {
                    EXPECT_LT(level, 0.02)
                        << "channel " << channel << " carries speaker " << speaker << "'s tone";
                }
            }
        }
    }
}

TEST(PlayerOutput, ARateTheDeviceLacksGoesUpAndKeepsAHighTone) {
    // 32000 Hz, which the device lacks: the nearest of its rates, 22050 Hz, cannot hold 14 kHz.
    TempFolder folder;
    const std::string file = folder.path("high.flac");
    ASSERT_TRUE(writeHighTone(file));
    const std::string out = folder.path("out.wav");
    const PlayerResult result = runPlayer({"--endpoint", "ideal", "--wav", out, "--quiet", file});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Audio played = readAudio(out);
    EXPECT_EQ(played.rate, 44100);
    ASSERT_EQ(played.channels, 1);
    ASSERT_GT(played.frames, played.rate / 4);
    const int64_t from = played.frames / 2 - played.rate / 10;
    EXPECT_NEAR(toneLevel(played, 0, kHighTone, from, played.rate / 5), kHighToneLevel, 0.025);
}

}  // namespace
