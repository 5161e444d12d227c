#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "keel/services.h"

namespace Keel {

// One log message: text is inserted through the stream operators, and the destructor hands the
// whole text to the logger in one call of log(level, tag, text, file, line).
class KEEL_API CLogMsgMultibyte : public std::ostringstream {
public:
    // Copies tag and file (a null pointer is taken as the empty string) and takes a reference on
    // the logger when it is not null.
    CLogMsgMultibyte(ILogger* logger, int32_t level, const char* tag, const char* file,
                     int32_t line);
    // Hands the message over (a null tag for an empty one), then drops the logger reference.
    ~CLogMsgMultibyte() override;

    CLogMsgMultibyte(const CLogMsgMultibyte&) = delete;
    CLogMsgMultibyte& operator=(const CLogMsgMultibyte&) = delete;

private:
    ILogger* m_logger;
    int32_t m_level;
    std::string m_tag;
    std::string m_file;
    int32_t m_line;
};

}  // namespace Keel
