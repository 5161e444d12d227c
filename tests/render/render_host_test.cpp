/*
 * Loads the render library once for the suite, looks up createQuarn by name and gives each test a
 * render of its own, reached only through interface pointers. The tests cast between its faces,
 * follow the one reference count behind them, and fetch an attached clock through a helper. Each
 * must give back the references it takes, because teardown expects its own release to bring the
 * count to 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "keel/services.h"
#include "rondo/render.h"
#include "support/environment.h"
#include "support/host_get_clock.h"
#include "support/test_clock.h"

// A host of its own: it loads the render library at run time and knows only the interfaces, as a
// player built apart from the library would.
namespace {

using quarn::test::hostGetClock;
using CreateQuarn = int32_t (*)(Rondo::IAudioRender**);

// The system's loader: the library, and its createQuarn, or null with the reason in error.
#if defined(_WIN32)
void* loadLibrary(const char* path, std::string& error) {
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        error = "LoadLibrary failed: " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void*>(module);
}
CreateQuarn findCreateQuarn(void* library, std::string& error) {
    auto* found = GetProcAddress(static_cast<HMODULE>(library), "createQuarn");
    if (found == nullptr) {
        error = "GetProcAddress failed: " + std::to_string(GetLastError());
    }
    return reinterpret_cast<CreateQuarn>(reinterpret_cast<void*>(found));
}
#else
void* loadLibrary(const char* path, std::string& error) {
    // RTLD_NOW resolves the symbols at load, so an undefined function fails here with a reason
    // rather than at its first call.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = dlerror();
    }
    return library;
}
CreateQuarn findCreateQuarn(void* library, std::string& error) {
    auto* found = reinterpret_cast<CreateQuarn>(dlsym(library, "createQuarn"));
    if (found == nullptr) {
        error = dlerror();
    }
    return found;
}
#endif

class HostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Read by Keel when the library names the settings at load.
        quarn::test::setVariable("ELMBROOK_LOG_LEVEL", "7");
        std::string error;
        s_library = loadLibrary(QUARN_RENDER_LIBRARY, error);
        ASSERT_NE(s_library, nullptr) << error;
        s_create = findCreateQuarn(s_library, error);
        ASSERT_NE(s_create, nullptr) << error;
    }

    void SetUp() override {
        // If the library or its entry point wasn't found, the test fails here instead of calling
        // through null.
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
    // The level put into the environment before the load has reached the logger.
    EXPECT_EQ(logger->getLevel(), 7);
    logger->release();
}

TEST_F(HostTest, CastsAcrossTheBoundaryToTheOtherFaces) {
    // The cast works only if the host and the library agree on the type information of these
    // classes.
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
    // The count starts at 1. Two addRefs through different faces make 3, two releases bring it
    // back to 1, and getConfig adds one that the release through handed removes.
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
    // A marker that is never dereferenced: as it isn't null, it shows that the call itself writes
    // the null.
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
    // Detaching makes the render give back its reference, so the test's release below is the last
    // and returns 0.
    render->setClock(nullptr);
    EXPECT_EQ(attached->release(), 0);
}

TEST_F(HostTest, ListsItsKeysThroughBothFaces) {
    int32_t count = 0;
    EXPECT_EQ(render->listKeys(nullptr, &count), 0);
    EXPECT_EQ(count, 3);
    // The same object answers differently through its other face: the config also lists keys that
    // can be read but not set.
    count = 0;
    EXPECT_EQ(dynamic_cast<Zentra::IConfig*>(render)->listKeys(nullptr, &count), 0);
    EXPECT_EQ(count, 5);
}

}  // namespace
