/*
 * Lets a caller make named platform calls fail on demand and count how often they were made. set
 * arms a result under a name, and check or Site::check returns it, S_OK meaning that nothing is
 * injected. One mutex guards the maps and the site list, while the atomic armed count lets sites
 * skip that lock when no fault is set. Changes to faults must therefore update armed before the
 * lock is released.
 */
#include "quarn_platform/faults.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "faults_site.h"

namespace QuarnPlatform::Faults {

namespace {

struct Fault {
    HRESULT result;
    Repeat repeat;
};

struct Registry {
    std::mutex mutex;
    // std::less<> allows lookup by string_view without building a string.
    std::map<std::string, Fault, std::less<>> faults;
    std::atomic<size_t> armed{0};                        // faults.size(), read without the lock
    std::map<std::string, uint32_t, std::less<>> calls;  // of check(name)
    std::vector<Site*> sites;
};

Registry& registry() {
    // Built on first use, so a Site constructed during static initialization finds it ready.
    static Registry instance;
    return instance;
}

}  // namespace

void set(const char* call, HRESULT result, Repeat repeat) {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.faults[call] = {result, repeat};
    state.armed.store(state.faults.size(), std::memory_order_release);
}

void clear(const char* call) {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.faults.erase(call);
    state.armed.store(state.faults.size(), std::memory_order_release);
}

void clearAll() {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.faults.clear();
    state.armed.store(0, std::memory_order_release);
    state.calls.clear();
    // Sites keep their own counts outside the calls map, so each is reset separately.
    for (Site* site : state.sites) {
        site->resetCalls();
    }
}

namespace {

// With the lock held: the injected result for call (a once-fault is used up).
HRESULT injected(Registry& state, std::string_view call) {
    const auto found = state.faults.find(call);
    if (found == state.faults.end()) {
        return S_OK;
    }
    const HRESULT result = found->second.result;
    // Found and erased under one lock, so when two threads reach the same once-fault only one gets
    // it.
    if (found->second.repeat == Repeat::once) {
        state.faults.erase(found);
        state.armed.store(state.faults.size(), std::memory_order_release);
    }
    return result;
}

}  // namespace

HRESULT check(const char* call) {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    const std::string_view name = call;
    const auto counted = state.calls.find(name);
    if (counted == state.calls.end()) {
        state.calls.emplace(name, 1);
    } else {
        ++counted->second;
    }
    return injected(state, name);
}

uint32_t calls(const char* call) {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    const auto found = state.calls.find(std::string_view(call));
    uint32_t count = found == state.calls.end() ? 0 : found->second;
    for (const Site* site : state.sites) {
        // Several sites may share a name; their counts add up with those of the plain check: 2
        // there and 3 at a site give 5.
        count += std::strcmp(site->call(), call) == 0 ? site->calls() : 0;
    }
    return count;
}

// Keeps the call pointer and registers this, with no removal, so both must outlive later use of
// the registry.
Site::Site(const char* call) : m_call(call) {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.sites.push_back(this);
}

HRESULT Site::check() {
    // Counted before the early return, so calls without a fault show up too.
    m_calls.fetch_add(1, std::memory_order_relaxed);
    Registry& state = registry();
    if (state.armed.load(std::memory_order_acquire) == 0) {
        return S_OK;
    }
    std::lock_guard lock(state.mutex);
    return injected(state, m_call);
}

}  // namespace QuarnPlatform::Faults
