#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "keel/services.h"
#include "rondo/render.h"

// A host of its own: it loads the render library at run time and knows only the interfaces, as a
// player built apart from the library would.
namespace host {

// What a host declares to reach the operation that the render class adds after
// Rondo::IAudioRender's: the next slot of the same table. Not in an unnamed namespace: there g++
// would see that nothing in this file implements it and take the call for a read of nothing.
class IQuarnRender : public Rondo::IAudioRender {
public:
    virtual int32_t getClock(Rondo::ISyncClock** clock) = 0;

protected:
    ~IQuarnRender() = default;
};

}  // namespace host

namespace {

using host::IQuarnRender;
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
    auto* quarn = static_cast<IQuarnRender*>(render);
    Rondo::ISyncClock* external = reinterpret_cast<Rondo::ISyncClock*>(0x1);
    EXPECT_EQ(quarn->getClock(&external), 0);
    EXPECT_EQ(external, nullptr);  // none attached
    EXPECT_EQ(quarn->getClock(nullptr), 1);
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
