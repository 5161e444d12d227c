// quarn-play as a user runs it, on the WAV endpoint of an ideal device: what it wrote is read
// back and compared with the files it was given.

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "audio_files.h"
#include "player_process.h"

namespace {

constexpr int kFlac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kFlac24 = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;

// Plays on an ideal device into wav, without a status line.
std::vector<std::string> quietArgs(const std::string& wav, std::vector<std::string> more) {
    std::vector<std::string> args = {"--endpoint", "ideal", "--wav", wav, "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A 16-bit stereo file's frames: a sine on the left, a count from first on the right, so that
// each frame says where it came from.
std::vector<int32_t> sineAndCount(int64_t frames, int64_t first, int rate) {
    std::vector<int32_t> ints;
    for (int64_t k = 0; k < frames; ++k) {
        const double sine = 0.5 * std::sin(2 * std::numbers::pi * 1000 * k / rate + 0.3);
        // In libsndfile's int view a 16-bit sample fills the upper half of the 32 bits, hence the
        // factor 65536: written this way, it comes back from a lossless 16-bit file unchanged.
        ints.push_back(static_cast<int32_t>(std::lround(sine * 32767)) * 65536);
        // The count runs from 1 to 30000 and starts again, so it fits 16 bits and is never 0; a
        // frame can be told from silence even where the sine passes zero.
        ints.push_back(static_cast<int32_t>((first + k) % 30000 + 1) * 65536);
    }
    return ints;
}

// The first frame of what a player wrote that is not the device's lead-in silence.
int64_t firstSound(const Audio& audio) {
    // One channel that is not 0 is enough to make a frame count as sound. A file of nothing but
    // silence gives audio.frames, one past its last frame.
    const auto channels = static_cast<size_t>(audio.channels);
    for (int64_t frame = 0; frame < audio.frames; ++frame) {
        for (size_t c = 0; c < channels; ++c) {
            if (audio.ints[static_cast<size_t>(frame) * channels + c] != 0) {
                return frame;
            }
        }
    }
    return audio.frames;
}

// Checks that out holds expected, sample for sample, after its lead-in, and silence after it.
void expectPlayedExactly(const Audio& out, const std::vector<int32_t>& expected) {
    // This needs an expected that begins with a frame that is not all 0. Otherwise its own leading
    // silence would be taken for lead-in, and every sample would be compared with a later one.
    const int64_t start = firstSound(out);
    const auto begin = static_cast<size_t>(start) * static_cast<size_t>(out.channels);
    // Keeps the loop below within out.ints. A failing ASSERT leaves only this helper: the test
    // that called it is marked as failed but runs on.
    ASSERT_GE(out.ints.size(), begin + expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(out.ints[begin + k], expected[k]) << "sample " << k << " of what was played";
    }
    for (size_t k = begin + expected.size(); k < out.ints.size(); ++k) {
        ASSERT_EQ(out.ints[k], 0) << "after the end, sample " << k;
    }
}

TEST(PlayerEndToEnd, FlacPlaysBitExactWhereNothingIsConverted) {
    TempFolder folder;
    const auto source = sineAndCount(17640, 0, 44100);  // 0.4 s
    ASSERT_TRUE(writeAudioInts(folder.path("a.flac"), kFlac16, 44100, 2, source));
    const PlayerResult result =
        runPlayer(quietArgs(folder.path("out.wav"), {folder.path("a.flac")}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Audio out = readAudio(folder.path("out.wav"));
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.channels, 2);
    // The samples must match to the last bit, so a gain, dither or resampling on the way would
    // fail here.
    expectPlayedExactly(out, source);
}

TEST(PlayerEndToEnd, TwoFilesInARowLeaveNoGap) {
    TempFolder folder;
    const auto first = sineAndCount(8820, 0, 44100);
    // Goes on counting where the first file stops: that one ends on 8820, this one begins with
    // 8821. Silence, a lost frame or a repeated one at the join therefore shows as a wrong sample.
    const auto second = sineAndCount(6615, 8820, 44100);
    ASSERT_TRUE(writeAudioInts(folder.path("1.flac"), kFlac16, 44100, 2, first));
    ASSERT_TRUE(
        writeAudioInts(folder.path("2.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, second));
    const PlayerResult result =
        runPlayer(quietArgs(folder.path("out.wav"), {folder.path("1.flac"), folder.path("2.wav")}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<int32_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    expectPlayedExactly(readAudio(folder.path("out.wav")), both);
}

TEST(PlayerEndToEnd, AFileOfAnotherFormatReopensTheRenderInIt) {
    TempFolder folder;
    const auto first = sineAndCount(4410, 0, 44100);
    // One channel at 22050 Hz: neither the rate nor the channel count fits the stream opened for
    // the first file, so the player cannot just play on in it.
    std::vector<int32_t> second;
    for (int k = 0; k < 2205; ++k) {
        second.push_back((k % 30000 + 1) * 65536);
    }
    ASSERT_TRUE(writeAudioInts(folder.path("1.flac"), kFlac16, 44100, 2, first));
    ASSERT_TRUE(writeAudioInts(folder.path("2.flac"), kFlac16, 22050, 1, second));
    const PlayerResult result = runPlayer(
        quietArgs(folder.path("out.wav"), {folder.path("1.flac"), folder.path("2.flac")}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The second stream of the WAV endpoint goes to a file of its own.
    const Audio out1 = readAudio(folder.path("out.wav"));
    const Audio out2 = readAudio(folder.path("out-2.wav"));
    EXPECT_EQ(out1.rate, 44100);
    EXPECT_EQ(out2.rate, 22050);
    EXPECT_EQ(out2.channels, 1);
    expectPlayedExactly(out1, first);
    expectPlayedExactly(out2, second);
}

// The stretch of out that is not silence, as floats of its one channel.
std::vector<float> soundOf(const Audio& out) {
    // Quiet samples between the first and the last loud one stay in the result, so a gap inside
    // the sound is kept for the caller to find.
    const auto loud = [](float x) { return std::fabs(x) > 1e-3f; };
    const auto first = std::find_if(out.floats.begin(), out.floats.end(), loud);
    // The base() of a reverse iterator lies one past the element it stands for, which makes it the
    // end of the range. When nothing is loud, first is end() and last is begin(), so the
    // comparison below gives an empty vector.
    const auto last = std::find_if(out.floats.rbegin(), out.floats.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

TEST(PlayerEndToEnd, OggThroughAResampledRateKeepsFrequencyAndLevelWithoutGapOrClick) {
    TempFolder folder;
    // 0.5 s of 1 kHz at 32000 Hz, which the device does not take: it plays at 44100 Hz.
    constexpr int kRate = 32000;
    constexpr int kOutRate = 44100;
    std::vector<float> sine;
    for (int k = 0; k < kRate / 2; ++k) {
        // Fades in and out over 160 samples, 5 ms at 32000 Hz, so that the source has no hard edge
        // of its own at either end.
        const double fade = std::min({1.0, k / 160.0, (kRate / 2 - k) / 160.0});
        sine.push_back(
            static_cast<float>(0.5 * fade * std::sin(2 * std::numbers::pi * 1000 * k / kRate)));
    }
    ASSERT_TRUE(writeAudio(folder.path("a.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, kRate, 1, sine));
    const PlayerResult result =
        runPlayer(quietArgs(folder.path("out.wav"), {folder.path("a.ogg")}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Audio out = readAudio(folder.path("out.wav"));
    ASSERT_EQ(out.rate, kOutRate);
    ASSERT_EQ(out.channels, 1);
    const std::vector<float> sound = soundOf(out);
    // Half a second is 22050 frames at the output rate. The 441 allowed either way, 10 ms, leave
    // room for the ends of the fades, which soundOf cuts off as too quiet.
    EXPECT_NEAR(static_cast<double>(sound.size()), kOutRate / 2.0, kOutRate * 0.01);
    // The check above lets the test go on when it fails; this one stops it before a sound that is
    // too short reaches the divisions by to - from.
    ASSERT_GT(sound.size(), size_t{kOutRate} / 4);

    // The middle: frequency by upward zero crossings, level by RMS.
    const size_t from = sound.size() / 10;
    // A tenth is left out at each end, some 2200 samples, so that the fades of about 220 samples
    // do not pull the level down.
    const size_t to = sound.size() - sound.size() / 10;
    int crossings = 0;
    double power = 0;
    for (size_t k = from + 1; k < to; ++k) {
        // A sine crosses zero upward once in each period, so crossings per second are its
        // frequency. Over the 0.4 s looked at, one crossing more or less shifts the result by 2.5
        // Hz, well within the 10 allowed.
        crossings += sound[k - 1] < 0 && sound[k] >= 0 ? 1 : 0;
        power += double{sound[k]} * sound[k];
    }
    const double seconds = static_cast<double>(to - from) / kOutRate;
    EXPECT_NEAR(crossings / seconds, 1000, 10);
    // A sine of amplitude 0.5 has an RMS of about 0.354. The loop starts one after from, so it
    // summed to - from - 1 squares.
    EXPECT_NEAR(std::sqrt(power / static_cast<double>(to - from - 1)), 0.5 / std::sqrt(2.0), 0.02);

    // No gap (a run of near-silence) and no click (a step the sine cannot make) anywhere.
    const double maxStep = 0.5 * 2 * std::numbers::pi * 1000 / kOutRate;
    int quietRun = 0;
    for (size_t k = 1; k < sound.size(); ++k) {
        ASSERT_LT(std::fabs(sound[k] - sound[k - 1]), 1.5 * maxStep) << "click at " << k;
        // Moving by about 0.07 a sample near zero, the sine passes the band of 0.01 on either side
        // of it almost at once; three samples in a row within it mean that sound is missing.
        quietRun = std::fabs(sound[k]) < 0.01f ? quietRun + 1 : 0;
        // The fades are quiet by nature, so the first and last 400 samples are not searched for
        // gaps; each fade is about 220 samples long at 44100 Hz.
        if (k > 400 && k + 400 < sound.size()) {
            ASSERT_LE(quietRun, 2) << "gap at " << k;
        }
    }
}

TEST(PlayerEndToEnd, TheToneFadesOutInsteadOfStopping) {
    TempFolder folder;
    // A WAV path may hold a comma: it is not a list of endpoint words.
    const std::string wav = folder.path("out,1.wav");
    const PlayerResult result = runPlayer(quietArgs(wav, {"--tone", "1000", "--seconds", "0.2"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Audio out = readAudio(wav);
    ASSERT_EQ(out.channels, 2);
    std::vector<float> left;
    for (size_t k = 0; k < out.floats.size(); k += 2) {
        left.push_back(out.floats[k]);
    }
    // Only floats and channels are replaced. The frames and ints copied from the stereo file no
    // longer match them, which does not matter because soundOf reads floats alone.
    Audio mono = out;
    mono.channels = 1;
    mono.floats = left;
    const std::vector<float> sound = soundOf(mono);
    EXPECT_NEAR(static_cast<double>(sound.size()), 0.2 * out.rate, 0.005 * out.rate);
    // The same steepest step as in the Ogg test, but with a margin of only a tenth, since no lossy
    // coding lies between the tone and the file.
    const double maxStep = 0.5 * 2 * std::numbers::pi * 1000 / out.rate;
    for (size_t k = 1; k < sound.size(); ++k) {
        ASSERT_LT(std::fabs(sound[k] - sound[k - 1]), 1.1 * maxStep) << "click at " << k;
    }
    // The last millisecond is well below the tone's level.
    for (size_t k = sound.size() - static_cast<size_t>(out.rate / 1000); k < sound.size(); ++k) {
        // The step check cannot see a hard stop, because soundOf ends at the last loud sample and
        // leaves out the drop to 0 after it. One millisecond is a whole period at 1000 Hz, so a
        // tone that did not fade would reach 0.5 in here.
        EXPECT_LT(std::fabs(sound[k]), 0.05) << k;
    }
}

// Where each stretch of a count that a player wrote came from: the count's first and last
// value, and the silence before it.
struct Stretch {
    int64_t first;
    int64_t last;
    int64_t silenceBefore;
};

std::vector<Stretch> stretchesOf(const Audio& out) {
    // Takes the ints as one channel. The counts 0, 0, 1, 2, 7, each times 256, give a stretch from
    // index 0 to 1 after 2 samples of silence and one from 6 to 6 after none. Silence at the end
    // makes no stretch.
    std::vector<Stretch> stretches;
    int64_t silence = 0;
    for (const int32_t sample : out.ints) {
        if (sample == 0) {
            ++silence;
            continue;
        }
        const int64_t index = sample / 256 - 1;  // 24-bit count k+1 as a 32-bit sample
        // A new stretch begins after silence and also where the count jumps without any. The test
        // for empty has to come first, since back() needs an element.
        if (stretches.empty() || silence > 0 || index != stretches.back().last + 1) {
            stretches.push_back({index, index, silence});
        } else {
            stretches.back().last = index;
        }
        silence = 0;
    }
    return stretches;
}

TEST(PlayerEndToEnd, SeekPauseAndNextLandWhereAsked) {
    TempFolder folder;
    constexpr int kRate = 11025;
    // The count goes up to 88200, and past 100000 in the second file, more than 16 bits can hold;
    // hence 24-bit files, whose samples are the count times 256 in the int view.
    std::vector<int32_t> count;
    for (int k = 0; k < 8 * kRate; ++k) {
        count.push_back((k + 1) * 256);
    }
    ASSERT_TRUE(writeAudioInts(folder.path("count.flac"), kFlac24, kRate, 1, count));
    // A second file that goes on counting from 100000, for the key that skips to it.
    std::vector<int32_t> next;
    for (int k = 0; k < kRate / 4; ++k) {
        next.push_back((100000 + k + 1) * 256);
    }
    ASSERT_TRUE(writeAudioInts(folder.path("next.flac"), kFlac24, kRate, 1, next));
    // Runs without --quiet, because the status line shows the positions that the test waits for
    // before each key.
    TerminalPlayer player({"--endpoint", "ideal", "--wav", folder.path("out.wav"),
                           folder.path("count.flac"), folder.path("next.flac")});
    ASSERT_TRUE(player.waitForPosition(0.5)) << player.output();
    player.send("\x1b[C");  // 5 s on
    // A seek from 0.5 s or later lands at 5.5 s or later, so waiting for 5.8 s leaves some sound
    // between the seek and the pause.
    ASSERT_TRUE(player.waitForPosition(5.8)) << player.output();
    player.send(" ");
    // A pause of about 300 ms. At least 200 ms of it, 2205 samples, must be found as silence in
    // the file.
    usleep(300000);
    player.send(" ");
    ASSERT_TRUE(player.waitForPosition(6.2)) << player.output();
    player.send("n");  // the next file, which plays to its end
    ASSERT_EQ(player.wait(), 0) << player.output();

    const Audio out = readAudio(folder.path("out.wav"));
    ASSERT_EQ(out.rate, kRate);
    const std::vector<Stretch> stretches = stretchesOf(out);
    // One stretch from the start, one after the seek, one after the pause and one from the next
    // file. Fewer mean that a key did nothing, more that the count broke somewhere else.
    ASSERT_EQ(stretches.size(), 4u) << player.output();
    // 50 ms, which is 551 samples at this rate.
    const int64_t tolerance = kRate * 50 / 1000;
    // From the start, then 5 s later on, then on from the pause after silence.
    EXPECT_EQ(stretches[0].first, 0);
    EXPECT_NEAR(stretches[1].first - stretches[0].last, 5 * kRate, tolerance);
    EXPECT_GE(stretches[1].first - stretches[0].last, 5 * kRate - tolerance);
    // Resumed where it paused: the clock counts whole milliseconds, so a sample or so may repeat.
    EXPECT_GE(stretches[2].first, stretches[1].last + 1 - kRate * 3 / 1000);
    EXPECT_LE(stretches[2].first, stretches[1].last + tolerance);
    EXPECT_GE(stretches[2].silenceBefore, kRate * 200 / 1000) << "the pause was heard";
    // The next file from its start, after a moment of silence, to its end.
    EXPECT_LE(stretches[3].first, 100000 + tolerance);
    // No tolerance here: the last file must play to its very last sample, 100000 + 2756 - 1 =
    // 102755.
    EXPECT_EQ(stretches[3].last, 100000 + kRate / 4 - 1);
}

TEST(PlayerEndToEnd, TheVolumeOptionScalesWhatIsPlayed) {
    TempFolder folder;
    const std::string wav = folder.path("out.wav");
    const PlayerResult result = runPlayer(quietArgs(wav, {"--volume", "0.5", "--seconds", "0.1"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Audio out = readAudio(wav);
    float peak = 0;
    for (const float sample : out.floats) {
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_NEAR(peak, 0.25, 0.01);  // the tone's 0.5 at half volume
}

struct StopCase {
    const char* name;
    int signal;
    // 128 plus the signal's number, as shells report it: 130 for SIGINT, which is 2, and 143 for
    // SIGTERM, which is 15.
    int exitCode;
};

TEST(PlayerEndToEnd, StopSignalsLeaveAReadableWavAndTheirExitCode) {
    for (const StopCase& stop :
         {StopCase{"SIGINT", SIGINT, 130}, StopCase{"SIGTERM", SIGTERM, 143}}) {
        SCOPED_TRACE(stop.name);
        TempFolder folder;
        const std::string wav = folder.path("out.wav");
        // The tone would last 30 s, so that the signal finds the player still playing.
        EXPECT_EQ(interruptPlayer({"--wav", wav, "--seconds", "30"}, wav, stop.signal),
                  stop.exitCode);
        const Audio out = readAudio(wav);
        ASSERT_GT(out.frames, 0);
        std::ifstream file(wav, std::ios::binary | std::ios::ate);
        // The header's frame count covers the whole file: it was patched at the stop.
        EXPECT_EQ(static_cast<int64_t>(file.tellg()) - out.frames * 8, 68);
    }
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "@name" stands for a file of the test's folder
    int exitCode;
    std::string line;  // expected within the one line on standard error
    PlayerInput input = {};
};

TEST(PlayerEndToEnd, EachFailureIsOneLineInThePlayersWords) {
    TempFolder folder;
    ASSERT_TRUE(
        writeAudioInts(folder.path("good.flac"), kFlac16, 44100, 2, sineAndCount(2205, 0, 44100)));
    std::ofstream(folder.path("junk.ogg")) << "this is not audio";
    // A file that opens well and fails only later, when no layout for its eight channels is found.
    ASSERT_TRUE(writeAudio(folder.path("eight.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 8,
                           std::vector<float>(8 * 441, 0.1f)));
    // A format that libsndfile reads from a file only.
    ASSERT_TRUE(writeAudio(folder.path("a.voc"), SF_FORMAT_VOC | SF_FORMAT_PCM_16, 8000, 1,
                           std::vector<float>(800, 0.1f)));
    // A socket path in the test's own folder where nothing listens, so the connection fails even
    // on a machine that runs a sound server.
    const std::string noServer = "PULSE_SERVER=unix:" + folder.path("no-server");
    const std::vector<ErrorCase> cases = {
        {"unknown option", {"--loud"}, 2, "quarn-play: unknown option --loud"},
        {"unknown endpoint word",
         {"--endpoint", "ideal,loud"},
         2,
         "unknown endpoint word \"loud\"; the words are null, ideal, period:<ms>, periodsteps, "
         "pulse, pulse:<sink>, wav:<path>"},
        {"bad period", {"--endpoint", "period:ten"}, 2, "unknown endpoint word \"period:ten\""},
        {"the server and the null device at once",
         {"--endpoint", "pulse,ideal"},
         2,
         "pulse and ideal name two devices"},
        {"number below its range",
         {"--seconds", "0"},
         2,
         "--seconds takes a number from 0.01 to 3600, not \"0\""},
        {"hexadecimal", {"--seconds", "0x10"}, 2, "from 0.01 to 3600, not \"0x10\""},
        {"volume above its range", {"--volume", "1.5"}, 2, "--volume takes a number from 0 to 1"},
        {"tone above its range", {"--tone", "30000"}, 2, "--tone takes a number from 1 to 20000"},
        {"missing value", {"--volume"}, 2, "--volume needs a value"},
        {"missing file", {"--wav", "@out.wav", "@none.flac"}, 1, "none.flac: cannot open: "},
        {"undecodable file", {"--wav", "@out.wav", "@junk.ogg"}, 1, "junk.ogg: cannot open: "},
        {"missing file before a good one",
         {"--wav", "@played.wav", "@none.flac", "@good.flac"},
         1,
         "none.flac: cannot open: "},
        {"no layout for the channels",
         {"--wav", "@out.wav", "@eight.wav"},
         1,
         "eight.wav: cannot play 44100 Hz 8 channels: the device takes no layout of 8 channels"},
        // Refused before playing: the tone would take longer than the run is given.
        {"unwritable WAV path",
         {"--wav", "@no/such/folder/out.wav", "--seconds", "60"},
         1,
         "quarn-play: cannot write "},
        {"WAV path that is a folder",
         {"--wav", "@", "--seconds", "60"},
         1,
         "quarn-play: cannot write "},
        {"no engine",
         {"--endpoint", "null,nocoreaudio,nodirectsound"},
         1,
         "quarn-play: no output engine can play on the null device, which nobody hears"},
        {"full disk",
         {"--wav", "/dev/full", "--seconds", "0.2"},
         1,
         "quarn-play: cannot write /dev/full"},
        {"no server where one is asked for",
         {"--endpoint", "pulse", "--seconds", "60"},
         1,
         "quarn-play: cannot play on the sound server at unix:",
         PlayerInput::environment({noServer})},
        {"no such sink where no server answers",
         {"--endpoint", "pulse:nosuchsink,nocoreaudio"},
         1,
         "quarn-play: cannot play on the sound server at unix:",
         PlayerInput::environment({noServer})},
        {"a pipe of a format that needs a file",
         {"--wav", "@out.wav", "-"},
         1,
         "quarn-play: standard input: cannot open: this input needs a file",
         PlayerInput::piped("@a.voc")},
    };
    for (const ErrorCase& error : cases) {
        SCOPED_TRACE(error.name);
        std::vector<std::string> args = {"--quiet"};
        // The ideal device goes in front, so a case with an --endpoint of its own gives the option
        // twice and expects the later one to take effect. The cases with an environment are about
        // the sound server and name their own endpoint.
        if (error.input.env.empty()) {
            args.insert(args.end(), {"--endpoint", "ideal"});
        }
        for (const std::string& arg : error.args) {
            // "@out.wav" becomes that file in the test's folder, and "@" alone the folder itself,
            // since nothing follows the sign.
            args.push_back(arg[0] == '@' ? folder.path(arg.substr(1)) : arg);
        }
        PlayerInput input = error.input;
        // The first character is dropped without a look at it, so a pipedFile in the table must
        // begin with "@".
        if (!input.pipedFile.empty()) {
            input.pipedFile = folder.path(input.pipedFile.substr(1));
        }
        const PlayerResult result = runPlayer(args, std::chrono::seconds(20), input);
        EXPECT_EQ(result.exitCode, error.exitCode) << result.err;
        EXPECT_NE(result.err.find(error.line), std::string::npos) << result.err;
        // With position 0, rfind matches at the very start or not at all, so the message has to
        // begin with the player's name.
        EXPECT_EQ(result.err.rfind("quarn-play: ", 0), 0u) << result.err;
        // Exactly one line end: a message from a library beside the player's own line would fail
        // the case.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // The good file after a missing one was played all the same.
    EXPECT_GT(readAudio(folder.path("played.wav")).frames, 2205);
}

// The first line of text.
std::string firstLine(const std::string& text) {
    // Text without a line end comes back whole, because substr then gets npos as its length.
    return text.substr(0, text.find('\n'));
}

TEST(PlayerEndToEnd, TheFirstLineNamesTheDeviceAndOnlyAFallBackWarns) {
    TempFolder folder;
    const std::string noServer = "PULSE_SERVER=unix:" + folder.path("no-server");
    {
        SCOPED_TRACE("a WAV file, through the fall-back engine");
        const std::string wav = folder.path("out.wav");
        // No --quiet in these runs, since the first line on standard output is what they check.
        const PlayerResult result =
            runPlayer({"--endpoint", "ideal,nocoreaudio", "--wav", wav, "--seconds", "0.05"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(firstLine(result.out),
                  "quarn-play: playing tone 440 Hz as 44100 Hz stereo float on the WAV file " +
                      wav + ", through DirectSound");
        EXPECT_EQ(result.err, "") << "a successful start logs nothing";
    }
    {
        SCOPED_TRACE("the null device asked for by name");
        // The server is as unreachable as in the next run. What differs is that the null device is
        // named here, so playing on it is no fall-back and nothing is logged.
        const PlayerResult result =
            runPlayer({"--endpoint", "period:20", "--seconds", "0.05"}, std::chrono::seconds(20),
                      PlayerInput::environment({noServer}));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(firstLine(result.out).find(" on the null device, which nobody hears,"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(result.err, "");
    }
    {
        SCOPED_TRACE("the default, with no server to answer");
        const PlayerResult result = runPlayer({"--seconds", "0.05"}, std::chrono::seconds(20),
                                              PlayerInput::environment({noServer}));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(firstLine(result.out).find(" on the null device, which nobody hears,"),
                  std::string::npos)
            << result.out;
        // What the parentheses hold is left open: the line is compared up to them and again from
        // the words that name the null device.
        EXPECT_EQ(result.err.rfind("quarn-play: no sound server answers (", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("playing on the null device, which nobody hears\n"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    {
        SCOPED_TRACE("the version");
        const PlayerResult result = runPlayer({"--version"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, std::string("quarn-play ") + QUARN_VERSION + "\n");
    }
}

TEST(PlayerEndToEnd, StandardInputPlaysFromAPipe) {
    TempFolder folder;
    const auto source = sineAndCount(13230, 0, 44100);  // 0.3 s
    ASSERT_TRUE(writeAudioInts(folder.path("a.flac"), kFlac16, 44100, 2, source));
    ASSERT_TRUE(
        writeAudioInts(folder.path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, source));
    std::vector<float> sine;
    for (int k = 0; k < 13230; ++k) {
        sine.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * k / 44100)));
    }
    ASSERT_TRUE(writeAudio(folder.path("a.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, sine));
    for (const char* name : {"a.flac", "a.wav", "a.ogg"}) {
        SCOPED_TRACE(name);
        const std::string wav = folder.path(std::string(name) + ".out.wav");
        const PlayerResult result = runPlayer(quietArgs(wav, {"-"}), std::chrono::seconds(20),
                                              PlayerInput::piped(folder.path(name)));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Audio out = readAudio(wav);
        // Vorbis is lossy, so the Ogg file is compared by length only: 13230 frames, give or take
        // 441, which is 10 ms.
        if (std::string(name) == "a.ogg") {
            // Its length is not known before its end.
            EXPECT_NEAR(static_cast<double>(soundOf(out).size()), 13230, 441);
        } else {
            // A pipe cannot be rewound, yet FLAC and WAV have to come out as exactly as they do
            // from a file.
            expectPlayedExactly(out, source);
        }
    }
}

// The status lines that a terminal of columns showed: what each carriage return began, without
// the erase to the end of the line.
std::vector<std::string> statusLinesOf(const std::string& output) {
    std::vector<std::string> lines;
    size_t at = output.find('\r');
    while (at != std::string::npos) {
        const size_t next = output.find_first_of("\r\n", at + 1);
        // The length leaves out both the carriage return in front and the character that ends the
        // line. At the end of the output next is npos, which substr takes as all the rest.
        std::string line = output.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        if (const size_t erase = line.find("\x1b[K"); erase != std::string::npos) {
            line.erase(erase);
        }
        // A terminal writes a line end as "\r\n", and its carriage return begins nothing; such
        // empty pieces are no status lines.
        if (!line.empty()) {
            lines.push_back(line);
        }
        at = output.find('\r', at + 1);
    }
    return lines;
}

size_t characters(const std::string& text) {
    // Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. The
    // ellipsis U+2026 has three bytes, E2 80 A6, and counts once, so the result can be held
    // against a number of columns.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(PlayerEndToEnd, TheStatusLineFitsTheTerminal) {
    TempFolder folder;
    // 61 characters: they fit beside the position in 80 columns but not in 40, where the name has
    // to be shortened.
    const std::string name = "a rather long name of a song, as albums have them (live).flac";
    // 88200 frames are 2 s, the total that each status line must show as 00:02.
    ASSERT_TRUE(
        writeAudioInts(folder.path(name), kFlac16, 44100, 2, sineAndCount(88200, 0, 44100)));
    for (const int columns : {80, 40}) {
        SCOPED_TRACE(columns);
        TerminalPlayer player(
            {"--endpoint", "ideal", "--wav", folder.path("out.wav"), folder.path(name)}, columns);
        ASSERT_TRUE(player.waitForPosition(0.5)) << player.output();
        player.send("q");
        ASSERT_EQ(player.wait(), 0) << player.output();
        const std::vector<std::string> lines = statusLinesOf(player.output());
        ASSERT_GT(lines.size(), 2u) << player.output();
        for (const std::string& line : lines) {
            // One column stays free. A line that wrapped would leave its upper part on the screen,
            // because a carriage return goes back only to the start of the row it is on.
            ASSERT_LE(characters(line), static_cast<size_t>(columns - 1)) << line;
            ASSERT_NE(line.find(" / 00:02"), std::string::npos) << "the position stays: " << line;
        }
        // Nothing but the first line and the end of the status line went down a line.
        const std::string afterFirst = player.output().substr(player.output().find('\n') + 1);
        EXPECT_LE(std::count(afterFirst.begin(), afterFirst.end(), '\n'), 1) << afterFirst;
        if (columns == 40) {
            EXPECT_NE(lines.back().find("a rather"), std::string::npos) << lines.back();
            EXPECT_NE(lines.back().find("\u2026"), std::string::npos) << lines.back();
        } else {
            EXPECT_NE(lines.back().find(name), std::string::npos) << lines.back();
        }
    }
}

TEST(PlayerEndToEnd, KeysWorkAgainAfterCtrlZAndFg) {
    TempFolder folder;
    TerminalShell shell;
    const std::string prompt = TerminalShell::kPrompt;
    // The number is how often the text must have appeared in the whole session, which is why the
    // prompt is waited for once here, twice after the stop and three times at the end.
    ASSERT_TRUE(shell.waitFor(prompt, 1, std::chrono::seconds(10))) << shell.output();
    shell.send(TerminalShell::playerCommand(
                   {"--endpoint", "ideal", "--wav", folder.path("out.wav"), "--seconds", "30"}) +
               "\n");
    ASSERT_TRUE(shell.waitFor(" / 00:30", 3, std::chrono::seconds(10))) << shell.output();
    shell.send("\x1a");  // Ctrl-Z
    ASSERT_TRUE(shell.waitFor("Stopped", 1, std::chrono::seconds(10))) << shell.output();
    // The second prompt shows that the shell has the terminal back and will read the fg sent next.
    ASSERT_TRUE(shell.waitFor(prompt, 2, std::chrono::seconds(10))) << shell.output();
    // Playing again: its status line is drawn anew, and on.
    const int drawn = shell.count("\x1b[K");
    shell.send("fg\n");
    ASSERT_TRUE(shell.waitFor("\x1b[K", drawn + 3, std::chrono::seconds(10))) << shell.output();
    // One key, with no line end after it: it reaches the player only in its own mode.
    shell.send("q");
    // The tone has 30 s to play, so a prompt within 5 s comes from the key and not from the tone's
    // end.
    EXPECT_TRUE(shell.waitFor(prompt, 3, std::chrono::seconds(5))) << shell.output();
}

}  // namespace
