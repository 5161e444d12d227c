#include "default_logger.h"

#include <string>

#include "keel/log_control.h"
#include "keel/results.h"

namespace Keel {

CDefaultLogger::CDefaultLogger() : m_level(kDefaultLogLevel) {}

CDefaultLogger::~CDefaultLogger() {
    setDestination(nullptr, false);
}

int32_t CDefaultLogger::log(int32_t level, const char* tag, const char* text, const char* file,
                            int32_t line) {
    if (level > getLevel()) {
        return kOk;
    }
    // Composed first and written with one call, so that lines of several threads never mix.
    // Appended piece by piece: g++ 12 at -O3 takes operator+ on a literal for overlapping copies.
    std::string entry = "[";
    entry += std::to_string(level);
    entry += "] ";
    entry += tag != nullptr ? tag : "-";
    entry += ' ';
    entry += file != nullptr ? file : "";
    entry += ':';
    entry += std::to_string(line);
    entry += ": ";
    entry += text != nullptr ? text : "";
    entry += '\n';
    std::lock_guard<std::mutex> writing(m_writing);
    std::FILE* stream = m_stream != nullptr ? m_stream : stderr;
    std::fwrite(entry.data(), 1, entry.size(), stream);
    std::fflush(stream);
    return kOk;
}

int32_t CDefaultLogger::getLevel() {
    return m_level.load(std::memory_order_relaxed);
}

int32_t CDefaultLogger::setLevel(int32_t level) {
    m_level.store(level, std::memory_order_relaxed);
    return kOk;
}

void CDefaultLogger::setDestination(std::FILE* stream, bool owned) {
    std::lock_guard<std::mutex> writing(m_writing);
    if (m_ownsStream && m_stream != nullptr && m_stream != stream) {
        std::fclose(m_stream);
    }
    m_stream = stream;
    m_ownsStream = owned && stream != nullptr;
}

CDefaultLogger& CDefaultLogger::instance() {
    // Never destroyed: see the declaration.
    static CDefaultLogger* const logger = new CDefaultLogger();
    return *logger;
}

}  // namespace Keel
