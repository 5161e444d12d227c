#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "keel/services.h"

namespace quarn::test {

// One message as a logger received it.
struct LogRecord {
    int32_t level = 0;
    bool tagWasNull = false;
    std::string tag;  // "" when the tag was null
    std::string text;
    bool fileWasNull = false;
    std::string file;  // "" when the file was null
    int32_t line = 0;

    bool operator==(const LogRecord&) const = default;
};

// A logger that records every message handed to it, whatever its level: the level it reports
// is what the log sites compare with. Thread-safe.
class CRecordingLogger final : public Keel::ILogger, public Keel::CObject {
public:
    // A new logger with one reference for the caller.
    static CRecordingLogger* create(int32_t level);

    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    int32_t log(int32_t level, const char* tag, const char* text, const char* file,
                int32_t line) override;
    int32_t getLevel() override;
    int32_t setLevel(int32_t level) override;

    std::vector<LogRecord> records() const;
    // The texts of the records, in the order received.
    std::vector<std::string> texts() const;
    void clear();

private:
    explicit CRecordingLogger(int32_t level) : m_level(level) {}

    mutable std::mutex m_guard;
    int32_t m_level;
    std::vector<LogRecord> m_records;
};

// Installs a logger as the process's logger for its lifetime, then puts the previous one back.
class CScopedLogger {
public:
    explicit CScopedLogger(Keel::ILogger* logger);
    ~CScopedLogger();

    CScopedLogger(const CScopedLogger&) = delete;
    CScopedLogger& operator=(const CScopedLogger&) = delete;

private:
    Keel::ILogger* m_previous = nullptr;
};

// A recording logger installed for the lifetime of the object:
//   CRecordingLogScope log(6);
//   ... code that logs ...
//   EXPECT_EQ(log->texts(), ...);
class CRecordingLogScope {
public:
    explicit CRecordingLogScope(int32_t level);
    ~CRecordingLogScope();

    CRecordingLogScope(const CRecordingLogScope&) = delete;
    CRecordingLogScope& operator=(const CRecordingLogScope&) = delete;

    CRecordingLogger* operator->() const { return m_logger; }
    CRecordingLogger& logger() const { return *m_logger; }

private:
    CRecordingLogger* m_logger;
    CScopedLogger m_installed;
};

}  // namespace quarn::test
