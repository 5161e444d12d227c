#include "quarn_platform/faults.h"

#include <map>
#include <mutex>
#include <string>

namespace QuarnPlatform::Faults {

namespace {

struct Fault {
    HRESULT result;
    Repeat repeat;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Fault, std::less<>> faults;
    std::map<std::string, uint32_t, std::less<>> calls;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void set(const char* call, HRESULT result, Repeat repeat) {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.faults[call] = {result, repeat};
}

void clear(const char* call) {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.faults.erase(call);
}

void clearAll() {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.faults.clear();
    state.calls.clear();
}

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
    const auto found = state.faults.find(name);
    if (found == state.faults.end()) {
        return S_OK;
    }
    const HRESULT result = found->second.result;
    if (found->second.repeat == Repeat::once) {
        state.faults.erase(found);
    }
    return result;
}

uint32_t calls(const char* call) {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    const auto found = state.calls.find(std::string_view(call));
    return found == state.calls.end() ? 0 : found->second;
}

}  // namespace QuarnPlatform::Faults
