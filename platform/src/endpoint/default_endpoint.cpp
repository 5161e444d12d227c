#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

namespace {

struct Defaults {
    std::mutex mutex;
    std::shared_ptr<Endpoint> installed;
    std::shared_ptr<Endpoint> fromSetting;  // made at the first need, then kept
};

Defaults& defaults() {
    static Defaults instance;
    return instance;
}

bool parsePeriod(std::string_view text, DeviceDescription& description) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    description.period = std::chrono::milliseconds(std::stoi(std::string(text)));
    return true;
}

// Applies one word of the setting; false when it is not one.
bool applyWord(std::string_view word, DeviceDescription& description, std::string& wavPath) {
    constexpr std::string_view kWav = "wav:";
    constexpr std::string_view kPeriod = "period:";
    if (word == "null") {
        return true;
    }
    if (word.substr(0, kWav.size()) == kWav && word.size() > kWav.size()) {
        wavPath = std::string(word.substr(kWav.size()));
        description.name = "wav";
        return true;
    }
    if (word.substr(0, kPeriod.size()) == kPeriod) {
        return parsePeriod(word.substr(kPeriod.size()), description);
    }
    if (word == "ideal") {
        description.period = std::chrono::nanoseconds::zero();
    } else if (word == "periodsteps") {
        description.paddingInPeriods = true;
    } else if (word == "nocoreaudio") {
        description.hasEnumerator = false;
    } else if (word == "noendpoint") {
        description.hasDefaultEndpoint = false;
    } else if (word == "nodirectsound") {
        description.hasDirectSound = false;
    } else {
        return false;
    }
    return true;
}

// The device that a setting describes, and the WAV path it names, if any.
DeviceDescription describeSetting(const char* setting, std::string& wavPath) {
    DeviceDescription description = defaultDeviceDescription();
    std::string_view rest = setting == nullptr ? "" : setting;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        rest = comma == rest.npos ? std::string_view{} : rest.substr(comma + 1);
        if (!word.empty() && !applyWord(word, description, wavPath)) {
            std::fprintf(stderr, "quarn platform: %s: ignoring unknown word \"%.*s\"\n",
                         kEndpointSetting, static_cast<int>(word.size()), word.data());
        }
    }
    return description;
}

}  // namespace

std::shared_ptr<Endpoint> makeEndpointFromSetting(const char* setting) {
    std::string wavPath;
    DeviceDescription description = describeSetting(setting, wavPath);
    auto backEnd = wavPath.empty() ? makeNullBackEnd() : makeWavBackEnd(wavPath);
    return Endpoint::create(std::move(description), ClockMode::realTime, std::move(backEnd));
}

std::shared_ptr<Endpoint> makeEndpointFromSetting(const char* setting,
                                                  std::shared_ptr<BackEnd> backEnd) {
    std::string wavPath;
    DeviceDescription description = describeSetting(setting, wavPath);
    return Endpoint::create(std::move(description), ClockMode::realTime, std::move(backEnd));
}

std::shared_ptr<Endpoint> defaultEndpoint() {
    Defaults& state = defaults();
    std::lock_guard lock(state.mutex);
    if (state.installed) {
        return state.installed;
    }
    if (!state.fromSetting) {
        state.fromSetting = makeEndpointFromSetting(std::getenv(kEndpointSetting));
    }
    return state.fromSetting;
}

void installDefaultEndpoint(std::shared_ptr<Endpoint> endpoint) {
    Defaults& state = defaults();
    std::lock_guard lock(state.mutex);
    state.installed = std::move(endpoint);
}

}  // namespace QuarnPlatform
