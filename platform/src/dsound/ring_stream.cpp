#include "ring_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "quarn_platform/byte_ring.h"

namespace QuarnPlatform {

namespace {

// Hundredths of a decibel per decade of amplitude.
constexpr float kAttenuationPerDecade = 2000.0f;

struct RingRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<RingStream>> rings;
};

RingRegistry& registry() {
    static RingRegistry instance;
    return instance;
}

std::shared_ptr<RingStream> findRing(const Endpoint* owner, StreamId id) {
    RingRegistry& state = registry();
    std::lock_guard lock(state.mutex);
    for (const std::weak_ptr<RingStream>& entry : state.rings) {
        if (auto ring = entry.lock(); ring && ring->plays(owner, id)) {
            return ring;
        }
    }
    return nullptr;
}

}  // namespace

RingStream::RingStream(std::vector<uint8_t> format, DWORD bytes, const Endpoint* owner)
    : Stream(std::move(format)), m_owner(owner), m_ring(bytes), m_unplayed(bytes, 0) {
    std::fill(m_ring.begin(), m_ring.end(), silenceByte(this->format()));
}

uint32_t RingStream::pull(uint8_t* out, uint32_t frames) {
    const size_t total = size_t{frames} * format().blockAlign;
    const uint8_t silence = silenceByte(format());
    const DWORD ringSize = size();
    uint64_t stale = 0;
    // Run by run of bytes that were, or were not, written since they last played.
    for (size_t done = 0; done < total;) {
        uint8_t* const from = m_unplayed.data() + m_cursor;
        const size_t span = std::min<size_t>(total - done, ringSize - m_cursor);
        const bool written = *from != 0;
        const void* const change = std::memchr(from, written ? 0 : 1, span);
        const size_t run = change != nullptr
                               ? static_cast<size_t>(static_cast<const uint8_t*>(change) - from)
                               : span;
        if (written) {
            if (out != nullptr) {
                std::memcpy(out + done, m_ring.data() + m_cursor, run);
            }
            std::memset(from, 0, run);
            m_fed = true;
        } else {
            if (out != nullptr) {
                std::memset(out + done, silence, run);
            }
            stale += m_fed ? run : 0;
        }
        done += run;
        m_cursor = ByteRing::advance(m_cursor, run, ringSize);
    }
    if (stale > 0) {
        m_staleBytes += stale;
        ++m_underruns;
    }
    return frames;  // a looping ring never runs short
}

bool RingStream::skip(uint32_t frames, uint32_t& supplied) {
    supplied = pull(nullptr, frames);
    return true;
}

uint32_t RingStream::framesReady() const {
    const DWORD ringSize = size();
    size_t ready = 0;
    for (DWORD at = m_cursor; ready < ringSize;) {
        const size_t span = std::min<size_t>(ringSize - ready, ringSize - at);
        const void* const stale = std::memchr(m_unplayed.data() + at, 0, span);
        if (stale != nullptr) {
            ready +=
                static_cast<size_t>(static_cast<const uint8_t*>(stale) - (m_unplayed.data() + at));
            break;
        }
        ready += span;
        at = 0;
    }
    return static_cast<uint32_t>(ready / std::max<WORD>(format().blockAlign, 1));
}

float RingStream::gain() const {
    if (m_attenuation >= DSBVOLUME_MAX) {
        return 1.0f;
    }
    if (m_attenuation <= DSBVOLUME_MIN) {
        return 0.0f;
    }
    return std::pow(10.0f, static_cast<float>(m_attenuation) / kAttenuationPerDecade);
}

void RingStream::moveCursor(DWORD offset) {
    m_cursor = offset % std::max<DWORD>(size(), 1);
    std::fill(m_unplayed.begin(), m_unplayed.end(), 0);
}

void RingStream::store(DWORD offset, const uint8_t* bytes, DWORD count) {
    const ByteRing::Regions regions = ByteRing::split(offset, count, size());
    std::memcpy(m_ring.data() + offset, bytes, regions.first);
    std::memcpy(m_ring.data(), bytes + regions.first, regions.second);
    std::fill_n(m_unplayed.begin() + offset, regions.first, 1);
    std::fill_n(m_unplayed.begin(), regions.second, 1);
}

RingTruth RingStream::truth() const {
    RingTruth truth;
    truth.known = true;
    truth.bufferBytes = size();
    truth.playCursor = m_cursor;
    truth.attenuation = m_attenuation;
    truth.staleFrames = format().blockAlign != 0 ? m_staleBytes / format().blockAlign : 0;
    truth.underruns = m_underruns;
    return truth;
}

void registerRing(const std::shared_ptr<RingStream>& ring) {
    RingRegistry& state = registry();
    std::lock_guard lock(state.mutex);
    std::erase_if(state.rings,
                  [](const std::weak_ptr<RingStream>& entry) { return entry.expired(); });
    state.rings.push_back(ring);
}

RingTruth ringTruth(Endpoint& endpoint, StreamId id) {
    const std::shared_ptr<RingStream> ring = findRing(&endpoint, id);
    if (!ring) {
        return {};
    }
    Endpoint::Guard guard = endpoint.catchUp();
    return ring->truth();
}

}  // namespace QuarnPlatform
