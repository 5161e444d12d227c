#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#if defined(_WIN32)
// On Windows the render plays on the system's default device: there is no endpoint to choose and
// no WAV back end. A setting of that name is refused there.
namespace QuarnPlatform {
inline constexpr const char* kEndpointSetting = "QUARN_ENDPOINT";
}

struct EndpointChoice {
    struct NoBackEnd {
        bool failed() const { return false; }
    };
    std::shared_ptr<void> endpoint;
    std::shared_ptr<NoBackEnd> wavBackEnd;
    std::string wavPath;
    std::string device = "the system's default device";
    bool server = false;
    std::string fallback;
    std::string error;
};
#else
#include "quarn_platform/endpoint.h"

// The endpoint the player plays on, what to call it, and the back end it keeps to learn whether
// a WAV file is written whole.
struct EndpointChoice {
    std::shared_ptr<QuarnPlatform::Endpoint> endpoint;   // null when none can be had (see error)
    std::shared_ptr<QuarnPlatform::BackEnd> wavBackEnd;  // null unless writing a WAV file
    std::string wavPath;
    // Where the sound goes, for the user: "the sound server's sink x", "the null device (...)",
    // "the WAV file /a/b.wav".
    std::string device;
    // For the sound server, which can be lost and come back: a new endpoint on the same sink,
    // or null when the server does not answer within the time given.
    std::function<std::shared_ptr<QuarnPlatform::Endpoint>(std::chrono::milliseconds)> reconnect;
    // The default fell back to a device nobody hears: the line that says so.
    std::string fallback;
    // Why the endpoint that was asked for cannot be had, as a line for the user.
    std::string error;
};
#endif

// Checks the words of an endpoint setting (the list form, comma-separated) and takes a wav:
// word out of them into wavPath, which may already hold the path given on its own; false with a
// line for the user in error.
bool checkEndpointWords(std::string& words, std::string& wavPath, std::string& error);

// Makes the endpoint that the checked words and the WAV path describe (with neither, the sound
// server when one answers, else the null device) and installs it as the default for the render.
EndpointChoice chooseEndpoint(const std::string& words, const std::string& wavPath);
