#pragma once

#include <memory>
#include <string>

#include "quarn_platform/endpoint.h"

// The endpoint the player plays on, and the back end it keeps to learn whether a WAV file was
// written whole.
struct EndpointChoice {
    std::shared_ptr<QuarnPlatform::Endpoint> endpoint;
    std::shared_ptr<QuarnPlatform::BackEnd> wavBackEnd;  // null unless writing a WAV file
    std::string wavPath;
};

// Checks the words of an endpoint setting (the list form, comma-separated) and takes a wav:
// word out of them into wavPath, which may already hold the path given on its own; false with a
// line for the user in error.
bool checkEndpointWords(std::string& words, std::string& wavPath, std::string& error);

// Makes the endpoint that the checked words and the WAV path describe (the platform's default
// when both are empty) and installs it as the default for the render.
EndpointChoice chooseEndpoint(const std::string& words, const std::string& wavPath);
