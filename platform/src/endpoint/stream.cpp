/*
 * Sets up a Stream from its format record and gives BackEnd its default hooks, where silence plays
 * like other bytes.
 */
#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// Describes the record after the move, so m_record must be declared before m_format.
Stream::Stream(std::vector<uint8_t> format)
    : m_record(std::move(format)), m_format(describeFormat(m_record.data(), m_record.size())) {}

Stream::~Stream() = default;

bool Stream::setMixerVolume(float /*level*/, int32_t /*muted*/) {
    return false;
}

BackEnd::~BackEnd() = default;

void BackEnd::streamAttached(StreamId /*id*/, const Stream& /*stream*/) {}

void BackEnd::playSilence(StreamId id, const uint8_t* bytes, size_t size) {
    play(id, bytes, size);
}

void BackEnd::streamDetached(StreamId /*id*/) {}

}  // namespace QuarnPlatform
