// quarn.dll as a Windows host meets it: loaded at run time and unloaded again, and on threads
// whose COM apartment the host chose. Where no sound server answers, createQuarn fails once it
// has tried (made and dropped) both engines; with one, the render opens on it.

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <cstdint>
#include <thread>

#include "rondo/render.h"
#include "support/render_config.h"
#include "zentra/config.h"

namespace {

using CreateQuarn = int32_t (*)(Rondo::IAudioRender**);
using quarn::test::setValue;

// quarn.dll, loaded for the life of the holder.
struct LoadedQuarn {
    LoadedQuarn() : library(LoadLibraryA("quarn.dll")) {
        if (library != nullptr) {
            create = reinterpret_cast<CreateQuarn>(
                reinterpret_cast<void*>(GetProcAddress(library, "createQuarn")));
        }
    }
    ~LoadedQuarn() {
        if (library != nullptr) {
            FreeLibrary(library);
        }
    }
    LoadedQuarn(const LoadedQuarn&) = delete;
    LoadedQuarn& operator=(const LoadedQuarn&) = delete;

    HMODULE library;
    CreateQuarn create = nullptr;
};

// Makes a render, which makes the engines; when there is a device, opens it in a playable format
// and drops it again.
void createOpenAndDrop(CreateQuarn create) {
    Rondo::IAudioRender* render = nullptr;
    if (create(&render) != 0) {
        EXPECT_EQ(render, nullptr);
        return;
    }
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(setValue(*render, Zentra::kKeySampleFormat, Zentra::kSampleS16), 0);
    EXPECT_EQ(setValue(*render, Zentra::kKeySampleRate, 48000), 0);
    EXPECT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);
    EXPECT_EQ(render->open(), 0);
    EXPECT_EQ(render->setVolume(0.5f), 0);
    EXPECT_EQ(render->release(), 0);
}

TEST(QuarnDll, LoadsAndUnloadsAgainAndAgain) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        HMODULE library = LoadLibraryA("quarn.dll");
        ASSERT_NE(library, nullptr) << GetLastError();
        auto create = reinterpret_cast<CreateQuarn>(
            reinterpret_cast<void*>(GetProcAddress(library, "createQuarn")));
        ASSERT_NE(create, nullptr);
        createOpenAndDrop(create);
        ASSERT_TRUE(FreeLibrary(library));
        // Nothing of the render's (a thread, a reference) holds the DLL in the process.
        EXPECT_EQ(GetModuleHandleA("quarn.dll"), nullptr);
    }
}

TEST(QuarnDll, ExportsOnlyCreateQuarnByName) {
    LoadedQuarn quarn;
    ASSERT_NE(quarn.create, nullptr);
    EXPECT_EQ(GetProcAddress(quarn.library, "createCoreAudEngine"), nullptr);
    EXPECT_EQ(GetProcAddress(quarn.library, "createDsEngine"), nullptr);
}

// A host thread in the multithreaded apartment: the engine's CoInitialize is refused there, and
// the engine must then leave the thread's COM as the host made it.
TEST(QuarnDll, LeavesTheHostsApartmentAsItWas) {
    LoadedQuarn quarn;
    ASSERT_NE(quarn.create, nullptr);
    std::thread host([&quarn] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        createOpenAndDrop(quarn.create);
        // Still initialised by the host's one call: a second call only counts.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    });
    host.join();
}

// A thread of its own: whatever the engines initialised on it is undone by the time the last
// reference has gone on the same thread.
TEST(QuarnDll, BalancesCOMOnTheThreadThatMadeAndDroppedIt) {
    LoadedQuarn quarn;
    ASSERT_NE(quarn.create, nullptr);
    std::thread host([&quarn] {
        createOpenAndDrop(quarn.create);
        // Not initialised any more: the first call of the thread's own.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
    host.join();
}

}  // namespace
