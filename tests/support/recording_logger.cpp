/*
 * Captures log messages for tests and swaps the process's logger for a scope's lifetime. Each
 * message is copied into a record under one mutex, so threads may log while a test reads, and
 * readers get a copy taken at one moment. Each scope remembers the logger it found, so nested
 * scopes must end in reverse order of creation.
 */
#include "support/recording_logger.h"

#include "keel/log_control.h"

namespace quarn::test {

CRecordingLogger* CRecordingLogger::create(int32_t level) {
    return new CRecordingLogger(level);
}

int32_t CRecordingLogger::log(int32_t level, const char* tag, const char* text, const char* file,
                              int32_t line) {
    // Built before the lock is taken, to keep the string copies out of it. A null tag or file
    // becomes "" plus a flag, since a std::string made from null is undefined behaviour.
    LogRecord record;
    record.level = level;
    record.tagWasNull = tag == nullptr;
    record.tag = tag != nullptr ? tag : "";
    record.text = text != nullptr ? text : "";
    record.fileWasNull = file == nullptr;
    record.file = file != nullptr ? file : "";
    record.line = line;
    std::lock_guard<std::mutex> lock(m_guard);
    m_records.push_back(std::move(record));
    return 0;
}

int32_t CRecordingLogger::getLevel() {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_level;
}

int32_t CRecordingLogger::setLevel(int32_t level) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_level = level;
    return 0;
}

std::vector<LogRecord> CRecordingLogger::records() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_records;
}

std::vector<std::string> CRecordingLogger::texts() const {
    std::lock_guard<std::mutex> lock(m_guard);
    std::vector<std::string> texts;
    texts.reserve(m_records.size());
    for (const LogRecord& record : m_records) {
        texts.push_back(record.text);
    }
    return texts;
}

void CRecordingLogger::clear() {
    std::lock_guard<std::mutex> lock(m_guard);
    m_records.clear();
}

CScopedLogger::CScopedLogger(Keel::ILogger* logger) {
    // Must come before installLogger, or m_previous would be the new logger instead of the one to
    // restore.
    Keel::createLogger(&m_previous);
    Keel::installLogger(logger);
}

CScopedLogger::~CScopedLogger() {
    Keel::installLogger(m_previous);
    if (m_previous != nullptr) {
        m_previous->release();
    }
}

// m_logger is declared before m_installed and so is initialised first, which the second
// initialiser relies on.
CRecordingLogScope::CRecordingLogScope(int32_t level)
    : m_logger(CRecordingLogger::create(level)), m_installed(m_logger) {}

CRecordingLogScope::~CRecordingLogScope() {
    // m_installed, a later member, is destroyed after this body: the logger keeps the reference
    // that installLogger took until the previous logger is back.
    m_logger->release();
}

}  // namespace quarn::test
