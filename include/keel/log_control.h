#pragma once

#include <cstdint>
#include <cstdio>

#include "keel/services.h"

// Control of the process's logging: the level and destination of Keel's default logger, and the
// logger that createLogger hands out.
//
// The default logger writes one line per message, whole even when threads log at once:
//   [<level>] <tag> <file>:<line>: <text>
// with "-" for a null tag. It drops messages above its level. Its level starts at
// kDefaultLogLevel and its destination at standard error; setSettingsName(name) then applies the
// environment variables <NAME>_LOG_LEVEL (a decimal level) and <NAME>_LOG_FILE (a file to append
// to), where <NAME> is the name in upper case with every character other than a letter or digit
// replaced by '_'.
namespace Keel {

// The levels that the libraries log at.
inline constexpr int32_t kLogError = 3;  // errors and failed calls
inline constexpr int32_t kLogNote = 6;   // noteworthy normal events, such as a fall-back
// Errors show, noteworthy normal events do not.
inline constexpr int32_t kDefaultLogLevel = kLogError;

// Sets the threshold of the default logger: messages of this level or lower are written.
KEEL_API void setLogLevel(int32_t level);

// Makes the default logger write to stream, which stays the caller's and must outlive its use;
// null selects standard error.
KEEL_API void setLogDestination(std::FILE* stream);

// Makes the default logger append to the file at path, which it opens and owns; null selects
// standard error. Non-zero, with the destination unchanged, when the file cannot be opened.
KEEL_API int32_t setLogFile(const char* path);

// Makes createLogger hand out logger, on which Keel takes a reference of its own (and drops the
// reference on the logger it replaces); null restores the default logger.
KEEL_API void installLogger(ILogger* logger);

}  // namespace Keel
