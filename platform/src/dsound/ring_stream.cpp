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
    const DWORD ringSize = size();
    const DWORD start = m_cursor;
    m_staleInPull.assign(total, 0);
    uint64_t stale = 0;
    // Where in this pull the first written byte ever played; what comes before it is lead-in.
    size_t fedFrom = m_fed ? 0 : total;
    // Run by run of bytes that were, or were not, written since they last played: the ring plays
    // what it holds either way, as a device does, an old lap where nothing new was written.
    for (size_t done = 0; done < total;) {
        uint8_t* const from = m_unplayed.data() + m_cursor;
        const size_t span = std::min<size_t>(total - done, ringSize - m_cursor);
        const bool written = *from != kUnwritten;
        const size_t run = static_cast<size_t>(
            std::find_if(from, from + span,
                         [written](uint8_t mark) { return (mark != kUnwritten) != written; }) -
            from);
        if (out != nullptr) {
            std::memcpy(out + done, m_ring.data() + m_cursor, run);
        }
        if (written) {
            std::memset(from, kUnwritten, run);
            fedFrom = std::min(fedFrom, done);
            m_fed = true;
        } else if (m_fed) {
            std::memset(m_staleInPull.data() + done, 1, run);
            stale += run;
        }
        done += run;
        m_cursor = ByteRing::advance(m_cursor, run, ringSize);
    }
    if (stale > 0) {
        m_staleBytes += stale;
        ++m_underruns;
    }
    const auto leadIn = static_cast<uint32_t>(fedFrom / std::max<WORD>(format().blockAlign, 1));
    countFrames(start, std::min(leadIn, frames), frames);
    return frames;  // a looping ring never runs short
}

bool RingStream::skip(uint32_t frames, uint32_t& supplied) {
    supplied = pull(nullptr, frames);
    return true;
}

void RingStream::countFrames(DWORD from, uint32_t first, uint32_t frames) {
    const WORD block = format().blockAlign;
    const uint8_t silence = silenceByte(format());
    const DWORD ringSize = size();
    for (uint32_t frame = first; frame < frames; ++frame) {
        const size_t at = size_t{frame} * block;
        bool silent = true;
        for (size_t byte = 0; byte < block && silent; ++byte) {
            silent = m_ring[(from + at + byte) % ringSize] == silence;
        }
        const uint8_t* const stale = m_staleInPull.data() + at;
        if (silent) {
            ++m_silentFrames;
        } else if (std::find(stale, stale + block, 1) != stale + block) {
            ++m_replayedFrames;
        }
    }
}

uint32_t RingStream::framesReady() const {
    const DWORD ringSize = size();
    size_t ready = 0;
    for (DWORD at = m_cursor; ready < ringSize;) {
        const size_t span = std::min<size_t>(ringSize - ready, ringSize - at);
        const uint8_t* const from = m_unplayed.data() + at;
        const uint8_t* const end =
            std::find_if(from, from + span, [](uint8_t mark) { return mark != kFrames; });
        if (end != from + span) {
            ready += static_cast<size_t>(end - from);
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

void RingStream::store(DWORD offset, const uint8_t* bytes, DWORD count, bool filler) {
    const ByteRing::Regions regions = ByteRing::split(offset, count, size());
    std::memcpy(m_ring.data() + offset, bytes, regions.first);
    std::memcpy(m_ring.data(), bytes + regions.first, regions.second);
    const uint8_t mark = filler ? kFiller : kFrames;
    std::fill_n(m_unplayed.begin() + offset, regions.first, mark);
    std::fill_n(m_unplayed.begin(), regions.second, mark);
}

RingTruth RingStream::truth() const {
    RingTruth truth;
    truth.known = true;
    truth.bufferBytes = size();
    truth.playCursor = m_cursor;
    truth.attenuation = m_attenuation;
    truth.staleFrames = format().blockAlign != 0 ? m_staleBytes / format().blockAlign : 0;
    truth.underruns = m_underruns;
    truth.silentFrames = m_silentFrames;
    truth.replayedFrames = m_replayedFrames;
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
