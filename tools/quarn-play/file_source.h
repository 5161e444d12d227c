#pragma once

#include <memory>
#include <string>

#include "source.h"

// Opens a file with libsndfile; null with the reason in error when it cannot be opened or
// decoded.
std::unique_ptr<Source> openFileSource(const std::string& path, std::string& error);
