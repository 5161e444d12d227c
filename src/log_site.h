#pragma once

#include <cstdint>
#include <ostream>

#include "keel/log_msg.h"
#include "keel/services.h"

// One log site per line: QRN_LOG(3, "Cant get defaults: " << result);
// Each site asks Keel for the logger, and builds and hands over its message only when the
// logger's level is at least the message's; a suppressed message builds no stream and allocates
// nothing. Nothing is kept between sites or calls.
#define QRN_LOG(level, ...)                     \
    ::quarn::logAt((level), __FILE__, __LINE__, \
                   [&](std::ostream& qrnMessage_) { qrnMessage_ << __VA_ARGS__; })

namespace quarn {

// The module tag of every message of this library.
inline constexpr const char* kLogTag = "QRN";

using LoggerFactory = int32_t (*)(Keel::ILogger**);

// The steps of one log site, with the logger taken from createLogger.
template <typename Write>
void logWith(LoggerFactory createLogger, int32_t level, const char* file, int32_t line,
             Write&& write) {
    Keel::ILogger* logger = nullptr;
    if (createLogger(&logger) == 0 && logger != nullptr && logger->getLevel() >= level) {
        Keel::CLogMsgMultibyte message(logger, level, kLogTag, file, line);
        write(message);
    }
    // Also after a failed createLogger that stored a logger all the same.
    if (logger != nullptr) {
        logger->release();
    }
}

template <typename Write>
void logAt(int32_t level, const char* file, int32_t line, Write&& write) {
    logWith(&Keel::createLogger, level, file, line, static_cast<Write&&>(write));
}

}  // namespace quarn
