// The Windows build's endpoint choice: the system's default device, always.
#include "endpoint_choice.h"

bool checkEndpointWords(std::string& words, std::string& wavPath, std::string& error) {
    if (!words.empty()) {
        error = "no endpoint words on Windows: the render plays on the system's default device";
        return false;
    }
    if (!wavPath.empty()) {
        error = "no --wav on Windows: the render plays on the system's default device";
        return false;
    }
    return true;
}

EndpointChoice chooseEndpoint(const std::string& /*words*/, const std::string& /*wavPath*/) {
    return {};
}
