#pragma once

#include <atomic>
#include <cstdint>

#include "audio_engine.h"
#include "audio_platform.h"
#include "dsengine/cursor_lead.h"
#include "engine_base.h"

// The fall-back output engine: plays through DirectSound 8 on the default playback device, with
// one primary buffer that only carries the device's mixing format and one looping secondary
// buffer, the stream buffer, filled at a write position the engine keeps itself. Positions are
// kept in bytes; counts cross the engine contract in frames.
//
// The stream buffer is a ring of several times the buffer that the engine reports (the render's
// buffer): the writes never run more than that buffer ahead of the play cursor, and the rest of
// the ring is kept silent ahead of them. A ring that is not written again plays its old bytes
// again; kept silent, a device that runs past the writes (the stream ended, or the writer is late)
// plays silence instead of an old lap. And a play cursor that moves further than the buffer
// between two reads (a device that starts with a jump, a writer that was held up) is still read
// right, as long as it moves less than the ring.
//
// Like every engine it takes no lock and owns no thread: the host's threads create, probe, open,
// close and set the volume, the playback task alone calls getPadding, getBufferSize, write and
// reset, and the render's states keep the two apart.
class CDsEngine : public CAudioEngineBase {
public:
    CDsEngine() = default;

    // IAudioEngine
    int32_t getDefaultFormat(AudioFormat& format) override;
    int32_t isFormatSupported(const AudioFormat& format) override;
    int32_t open(const AudioFormat& format, int64_t bufferMs) override;
    uint32_t getPadding() override;
    // Only where the play cursor is seen to lead the sound (CCursorLead): then from the cursor
    // reads of getPadding, with no device query of its own.
    bool getUnheard(uint32_t& frames) override;
    uint32_t takeInsertedSilence() override;
    uint32_t getBufferSize() override;
    int32_t write(const uint8_t* samples, uint32_t frames) override;
    int32_t reset() override;
    int32_t close() override;
    int32_t reopen() override;

    // IAudioVolume
    int32_t setVolume(float volume) override;
    float getVolume() override;
    int32_t setMute(bool mute) override;
    bool getMute() override;

    // Times since open that the device was found to have gone past everything written (an
    // underrun), so that the next write was placed at its write cursor.
    uint64_t underruns() const { return m_underruns; }

    // Creates the device, sets its cooperative level and creates its primary buffer; on failure
    // every DirectSound object is released again. Logged unless quiet. Run by createDsEngine, and
    // by getDefaultFormat, isFormatSupported and open whenever the device is gone (after close).
    int32_t initDevice(bool quiet = false);

protected:
    // Releases whatever DirectSound objects the engine still holds: a render that drops an open
    // engine must not leave its stream looping on the device.
    ~CDsEngine() override;

private:
    void releaseDevice();
    bool readCaps(DSCAPS& caps, bool quiet = false);
    // open's work on the device held, its failures logged unless quiet.
    int32_t createStream(const AudioFormat& format, int64_t bufferMs, bool quiet);
    // True, the engine now lost, when hr says that the device is gone: DSERR_NODRIVER, or
    // DSERR_BUFFERLOST that Restore cannot mend.
    bool foundLost(HRESULT hr);
    bool isPlaying();
    // Reads the cursors and adds the play cursor's advance to the device's progress. When the
    // device has taken bytes beyond the writes (the write cursor has passed them), the writes go
    // on from the write cursor, and a take past it for as long as the device is dry (see
    // keepClearOfNextTake). Cursors that cannot be read count as no progress.
    void followCursors();
    // Learns what the device takes at once from the write cursor's advance since the last read,
    // where the play cursor moved less than a buffer meanwhile (no lap of the ring unseen).
    void learnTake(uint32_t writeCursor, uint32_t playAdvance);
    // The device has run dry and committed bytes are taken: the next write would land where its
    // next take begins. A writer held up between its cursor read and its Unlock while the device
    // takes (a period begins) would lose its piece there, the device playing the ring's silence
    // in its place, and no cursor read after could tell that from a piece that landed first.
    // So the writes go on a take further on, out of the next take's reach: the moment is silent
    // already, and the silence before the piece grows by a take, counted as inserted.
    void keepClearOfNextTake(uint64_t committed);
    // Bytes written and not yet played, as of the last read of the play cursor.
    uint32_t pendingBytes() const { return static_cast<uint32_t>(m_bytesWritten - m_bytesPlayed); }
    void clearPositions();
    uint32_t blockSize() const { return m_waveFormat.Format.nBlockAlign; }
    // Copies bytes bytes into the stream buffer at the write position and moves it on; false when
    // the buffer could not be locked or unlocked (the bytes are then lost, and the engine may
    // have found the device gone).
    bool copyToStream(const uint8_t* samples, DWORD bytes);
    // Writes silence from the end of the writes (or of the silence already there) up to the play
    // cursor a lap on, where the device would play an old lap next. Unless whole, only once two
    // buffers' worth are due, so that it takes one lock in many turns and the silence ahead never
    // falls below two buffers. A lock that fails leaves it for the next time.
    void silenceAhead(bool whole);

    IDirectSound8* m_device = nullptr;
    IDirectSoundBuffer* m_primaryBuffer = nullptr;
    IDirectSoundBuffer* m_streamBuffer = nullptr;  // only while open
    int32_t m_bufferBytes = 0;    // the buffer that the engine reports: what may be pending
    int32_t m_ringBytes = 0;      // the stream buffer's own length, a multiple of the buffer's
    int32_t m_writePosition = 0;  // 0 <= write position < ring bytes
    // The writes and the device's progress as running counts of bytes since open or reset. The
    // play cursor alone cannot tell a full ring from one that the device has played dry (equal
    // positions mean either), nor a cursor that is ahead of the writes from one that has passed
    // them; the counts can, as long as the cursor is read at least once per lap of the ring.
    uint64_t m_bytesWritten = 0;
    uint64_t m_bytesPlayed = 0;    // each read of the play cursor adds its advance since the last
    uint64_t m_bytesSilenced = 0;  // the ring is silent from the writes' end up to this count
    uint64_t m_bytesInserted = 0;  // taken by the device beyond the writes, not yet told the caller
    uint32_t m_playCursor = 0;     // the play cursor as last read
    uint32_t m_writeCursor = 0;    // the write cursor as last read, in the ring
    // The least that the write cursor was seen to move by at once since open or reset: what the
    // device takes from the ring in one step (a period on a device that mixes in periods); 0
    // until it moved.
    uint32_t m_takeBytes = 0;
    // The device has taken bytes beyond the writes after its first take, and nothing was written
    // since.
    bool m_dry = false;
    CCursorLead m_cursorLead;  // the play cursor's lead over the sound, from each Play on
    uint64_t m_underruns = 0;  // times the device was found past the writes
    float m_volume = 1.0f;     // last volume applied with success
    bool m_muted = false;      // last mute state applied with success
    WAVEFORMATEXTENSIBLE m_waveFormat{};  // format of the last open
    // What the last open asked for, for a reopen.
    AudioFormat m_openFormat{};
    int64_t m_openBufferMs = 0;
    // The open stream's device is gone (see IAudioEngine::write). Found by the playback task, read
    // by the host's volume calls too.
    std::atomic<bool> m_lost{false};
};
