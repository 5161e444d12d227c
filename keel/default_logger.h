#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "keel/services.h"

namespace Keel {

// The logger of a process that installed none: one whole line per message, written to a stream
// under a lock of its own.
class CDefaultLogger final : public ILogger, public CObject {
public:
    CDefaultLogger();
    ~CDefaultLogger() override;

    CDefaultLogger(const CDefaultLogger&) = delete;
    CDefaultLogger& operator=(const CDefaultLogger&) = delete;

    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    int32_t log(int32_t level, const char* tag, const char* text, const char* file,
                int32_t line) override;
    int32_t getLevel() override;
    int32_t setLevel(int32_t level) override;

    // stream null: standard error. owned: closed when replaced.
    void setDestination(std::FILE* stream, bool owned);

    // The one default logger of the process; it lives until the process ends, so that code that
    // logs while the process shuts down still has a logger.
    static CDefaultLogger& instance();

private:
    std::atomic<int32_t> m_level;
    std::mutex m_writing;
    std::FILE* m_stream = nullptr;  // null: standard error
    bool m_ownsStream = false;
};

}  // namespace Keel
