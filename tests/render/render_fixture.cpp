/*
 * Builds a render on the scripted engine step by step, and checks at teardown that the test's
 * references are the only ones left. The start helpers build on each other: startPlaying opens
 * first, and openRender creates the render if there is none. The engine script is a single shared
 * instance, so it is reset at both ends of a test.
 */
#include "render_fixture.h"

#include <cstring>
#include <memory>
#include <utility>

namespace quarn::test {

void RenderTest::SetUp() {
    script().reset();
    listener.reset(CTestListener::create());
}

void RenderTest::TearDown() {
    m_config.reset();
    if (render != nullptr) {
        releaseRender();
    }
    // These counts hold only once the render is gone, and the script must be asked before its
    // reset below.
    EXPECT_EQ(script().liveEngines(), 0);
    for (const RefPtr<CTestFrame>& frame : m_frames) {
        EXPECT_EQ(frame->refs(), 1) << "the render did not give back every frame reference";
    }
    m_frames.clear();
    EXPECT_EQ(listener->refs(), 1);
    listener.reset();
    script().reset();
}

void RenderTest::createRender() {
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(render->setListener(listener.get()), 0);
}

void RenderTest::openRender() {
    if (render == nullptr) {
        createRender();
    }
    ASSERT_EQ(render->open(), 0);
}

void RenderTest::startPlaying() {
    openRender();
    ASSERT_EQ(render->setPlaying(true), 0);
}

void RenderTest::releaseRender() {
    // The config face shares the render's reference count, so it must go first for the release
    // below to be the last.
    m_config.reset();
    Rondo::IAudioRender* released = render;
    render = nullptr;
    released->release();
}

Zentra::IConfig* RenderTest::config() {
    if (!m_config) {
        EXPECT_EQ(render->getConfig(m_config.put()), 0);
    }
    return m_config.get();
}

int64_t RenderTest::position() {
    int64_t value = 0;
    EXPECT_EQ(config()->getValue(Zentra::kKeyPosition, &value), 0);
    return value;
}

int32_t RenderTest::bufferSamples() {
    int32_t value = 0;
    EXPECT_EQ(config()->getValue(Zentra::kKeySampleCount, &value), 0);
    return value;
}

CTestFrame& RenderTest::makeFrame(int32_t samples, uint8_t seed) {
    // The size is read before the new frame is added, so the first frame gets index 0.
    m_frames.emplace_back(createAlternating(m_frames.size(), samples, kFrameBytes, seed));
    return *m_frames.back().get();
}

void RenderTest::deviceDrainsEveryWrite() {
    script().onCall([](const EngineCall& call) {
        if (call.op == EngineOp::Write) {
            script().setPadding(0);
        }
    });
}

void RenderTest::onDataNeededRun(std::vector<Step> steps) {
    // Shared: the listener runs a copy of its hook on each call.
    auto next = std::make_shared<size_t>(0);
    // With two steps, the first two calls run them and the third stops playback.
    listener->onDataNeededDo([steps = std::move(steps), next](Rondo::IAudioRender* target) {
        if (*next < steps.size()) {
            steps[(*next)++](target);
        } else {
            target->setPlaying(false);
        }
    });
}

}  // namespace quarn::test
