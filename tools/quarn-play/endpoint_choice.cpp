#include "endpoint_choice.h"

#include <array>
#include <filesystem>
#include <string_view>

namespace {

constexpr const char* kAllowedWords =
    "null, ideal, period:<ms>, periodsteps, pulse, pulse:<sink>, wav:<path>, nocoreaudio, "
    "noendpoint, nodirectsound";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool knownWord(std::string_view word) {
    constexpr std::array<std::string_view, 6> kPlain = {
        "null", "ideal", "pulse", "nocoreaudio", "noendpoint", "nodirectsound"};
    for (const std::string_view plain : kPlain) {
        if (word == plain) {
            return true;
        }
    }
    if (startsWith(word, "period:")) {
        const std::string_view ms = word.substr(7);
        return !ms.empty() && ms.size() <= 6 && ms.find_first_not_of("0123456789") == ms.npos;
    }
    return startsWith(word, "pulse:") && word.size() > 6;
}

}  // namespace

bool checkEndpointWords(std::string& words, std::string& wavPath, std::string& error) {
    std::string kept;
    bool pulse = false;
    std::string_view rest = words;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        rest = comma == rest.npos ? std::string_view{} : rest.substr(comma + 1);
        if (word.empty()) {
            continue;
        }
        if (startsWith(word, "wav:") && word.size() > 4) {
            if (!wavPath.empty()) {
                error = "two WAV paths given";
                return false;
            }
            wavPath = std::string(word.substr(4));
            continue;
        }
        if (!knownWord(word)) {
            error = "unknown endpoint word \"" + std::string(word) + "\"; the words are " +
                    kAllowedWords;
            return false;
        }
        pulse = pulse || startsWith(word, "pulse");
        kept += (kept.empty() ? "" : ",") + std::string(word);
    }
    if (pulse && !wavPath.empty()) {
        error = "a WAV file and the sound server cannot be played on at once";
        return false;
    }
    words = kept;
    return true;
}

EndpointChoice chooseEndpoint(const std::string& words, const std::string& wavPath) {
    EndpointChoice choice;
    if (!wavPath.empty()) {
        std::error_code failure;
        const auto absolute = std::filesystem::absolute(wavPath, failure);
        choice.wavPath = failure ? wavPath : absolute.string();
        choice.wavBackEnd = QuarnPlatform::makeWavBackEnd(choice.wavPath);
        choice.endpoint = QuarnPlatform::makeEndpointFromSetting(words.c_str(), choice.wavBackEnd);
    } else if (!words.empty()) {
        choice.endpoint = QuarnPlatform::makeEndpointFromSetting(words.c_str());
    }
    if (choice.endpoint) {
        QuarnPlatform::installDefaultEndpoint(choice.endpoint);
    } else {
        choice.endpoint = QuarnPlatform::defaultEndpoint();
    }
    return choice;
}
