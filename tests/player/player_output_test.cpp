// What quarn-play puts on each speaker and at which rate, read back from the WAV endpoint: files
// of several speakers made by the usual encoders, and rates the device lacks.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "audio_files.h"
#include "player_process.h"

namespace {

constexpr int kRate = 48000;
constexpr double kToneLevel = 0.3;

// One tone per speaker of 5.1, in the order of the speaker bits (FL FR FC LFE BL BR). The LFE's
// is low, for encoders band-limit that channel.
constexpr double kSpeakerTones[] = {400, 600, 800, 60, 1000, 1200};
constexpr int kSpeakers = 6;
constexpr int kChannelMap51[] = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                 SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                 SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};

// A 5.1 WAV file with its speakers named, each playing its own tone, one second long.
bool writeSpeakerTones(const std::string& path) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kSpeakers;
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    int map[kSpeakers];
    std::copy(std::begin(kChannelMap51), std::end(kChannelMap51), map);
    const bool mapped = sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map) == SF_TRUE;
    std::vector<float> samples;
    for (int k = 0; k < kRate; ++k) {
        for (const double tone : kSpeakerTones) {
            samples.push_back(
                static_cast<float>(kToneLevel * std::sin(2 * std::numbers::pi * tone * k / kRate)));
        }
    }
    const bool written = sf_writef_float(file, samples.data(), kRate) == kRate;
    return sf_close(file) == 0 && mapped && written;
}

// The amplitude of a tone of hz in channel of audio, over the frames [from, from + count).
double toneLevel(const Audio& audio, int channel, double hz, int64_t from, int64_t count) {
    double inPhase = 0;
    double quadrature = 0;
    for (int64_t k = 0; k < count; ++k) {
        const double sample =
            audio.floats[static_cast<size_t>((from + k) * audio.channels + channel)];
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(k) / audio.rate;
        inPhase += sample * std::cos(phase);
        quadrature += sample * std::sin(phase);
    }
    return 2 * std::hypot(inPhase, quadrature) / static_cast<double>(count);
}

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

struct EncoderCase {
    const char* name;
    const char* file;
    const char* command;  // the encoder's command line, before the input and output paths
    const char* outputFlag;
};

TEST(PlayerOutput, FiveOneOggVorbisAndOpusPlayEachChannelOnItsSpeaker) {
    // Both encoders take a WAV file's speakers and store them in their format's own order.
    const EncoderCase encoders[] = {
        {"Ogg Vorbis", "tones.ogg", "oggenc -Q -q 6", "-o"},
        {"Ogg Opus", "tones.opus", "opusenc --quiet --bitrate 384", ""},
    };
    for (const EncoderCase& encoder : encoders) {
        SCOPED_TRACE(encoder.name);
        TempFolder folder;
        const std::string wav = folder.path("tones.wav");
        const std::string encoded = folder.path(encoder.file);
        ASSERT_TRUE(writeSpeakerTones(wav));
        const std::string command = std::string(encoder.command) + " '" + wav + "' " +
                                    encoder.outputFlag + " '" + encoded + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        const std::string out = folder.path("out.wav");
        const PlayerResult result =
            runPlayer({"--endpoint", "ideal", "--wav", out, "--quiet", encoded});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Audio played = readAudio(out);
        ASSERT_EQ(played.rate, kRate);
        ASSERT_EQ(played.channels, kSpeakers);
        EXPECT_EQ(channelMapOf(out),
                  std::vector<int>(std::begin(kChannelMap51), std::end(kChannelMap51)));
        ASSERT_GT(played.frames, kRate * 3 / 4);
        // Half a second from the middle: whole periods of every tone.
        const int64_t from = played.frames / 2 - kRate / 4;
        for (int channel = 0; channel < kSpeakers; ++channel) {
            for (int speaker = 0; speaker < kSpeakers; ++speaker) {
                const double level =
                    toneLevel(played, channel, kSpeakerTones[speaker], from, kRate / 2);
                if (speaker == channel) {
                    // Vorbis codes the LFE's low tone up to 2 dB loud.
                    EXPECT_NEAR(level, kToneLevel, 0.1) << "channel " << channel;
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
    constexpr int kFileRate = 32000;
    constexpr double kTone = 14000;
    std::vector<float> tone;
    for (int k = 0; k < kFileRate / 2; ++k) {
        tone.push_back(
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kTone * k / kFileRate)));
    }
    const std::string file = folder.path("high.flac");
    ASSERT_TRUE(writeAudio(file, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kFileRate, 1, tone));
    const std::string out = folder.path("out.wav");
    const PlayerResult result = runPlayer({"--endpoint", "ideal", "--wav", out, "--quiet", file});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Audio played = readAudio(out);
    EXPECT_EQ(played.rate, 44100);
    ASSERT_EQ(played.channels, 1);
    ASSERT_GT(played.frames, played.rate / 4);
    const int64_t from = played.frames / 2 - played.rate / 10;
    EXPECT_NEAR(toneLevel(played, 0, kTone, from, played.rate / 5), 0.5, 0.025);
}

}  // namespace
