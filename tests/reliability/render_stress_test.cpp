// The concurrency stress on the render with the scriptable test engine: a device model that plays
// one millisecond of frames every millisecond, and nothing else between the render and the test.

#include <gtest/gtest.h>

#include "reliability/stress_run.h"
#include "rondo/quarn.h"
#include "support/engine/test_engine.h"

namespace {

using quarn::test::CEngineScript;

class RenderStressTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        script().reset();
        script().setDefaultFormat({kSampleS16, 44100, 3});
    }
    void TearDown() override { script().reset(); }

    static CEngineScript& script() { return CEngineScript::instance(); }
};

TEST_P(RenderStressTest, HostThreadsRaceTheTaskAndEveryReferenceComesBack) {
    Rondo::IAudioRender* render = nullptr;
    ASSERT_EQ(createQuarn(&render), 0);
    quarn::reliability::StressOptions options;
    options.releaseWhilePlaying = GetParam();
    options.deviceTick = [] { CEngineScript::instance().play(44); };
    quarn::reliability::runStress(render, options);
    EXPECT_EQ(script().liveEngines(), 0);
    EXPECT_GT(script().count(quarn::test::EngineOp::Write), 0) << "the task never played";
}

INSTANTIATE_TEST_SUITE_P(EndsBy, RenderStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "ReleaseWhilePlaying" : "CloseThenRelease";
                         });

}  // namespace
