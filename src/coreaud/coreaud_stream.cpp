/*
 * Feeds the open stream's device buffer and reports how much of it is still to be played. write
 * checks the room, copies the samples in and adds to m_framesWritten; getUnheard subtracts from
 * that total the frames that the stream clock and m_positionLine say were heard. A platform result
 * that foundLost recognises as a lost device sets m_lost, and from then on the queries give 0 or
 * false and write gives kEngineDeviceLost without touching the platform objects.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "coreaud/coreaud.h"
#include "counter_seconds.h"
#include "log_site.h"

// The playback task's side: padding, buffer size and writes into the device buffer.

uint32_t CCoreAudEngine::getPadding() {
    if (m_audioClient == nullptr || m_lost) {
        return 0;
    }
    UINT32 padding = 0;
    const HRESULT hr = m_audioClient->GetCurrentPadding(&padding);
    if (hr != S_OK) {
        if (!foundLost(hr)) {
            QRN_LOG(3, "GetCurrentPadding Error: " << static_cast<long>(hr));
        }
        return 0;
    }
    return padding;
}

uint32_t CCoreAudEngine::getDevicePeriod() {
    if (m_audioClient == nullptr || m_lost) {
        return 0;
    }
    REFERENCE_TIME period = 0;
    if (m_audioClient->GetDevicePeriod(&period, nullptr) != S_OK || period <= 0) {
        return 0;
    }
    // 100 ns units.
    const double frames =
        static_cast<double>(period) * m_waveFormat.Format.nSamplesPerSec / 10'000'000.0;
    return static_cast<uint32_t>(std::min<long long>(std::llround(frames), UINT32_MAX));
}

uint32_t CCoreAudEngine::getBufferSize() {
    if (m_audioClient == nullptr || m_lost) {
        return 0;
    }
    UINT32 size = 0;
    const HRESULT hr = m_audioClient->GetBufferSize(&size);
    if (hr != S_OK) {
        if (!foundLost(hr)) {
            QRN_LOG(3, "GetBufferSize Error: " << static_cast<long>(hr));
        }
        return 0;
    }
    return size;
}

int32_t CCoreAudEngine::write(const uint8_t* samples, uint32_t frames) {
    // Tested before the pointers, so a lost stream is reported as lost and not as not open.
    if (m_lost) {
        return kEngineDeviceLost;
    }
    if (m_renderClient == nullptr || m_audioClient == nullptr) {
        return kEngineNotOpen;
    }
    if (samples == nullptr && frames > 0) {
        return kEngineBadArgument;
    }
    UINT32 padding = 0;
    UINT32 size = 0;
    if (foundLost(m_audioClient->GetCurrentPadding(&padding))) {
        return kEngineDeviceLost;
    }
    m_audioClient->GetBufferSize(&size);
    // All or nothing: with 4800 frames of buffer and 4000 of padding, 800 frames go in and 801 are
    // refused with nothing copied.
    if (size - padding < frames) {
        return kEngineNoRoom;
    }
    BYTE* data = nullptr;
    if (const HRESULT hr = m_renderClient->GetBuffer(frames, &data); hr != S_OK) {
        return foundLost(hr) ? kEngineDeviceLost : kEnginePlatformError;
    }
    const size_t bytes = size_t{frames} * m_waveFormat.Format.nBlockAlign;
    if (bytes > 0) {
        std::memcpy(data, samples, bytes);
    }
    // Each successful GetBuffer needs its ReleaseBuffer, so this runs for 0 frames too, where the
    // copy is skipped.
    if (const HRESULT hr = m_renderClient->ReleaseBuffer(frames, 0); hr != S_OK) {
        return foundLost(hr) ? kEngineDeviceLost : kEnginePlatformError;
    }
    // Counted only once the device has taken the frames, so a failed write leaves getUnheard's
    // total as it was.
    m_framesWritten += frames;
    return kEngineOk;
}

bool CCoreAudEngine::getUnheard(uint32_t& frames) {
    if (m_streamClock == nullptr || m_lost) {
        return false;
    }
    UINT64 position = 0;
    UINT64 at = 0;
    if (m_streamClock->GetPosition(&position, &at) != S_OK) {
        return false;
    }
    const auto rate = static_cast<uint64_t>(m_waveFormat.Format.nSamplesPerSec);
    // Whole seconds and the remainder are scaled apart, so position times rate cannot overflow on
    // a long stream. At 384000 units a second and 48000 Hz, position 576000 gives 48000 + 24000 =
    // 72000 frames.
    const double heardThen = static_cast<double>(position / m_clockFrequency * rate) +
                             static_cast<double>(position % m_clockFrequency * rate) /
                                 static_cast<double>(m_clockFrequency);
    // The position's time is in 100 ns units of the performance counter.
    const double then = static_cast<double>(at) / 1e7;
    m_positionLine.observe(heardThen, then);
    const double nowSeconds = counterSeconds().value_or(then);
    // Frames heard now, on the line that this and the readings before place.
    const double heard = m_positionLine.heardAt(std::max(nowSeconds, then));
    // A frame partly heard still counts as unheard: 4800 written and 4319.6 heard leave 481. The
    // line can run past the last frame written, which gives 0.
    const double unheard = static_cast<double>(m_framesWritten) - std::floor(heard);
    frames = unheard <= 0.0 ? 0 : static_cast<uint32_t>(std::min(unheard, 4294967295.0));
    return true;
}

// The stream keeps running and plays out what the device buffer holds.
int32_t CCoreAudEngine::reset() {
    return kEngineOk;
}

// Frames passed this way are not added to m_framesWritten, and a failure does not mark the device
// as lost.
int32_t CCoreAudEngine::getBuffer(uint32_t frames, uint8_t** data) {
    if (m_renderClient == nullptr) {
        return kEngineNotOpen;
    }
    return m_renderClient->GetBuffer(frames, data) == S_OK ? kEngineOk : kEnginePlatformError;
}

int32_t CCoreAudEngine::releaseBuffer(uint32_t frames) {
    if (m_renderClient == nullptr) {
        return kEngineNotOpen;
    }
    return m_renderClient->ReleaseBuffer(frames, 0) == S_OK ? kEngineOk : kEnginePlatformError;
}
