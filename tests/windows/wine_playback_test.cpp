// Both engines on Wine's Core Audio and DirectSound, which play through Wine's PulseAudio driver
// into the private daemon that wine_e2e.sh started. The daemon's null sink's monitor streams back
// into this program (MonitorStream), so each test compares what was heard with what was pushed:
// sample for sample on Core Audio, by content (order, frequency, level, no gap) on DirectSound,
// which Wine mixes in floating point.

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core_audio_refusal.h"
#include "monitor_stream.h"
#include "rondo/quarn.h"
#include "rondo/render.h"
#include "support/render_config.h"
#include "zentra/config.h"
#include "zentra/frame.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::CoreAudioRefusal;
using quarn::test::MonitorStream;
using quarn::test::setValue;

constexpr int32_t kRate = 48000;
constexpr int32_t kStereo = 3;
constexpr int32_t kPieceFrames = kRate / 100;  // 10 ms frames

MonitorStream* g_monitor = nullptr;

// A host frame of given bytes and timestamp, freed at its last release.
class CBytesFrame final : public Zentra::IFrame {
public:
    CBytesFrame(std::vector<uint8_t> bytes, int32_t samples, int64_t timestamp,
                int32_t rate = kRate)
        : m_bytes(std::move(bytes)), m_samples(samples), m_timestamp(timestamp), m_rate(rate) {}

    int32_t addRef() override { return ++m_references; }
    int32_t release() override {
        const int32_t left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    int32_t getValue(int32_t key, void* value) override {
        switch (key) {
            case Zentra::kKeySampleCount:
                std::memcpy(value, &m_samples, sizeof m_samples);
                return 0;
            case Zentra::kKeyPosition:
                std::memcpy(value, &m_timestamp, sizeof m_timestamp);
                return 0;
            case Zentra::kKeyTimeBase: {
                const Rational base{1, m_rate};
                std::memcpy(value, &base, sizeof base);
                return 0;
            }
            default:
                return 6;
        }
    }
    int32_t setValue(int32_t, const void*) override { return 6; }
    int32_t lockData(int32_t, uint8_t** data, int32_t* size) override {
        *data = m_bytes.data();
        *size = static_cast<int32_t>(m_bytes.size());
        return 0;
    }
    int32_t unlockData() override { return 0; }

private:
    ~CBytesFrame() = default;
    std::vector<uint8_t> m_bytes;
    int32_t m_samples;
    int64_t m_timestamp;
    int32_t m_rate;
    std::atomic<int32_t> m_references{1};
};

// Stereo 16-bit samples that never repeat within a run and are never 0: a sequence to find and
// compare in the recording.
std::vector<int16_t> distinctSamples(size_t frames) {
    std::vector<int16_t> samples(frames * 2);
    uint32_t state = 12345;
    for (int16_t& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(state >> 16);
        if (sample == 0) {
            sample = 1;
        }
    }
    return samples;
}

// Stereo 16-bit tones, one after another, each of frames frames at amplitude.
std::vector<int16_t> toneSequence(const std::vector<double>& hertz, size_t frames,
                                  double amplitude) {
    std::vector<int16_t> samples;
    for (const double pitch : hertz) {
        for (size_t frame = 0; frame < frames; ++frame) {
            const double value =
                amplitude * std::sin(2.0 * std::numbers::pi * pitch * frame / kRate);
            const auto sample = static_cast<int16_t>(std::lround(value));
            samples.push_back(sample);
            samples.push_back(sample);
        }
    }
    return samples;
}

// Frames of the recording between two indices: the left channel's level and pitch.
struct Stretch {
    double rms = 0.0;
    double hertz = 0.0;
    size_t longestQuiet = 0;  // the longest run of frames below 100 in both channels
};

Stretch measure(const std::vector<int16_t>& samples, size_t firstFrame, size_t frames) {
    Stretch stretch;
    double squares = 0.0;
    size_t crossings = 0;
    size_t quiet = 0;
    for (size_t frame = firstFrame; frame < firstFrame + frames; ++frame) {
        const int16_t left = samples[frame * 2];
        squares += static_cast<double>(left) * left;
        if (frame > firstFrame && (samples[(frame - 1) * 2] < 0) != (left < 0)) {
            ++crossings;
        }
        if (std::abs(left) < 100 && std::abs(samples[frame * 2 + 1]) < 100) {
            stretch.longestQuiet = std::max(stretch.longestQuiet, ++quiet);
        } else {
            quiet = 0;
        }
    }
    stretch.rms = std::sqrt(squares / frames);
    stretch.hertz = crossings / 2.0 * kRate / frames;
    return stretch;
}

// The first frame from which on any sample is louder than threshold; npos if none.
size_t firstSoundingFrame(const std::vector<int16_t>& samples, int threshold, size_t from = 0) {
    for (size_t index = from * 2; index < samples.size(); ++index) {
        if (std::abs(samples[index]) > threshold) {
            return index / 2;
        }
    }
    return std::string::npos;
}

// The last frame that sounds louder than threshold, plus one.
size_t endOfSound(const std::vector<int16_t>& samples, int threshold) {
    for (size_t index = samples.size(); index > 0; --index) {
        if (std::abs(samples[index - 1]) > threshold) {
            return (index - 1) / 2 + 1;
        }
    }
    return 0;
}

// The render's clock less the frame played, in ms, over a test's readings.
struct ClockError {
    double meanMs = 0.0;
    double rmsMs = 0.0;
    double spreadMs = 0.0;  // the rms about the mean
    double worstMs = 0.0;   // the reading furthest from the frame played
    int readings = 0;
    int stepsBack = 0;  // readings below the one before, from the first on
};

class WinePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_monitor, nullptr) << "run under wine_e2e.sh, which streams the monitor";
        recordedFrom = g_monitor->sampleCount();
    }
    void TearDown() override {
        if (render != nullptr) {
            EXPECT_EQ(render->release(), 0);
        }
    }

    void openRender(int32_t sampleFormat = Zentra::kSampleS16, int32_t rate = kRate,
                    int32_t layout = kStereo) {
        ASSERT_EQ(createQuarn(&render), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, sampleFormat), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, rate), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, layout), 0);
        ASSERT_EQ(render->open(), 0);
        clock = dynamic_cast<Rondo::ISyncClock*>(render);
        ASSERT_NE(clock, nullptr);
    }

    // Pushes bytes (of frameBytes a frame) in 10 ms frames from frame first on.
    void push(const uint8_t* bytes, size_t frames, size_t frameBytes, size_t first = 0,
              int32_t rate = kRate) {
        const size_t pieceFrames = static_cast<size_t>(rate / 100);
        for (size_t at = 0; at < frames; at += pieceFrames) {
            const size_t count = std::min<size_t>(pieceFrames, frames - at);
            std::vector<uint8_t> piece(bytes + at * frameBytes, bytes + (at + count) * frameBytes);
            auto* frame = new CBytesFrame(std::move(piece), static_cast<int32_t>(count),
                                          static_cast<int64_t>(first + at), rate);
            ASSERT_EQ(render->pushFrame(frame), 0);
            frame->release();
        }
    }
    void push(const std::vector<int16_t>& samples) {
        push(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() / 2, 4);
    }

    // The clock in frames.
    double clockFrames() {
        const Rational base = clock->getTimeBase();
        return static_cast<double>(clock->getTime()) * base.num * kRate / base.den;
    }

    // Plays until the clock passes frames, reading it every 2 ms; from settled frames on, each
    // reading is set beside the frame that the sink played at that moment (the server's timing)
    // less where the stream's first frame (of pushed, interleaved stereo) lies in the recording.
    // heardFrom: where the stream's first sound lies in the recording from the test's start.
    ClockError playWatchingTheClock(double frames, double settled,
                                    const std::vector<int16_t>& pushed, size_t* heardFrom) {
        ClockError error;
        std::vector<std::pair<int64_t, double>> readings;
        double last = 0.0;
        const auto watchdog = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const int64_t before = quarn::test::counterNow();
            const double time = clockFrames();
            const int64_t after = quarn::test::counterNow();
            if (time >= frames || std::chrono::steady_clock::now() > watchdog) {
                break;
            }
            error.stepsBack += time < last ? 1 : 0;
            last = time;
            if (time >= settled && (after - before) * 1000 < quarn::test::counterFrequency()) {
                readings.push_back({(before + after) / 2, time});
            }
            std::this_thread::sleep_for(2ms);
        }
        // The start of the signal in the recording is known only once it has arrived.
        std::this_thread::sleep_for(200ms);
        const std::vector<int16_t> recorded = g_monitor->samplesFrom(recordedFrom);
        const size_t start = firstSoundingFrame(recorded, 0);
        const size_t pushedStart = firstSoundingFrame(pushed, 0);
        if (start == std::string::npos || pushedStart == std::string::npos) {
            return error;
        }
        *heardFrom = start;
        const double origin = static_cast<double>(recordedFrom / 2 + start - pushedStart);
        double sum = 0.0;
        double squares = 0.0;
        for (const auto& [counter, time] : readings) {
            const double played = g_monitor->frameHeardAt(counter);
            if (played < 0.0) {
                continue;
            }
            const double off = time - (played - origin);
            sum += off;
            squares += off * off;
            if (std::abs(off) > std::abs(error.worstMs)) {
                error.worstMs = off;
            }
            ++error.readings;
        }
        if (error.readings > 0) {
            constexpr double kFramesPerMs = kRate / 1000.0;
            const double mean = sum / error.readings;
            const double meanSquare = squares / error.readings;
            error.meanMs = mean / kFramesPerMs;
            error.rmsMs = std::sqrt(meanSquare) / kFramesPerMs;
            error.spreadMs = std::sqrt(std::max(0.0, meanSquare - mean * mean)) / kFramesPerMs;
            error.worstMs /= kFramesPerMs;
        }
        return error;
    }

    std::vector<int16_t> recording() const { return g_monitor->samplesFrom(recordedFrom); }

    size_t recordedFrom = 0;
    Rondo::IAudioRender* render = nullptr;
    Rondo::ISyncClock* clock = nullptr;
};

// The clock is measured from 100 ms of the stream on.
constexpr double kSettled = kRate / 10.0;

void printClockError(const char* engine, const ClockError& error) {
    std::printf(
        "[ wine     ] %s: clock less the frame played: mean %+.2f ms, rms %.2f ms, about the "
        "mean %.2f ms, worst %+.2f ms over %d readings; %d steps back\n",
        engine, error.meanMs, error.rmsMs, error.spreadMs, error.worstMs, error.readings,
        error.stepsBack);
}

// In the sink's own format the samples pass Wine and the server unchanged: after the leading
// silence the recording holds exactly what was pushed, in order, with no gap. Meanwhile the
// render's clock follows what the monitor hears.
TEST_F(WinePlaybackTest, CoreAudioPlays16BitSampleForSampleAndTheClockFollowsTheMonitor) {
    constexpr size_t kFrames = kRate * 7 / 10;
    constexpr size_t kTail = kRate / 10;  // pushed after it, so that it plays without running dry
    const std::vector<int16_t> pushed = distinctSamples(kFrames + kTail);
    const int refusedBefore = CoreAudioRefusal::refusals();
    openRender();
    ASSERT_EQ(render->setPlaying(true), 0);
    push(pushed);
    size_t start = 0;
    const ClockError error = playWatchingTheClock(kFrames, kSettled, pushed, &start);
    ASSERT_EQ(render->close(), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(CoreAudioRefusal::refusals(), refusedBefore);

    const std::vector<int16_t> recorded = recording();
    printClockError("Core Audio", error);
    ASSERT_GT(error.readings, 50);
    EXPECT_EQ(error.stepsBack, 0);
    // Wine's position comes in whole periods whose phase against the sound differs from stream
    // to stream: the clock holds to within a millisecond or two about a constant per stream of up
    // to about 6 ms either way.
    EXPECT_LT(error.spreadMs, 2.5);
    EXPECT_LT(error.rmsMs, 7.0);
    EXPECT_LT(std::abs(error.worstMs), 12.0);
    ASSERT_NE(start, std::string::npos);
    ASSERT_GE(recorded.size() / 2 - start, kFrames) << "the recording ends early";
    size_t mismatches = 0;
    size_t firstMismatch = 0;
    for (size_t i = 0; i < kFrames * 2; ++i) {
        if (recorded[start * 2 + i] != pushed[i] && mismatches++ == 0) {
            firstMismatch = i;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at sample " << firstMismatch;
    const double startMs = static_cast<double>(start) / (kRate / 1000.0);
    std::printf(
        "[ wine     ] Core Audio: first sound %.0f ms after the test began (create, open, "
        "start, push)\n",
        startMs);
}

// Tones one after another, each checked by its pitch and level, with no gap among them; started
// and stopped by content, so this holds whatever the path mixes.
void expectTones(const std::vector<int16_t>& recorded, const std::vector<double>& hertz,
                 size_t framesEach, double rms, const char* path) {
    const size_t start = firstSoundingFrame(recorded, 1000);
    ASSERT_NE(start, std::string::npos) << "nothing was heard";
    const size_t end = endOfSound(recorded, 1000);
    const double heardMs = static_cast<double>(end - start) / (kRate / 1000.0);
    const double pushedMs = static_cast<double>(hertz.size() * framesEach) / (kRate / 1000.0);
    std::printf("[ wine     ] %s: sound for %.1f ms, %.1f ms pushed\n", path, heardMs, pushedMs);
    // Each tone where it belongs from the first sound on: a lost or repeated stretch shifts the
    // tones after it, a gap shows as silence.
    const size_t span = hertz.size() * framesEach;
    ASSERT_GE(recorded.size() / 2, start + span);
    constexpr size_t kMargin = kRate / 100;  // the edges of a tone are not measured
    for (size_t tone = 0; tone < hertz.size(); ++tone) {
        SCOPED_TRACE(hertz[tone]);
        const Stretch stretch =
            measure(recorded, start + tone * framesEach + kMargin, framesEach - 2 * kMargin);
        EXPECT_NEAR(stretch.hertz, hertz[tone], hertz[tone] * 0.02);
        EXPECT_NEAR(stretch.rms, rms, rms * 0.05);
    }
    EXPECT_GE(heardMs, pushedMs - 2.0) << "the sound ends early";
    // No gap: nowhere in what was pushed is there 1 ms of silence.
    EXPECT_LT(measure(recorded, start, span).longestQuiet, static_cast<size_t>(kRate / 1000));
}

// Tones in order, by content alone: the recording from its first to its last sound, in 10 ms
// windows, holds the tones one after another at their pitch and level, each at least as long as
// it was pushed (nothing lost), with no gap and nothing else between them. A stretch heard twice
// only lengthens a tone: the length of each is printed.
void expectToneOrder(const std::vector<int16_t>& recorded, const std::vector<double>& hertz,
                     size_t framesEach, double rms, const char* path) {
    const size_t start = firstSoundingFrame(recorded, 1000);
    ASSERT_NE(start, std::string::npos) << "nothing was heard";
    const size_t end = endOfSound(recorded, 1000);
    constexpr size_t kWindow = kRate / 100;
    struct Run {
        size_t tone;
        size_t windows;
    };
    std::vector<Run> runs;
    size_t strays = 0;
    for (size_t at = start; at + kWindow <= end; at += kWindow) {
        const Stretch window = measure(recorded, at, kWindow);
        size_t tone = hertz.size();
        for (size_t k = 0; k < hertz.size(); ++k) {
            if (std::abs(window.hertz - hertz[k]) <= hertz[k] * 0.05 &&
                std::abs(window.rms - rms) <= rms * 0.05) {
                tone = k;
            }
        }
        if (tone == hertz.size()) {
            ++strays;  // a window across two tones, or one that is none of them
            continue;
        }
        if (runs.empty() || runs.back().tone != tone) {
            runs.push_back({tone, 0});
        }
        ++runs.back().windows;
    }
    std::string heard;
    for (const Run& run : runs) {
        heard += " " + std::to_string(static_cast<int>(hertz[run.tone])) + " Hz for " +
                 std::to_string(run.windows * 10) + " ms";
    }
    std::printf("[ wine     ] %s:%s\n", path, heard.c_str());
    ASSERT_EQ(runs.size(), hertz.size()) << "heard:" << heard;
    for (size_t k = 0; k < runs.size(); ++k) {
        EXPECT_EQ(runs[k].tone, k) << "heard:" << heard;
        // The windows across the change from the tone before are strays. A ring heard a lap too
        // often (at the start, or after the last frame) makes a tone longer.
        EXPECT_GE(runs[k].windows * kWindow + 2 * kWindow, framesEach) << "heard:" << heard;
        EXPECT_LE(runs[k].windows * kWindow, framesEach + 2 * kWindow) << "heard:" << heard;
    }
    EXPECT_LE(strays, hertz.size() + 1) << "heard:" << heard;
    EXPECT_LT(measure(recorded, start, end - start).longestQuiet,
              static_cast<size_t>(kRate / 1000));
}

// The DirectSound cases' bounds. Wine's play cursor leads the sound by its queue less a period
// (some 50 ms), which the engine measures at the start and takes off; what is left is a constant
// per stream of a few ms, as on Core Audio, and the first few hundred ms of finding the period's
// ends. The tones play in order, whole, once each, without a gap.
void expectDirectSoundFollowsTheSound(const ClockError& error, const std::vector<int16_t>& recorded,
                                      const std::vector<double>& hertz, size_t framesEach) {
    EXPECT_GT(error.readings, 50);
    EXPECT_EQ(error.stepsBack, 0);
    EXPECT_LT(error.spreadMs, 2.5);
    EXPECT_LT(error.rmsMs, 6.0);
    EXPECT_LT(std::abs(error.worstMs), 12.0);
    expectToneOrder(recorded, hertz, framesEach, 16000.0 / std::sqrt(2.0), "DirectSound");
}

// With Core Audio refused to quarn.dll, the render falls back to DirectSound. Wine's DirectSound
// holds its play cursor still for about 10 to 15 ms after Play and then jumps it 60 ms: nothing of
// the first frames is lost to it, and the tones play in order, whole, once each, without a gap;
// the clock follows the sound, not the cursor.
TEST_F(WinePlaybackTest, DirectSoundPlaysEverythingInOrderWhenCoreAudioCannotBeHad) {
    CoreAudioRefusal refusal;
    ASSERT_TRUE(refusal.active());
    const int refusedBefore = CoreAudioRefusal::refusals();
    const std::vector<double> hertz{500.0, 1000.0, 1500.0};
    constexpr size_t kEach = kRate * 3 / 10;
    const std::vector<int16_t> pushed = toneSequence(hertz, kEach, 16000.0);
    openRender();
    EXPECT_GT(CoreAudioRefusal::refusals(), refusedBefore) << "Core Audio was not asked for";
    ASSERT_EQ(render->setPlaying(true), 0);
    push(pushed);
    size_t start = 0;
    const ClockError error =
        playWatchingTheClock(static_cast<double>(hertz.size() * kEach), kSettled, pushed, &start);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(render->close(), 0);
    std::this_thread::sleep_for(100ms);
    printClockError("DirectSound", error);
    expectDirectSoundFollowsTheSound(error, recording(), hertz, kEach);
}

// A host that pushes from onDataNeeded: at the first call the render's buffer and a piece, so that
// the task fills the buffer, starts the device and asks again at once while the device holds it;
// at that second call it holds the task a while before it pushes the rest, as a busy machine would
// hold the task. The task's first look at the device after Play comes only then, when Wine's play
// cursor has taken its queue, and maybe a period or two more since.
class CHoldingHost final : public IRenderListener {
public:
    CHoldingHost(std::chrono::milliseconds hold, std::function<void()> pushFirst,
                 std::function<void()> pushRest)
        : m_hold(hold), m_pushFirst(std::move(pushFirst)), m_pushRest(std::move(pushRest)) {}
    int32_t addRef() override { return 2; }
    int32_t release() override { return 1; }
    int32_t onOpen(Rondo::IAudioRender*) override { return 0; }
    int32_t onDataNeeded(Rondo::IAudioRender*) override {
        const int call = ++m_calls;
        if (call == 1) {
            m_pushFirst();
        } else if (call == 2) {
            std::this_thread::sleep_for(m_hold);
            m_pushRest();
        }
        return 0;
    }
    int32_t onClose(Rondo::IAudioRender*) override { return 0; }

private:
    std::chrono::milliseconds m_hold;
    std::function<void()> m_pushFirst;
    std::function<void()> m_pushRest;
    std::atomic<int> m_calls{0};
};

class WineLateLookTest : public WinePlaybackTest, public ::testing::WithParamInterface<int> {};

// The first look after Play held 18, 25 or 35 ms: Wine's cursor (still for about 11 ms, then its
// queue, then a period each 10 ms) has then moved in one step seen late, or in two or three; the
// clock still follows the sound within the DirectSound bounds.
TEST_P(WineLateLookTest, DirectSoundTheClockFollowsTheSoundWhenTheFirstLookAfterPlayIsLate) {
    CoreAudioRefusal refusal;
    ASSERT_TRUE(refusal.active());
    const std::vector<double> hertz{500.0, 1000.0, 1500.0};
    constexpr size_t kEach = kRate * 3 / 10;
    const std::vector<int16_t> pushed = toneSequence(hertz, kEach, 16000.0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pushed.data());
    constexpr size_t kFirst = kRate / 10 + kPieceFrames;
    CHoldingHost host(
        std::chrono::milliseconds(GetParam()), [&] { push(bytes, kFirst, 4); },
        [&] { push(bytes + kFirst * 4, pushed.size() / 2 - kFirst, 4, kFirst); });
    openRender();
    ASSERT_EQ(render->setListener(&host), 0);
    ASSERT_EQ(render->setPlaying(true), 0);
    size_t start = 0;
    const ClockError error =
        playWatchingTheClock(static_cast<double>(hertz.size() * kEach), kSettled, pushed, &start);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(render->close(), 0);
    // Before the host goes.
    EXPECT_EQ(render->release(), 0);
    render = nullptr;
    std::this_thread::sleep_for(100ms);
    printClockError(("DirectSound, first look held " + std::to_string(GetParam()) + " ms").c_str(),
                    error);
    expectDirectSoundFollowsTheSound(error, recording(), hertz, kEach);
}

INSTANTIATE_TEST_SUITE_P(Holds, WineLateLookTest, ::testing::Values(18, 25, 35),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "Held" + std::to_string(param.param) + "Ms";
                         });

// The session volume and mute, which Wine applies at once.
TEST_F(WinePlaybackTest, CoreAudioVolumeScalesTheLevelAndMuteSilences) {
    constexpr size_t kEach = kRate / 2;
    openRender();
    ASSERT_EQ(render->setVolume(0.5f), 0);
    ASSERT_EQ(render->setPlaying(true), 0);
    push(toneSequence({1000.0}, kEach, 16000.0));
    std::this_thread::sleep_for(800ms);
    {
        SCOPED_TRACE("at half volume");
        expectTones(recording(), {1000.0}, kEach, 0.5 * 16000.0 / std::sqrt(2.0), "half volume");
    }
    const size_t mutedFrom = g_monitor->sampleCount();
    ASSERT_EQ(render->setMute(true), 0);
    push(toneSequence({1000.0}, kEach, 16000.0));
    std::this_thread::sleep_for(800ms);
    const std::vector<int16_t> muted = g_monitor->samplesFrom(mutedFrom);
    ASSERT_GT(muted.size(), static_cast<size_t>(kRate));
    EXPECT_EQ(firstSoundingFrame(muted, 2), std::string::npos) << "heard while muted";
    EXPECT_TRUE(render->getMute());
    ASSERT_EQ(render->close(), 0);
}

// A stop silences at once and keeps what is queued; a flush drops it; a close ends the stream.
TEST_F(WinePlaybackTest, CoreAudioStopHoldsFlushDropsAndCloseEnds) {
    constexpr size_t kSecond = kRate;
    openRender();
    ASSERT_EQ(render->setPlaying(true), 0);
    push(toneSequence({800.0}, kSecond, 16000.0));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(render->setPlaying(false), 0);
    std::this_thread::sleep_for(300ms);
    const size_t stoppedFrom = g_monitor->sampleCount();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(firstSoundingFrame(g_monitor->samplesFrom(stoppedFrom), 2), std::string::npos)
        << "heard while stopped";
    ASSERT_EQ(render->flush(), 0);
    ASSERT_EQ(render->setPlaying(true), 0);
    std::this_thread::sleep_for(400ms);
    // Only what played before the stop was heard: the flush dropped the rest of the second.
    const std::vector<int16_t> all = recording();
    const size_t start = firstSoundingFrame(all, 1000);
    ASSERT_NE(start, std::string::npos);
    const double heardMs = static_cast<double>(endOfSound(all, 1000) - start) / (kRate / 1000.0);
    EXPECT_GT(heardMs, 150.0);
    EXPECT_LT(heardMs, 600.0);
    const size_t closedFrom = g_monitor->sampleCount();
    push(toneSequence({800.0}, kSecond / 2, 16000.0));
    ASSERT_EQ(render->close(), 0);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(firstSoundingFrame(g_monitor->samplesFrom(closedFrom), 2), std::string::npos)
        << "heard after close";
}

// A format that the host pushes on Wine's Core Audio, and the sink it is recorded on sample for
// sample (wine_e2e.sh makes a sink of that rate and channels for the rows that need one). The
// samples are 16-bit values in every format (8-bit: their high bytes), so that the 16-bit sink
// holds exactly what was pushed; mono reaches both channels of a stereo sink.
struct FormatCase {
    const char* name;
    int32_t sampleFormat;
    int32_t rate;
    int32_t layout;
    int sinkRate;
    int sinkChannels;
};

constexpr int32_t kMono = Zentra::kSpeakerFrontCenter;
constexpr int32_t kSurround51 = 0x3F;  // front left, right, centre, low frequency, back left, right

const FormatCase kFormatCases[] = {
    {"Float", Zentra::kSampleF32, 48000, kStereo, 48000, 2},
    {"Pcm32", Zentra::kSampleS32, 48000, kStereo, 48000, 2},
    {"Pcm8", Zentra::kSampleU8, 48000, kStereo, 48000, 2},
    {"Mono", Zentra::kSampleS16, 48000, kMono, 48000, 2},
    {"At44100", Zentra::kSampleS16, 44100, kStereo, 44100, 2},
    {"Surround51", Zentra::kSampleS16, 48000, kSurround51, 48000, 6},
};

int channelsOf(int32_t layout) {
    return std::popcount(static_cast<uint32_t>(layout) & Zentra::kChannelBits);
}

// The samples in the case's format, from the 16-bit values that the sink is to record.
std::vector<uint8_t> encode(const std::vector<int16_t>& values, int32_t sampleFormat) {
    std::vector<uint8_t> bytes;
    for (const int16_t value : values) {
        switch (sampleFormat) {
            case Zentra::kSampleU8:
                bytes.push_back(static_cast<uint8_t>((value >> 8) + 128));
                break;
            case Zentra::kSampleS32: {
                const int32_t wide = static_cast<int32_t>(static_cast<uint32_t>(value) << 16);
                const auto* raw = reinterpret_cast<const uint8_t*>(&wide);
                bytes.insert(bytes.end(), raw, raw + 4);
                break;
            }
            case Zentra::kSampleF32: {
                const float real = static_cast<float>(value) / 32768.0f;
                const auto* raw = reinterpret_cast<const uint8_t*>(&real);
                bytes.insert(bytes.end(), raw, raw + 4);
                break;
            }
            default: {
                const auto* raw = reinterpret_cast<const uint8_t*>(&value);
                bytes.insert(bytes.end(), raw, raw + 2);
                break;
            }
        }
    }
    return bytes;
}

class WineFormatTest : public WinePlaybackTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WineFormatTest, CoreAudioPlaysTheFormatSampleForSample) {
    const FormatCase& format = GetParam();
    if (g_monitor->rate() != format.sinkRate || g_monitor->channels() != format.sinkChannels) {
        GTEST_SKIP() << "recorded on a sink of " << format.sinkRate << " Hz, "
                     << format.sinkChannels << " channels (a run of its own)";
    }
    const int channels = channelsOf(format.layout);
    const size_t frames = static_cast<size_t>(format.rate / 2);
    const size_t tail = static_cast<size_t>(format.rate / 10);
    std::vector<int16_t> values = distinctSamples((frames + tail) * channels / 2 + 1);
    values.resize((frames + tail) * channels);
    if (format.sampleFormat == Zentra::kSampleU8) {
        // What 8 bits carry: the high byte, never 0 (the first sound must show).
        for (int16_t& value : values) {
            value = static_cast<int16_t>((value >> 8 == 0 ? 1 : value >> 8) * 256);
        }
    }
    const std::vector<uint8_t> pushed = encode(values, format.sampleFormat);
    openRender(format.sampleFormat, format.rate, format.layout);
    ASSERT_EQ(render->setPlaying(true), 0);
    push(pushed.data(), frames + tail, pushed.size() / (frames + tail), 0, format.rate);
    const auto watchdog = std::chrono::steady_clock::now() + 10s;
    const Rational base = clock->getTimeBase();
    while (static_cast<double>(clock->getTime()) * base.num / base.den <
           static_cast<double>(frames) / format.rate) {
        ASSERT_LT(std::chrono::steady_clock::now(), watchdog) << "the clock stalled";
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(render->close(), 0);
    std::this_thread::sleep_for(300ms);

    // Mono is heard on every channel of the sink.
    const auto expected = [&](size_t frame, int channel) {
        return values[frame * channels + (channels == 1 ? 0 : channel)];
    };
    const std::vector<int16_t> recorded = recording();
    const size_t sink = static_cast<size_t>(format.sinkChannels);
    const auto first =
        std::find_if(recorded.begin(), recorded.end(), [](int16_t sample) { return sample != 0; });
    ASSERT_NE(first, recorded.end()) << "nothing was heard";
    const size_t start = static_cast<size_t>(first - recorded.begin()) / sink;
    ASSERT_GE(recorded.size() / sink - start, frames) << "the recording ends early";
    size_t mismatches = 0;
    std::string firstMismatch;
    for (size_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < format.sinkChannels; ++channel) {
            const int16_t heard = recorded[(start + frame) * sink + channel];
            if (heard != expected(frame, channel) && mismatches++ == 0) {
                firstMismatch = "frame " + std::to_string(frame) + " channel " +
                                std::to_string(channel) + ": " + std::to_string(heard) + " for " +
                                std::to_string(expected(frame, channel));
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at " << firstMismatch;
}

INSTANTIATE_TEST_SUITE_P(Formats, WineFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& param) {
                             return std::string(param.param.name);
                         });

// COM on the thread that made the render: the engine's initialisation holds while it lives and
// is undone when the same thread drops the last reference.
TEST_F(WinePlaybackTest, CoreAudioInitialisesCOMOnTheCreatingThreadUntilItsLastRelease) {
    std::thread host([] {
        Rondo::IAudioRender* own = nullptr;
        ASSERT_EQ(createQuarn(&own), 0);
        ASSERT_EQ(setValue(*own, Zentra::kKeySampleFormat, Zentra::kSampleS16), 0);
        ASSERT_EQ(setValue(*own, Zentra::kKeySampleRate, kRate), 0);
        ASSERT_EQ(setValue(*own, Zentra::kKeyLayout, kStereo), 0);
        ASSERT_EQ(own->open(), 0);
        // The engine put this thread in a single-threaded apartment.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(own->release(), 0);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
    host.join();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* fifo = std::getenv("QUARN_MONITOR_FIFO");
    const char* sinkRate = std::getenv("QUARN_SINK_RATE");
    const char* sinkChannels = std::getenv("QUARN_SINK_CHANNELS");
    MonitorStream monitor(sinkRate != nullptr ? std::atoi(sinkRate) : 48000,
                          sinkChannels != nullptr ? std::atoi(sinkChannels) : 2);
    std::string error;
    if (fifo == nullptr || !monitor.start(fifo, error)) {
        std::fprintf(stderr, "no monitor stream: %s\n",
                     fifo == nullptr ? "QUARN_MONITOR_FIFO unset" : error.c_str());
        return 1;
    }
    g_monitor = &monitor;
    // The null sink renders ahead while nothing plays; once recorded, it keeps up.
    std::this_thread::sleep_for(2100ms);
    const int result = RUN_ALL_TESTS();
    g_monitor = nullptr;
    std::fflush(stdout);
    // The monitor's reader may still wait in a read: end at once.
    _exit(result);
}
