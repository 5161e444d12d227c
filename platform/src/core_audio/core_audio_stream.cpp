/*
 * Moves frames through the ring buffer of a shared-mode stream. getBuffer hands out room,
 * releaseBuffer commits it by advancing m_written, and pull or skip consume it by advancing
 * m_read. Both counts only grow and are reduced modulo the buffer size to find a place in the
 * FIFO. StreamAttachment ties the stream's registration with the endpoint to an object's lifetime.
 */
#include "core_audio_stream.h"

#include <algorithm>
#include <cstring>

namespace QuarnPlatform {

// m_block has to stay declared ahead of the two vectors, whose sizes use it. The parameter is
// already moved from by then and hides the accessor, hence this->format().
CoreAudioStream::CoreAudioStream(std::vector<uint8_t> format, uint32_t bufferFrames)
    : Stream(std::move(format)),
      m_bufferFrames(bufferFrames),
      m_block(this->format().blockAlign),
      m_fifo(size_t{bufferFrames} * m_block),
      m_staging(size_t{bufferFrames} * m_block) {}

HRESULT CoreAudioStream::getBuffer(uint32_t frames, BYTE** data) {
    if (m_bufferOut) {
        return AUDCLNT_E_OUT_OF_ORDER;
    }
    if (frames > m_bufferFrames - padding()) {
        return AUDCLNT_E_BUFFER_TOO_LARGE;
    }
    // Even a request for 0 frames opens a handout, which releaseBuffer must close before the next
    // getBuffer.
    m_bufferOut = true;
    m_handedOut = frames;
    const auto start = static_cast<uint32_t>(m_written % m_bufferFrames);
    // The caller needs one contiguous block: in a buffer of 1000 with start at 900, 100 frames fit
    // in place and 101 go through staging.
    m_outInPlace = frames <= m_bufferFrames - start;
    *data = m_outInPlace ? m_fifo.data() + size_t{start} * m_block : m_staging.data();
    return S_OK;
}

HRESULT CoreAudioStream::releaseBuffer(uint32_t frames, DWORD flags) {
    if ((flags & ~AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
        return E_INVALIDARG;
    }
    if (!m_bufferOut) {
        return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
    }
    // Fewer frames than handed out may be released, and the rest are dropped. Too many leave the
    // handout open, so the caller can release again.
    if (frames > m_handedOut) {
        return AUDCLNT_E_INVALID_SIZE;
    }
    uint8_t* const out = m_outInPlace ? m_fifo.data() + size_t{m_written % m_bufferFrames} * m_block
                                      : m_staging.data();
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
        std::memset(out, silenceByte(format()), size_t{frames} * m_block);
    }
    if (!m_outInPlace) {
        copyIn(m_written, out, frames);
    }
    // Advanced only once the bytes are in the FIFO, since this is what makes them count as queued.
    m_written += frames;
    m_bufferOut = false;
    m_handedOut = 0;
    return S_OK;
}

// May supply fewer frames than asked, down to none; the remainder of out is left untouched.
uint32_t CoreAudioStream::pull(uint8_t* out, uint32_t frames) {
    const uint32_t give = std::min(frames, queued());
    copyOut(m_read, out, give);
    m_read += give;
    return give;
}

bool CoreAudioStream::skip(uint32_t frames, uint32_t& supplied) {
    supplied = std::min(frames, queued());
    m_read += supplied;
    return true;
}

bool CoreAudioStream::setMixerVolume(float level, int32_t muted) {
    m_level = std::clamp(level, 0.0f, 1.0f);
    m_muted = muted;
    return true;
}

void CoreAudioStream::copyIn(uint64_t at, const uint8_t* from, uint32_t frames) {
    const auto start = static_cast<uint32_t>(at % m_bufferFrames);
    const uint32_t first = std::min(frames, m_bufferFrames - start);
    std::memcpy(m_fifo.data() + size_t{start} * m_block, from, size_t{first} * m_block);
    // Copies the part that wrapped to the start of the FIFO, which is zero bytes when everything
    // fitted before its end.
    std::memcpy(m_fifo.data(), from + size_t{first} * m_block, size_t{frames - first} * m_block);
}

void CoreAudioStream::copyOut(uint64_t at, uint8_t* to, uint32_t frames) const {
    const auto start = static_cast<uint32_t>(at % m_bufferFrames);
    const uint32_t first = std::min(frames, m_bufferFrames - start);
    std::memcpy(to, m_fifo.data() + size_t{start} * m_block, size_t{first} * m_block);
    std::memcpy(to + size_t{first} * m_block, m_fifo.data(), size_t{frames - first} * m_block);
}

StreamAttachment::StreamAttachment(std::shared_ptr<Endpoint> endpoint_,
                                   std::shared_ptr<CoreAudioStream> stream_)
    : endpoint(std::move(endpoint_)), stream(std::move(stream_)), id(endpoint->attach(stream)) {}

StreamAttachment::~StreamAttachment() {
    endpoint->stop(id);
    endpoint->detach(id);
}

}  // namespace QuarnPlatform
