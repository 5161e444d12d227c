#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ref_ptr.h"
#include "rondo/quarn.h"
#include "support/engine/test_engine.h"
#include "support/sync.h"
#include "support/test_frame.h"
#include "support/test_listener.h"

namespace quarn::test {

// 16-bit stereo at 44100 Hz: four bytes a frame; the test engine's default.
inline constexpr int32_t kFrameBytes = 4;

// Holds the thread that passes it until the test opens it, so that the test knows where that
// thread is. It passes at once when the watchdog runs out.
class CGate {
public:
    void pass() {
        m_arrived.set();
        m_open.wait();
    }
    bool waitArrived() const { return m_arrived.wait(); }
    void open() { m_open.set(); }

private:
    CEvent m_arrived;
    CEvent m_open;
};

// One thing a test's listener does in onDataNeeded, on the task's thread.
using Step = std::function<void(Rondo::IAudioRender*)>;

// A render on the test engine with a listener, released at the end of the test; the engine must
// be gone by then.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static CEngineScript& script() { return CEngineScript::instance(); }

    // Creates the render (the test holds its one reference) and registers the listener.
    void createRender();
    void openRender();
    void startPlaying();
    // Drops the test's reference; the render is gone when it was the last.
    void releaseRender();

    Zentra::IConfig* config();
    int64_t position();
    int32_t bufferSamples();

    // Every write as the device took it: the device plays out what it was given at once, so that
    // the task writes while it has frames.
    static void deviceDrainsEveryWrite();

    // The listener runs the steps, one per onDataNeeded; once they are done it stops playback.
    void onDataNeededRun(std::vector<Step> steps);

    // A frame held by the test; released at the end of the test. Every second one made leaves
    // lockData's size alone (see createAlternating).
    CTestFrame& makeFrame(int32_t samples, uint8_t seed = 0);

    Rondo::IAudioRender* render = nullptr;
    RefPtr<CTestListener> listener;

private:
    RefPtr<Zentra::IConfig> m_config;
    std::vector<RefPtr<CTestFrame>> m_frames;
};

}  // namespace quarn::test
