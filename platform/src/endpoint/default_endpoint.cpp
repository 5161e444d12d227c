#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "installed_endpoint.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/server_endpoint.h"

namespace QuarnPlatform {

namespace {

// How long a default endpoint waits for a sound server to answer before it takes the null device;
// a server that went away is looked for with less, since a render that lost it looks again every
// quarter of a second.
constexpr std::chrono::milliseconds kServerAnswer{1000};
constexpr std::chrono::milliseconds kServerAnswerAgain{200};

struct Defaults {
    std::mutex mutex;
    // The installed endpoint has a lock of its own, held only to copy or swap the pointer: the
    // performance counter reads it at every clock reading and must not wait behind the making of
    // an endpoint from the setting, which holds mutex while it waits for a sound server (up to a
    // second), nor behind an endpoint's teardown. A reader's copy keeps the endpoint alive however
    // soon it is taken off.
    std::mutex installedMutex;
    std::shared_ptr<Endpoint> installed;    // set under both locks
    std::shared_ptr<Endpoint> fromSetting;  // made at the first need, then kept
    bool serverMissing = false;             // fromSetting stands for a server asked for
    // The server that fromSetting played on went away: until one answers again, the default is
    // no device rather than the null device, which nobody hears.
    bool serverLost = false;
};

Defaults& defaults() {
    static Defaults instance;
    return instance;
}

std::atomic<bool> g_verbose{false};

enum class DeviceKind { automatic, simulated, server };

// What the words of a setting ask for.
struct Choice {
    DeviceKind kind = DeviceKind::automatic;
    std::string sink;  // of the server; empty: its default sink
    std::string wavPath;
    DeviceDescription simulated = defaultDeviceDescription();
    // The flags that apply to whichever device it is.
    bool noEnumerator = false;
    bool noDefaultEndpoint = false;
    bool noDirectSound = false;
};

bool parsePeriod(std::string_view text, DeviceDescription& description) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    description.period = std::chrono::milliseconds(std::stoi(std::string(text)));
    return true;
}

bool startsWith(std::string_view word, std::string_view prefix) {
    return word.substr(0, prefix.size()) == prefix;
}

// Applies one word of the setting; false when it is not one.
bool applyWord(std::string_view word, Choice& choice) {
    constexpr std::string_view kWav = "wav:";
    constexpr std::string_view kPeriod = "period:";
    constexpr std::string_view kPulseSink = "pulse:";
    if (word == "pulse" || (startsWith(word, kPulseSink) && word.size() > kPulseSink.size())) {
        choice.kind = DeviceKind::server;
        choice.sink = word == "pulse" ? "" : std::string(word.substr(kPulseSink.size()));
        return true;
    }
    if (word == "nocoreaudio" || word == "noendpoint" || word == "nodirectsound") {
        choice.noEnumerator = choice.noEnumerator || word == "nocoreaudio";
        choice.noDefaultEndpoint = choice.noDefaultEndpoint || word == "noendpoint";
        choice.noDirectSound = choice.noDirectSound || word == "nodirectsound";
        return true;
    }
    DeviceDescription& description = choice.simulated;
    if (startsWith(word, kWav) && word.size() > kWav.size()) {
        choice.wavPath = std::string(word.substr(kWav.size()));
        description.name = "wav";
    } else if (startsWith(word, kPeriod)) {
        if (!parsePeriod(word.substr(kPeriod.size()), description)) {
            return false;
        }
    } else if (word == "ideal") {
        description.period = std::chrono::nanoseconds::zero();
    } else if (word == "periodsteps") {
        description.paddingInPeriods = true;
    } else if (word != "null") {
        return false;
    }
    choice.kind = DeviceKind::simulated;
    return true;
}

// Every word of setting applied to choice; the words that are none, separated by commas.
std::string parseSetting(const char* setting, Choice& choice) {
    std::string unknown;
    std::string_view rest = setting == nullptr ? "" : setting;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        rest = comma == rest.npos ? std::string_view{} : rest.substr(comma + 1);
        if (!word.empty() && !applyWord(word, choice)) {
            unknown += (unknown.empty() ? "" : ",") + std::string(word);
        }
    }
    return unknown;
}

void applyFlags(const Choice& choice, DeviceDescription& description) {
    description.hasEnumerator = description.hasEnumerator && !choice.noEnumerator;
    description.hasDefaultEndpoint = description.hasDefaultEndpoint && !choice.noDefaultEndpoint;
    description.hasDirectSound = description.hasDirectSound && !choice.noDirectSound;
}

// backEnd: the host's, or null for the one the setting names.
std::shared_ptr<Endpoint> makeSimulated(Choice& choice, std::shared_ptr<BackEnd> backEnd) {
    applyFlags(choice, choice.simulated);
    if (!backEnd) {
        backEnd = choice.wavPath.empty() ? makeNullBackEnd() : makeWavBackEnd(choice.wavPath);
    }
    return Endpoint::create(std::move(choice.simulated), ClockMode::realTime, std::move(backEnd));
}

// serverMissing, when given, tells whether the setting asked for a server that did not answer;
// when it already said so, the server's absence is not reported again. needServer asks for the
// server even where the setting leaves the choice open.
std::shared_ptr<Endpoint> makeFromSetting(const char* setting, std::shared_ptr<BackEnd> backEnd,
                                          bool* serverMissing = nullptr, bool needServer = false);

}  // namespace

bool checkEndpointSetting(const char* setting, std::string& unknownWords) {
    Choice choice;
    unknownWords = parseSetting(setting, choice);
    return unknownWords.empty();
}

void setEndpointVerbose(bool verbose) {
    g_verbose.store(verbose);
}

std::shared_ptr<Endpoint> makeEndpointFromSetting(const char* setting) {
    return makeFromSetting(setting, nullptr);
}

std::shared_ptr<Endpoint> makeEndpointFromSetting(const char* setting,
                                                  std::shared_ptr<BackEnd> backEnd) {
    return makeFromSetting(setting, std::move(backEnd));
}

namespace {

std::shared_ptr<Endpoint> makeFromSetting(const char* setting, std::shared_ptr<BackEnd> backEnd,
                                          bool* serverMissing, bool needServer) {
    const bool missingBefore = serverMissing != nullptr && *serverMissing;
    if (serverMissing != nullptr) {
        *serverMissing = false;
    }
    Choice choice;
    const std::string unknown = parseSetting(setting, choice);
    if (!unknown.empty() && !missingBefore) {
        std::fprintf(stderr, "quarn platform: %s: ignoring unknown words \"%s\"\n",
                     kEndpointSetting, unknown.c_str());
    }
    if (needServer && choice.kind == DeviceKind::automatic) {
        choice.kind = DeviceKind::server;
    }
    // A host's own back end receives what the simulated device plays: the server only when the
    // setting names it.
    if (choice.kind == DeviceKind::simulated || (backEnd && choice.kind == DeviceKind::automatic)) {
        return makeSimulated(choice, std::move(backEnd));
    }
    std::string error;
    std::shared_ptr<Endpoint> server = makeServerEndpoint(
        choice.sink, needServer ? kServerAnswerAgain : kServerAnswer, error,
        [&choice](DeviceDescription& description) { applyFlags(choice, description); });
    if (server) {
        if (g_verbose.load()) {
            std::fprintf(stderr, "quarn platform: playing on the sound server, %s\n",
                         server->description().name.c_str());
        }
        return server;
    }
    if (choice.kind == DeviceKind::server) {
        // Asked for the server and none is there: no device at all, as a machine without one.
        // Said once while it stays away: a render whose server died looks for it again and again.
        if (!missingBefore) {
            std::fprintf(stderr, "quarn platform: no sound server (%s): no audio device\n",
                         error.c_str());
        }
        choice.simulated.name = "pulse (absent)";
        if (serverMissing != nullptr) {
            *serverMissing = true;
        }
        choice.simulated.hasDefaultEndpoint = false;
        choice.simulated.hasDirectSound = false;
    } else if (g_verbose.load()) {
        std::fprintf(stderr, "quarn platform: no sound server (%s): playing on the null device\n",
                     error.c_str());
    }
    return makeSimulated(choice, std::move(backEnd));
}

}  // namespace

std::shared_ptr<Endpoint> defaultEndpoint() {
    Defaults& state = defaults();
    std::lock_guard lock(state.mutex);
    if (std::shared_ptr<Endpoint> installed = installedEndpoint()) {
        return installed;
    }
    // A sound server that went away, or that was asked for and missing, is looked for again: it
    // may be there now.
    if (!state.fromSetting || state.fromSetting->lost() || state.serverMissing) {
        state.serverLost = state.serverLost || (state.fromSetting && state.fromSetting->lost());
        state.fromSetting = makeFromSetting(std::getenv(kEndpointSetting), nullptr,
                                            &state.serverMissing, state.serverLost);
        state.serverLost = state.serverMissing;
    }
    return state.fromSetting;
}

std::shared_ptr<Endpoint> installedEndpoint() {
    Defaults& state = defaults();
    std::lock_guard lock(state.installedMutex);
    return state.installed;
}

void installDefaultEndpoint(std::shared_ptr<Endpoint> endpoint) {
    Defaults& state = defaults();
    std::lock_guard lock(state.mutex);
    {
        std::lock_guard swapping(state.installedMutex);
        state.installed.swap(endpoint);
    }
    // The endpoint taken off goes here if that was its last reference, with installedMutex free.
}

}  // namespace QuarnPlatform
