// Hosts that lie about their frames or reopen the render from inside onDataNeeded, on both
// engines and a manual-clock endpoint that keeps what it played, in simulated time (see
// virtual_time.h): what the device played is compared with what the host pushed for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
using quarn::test::CTestFrame;
using QuarnPlatform::Endpoint;
using QuarnPlatform::StreamId;
namespace vt = quarn::test::virtual_time;
using quarn::test::setValue;

constexpr int32_t kFrameBytes = 4;  // 16-bit stereo

void setFormat(Rondo::IAudioRender& render, int32_t rate) {
    EXPECT_EQ(setValue(render, Zentra::kKeySampleFormat, 2049), 0);
    EXPECT_EQ(setValue(render, Zentra::kKeySampleRate, rate), 0);
    EXPECT_EQ(setValue(render, Zentra::kKeyLayout, 3), 0);
}

// The host's listener: runs the test's hook in onDataNeeded. The test owns it.
class HookListener final : public IRenderListener {
public:
    int32_t addRef() override { return 2; }
    int32_t release() override { return 1; }
    int32_t onOpen(Rondo::IAudioRender*) override { return 0; }
    int32_t onClose(Rondo::IAudioRender*) override { return 0; }
    int32_t onDataNeeded(Rondo::IAudioRender* render) override {
        if (onData) {
            onData(*render);
        }
        return 0;
    }

    std::function<void(Rondo::IAudioRender&)> onData;
};

class HostileHostPlaybackTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
        device.hasEnumerator = !GetParam();  // DirectSound without an enumerator
        endpoint = Endpoint::create(device, QuarnPlatform::ClockMode::manual, capture);
        QuarnPlatform::installDefaultEndpoint(endpoint);
        ASSERT_EQ(createQuarn(&render), 0);
        setFormat(*render, 48000);
        render->setListener(&listener);
    }
    void TearDown() override {
        // Before the listener, which the render holds.
        if (render != nullptr) {
            render->release();
        }
        for (CTestFrame* frame : frames) {
            frame->release();
        }
        QuarnPlatform::installDefaultEndpoint(nullptr);
    }

    // A frame of the test's, released at its end; its bytes never begin with 0.
    CTestFrame& makeFrame(int32_t samples) {
        frames.push_back(quarn::test::createAlternating(
            frames.size(), samples, kFrameBytes, static_cast<uint8_t>(frames.size() * 37 + 1)));
        return *frames.back();
    }

    // Runs ms of simulated time, a millisecond at a time; false when the task stopped sleeping.
    bool runFor(int64_t ms) {
        for (int64_t at = 0; at < ms; ++at) {
            vt::advance(1);
            endpoint->advance(1ms);
            quarn::test::advanceManualTime(1);
            if (!vt::settle(1, 2s)) {
                return false;
            }
        }
        return true;
    }

    // What the stream played, from its first sound on (the device plays silence before it).
    std::vector<uint8_t> heard(StreamId stream) const {
        const std::vector<uint8_t> played = capture->captured(stream);
        const auto first = std::find_if(played.begin(), played.end(), [](uint8_t b) { return b; });
        return {first, played.end()};
    }

    static bool startsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& head) {
        return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
    }

    std::shared_ptr<QuarnPlatform::CaptureBackEnd> capture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<Endpoint> endpoint;
    HookListener listener;
    Rondo::IAudioRender* render = nullptr;
    std::vector<CTestFrame*> frames;
};

// Every fifth frame reports no samples at its push and 480 later; every fifth another reports
// 480 at its push and none later. Each is played for its pushed count, and so are the frames
// around them: the device plays all that was pushed with samples, in order.
TEST_P(HostileHostPlaybackTest, FramesPlayForTheCountTheyWerePushedWith) {
    std::vector<uint8_t> expected;
    std::vector<CTestFrame*> pushed;
    for (int index = 0; index < 25; ++index) {
        CTestFrame& frame = makeFrame(480);
        if (index % 5 == 1) {
            frame.sampleCountAnswers({0, 480});
        } else {
            if (index % 5 == 3) {
                frame.sampleCountAnswers({480, 0});
            }
            expected.insert(expected.end(), frame.bytes().begin(), frame.bytes().end());
        }
        pushed.push_back(&frame);
    }
    ASSERT_EQ(render->open(), 0);
    const StreamId stream = endpoint->streams().back();
    ASSERT_EQ(render->setPlaying(true), 0);
    ASSERT_TRUE(vt::settle(1, 2s));
    for (CTestFrame* frame : pushed) {
        ASSERT_EQ(render->pushFrame(frame), 0);
    }
    const bool slept = runFor(500);
    render->setPlaying(false);
    ASSERT_TRUE(slept) << "the task kept turning without sleeping";
    ASSERT_EQ(render->close(), 0);
    EXPECT_TRUE(startsWith(heard(stream), expected));
}

// The listener closes the render, changes the rate from 48000 to 11025 Hz, opens and plays it
// again and pushes a second for the new stream, all from inside onDataNeeded: the new stream
// plays that second whole, in order.
TEST_P(HostileHostPlaybackTest, ReopenFromInsideOnDataNeededPlaysTheNewStreamWhole) {
    std::vector<uint8_t> expected;
    std::vector<CTestFrame*> second;
    for (int index = 0; index < 25; ++index) {
        CTestFrame& frame = makeFrame(441);  // 40 ms
        expected.insert(expected.end(), frame.bytes().begin(), frame.bytes().end());
        second.push_back(&frame);
    }
    bool reopened = false;
    listener.onData = [&](Rondo::IAudioRender& target) {
        if (reopened) {
            return;
        }
        reopened = true;
        target.setPlaying(false);
        EXPECT_EQ(target.close(), 0);
        setFormat(target, 11025);
        EXPECT_EQ(target.open(), 0);
        EXPECT_EQ(target.setPlaying(true), 0);
        for (CTestFrame* frame : second) {
            EXPECT_EQ(target.pushFrame(frame), 0);
        }
    };
    ASSERT_EQ(render->open(), 0);
    ASSERT_EQ(render->setPlaying(true), 0);
    ASSERT_TRUE(vt::settle(1, 2s));
    const bool slept = runFor(1500);
    render->setPlaying(false);
    ASSERT_TRUE(slept) << "the task kept turning without sleeping";
    ASSERT_EQ(render->close(), 0);
    ASSERT_TRUE(reopened);
    ASSERT_EQ(capture->streams().size(), 2u);
    EXPECT_TRUE(startsWith(heard(capture->streams().back()), expected));
}

INSTANTIATE_TEST_SUITE_P(Engines, HostileHostPlaybackTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& engine) {
                             return std::string(engine.param ? "DirectSound" : "Wasapi");
                         });

}  // namespace
