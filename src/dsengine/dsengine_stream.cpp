// The stream buffer as the playback task drives it: padding, size, writing and reset.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_platform.h"
#include "counter_seconds.h"
#include "dsengine/dsengine.h"
#include "log_site.h"

bool CDsEngine::isPlaying() {
    DWORD status = 0;
    m_streamBuffer->GetStatus(&status);
    return (status & DSBSTATUS_PLAYING) != 0;
}

uint32_t CDsEngine::getPadding() {
    if (m_streamBuffer == nullptr || m_lost || !isPlaying()) {
        return 0;
    }
    followCursors();
    const uint32_t block = blockSize();
    return block != 0 && !m_lost ? pendingBytes() / block : 0;
}

void CDsEngine::followCursors() {
    DWORD playCursor = 0;
    DWORD writeCursor = 0;
    // The cursors are as they were at this moment or later: a line through them from this moment
    // is never too low, whenever the thread was held up.
    const double readAt = counterSeconds().value_or(0.0);
    if (const HRESULT hr = m_streamBuffer->GetCurrentPosition(&playCursor, &writeCursor);
        hr != S_OK) {
        // A cursor of 0 would count as up to a whole lap played.
        if (!foundLost(hr)) {
            QRN_LOG(3, "GetCurrentPadding Error: " << static_cast<long>(hr));
        }
        return;
    }
    const auto ringBytes = static_cast<uint32_t>(m_ringBytes);
    playCursor %= ringBytes;
    writeCursor %= ringBytes;
    const uint32_t playAdvance = ByteRing::distance(m_playCursor, playCursor, ringBytes);
    m_bytesPlayed += playAdvance;
    m_playCursor = playCursor;
    learnTake(writeCursor, playAdvance);
    const uint32_t writeAhead = ByteRing::distance(playCursor, writeCursor, ringBytes);
    m_cursorLead.observe(static_cast<double>(m_bytesPlayed / blockSize()),
                         static_cast<double>(writeAhead / blockSize()), readAt);
    // From the play cursor up to the write cursor the device has taken its bytes already: they
    // are heard as they are, whatever is written there now.
    const uint64_t committed = m_bytesPlayed + writeAhead;
    if (m_bytesWritten < committed) {
        // The device ran dry and went on round the ring. Writing on from the old position would
        // put the next samples where it has been, to be heard only a lap later, and leave the ring
        // between looking pending. The next write starts where the device has not been yet; what
        // lies before it is heard as the ring holds it (the silence written ahead), and counts as
        // pending until then.
        ++m_underruns;
        m_bytesInserted += committed - m_bytesWritten;
        m_writePosition = static_cast<int32_t>(writeCursor);
        m_bytesWritten = committed;
        // The device's first take, at its start, holds more than the write that started it: the
        // rest of that fill follows at once, long before the next take, and may go at the write
        // cursor. A device that ran dry later may begin its next take at any moment.
        m_dry = committed > m_takeBytes;
    }
    if (m_dry) {
        keepClearOfNextTake(committed);
    }
    silenceAhead(false);
}

void CDsEngine::learnTake(uint32_t writeCursor, uint32_t playAdvance) {
    const auto ringBytes = static_cast<uint32_t>(m_ringBytes);
    const uint32_t block = blockSize();
    const uint32_t advance = ByteRing::distance(m_writeCursor, writeCursor, ringBytes);
    m_writeCursor = writeCursor;
    if (advance < block || playAdvance >= static_cast<uint32_t>(m_bufferBytes)) {
        return;
    }
    const uint32_t take = advance - advance % block;
    m_takeBytes = m_takeBytes == 0 ? take : std::min(m_takeBytes, take);
}

void CDsEngine::keepClearOfNextTake(uint64_t committed) {
    uint64_t take = m_takeBytes;
    if (m_cursorLead.lead() > 0.0) {
        // A mixer whose first take was a whole queue of periods takes a period at a time after it.
        take = std::min<uint64_t>(take, static_cast<uint64_t>(m_cursorLead.period()) * blockSize());
    }
    // Never more pending than the buffer that the engine reports.
    const uint64_t clear =
        std::min(committed + take, m_bytesPlayed + static_cast<uint64_t>(m_bufferBytes));
    if (m_bytesWritten >= clear) {
        return;
    }
    if (m_bytesSilenced < clear) {
        // The device went further round the ring than the silence kept ahead: an old lap may lie
        // there still.
        silenceAhead(true);
        if (m_bytesSilenced < clear) {
            return;  // not silenced (a failed lock): better a late write than an old lap heard
        }
    }
    m_writePosition = static_cast<int32_t>(ByteRing::advance(static_cast<uint32_t>(m_writePosition),
                                                             clear - m_bytesWritten,
                                                             static_cast<uint32_t>(m_ringBytes)));
    m_bytesInserted += clear - m_bytesWritten;
    m_bytesWritten = clear;
}

uint32_t CDsEngine::takeInsertedSilence() {
    const uint32_t block = blockSize();
    if (block == 0) {
        return 0;
    }
    // Whole frames; a part of one waits for the rest.
    const uint64_t frames = std::min<uint64_t>(m_bytesInserted / block, UINT32_MAX);
    m_bytesInserted -= frames * block;
    return static_cast<uint32_t>(frames);
}

void CDsEngine::silenceAhead(bool whole) {
    const uint64_t from = std::max(m_bytesSilenced, m_bytesWritten);
    const uint64_t to = m_bytesPlayed + static_cast<uint64_t>(m_ringBytes);
    if (to <= from || (!whole && to - from < 2 * static_cast<uint64_t>(m_bufferBytes))) {
        return;
    }
    const auto ringBytes = static_cast<uint32_t>(m_ringBytes);
    const auto position = static_cast<DWORD>(ByteRing::advance(
        static_cast<uint32_t>(m_writePosition), from - m_bytesWritten, ringBytes));
    const auto bytes = static_cast<DWORD>(to - from);
    LPVOID region1 = nullptr;
    LPVOID region2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    if (FAILED(m_streamBuffer->Lock(position, bytes, &region1, &bytes1, &region2, &bytes2, 0))) {
        return;
    }
    const uint8_t silence = m_waveFormat.Format.wBitsPerSample == 8 ? 0x80 : 0;
    if (region1 != nullptr) {
        std::memset(region1, silence, std::min(bytes1, bytes));
    }
    if (region2 != nullptr) {
        std::memset(region2, silence, std::min(bytes2, bytes - std::min(bytes1, bytes)));
    }
    if (SUCCEEDED(m_streamBuffer->Unlock(region1, bytes1, region2, bytes2))) {
        m_bytesSilenced = to;
    }
}

void CDsEngine::clearPositions() {
    m_writePosition = 0;
    m_bytesWritten = 0;
    m_bytesPlayed = 0;
    m_bytesSilenced = 0;
    m_bytesInserted = 0;
    m_playCursor = 0;
    m_writeCursor = 0;
    m_takeBytes = 0;
    m_dry = false;
}

bool CDsEngine::getUnheard(uint32_t& frames) {
    if (m_streamBuffer == nullptr || m_lost || m_cursorLead.lead() <= 0.0) {
        return false;
    }
    const double unheard = static_cast<double>(m_bytesWritten / blockSize()) -
                           std::floor(m_cursorLead.heardAt(counterSeconds().value_or(0.0)));
    frames = unheard <= 0.0 ? 0 : static_cast<uint32_t>(std::min(unheard, 4294967295.0));
    return true;
}

uint32_t CDsEngine::getBufferSize() {
    const uint32_t block = blockSize();
    return block != 0 ? static_cast<uint32_t>(m_bufferBytes) / block : 0;
}

int32_t CDsEngine::write(const uint8_t* samples, uint32_t frames) {
    if (m_lost) {
        return kEngineDeviceLost;
    }
    if (m_streamBuffer == nullptr) {
        return kEngineNotOpen;
    }
    // Nothing to copy, and no reason to start the device on an empty buffer.
    if (frames == 0) {
        return kEngineOk;
    }
    if (samples == nullptr) {
        return kEngineBadArgument;
    }
    const int64_t block = blockSize();
    const int64_t bytes = block * frames;
    if (m_bufferBytes - static_cast<int64_t>(getPadding()) * block < bytes) {
        return kEngineShortList;
    }
    if (!copyToStream(samples, static_cast<DWORD>(bytes))) {
        // The frames are lost; the next write goes on from the same position.
        return m_lost ? kEngineDeviceLost : kEngineOk;
    }
    if (isPlaying()) {
        return kEngineOk;
    }
    // Whatever the ring held before (an earlier run, a new buffer's contents) is not heard.
    silenceAhead(true);
    m_cursorLead.restart(m_waveFormat.Format.nSamplesPerSec, counterSeconds().value_or(0.0));
    if (const HRESULT hr = m_streamBuffer->Play(0, 0, DSBPLAY_LOOPING); FAILED(hr)) {
        if (foundLost(hr)) {
            return kEngineDeviceLost;
        }
        QRN_LOG(3, "Cannot start playing " << static_cast<long>(hr));
        return kEnginePlatformError;
    }
    return kEngineOk;
}

bool CDsEngine::copyToStream(const uint8_t* samples, DWORD bytes) {
    const auto position = static_cast<DWORD>(m_writePosition);
    LPVOID region1 = nullptr;
    LPVOID region2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    HRESULT hr = m_streamBuffer->Lock(position, bytes, &region1, &bytes1, &region2, &bytes2, 0);
    // A buffer whose memory was lost is restored and locked again, unless its device is gone.
    if (hr == DSERR_BUFFERLOST && !foundLost(hr)) {
        hr = m_streamBuffer->Lock(position, bytes, &region1, &bytes1, &region2, &bytes2, 0);
    }
    if (FAILED(hr)) {
        return false;
    }
    // Never more than the caller's samples, whatever lengths the regions came with.
    const DWORD copy1 = region1 != nullptr ? std::min(bytes1, bytes) : 0;
    const DWORD copy2 = region2 != nullptr ? std::min(bytes2, bytes - copy1) : 0;
    if (copy1 != 0) {
        std::memcpy(region1, samples, copy1);
    }
    if (copy2 != 0) {
        std::memcpy(region2, samples + copy1, copy2);
    }
    m_writePosition = static_cast<int32_t>(
        ByteRing::advance(position, copy1 + copy2, static_cast<uint32_t>(m_ringBytes)));
    m_bytesWritten += copy1 + copy2;
    m_dry = m_dry && copy1 + copy2 == 0;
    return SUCCEEDED(m_streamBuffer->Unlock(region1, bytes1, region2, bytes2));
}

int32_t CDsEngine::reset() {
    if (m_lost) {
        return kEngineOk;  // nothing plays
    }
    if (m_streamBuffer == nullptr) {
        return kEngineNotOpen;
    }
    HRESULT last = S_OK;
    if (isPlaying()) {
        last = m_streamBuffer->Stop();
        if (last == S_OK) {
            last = m_streamBuffer->SetCurrentPosition(0);
        }
    }
    clearPositions();  // the cursor is rewound to 0
    return last == S_OK ? kEngineOk : kEnginePlatformError;
}
