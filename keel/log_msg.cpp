#include "keel/log_msg.h"

#include <ios>

namespace Keel {

CLogMsgMultibyte::CLogMsgMultibyte(ILogger* logger, int32_t level, const char* tag,
                                   const char* file, int32_t line)
    : std::ostringstream(std::ios_base::out),
      m_logger(logger),
      m_level(level),
      m_tag(tag != nullptr ? tag : ""),
      m_file(file != nullptr ? file : ""),
      m_line(line) {
    if (m_logger != nullptr) {
        m_logger->addRef();
    }
}

CLogMsgMultibyte::~CLogMsgMultibyte() {
    if (m_logger == nullptr) {
        return;
    }
    try {
        const std::string text = str();
        m_logger->log(m_level, m_tag.empty() ? nullptr : m_tag.c_str(), text.c_str(),
                      m_file.c_str(), m_line);
    } catch (...) {
        // A message that cannot be had (no memory for its text) is lost; a destructor must not
        // throw.
    }
    m_logger->release();
}

}  // namespace Keel
