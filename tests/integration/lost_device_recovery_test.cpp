// A device lost under a playing render, on both engines, in simulated time (see virtual_time.h)
// on manual-clock endpoints: the loss is injected into the platform at 500 ms as the platform of
// a dead server reports it (the stream's calls fail, no new device can be had), and at 2500 ms a
// device can be had again, the same one or another default. A host pushes numbered 10 ms frames
// on its own timer, 100 ms ahead of the clock. Counted exactly: the log, the looks for a device,
// the frames consumed, the clock, and what the device played after the return.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quarn_platform/core_audio.h"
#include "quarn_platform/direct_sound.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "rondo/quarn.h"
#include "support/recording_logger.h"
#include "support/render_config.h"
#include "support/test_frame.h"
#include "support/timer/manual_timer.h"
#include "support/virtual_time/virtual_time.h"

namespace {

using namespace std::chrono_literals;
using QuarnPlatform::Endpoint;
namespace Faults = QuarnPlatform::Faults;
namespace vt = quarn::test::virtual_time;
using quarn::test::CTestFrame;
using quarn::test::setValue;

constexpr int32_t kRate = 48000;
constexpr int64_t kPerMs = kRate / 1000;
constexpr int32_t kFrameSamples = 480;  // 10 ms
constexpr int64_t kLossMs = 500;
constexpr int64_t kReturnMs = 2500;
constexpr int64_t kLastPushMs = 3700;
constexpr int64_t kEndMs = 4000;

struct Fault {
    const char* call;
    HRESULT result;
};

struct RecoveryCase {
    const char* name;
    bool directSound;
    bool anotherDevice;  // the return is another default device, else the same one again
};

void PrintTo(const RecoveryCase& test, std::ostream* out) {
    *out << test.name;
}

// What the platform of a dead server answers: the stream's calls, and a new device.
std::vector<Fault> lossFaults(bool directSound) {
    if (directSound) {
        return {{"IDirectSoundBuffer::GetCurrentPosition", DSERR_BUFFERLOST},
                {"IDirectSoundBuffer::Lock", DSERR_BUFFERLOST},
                {"IDirectSoundBuffer::Restore", DSERR_BUFFERLOST},
                {"DirectSoundCreate8", DSERR_NODRIVER}};
    }
    return {{"IAudioClient::GetCurrentPadding", AUDCLNT_E_DEVICE_INVALIDATED},
            {"IAudioRenderClient::GetBuffer", AUDCLNT_E_DEVICE_INVALIDATED},
            {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", E_NOTFOUND}};
}

// Sample frame j of the host's stream says j in its two 16-bit channels.
void writeSample(uint8_t* at, int64_t j) {
    const auto low = static_cast<uint16_t>(j & 0xFFFF);
    const auto high = static_cast<uint16_t>((j >> 16) + 1);  // never 0: silence is not a sample
    at[0] = static_cast<uint8_t>(low);
    at[1] = static_cast<uint8_t>(low >> 8);
    at[2] = static_cast<uint8_t>(high);
    at[3] = static_cast<uint8_t>(high >> 8);
}

int64_t readSample(const uint8_t* at) {
    const int64_t low = at[0] | (at[1] << 8);
    const int64_t high = at[2] | (at[3] << 8);
    return ((high - 1) << 16) | low;
}

class LostDeviceRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {
protected:
    void SetUp() override {
        Faults::clearAll();
        first = makeEndpoint(firstCapture);
        QuarnPlatform::installDefaultEndpoint(first);
    }
    void TearDown() override {
        if (render != nullptr) {
            render->release();
        }
        for (CTestFrame* frame : frames) {
            frame->release();
        }
        Faults::clearAll();
        QuarnPlatform::installDefaultEndpoint(nullptr);
    }

    // An ideal device (no period): its consumption is continuous, so that every step of the clock
    // is the render's own.
    std::shared_ptr<Endpoint> makeEndpoint(std::shared_ptr<QuarnPlatform::CaptureBackEnd> capture) {
        QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
        device.period = 0ns;
        device.hasEnumerator = !GetParam().directSound;
        return Endpoint::create(device, QuarnPlatform::ClockMode::manual, std::move(capture));
    }

    void openRender() {
        ASSERT_EQ(createQuarn(&render), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, 2049), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, kRate), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);
        ASSERT_EQ(render->open(), 0);
    }

    void startPlaying() {
        ASSERT_EQ(render->setPlaying(true), 0);
        ASSERT_TRUE(vt::settle(1, 10s));
        push();
        ASSERT_TRUE(vt::settle(1, 10s));
    }

    void loseDevice() {
        for (const Fault& fault : lossFaults(GetParam().directSound)) {
            Faults::set(fault.call, fault.result);
        }
    }

    // The same device again, or another default one.
    void giveDeviceBack() {
        // Before the faults go: clearing them resets the platform's counts.
        for (const Fault& fault : lossFaults(GetParam().directSound)) {
            Faults::clear(fault.call);
        }
        if (GetParam().anotherDevice) {
            second = makeEndpoint(secondCapture);
            QuarnPlatform::installDefaultEndpoint(second);
        }
    }

    // The samples that the device of the return has played so far.
    std::vector<uint8_t> playedSinceTheReturn() const {
        const auto& capture = second ? secondCapture : firstCapture;
        return capture->captured(capture->streams().back());
    }

    // The host's timer: while less than aheadMs are ahead of the clock, one more frame (a host
    // that falls behind keeps a negative aheadMs).
    void push(int64_t aheadMs = 100) {
        auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
        while (pushed - clock->getTime() < aheadMs * kPerMs) {
            CTestFrame* frame = CTestFrame::create(kFrameSamples, 4);
            uint8_t* data = nullptr;
            int32_t size = 0;
            frame->lockData(0, &data, &size);
            for (int32_t i = 0; i < kFrameSamples; ++i) {
                writeSample(data + 4 * i, pushed + i);
            }
            frame->unlockData();
            frame->withTimestamp(pushed, {1, kRate});
            failedPushes += render->pushFrame(frame) != 0 ? 1 : 0;
            frames.push_back(frame);
            pushed += kFrameSamples;
        }
    }

    // The first sample of the frames that the render holds no more.
    int64_t releasedTo() const {
        const auto held = std::find_if(frames.begin(), frames.end(),
                                       [](const CTestFrame* frame) { return frame->refs() > 1; });
        return static_cast<int64_t>(held - frames.begin()) * kFrameSamples;
    }

    // One simulated millisecond for every clock, the task run until it sleeps again. The waits'
    // time moves last: a task woken by it finds the devices and its clock timer on already.
    bool step() {
        first->advance(1ms);
        if (second) {
            second->advance(1ms);
        }
        quarn::test::advanceManualTime(1);
        vt::advance(1);
        return vt::settle(1, 10s);
    }

    std::shared_ptr<QuarnPlatform::CaptureBackEnd> firstCapture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<QuarnPlatform::CaptureBackEnd> secondCapture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<Endpoint> first;
    std::shared_ptr<Endpoint> second;
    Rondo::IAudioRender* render = nullptr;
    std::vector<CTestFrame*> frames;
    int64_t pushed = 0;
    int32_t failedPushes = 0;
};

TEST_P(LostDeviceRecoveryTest, TheRenderPlaysOnFromTheClocksSampleWhenADeviceIsBack) {
    const RecoveryCase& param = GetParam();
    const char* lookCall = param.directSound ? "DirectSoundCreate8" : "CoCreateInstance";
    quarn::test::CRecordingLogScope log(6);
    openRender();
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    log->clear();
    const int64_t startMs = vt::nowMs();
    startPlaying();

    std::vector<int64_t> clockAt{clock->getTime()};  // by the millisecond since the start
    std::vector<int64_t> releasedAt{releasedTo()};
    std::vector<int64_t> looks;  // when the render looked for a device while it had none
    uint32_t looksSoFar = 0;
    int64_t reopenedMs = -1;
    // The device that is back sees a stream of the render's once more.
    const auto reopened = [&] {
        return second ? !secondCapture->streams().empty() : firstCapture->streams().size() > 1;
    };
    bool slept = true;
    for (int64_t ms = 1; slept && ms <= kEndMs; ++ms) {
        if (ms == kLossMs) {
            loseDevice();
            looksSoFar = Faults::calls(lookCall);
        }
        if (ms == kReturnMs) {
            giveDeviceBack();
        }
        slept = step();
        if (ms % 10 == 0 && ms <= kLastPushMs) {
            push();
            slept = slept && vt::settle(1, 10s);
        }
        if (ms >= kLossMs) {
            const uint32_t calls = Faults::calls(lookCall);
            if (calls != looksSoFar && reopenedMs < 0) {
                looks.push_back(ms);
            }
            looksSoFar = calls;
        }
        if (ms == 1500) {
            // The host's calls keep their results without a device.
            EXPECT_TRUE(render->isPlaying());
            EXPECT_EQ(render->setVolume(1.0f), 0);
        }
        if (ms >= kReturnMs && reopenedMs < 0 && reopened()) {
            reopenedMs = ms;
        }
        clockAt.push_back(clock->getTime());
        releasedAt.push_back(releasedTo());
    }
    ASSERT_TRUE(slept) << "the task kept turning without sleeping at " << vt::nowMs() - startMs;
    EXPECT_EQ(render->setPlaying(false), 0);
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(failedPushes, 0);

    std::printf("[ recovery ] %zu looks while lost, back at %lld ms, %lld samples pushed\n",
                looks.size(), static_cast<long long>(reopenedMs), static_cast<long long>(pushed));

    // One line for the loss, one for the return, each with the clock's sample.
    const std::vector<std::string> texts = log->texts();
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0].rfind("Audio Device Lost ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1], "Audio Device Back " + std::to_string(clockAt[reopenedMs]));

    // It looked at once, and then every 250 ms, until a device was there again.
    ASSERT_FALSE(looks.empty());
    EXPECT_LE(looks.front() - kLossMs, 60);
    for (size_t i = 1; i < looks.size(); ++i) {
        EXPECT_LE(looks[i] - looks[i - 1], 260) << "look " << i;
    }
    EXPECT_GE(looks.size(), static_cast<size_t>((kReturnMs - kLossMs) / 260));
    ASSERT_GT(reopenedMs, 0) << "never played again";
    EXPECT_LE(reopenedMs - kReturnMs, 260);

    // The clock moved at the sample rate across the gap, and never went back (by more than the
    // clock timer's millisecond), from its first fill on.
    int64_t steppedBack = 0;
    for (size_t ms = 100; ms < clockAt.size(); ++ms) {
        steppedBack = std::max(steppedBack, clockAt[ms - 1] - clockAt[ms]);
    }
    EXPECT_LE(steppedBack, kPerMs);
    const int64_t from = kLossMs - 100;
    const int64_t to = reopenedMs + 500;
    EXPECT_NEAR(static_cast<double>(clockAt[to] - clockAt[from]), (to - from) * kPerMs, kPerMs);

    // The frames went no faster than the clock, and kept up with it once the device's own frames
    // were passed: never more than a turn of 50 ms behind.
    const int64_t heldAtLoss = releasedAt[kLossMs];
    for (int64_t ms = kLossMs; ms < reopenedMs; ++ms) {
        ASSERT_LE(releasedAt[ms], std::max(heldAtLoss, clockAt[ms])) << "at " << ms << " ms";
        if (clockAt[ms] > heldAtLoss + 60 * kPerMs) {
            ASSERT_GE(releasedAt[ms], clockAt[ms] - 50 * kPerMs - kFrameSamples)
                << "at " << ms << " ms";
        }
    }

    // The device that was back played the host's samples from the clock's sample at the return
    // on, each after the one before, to the last one pushed.
    const std::vector<uint8_t> played = playedSinceTheReturn();
    size_t at = 0;
    while (at + 4 <= played.size() && readSample(&played[at]) < 0) {
        at += 4;
    }
    ASSERT_LT(at + 4, played.size()) << "nothing was played after the return";
    const int64_t firstPlayed = readSample(&played[at]);
    EXPECT_NEAR(static_cast<double>(firstPlayed), static_cast<double>(clockAt[reopenedMs]),
                static_cast<double>(kPerMs));
    int64_t expected = firstPlayed;
    for (; at + 4 <= played.size() && expected < pushed; at += 4, ++expected) {
        ASSERT_EQ(readSample(&played[at]), expected) << "at byte " << at;
    }
    EXPECT_EQ(expected, pushed);
}

// A host that fell behind the clock while the device was gone (its timer late, or a burst still to
// come): the return plays its frames on from where they are, and the clock, which ran on meanwhile,
// stands until the device has come up to it instead of going back to them.
TEST_P(LostDeviceRecoveryTest, AHostThatFellBehindWhileTheDeviceWasGoneDoesNotTakeTheClockBack) {
    constexpr int64_t kBehindFromMs = 2000;
    constexpr int64_t kBehindMs = 20;
    constexpr int64_t kLookedAtMs = kReturnMs + 600;
    openRender();
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    startPlaying();
    std::vector<int64_t> clockAt{clock->getTime()};
    int64_t playedLast = -1;  // the device's last sample at kLookedAtMs
    bool slept = true;
    for (int64_t ms = 1; slept && ms <= kLookedAtMs; ++ms) {
        if (ms == kLossMs) {
            loseDevice();
        }
        if (ms == kReturnMs) {
            giveDeviceBack();
        }
        slept = step();
        if (ms % 10 == 0) {
            push(ms >= kBehindFromMs && ms < kReturnMs ? -kBehindMs : 100);
            slept = slept && vt::settle(1, 10s);
        }
        clockAt.push_back(clock->getTime());
        if (ms == kLookedAtMs) {
            const std::vector<uint8_t> played = playedSinceTheReturn();
            ASSERT_GE(played.size(), 4u) << "nothing was played after the return";
            playedLast = readSample(&played[played.size() - 4]);
        }
    }
    ASSERT_TRUE(slept) << "the task kept turning without sleeping";
    EXPECT_EQ(render->setPlaying(false), 0);
    EXPECT_EQ(render->close(), 0);

    for (size_t ms = 100; ms < clockAt.size(); ++ms) {
        ASSERT_LE(clockAt[ms - 1] - clockAt[ms], kPerMs)
            << "the clock went back at " << ms << " ms";
    }
    // Once the device has come up to it, the clock names the sample that it plays.
    EXPECT_NEAR(static_cast<double>(clockAt[kLookedAtMs]), static_cast<double>(playedLast),
                static_cast<double>(kPerMs));
    // Nothing of the host's was passed over after the return.
    const std::vector<uint8_t> played = playedSinceTheReturn();
    size_t at = 0;
    while (at + 4 <= played.size() && readSample(&played[at]) < 0) {
        at += 4;
    }
    ASSERT_LT(at + 4, played.size());
    for (int64_t expected = readSample(&played[at]); at + 4 <= played.size(); at += 4, ++expected) {
        ASSERT_EQ(readSample(&played[at]), expected) << "at byte " << at;
    }
}

constexpr RecoveryCase kCases[] = {
    {"WasapiSameDevice", false, false},
    {"WasapiAnotherDevice", false, true},
    {"DirectSoundSameDevice", true, false},
    {"DirectSoundAnotherDevice", true, true},
};

INSTANTIATE_TEST_SUITE_P(Returns, LostDeviceRecoveryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecoveryCase>& test) {
                             return std::string(test.param.name);
                         });

}  // namespace
