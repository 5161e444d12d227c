/*
 * Turns the user's comma-separated endpoint words and an optional WAV path into the endpoint that
 * sound is played on. checkEndpointWords comes first: it refuses unknown or contradictory words,
 * moves a wav: word into the path and writes the cleaned list back. chooseEndpoint relies on that
 * and picks a WAV file, the sound server or the null device, in that order of precedence. It
 * installs the result as the default endpoint, except when it returns early with an error, which
 * leaves the default as it was.
 */
#include "endpoint_choice.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "quarn_platform/server_endpoint.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAllowedWords =
    "null, ideal, period:<ms>, periodsteps, pulse, pulse:<sink>, wav:<path>, nocoreaudio, "
    "noendpoint, nodirectsound";
// How long the sound server has to answer.
constexpr auto kServerAnswer = 1000ms;

// A text shorter than the prefix compares unequal, because substr stops at the end of the text.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isServerWord(std::string_view word) {
    return word == "pulse" || startsWith(word, "pulse:");
}

// The words that only take engines away; they apply to whichever device plays.
bool isEngineWord(std::string_view word) {
    return word == "nocoreaudio" || word == "noendpoint" || word == "nodirectsound";
}

// A period takes one to six decimal digits, so "period:10" passes while "period:" and "period:1.5"
// do not. "pulse:" needs a sink name after the colon. A wav: word with a path never gets here, as
// the caller takes it first; a bare "wav:" does, and is refused as unknown.
bool knownWord(std::string_view word) {
    constexpr std::array<std::string_view, 3> kPlain = {"null", "ideal", "pulse"};
    for (const std::string_view plain : kPlain) {
        if (word == plain) {
            return true;
        }
    }
    if (startsWith(word, "period:")) {
        const std::string_view ms = word.substr(7);
        return !ms.empty() && ms.size() <= 6 && ms.find_first_not_of("0123456789") == ms.npos;
    }
    return word == "periodsteps" || isEngineWord(word) ||
           (startsWith(word, "pulse:") && word.size() > 6);
}

// Calls fn with each word of a checked list.
void forEachWord(std::string_view words, auto fn) {
    // Empty words between commas are passed on, so fn has to cope with them: "null,,ideal" gives
    // "null", "" and "ideal". A comma at the very end gives no extra word. Without a comma, substr
    // takes all that is left.
    while (!words.empty()) {
        const size_t comma = words.find(',');
        fn(words.substr(0, comma));
        words = comma == words.npos ? std::string_view{} : words.substr(comma + 1);
    }
}

// Whether a file can be written at path: it is a writable file, or it can be made in its folder.
bool writable(const std::string& path) {
    // The error_code overloads keep the filesystem calls from throwing, and a failed query counts
    // as no. A new file needs both write and search permission on its folder, and a bare name such
    // as "out.wav" is checked against the current folder.
    std::error_code failure;
    const std::filesystem::path file(path);
    if (std::filesystem::exists(file, failure)) {
        return !std::filesystem::is_directory(file, failure) && access(path.c_str(), W_OK) == 0;
    }
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    return std::filesystem::is_directory(folder, failure) &&
           access(folder.c_str(), W_OK | X_OK) == 0;
}

// Where the server is looked for, for the user.
std::string serverWords() {
    const char* address = std::getenv("PULSE_SERVER");
    return address != nullptr && *address != '\0' ? std::string("the sound server at ") + address
                                                  : std::string("the sound server");
}

}  // namespace

bool checkEndpointWords(std::string& words, std::string& wavPath, std::string& error) {
    // The words seen by the walk are views into the caller's string, so the cleaned list is built
    // apart and assigned only at the end. On failure the caller's list is therefore unchanged. For
    // example, "null,wav:/a.wav,,nocoreaudio" leaves "null,nocoreaudio" in words and "/a.wav" in
    // wavPath.
    std::string kept;
    std::string server;     // the word that names the server
    std::string simulated;  // a word that describes the null device
    bool failed = false;
    forEachWord(words, [&](std::string_view word) {
        // The walk cannot be stopped from here, so after a failure the remaining words are skipped
        // and the first error stands.
        if (failed || word.empty()) {
            return;
        }
        if (startsWith(word, "wav:") && word.size() > 4) {
            if (!wavPath.empty()) {
                error = "two WAV paths given";
                failed = true;
            }
            wavPath = std::string(word.substr(4));
            return;
        }
        if (!knownWord(word)) {
            error = "unknown endpoint word \"" + std::string(word) + "\"; the words are " +
                    kAllowedWords;
            failed = true;
            return;
        }
        if (isServerWord(word)) {
            server = word;
        } else if (!isEngineWord(word)) {
            simulated = word;
        }
        kept += (kept.empty() ? "" : ",") + std::string(word);
    });
    if (failed) {
        return false;
    }
    // The conflicts are tested after the walk, so the order of the words does not matter, and a
    // WAV path that was given on its own counts too.
    if (!server.empty() && !wavPath.empty()) {
        error = "a WAV file and the sound server cannot be played on at once";
        return false;
    }
    if (!server.empty() && !simulated.empty()) {
        error = server + " and " + simulated +
                " name two devices: the sound server, and the null device, which nobody hears";
        return false;
    }
    words = kept;
    return true;
}

EndpointChoice chooseEndpoint(const std::string& words, const std::string& wavPath) {
    EndpointChoice choice;
    std::string sink;
    bool serverAsked = false;
    bool simulatedAsked = false;
    QuarnPlatform::DeviceDescription engines;  // what the engine words take away
    forEachWord(words, [&](std::string_view word) {
        if (isServerWord(word)) {
            serverAsked = true;
            sink = word == "pulse" ? "" : std::string(word.substr(6));
        } else if (word == "nocoreaudio") {
            engines.hasEnumerator = false;
        } else if (word == "noendpoint") {
            engines.hasDefaultEndpoint = false;
        } else if (word == "nodirectsound") {
            engines.hasDirectSound = false;
        } else if (!word.empty()) {
            simulatedAsked = true;
        }
    });

    // A relative path is made absolute first, so the user sees the full place. If that fails, the
    // path is used as given.
    if (!wavPath.empty()) {
        std::error_code failure;
        const auto absolute = std::filesystem::absolute(wavPath, failure);
        choice.wavPath = failure ? wavPath : absolute.string();
        if (!writable(choice.wavPath)) {
            choice.error = "cannot write " + wavPath;
            return choice;
        }
        choice.wavBackEnd = QuarnPlatform::makeWavBackEnd(choice.wavPath, false);
        choice.endpoint =
            QuarnPlatform::makeEndpointFromSetting(("null," + words).c_str(), choice.wavBackEnd);
        choice.device = "the WAV file " + choice.wavPath;
    } else if (!simulatedAsked) {
        // Sink and engines are captured by value because this function object is kept in
        // choice.reconnect, which outlives this call.
        const auto connect = [sink, engines](std::chrono::milliseconds timeout, std::string& why) {
            return QuarnPlatform::makeServerEndpoint(
                sink, timeout, why, [&](QuarnPlatform::DeviceDescription& description) {
                    // Each flag is combined with what the description already says, so an engine
                    // word can take an engine away but never add one that the server's endpoint
                    // lacks.
                    description.hasEnumerator = description.hasEnumerator && engines.hasEnumerator;
                    description.hasDefaultEndpoint =
                        description.hasDefaultEndpoint && engines.hasDefaultEndpoint;
                    description.hasDirectSound =
                        description.hasDirectSound && engines.hasDirectSound;
                });
        };
        std::string why;
        choice.endpoint = connect(kServerAnswer, why);
        if (choice.endpoint) {
            const std::string& name = choice.endpoint->description().name;
            // An endpoint named "pulse:x" is shown as sink "x"; other names are shown whole.
            choice.device =
                serverWords() + ", sink " + (startsWith(name, "pulse:") ? name.substr(6) : name);
            choice.reconnect = [connect](std::chrono::milliseconds timeout) {
                std::string ignored;
                // Only a server asked for by name makes its absence an error. Without a server
                // word, the null device steps in and fallback tells the user.
                return connect(timeout, ignored);
            };
        } else if (serverAsked) {
            choice.error = "cannot play on " + serverWords() + ": " + why;
            return choice;
        } else {
            choice.fallback = "no sound server answers (" + why +
                              "): playing on the null device, which nobody hears";
        }
    }
    if (!choice.endpoint) {
        // "null," goes in front, so that "periodsteps" alone becomes "null,periodsteps" and still
        // names a device.
        choice.endpoint = QuarnPlatform::makeEndpointFromSetting(("null," + words).c_str());
        choice.device = "the null device, which nobody hears";
    }
    QuarnPlatform::installDefaultEndpoint(choice.endpoint);
    return choice;
}
