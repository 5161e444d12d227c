#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "quarn_platform/core_audio.h"
#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// A shared-mode stream: a FIFO of buffer frames that the render client fills in place (through a
// staging buffer where the frames asked for wrap at the FIFO's end) and the endpoint drains period
// by period, under the session's volume and mute. Every member is used with the endpoint's mutex
// held, except the bytes handed out, which belong to the caller between GetBuffer and
// ReleaseBuffer: they lie beyond the frames queued, which are all that the endpoint reads.
class CoreAudioStream final : public Stream {
public:
    CoreAudioStream(std::vector<uint8_t> format, uint32_t bufferFrames);

    uint32_t bufferFrames() const override { return m_bufferFrames; }
    // Frames queued and not yet heard: those in the FIFO and those the device took and has not
    // played. The buffer bounds them all, so that the free room never hides frames in the device.
    uint32_t padding() const { return queued() + unheardInDevice(); }
    // Frames of the stream that the device has played, to a fraction of a frame.
    double heardFrames() const {
        return std::max(static_cast<double>(m_read) - unplayedInDevice(), 0.0);
    }

    // The render client's two steps.
    HRESULT getBuffer(uint32_t frames, BYTE** data);
    HRESULT releaseBuffer(uint32_t frames, DWORD flags);

    float level() const { return m_level; }
    BOOL muted() const { return m_muted; }
    void setLevel(float level) { m_level = level; }
    void setMuted(BOOL muted) { m_muted = muted; }

    uint32_t pull(uint8_t* out, uint32_t frames) override;
    bool skip(uint32_t frames, uint32_t& supplied) override;
    float gain() const override { return m_muted != 0 ? 0.0f : m_level; }
    bool setMixerVolume(float level, int32_t muted) override;

private:
    uint32_t queued() const { return static_cast<uint32_t>(m_written - m_read); }
    // Copies frames frames between the FIFO at frame index at (wrapping) and flat bytes.
    void copyIn(uint64_t at, const uint8_t* from, uint32_t frames);
    void copyOut(uint64_t at, uint8_t* to, uint32_t frames) const;

    const uint32_t m_bufferFrames;
    const size_t m_block;
    std::vector<uint8_t> m_fifo;
    std::vector<uint8_t> m_staging;
    uint64_t m_written = 0;  // frames queued since Initialize
    uint64_t m_read = 0;     // frames the device took
    uint32_t m_handedOut = 0;
    bool m_bufferOut = false;
    bool m_outInPlace = false;  // the bytes handed out are the FIFO's own
    float m_level = 1.0f;
    BOOL m_muted = 0;
};

// A stream attached to an endpoint for as long as any of its platform objects (the audio client,
// its render client, its session volume) holds this: the last one stops and detaches it.
struct StreamAttachment {
    StreamAttachment(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<CoreAudioStream> stream);
    ~StreamAttachment();
    StreamAttachment(const StreamAttachment&) = delete;
    StreamAttachment& operator=(const StreamAttachment&) = delete;

    const std::shared_ptr<Endpoint> endpoint;
    const std::shared_ptr<CoreAudioStream> stream;
    const StreamId id;
};

}  // namespace QuarnPlatform
