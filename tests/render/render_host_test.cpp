#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "keel/services.h"
#include "rondo/render.h"
#include "support/host_get_clock.h"
#include "support/test_clock.h"

// A host of its own: it loads the render library at run time and knows only the interfaces, as a
// player built apart from the library would.
namespace {

using quarn::test::hostGetClock;
using CreateQuarn = int32_t (*)(Rondo::IAudioRender**);

class HostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Read by Keel when the library names the settings at load.
        setenv("ELMBROOK_LOG_LEVEL", "7", 1);
        s_library = dlopen(QUARN_RENDER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_library, nullptr) << dlerror();
        s_create = reinterpret_cast<CreateQuarn>(dlsym(s_library, "createQuarn"));
        ASSERT_NE(s_create, nullptr) << dlerror();
    }

    void SetUp() override {
        ASSERT_NE(s_create, nullptr);
        ASSERT_EQ(s_create(&render), 0);
        ASSERT_NE(render, nullptr);
    }
    void TearDown() override {
        if (render != nullptr) {
            EXPECT_EQ(render->release(), 0);
        }
    }

    static void* s_library;
    static CreateQuarn s_create;
    Rondo::IAudioRender* render = nullptr;
};

void* HostTest::s_library = nullptr;
CreateQuarn HostTest::s_create = nullptr;

TEST_F(HostTest, LoadingTheLibraryNamesTheSettings) {
    Keel::ILogger* logger = nullptr;
    ASSERT_EQ(Keel::createLogger(&logger), 0);
    EXPECT_EQ(logger->getLevel(), 7);
    logger->release();
}

TEST_F(HostTest, CastsAcrossTheBoundaryToTheOtherFaces) {
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_NE(clock, nullptr);
    auto* config = dynamic_cast<Zentra::IConfig*>(render);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(dynamic_cast<Rondo::IAudioRender*>(clock), render);
    const Rational base = clock->getTimeBase();
    EXPECT_EQ(base.num, 1);
    EXPECT_GT(base.den, 0);
}

TEST_F(HostTest, EveryFaceActsOnOneCount) {
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    auto* config = dynamic_cast<Zentra::IConfig*>(render);
    ASSERT_NE(clock, nullptr);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(clock->addRef(), 2);
    EXPECT_EQ(config->addRef(), 3);
    EXPECT_EQ(render->release(), 2);
    EXPECT_EQ(clock->release(), 1);
    Zentra::IConfig* handed = nullptr;
    ASSERT_EQ(render->getConfig(&handed), 0);
    EXPECT_EQ(handed, config);
    EXPECT_EQ(handed->release(), 1);
}

TEST_F(HostTest, GetClockTakesTheSlotAfterTheInterfaces) {
    Rondo::ISyncClock* external = reinterpret_cast<Rondo::ISyncClock*>(0x1);
    EXPECT_EQ(hostGetClock(render, &external), 0);
    EXPECT_EQ(external, nullptr);  // none attached
    EXPECT_EQ(hostGetClock(render, nullptr), 1);

    quarn::test::CTestClock* attached = quarn::test::CTestClock::create(42);
    ASSERT_EQ(render->setClock(attached), 0);
    EXPECT_EQ(hostGetClock(render, &external), 0);
    EXPECT_EQ(external, attached);
    EXPECT_EQ(external->getTime(), 42);
    external->release();
    render->setClock(nullptr);
    EXPECT_EQ(attached->release(), 0);
}

TEST_F(HostTest, ListsItsKeysThroughBothFaces) {
    int32_t count = 0;
    EXPECT_EQ(render->listKeys(nullptr, &count), 0);
    EXPECT_EQ(count, 3);
    count = 0;
    EXPECT_EQ(dynamic_cast<Zentra::IConfig*>(render)->listKeys(nullptr, &count), 0);
    EXPECT_EQ(count, 5);
}

}  // namespace
