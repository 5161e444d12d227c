#include <cstdio>
#include <mutex>

#include "default_logger.h"
#include "keel/log_control.h"
#include "keel/results.h"
#include "keel/services.h"

namespace Keel {

namespace {

// The logger that createLogger hands out, with a reference of its own; null while the default
// logger serves.
struct InstalledLogger {
    std::mutex guard;
    ILogger* logger = nullptr;
};

InstalledLogger& installed() {
    // Never destroyed, like the default logger, so that logging works during the process's end.
    static InstalledLogger* const slot = new InstalledLogger();
    return *slot;
}

}  // namespace

int32_t createLogger(ILogger** logger) {
    if (logger == nullptr) {
        return kBadArgument;
    }
    InstalledLogger& slot = installed();
    std::lock_guard<std::mutex> lock(slot.guard);
    ILogger* current = slot.logger != nullptr ? slot.logger : &CDefaultLogger::instance();
    current->addRef();
    *logger = current;
    return kOk;
}

void installLogger(ILogger* logger) {
    if (logger != nullptr) {
        logger->addRef();
    }
    ILogger* replaced = nullptr;
    {
        InstalledLogger& slot = installed();
        std::lock_guard<std::mutex> lock(slot.guard);
        replaced = slot.logger;
        slot.logger = logger;
    }
    // Outside the lock: the last release of a logger may log.
    if (replaced != nullptr) {
        replaced->release();
    }
}

void setLogLevel(int32_t level) {
    CDefaultLogger::instance().setLevel(level);
}

void setLogDestination(std::FILE* stream) {
    CDefaultLogger::instance().setDestination(stream, false);
}

int32_t setLogFile(const char* path) {
    if (path == nullptr) {
        CDefaultLogger::instance().setDestination(nullptr, false);
        return kOk;
    }
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        return kCannotOpen;
    }
    CDefaultLogger::instance().setDestination(file, true);
    return kOk;
}

}  // namespace Keel
