/*
 * Serves the COM runtime calls: initialisation counted per thread, creation of the device
 * enumerator on the default endpoint, and task memory. Process-wide counters of live objects and
 * blocks let a caller detect leaks.
 */
#include <atomic>
#include <cstdlib>

#include "com_object.h"
#include "core_audio/core_audio_objects.h"
#include "quarn_platform/core_audio.h"
#include "quarn_platform/diagnostics.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"

namespace QuarnPlatform {

namespace {

std::atomic<int64_t> g_liveObjects{0};
std::atomic<int64_t> g_liveBlocks{0};
thread_local int32_t t_comInits = 0;

}  // namespace

void countComObject(int delta) {
    // Relaxed order is enough because the count guards no other memory.
    g_liveObjects.fetch_add(delta, std::memory_order_relaxed);
}

int64_t liveComObjects() {
    return g_liveObjects.load(std::memory_order_relaxed);
}

int64_t liveTaskMemBlocks() {
    return g_liveBlocks.load(std::memory_order_relaxed);
}

int32_t comInitCount() {
    return t_comInits;
}

}  // namespace QuarnPlatform

using namespace QuarnPlatform;

HRESULT CoInitialize(LPVOID /*reserved*/) {
    QPLATFORM_CHECK_FAULT("CoInitialize");
    // A nested call gets S_FALSE but still counts, so it needs its own CoUninitialize.
    return t_comInits++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_comInits > 0) {
        --t_comInits;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD /*context*/, REFIID iid,
                         LPVOID* object) {
    QPLATFORM_CHECK_FAULT("CoCreateInstance");
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // The out-place is already null here, so the failures below leave no stale pointer.
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    // Fetched before the class check, since the device's description decides whether the
    // enumerator class exists.
    std::shared_ptr<Endpoint> endpoint = defaultEndpoint();
    if (!(clsid == CLSID_MMDeviceEnumerator) || !endpoint->description().hasEnumerator) {
        return REGDB_E_CLASSNOTREG;
    }
    if (!(iid == IID_IMMDeviceEnumerator || iid == IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    *object = makeDeviceEnumerator(std::move(endpoint));
    return S_OK;
}

LPVOID CoTaskMemAlloc(size_t bytes) {
    // malloc(0) may return null, which a caller would take for exhausted memory.
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory != nullptr) {
        g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    return memory;
}

void CoTaskMemFree(LPVOID memory) {
    // Null was never counted as a block, so it must not lower the count.
    if (memory != nullptr) {
        g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
        std::free(memory);
    }
}
