/*
 * Plays a looping byte ring and keeps account of how well its writer keeps up. store copies bytes
 * in and marks them; pull copies them out from the cursor, takes the marks and clears them, and
 * countFrames sorts the frames that were not wholly the writer's. A later store may find that its
 * place has already played, which countLate records, and truth reports the totals. Two
 * process-wide objects, each with its own mutex, stand beside the rings: a registry that lets
 * ringTruth find a ring by endpoint and id, and a hold that runUnlockHold runs for one endpoint.
 */
#include "ring_stream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

#include "quarn_platform/byte_ring.h"

namespace QuarnPlatform {

namespace {

// Hundredths of a decibel per decade of amplitude.
constexpr float kAttenuationPerDecade = 2000.0f;

// Weak entries, so that being registered does not keep a ring alive.
struct RingRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<RingStream>> rings;
};

RingRegistry& registry() {
    static RingRegistry instance;
    return instance;
}

struct UnlockHold {
    std::atomic<bool> set{false};  // read without the mutex on every Unlock
    std::mutex mutex;
    const Endpoint* owner = nullptr;
    std::function<void()> hold;
};

UnlockHold& unlockHold() {
    static UnlockHold instance;
    return instance;
}

// The returned pointer keeps the ring alive after the registry's mutex is released.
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

// Silence in the ring keeps the first lap quiet until something is stored. The format comes from
// this->format() since the parameter of that name has been moved from.
RingStream::RingStream(std::vector<uint8_t> format, DWORD bytes, const Endpoint* owner)
    : Stream(std::move(format)), m_owner(owner), m_ring(bytes), m_unplayed(bytes, 0) {
    std::fill(m_ring.begin(), m_ring.end(), silenceByte(this->format()));
    m_playedOthers.assign(places(), 0);
}

uint32_t RingStream::pull(uint8_t* out, uint32_t frames) {
    const size_t total = size_t{frames} * format().blockAlign;
    const DWORD ringSize = size();
    const DWORD start = m_cursor;
    // The ring plays what it holds, as a device does, an old lap where nothing new was written;
    // what each byte was since it last played is kept for the pull's counts.
    m_marksInPull.resize(total);
    m_lastPullFrames = frames;
    m_lastPullFrom = start;
    m_countedInPull.clear();
    const WORD block = std::max<WORD>(format().blockAlign, 1);
    const DWORD ringFrames = places();
    // Forgets what last played at the places this pull covers; countFrames sets them again where
    // needed.
    for (uint32_t frame = 0, place = start / block; frame < frames && ringFrames != 0; ++frame) {
        m_playedOthers[place] = 0;
        place = place + 1 == ringFrames ? 0 : place + 1;
    }
    // Each span stops at the ring's end: in a ring of 1000 bytes with the cursor at 900, a pull of
    // 300 takes 100 bytes, then 200 from the start. Marks are cleared span by span, so a pull
    // longer than the ring finds its second lap unwritten.
    for (size_t done = 0; done < total;) {
        const size_t span = std::min<size_t>(total - done, ringSize - m_cursor);
        uint8_t* const marks = m_unplayed.data() + m_cursor;
        std::memcpy(m_marksInPull.data() + done, marks, span);
        std::memset(marks, kUnwritten, span);
        if (out != nullptr) {
            std::memcpy(out + done, m_ring.data() + m_cursor, span);
        }
        done += span;
        m_cursor = ByteRing::advance(m_cursor, span, ringSize);
    }
    // Where in this pull the first written byte ever played; what comes before it is lead-in.
    size_t fedFrom = 0;
    // Filler counts as written here. If the whole pull is unwritten, fedFrom equals total, m_fed
    // stays false and nothing below is counted.
    if (!m_fed) {
        fedFrom = runOf(m_marksInPull.data(), total, kUnwritten);
        m_fed = fedFrom < total;
    }
    // A pull of the writer's frames only, as while it keeps ahead, has nothing to count.
    const uint8_t* const marks = m_marksInPull.data();
    // Filler alone gets past this test too: it adds no stale bytes and no underrun, but its silent
    // frames are counted and can make the period a dry one.
    if (runOf(marks + fedFrom, total - fedFrom, kFrames) < total - fedFrom) {
        if (const auto stale =
                static_cast<uint64_t>(std::count(marks + fedFrom, marks + total, kUnwritten));
            stale > 0) {
            m_staleBytes += stale;
            ++m_underruns;
        }
        countFrames(start, fedFrom, frames);
        if (!m_countedInPull.empty()) {
            ++m_dryPeriods;
        }
    }
    return frames;  // a looping ring never runs short
}

bool RingStream::skip(uint32_t frames, uint32_t& supplied) {
    supplied = pull(nullptr, frames);
    return true;
}

size_t RingStream::runOf(const uint8_t* from, size_t bytes, uint8_t mark) {
    // Eight marks at a time: this runs over every byte that plays.
    constexpr uint64_t kEach = 0x0101010101010101ULL;
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= bytes; at += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, from + at, sizeof(word));
        // A byte equal to mark becomes zero in the XOR, so the first nonzero bit, in memory order,
        // lies in the first byte that differs. For mark 1 and bytes 1, 1, 0 on a little-endian
        // machine that is bit 16, hence index 2.
        if (const uint64_t differs = word ^ (kEach * mark); differs != 0) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(differs)
                                                                       : std::countl_zero(differs);
            return at + static_cast<size_t>(bit) / 8;
        }
    }
    while (at < bytes && from[at] == mark) {
        ++at;
    }
    return at;
}

void RingStream::countFrames(DWORD from, size_t fedFrom, uint32_t frames) {
    const WORD block = std::max<WORD>(format().blockAlign, 1);
    const uint8_t silence = silenceByte(format());
    const DWORD ringSize = size();
    const uint8_t* const fed = m_marksInPull.data() + fedFrom;
    // Rounds down to the frame that holds fedFrom: with 4-byte frames and fedFrom 6 it starts at
    // frame 1, and the search below leaves out that frame's bytes 4 and 5.
    for (auto frame = static_cast<uint32_t>(fedFrom / block); frame < frames; ++frame) {
        const uint8_t* const marks = m_marksInPull.data() + size_t{frame} * block;
        // Lead-in is no stale byte.
        const bool unwritten =
            std::find(std::max(marks, fed), marks + block, kUnwritten) != marks + block;
        if (runOf(marks, block, kFrames) == block) {
            continue;  // the writer's own, whatever it sounds like
        }
        const DWORD at = static_cast<DWORD>((from + size_t{frame} * block) % ringSize);
        bool silent = true;
        for (size_t byte = 0; byte < block && silent; ++byte) {
            silent = m_ring[(at + byte) % ringSize] == silence;
        }
        if (silent || unwritten) {
            // Sized at the first counted frame only, since an empty vector tells pull that the
            // period was not dry. Later calls in the loop keep the entries already set.
            m_countedInPull.resize(frames, 0);
            m_countedInPull[frame] = kCounted;
            m_playedOthers[at / block] = 1;
        }
        // Silence takes precedence, so a stale frame that is silent is not also counted as
        // replayed.
        if (silent) {
            ++m_silentFrames;
        } else if (unwritten) {
            ++m_replayedFrames;
        }
    }
}

// Adds up the run of written frames across the wrap, one lap at most. In a ring of 16 bytes with
// 4-byte frames and the cursor at 12, written bytes 12 to 15 and 0 to 5 make 10 bytes, so 2
// frames.
uint32_t RingStream::framesReady() const {
    const DWORD ringSize = size();
    size_t ready = 0;
    for (DWORD at = m_cursor; ready < ringSize;) {
        const size_t span = std::min<size_t>(ringSize - ready, ringSize - at);
        const size_t frames = runOf(m_unplayed.data() + at, span, kFrames);
        if (frames != span) {
            ready += frames;
            break;
        }
        ready += span;
        at = 0;
    }
    return static_cast<uint32_t>(ready / std::max<WORD>(format().blockAlign, 1));
}

// An attenuation of -2000 gives 0.1. The lower end needs its own case because the power would come
// out small but not zero.
float RingStream::gain() const {
    if (m_attenuation >= DSBVOLUME_MAX) {
        return 1.0f;
    }
    if (m_attenuation <= DSBVOLUME_MIN) {
        return 0.0f;
    }
    return std::pow(10.0f, static_cast<float>(m_attenuation) / kAttenuationPerDecade);
}

// Only the marks are dropped. The bytes stay in the ring, so they play as stale if nothing new is
// stored, and stores at places played before the move are not counted late.
void RingStream::moveCursor(DWORD offset) {
    m_cursor = offset % std::max<DWORD>(size(), 1);
    std::fill(m_unplayed.begin(), m_unplayed.end(), 0);
    std::fill(m_playedOthers.begin(), m_playedOthers.end(), 0);
}

void RingStream::store(DWORD offset, const uint8_t* bytes, DWORD count, bool filler) {
    const ByteRing::Regions regions = ByteRing::split(offset, count, size());
    std::memcpy(m_ring.data() + offset, bytes, regions.first);
    std::memcpy(m_ring.data(), bytes + regions.first, regions.second);
    const uint8_t mark = filler ? kFiller : kFrames;
    std::fill_n(m_unplayed.begin() + offset, regions.first, mark);
    std::fill_n(m_unplayed.begin(), regions.second, mark);
    // Filler leaves m_playedOthers alone, so frames stored over it afterwards can still be found
    // late.
    if (!filler) {
        countLate(offset, count);
    }
}

void RingStream::countLate(DWORD offset, DWORD count) {
    const WORD block = std::max<WORD>(format().blockAlign, 1);
    const DWORD ringFrames = places();
    if (ringFrames == 0 || count == 0) {
        return;
    }
    const DWORD cursor = m_cursor / block;
    const DWORD first = offset / block;
    // Counts partly covered frames at both ends: with 4-byte frames, 4 bytes at offset 6 touch
    // frames 1 and 2. The cap keeps a place from being visited twice.
    const DWORD frames = std::min<DWORD>((offset % block + count + block - 1) / block, ringFrames);
    for (DWORD i = 0; i < frames; ++i) {
        const DWORD place = (first + i) % ringFrames;
        // Behind the cursor by up to half the ring: the device has just been there. Further
        // behind is ahead of it for the next lap, as far as a writer keeps pending.
        const DWORD behind = (cursor + ringFrames - place) % ringFrames;
        // In a ring of 100 frames with the cursor at 10, place 8 is 2 behind and late, while place
        // 20 is 90 behind and so taken as ahead.
        if (m_playedOthers[place] == 0 || behind == 0 || behind > ringFrames / 2) {
            continue;
        }
        // Cleared so that storing the same place again does not count it twice.
        m_playedOthers[place] = 0;
        ++m_lateFrames;
        // The frame's index within the last pull, across the wrap: place 3 after a pull from frame
        // 95 of 100 gives 8. Places outside that pull fall beyond the vector and are left alone.
        const DWORD inPull = (place + ringFrames - m_lastPullFrom / block) % ringFrames;
        if (inPull < m_countedInPull.size()) {
            m_countedInPull[inPull] = kLate;
        }
    }
}

RingTruth RingStream::truth() const {
    RingTruth truth;
    truth.known = true;
    truth.bufferBytes = size();
    truth.playCursor = m_cursor;
    truth.attenuation = m_attenuation;
    truth.staleFrames = format().blockAlign != 0 ? m_staleBytes / format().blockAlign : 0;
    truth.underruns = m_underruns;
    truth.dryPeriods = m_dryPeriods;
    truth.silentFrames = m_silentFrames;
    truth.replayedFrames = m_replayedFrames;
    truth.lateFrames = m_lateFrames;
    // The frames of the last pull from the one being played on.
    const auto unplayed =
        std::min(static_cast<uint32_t>(std::ceil(unplayedInDevice())), m_lastPullFrames);
    const auto from = static_cast<size_t>(m_lastPullFrames - unplayed);
    if (from < m_countedInPull.size()) {
        const auto begin = m_countedInPull.begin() + static_cast<std::ptrdiff_t>(from);
        // Late frames are included here, so lateUnheard is a part of this number.
        truth.notWrittenUnheard = static_cast<uint64_t>(
            std::count_if(begin, m_countedInPull.end(), [](uint8_t each) { return each != 0; }));
        truth.lateUnheard = static_cast<uint64_t>(std::count(begin, m_countedInPull.end(), kLate));
    }
    return truth;
}

void registerRing(const std::shared_ptr<RingStream>& ring) {
    RingRegistry& state = registry();
    std::lock_guard lock(state.mutex);
    // Dropping dead entries at each registration keeps the list from growing with every buffer
    // made.
    std::erase_if(state.rings,
                  [](const std::weak_ptr<RingStream>& entry) { return entry.expired(); });
    state.rings.push_back(ring);
}

// There is one hold for the whole process: a new one replaces the last, whichever endpoint that
// was for, and an empty function removes it.
void holdUnlocks(const Endpoint& endpoint, std::function<void()> hold) {
    UnlockHold& state = unlockHold();
    std::lock_guard lock(state.mutex);
    state.owner = hold ? &endpoint : nullptr;
    state.hold = std::move(hold);
    state.set.store(static_cast<bool>(state.hold), std::memory_order_release);
}

void runUnlockHold(const Endpoint* owner) {
    UnlockHold& state = unlockHold();
    if (!state.set.load(std::memory_order_acquire)) {
        return;
    }
    // Copied under the mutex but run after its release, so the hold may block or call holdUnlocks
    // without a deadlock. A copy already taken still runs if the hold is removed meanwhile.
    std::function<void()> hold;
    {
        std::lock_guard lock(state.mutex);
        if (state.owner == owner) {
            hold = state.hold;
        }
    }
    if (hold) {
        hold();
    }
}

RingTruth ringTruth(Endpoint& endpoint, StreamId id) {
    const std::shared_ptr<RingStream> ring = findRing(&endpoint, id);
    if (!ring) {
        return {};
    }
    // Taken after findRing has let go of the registry's mutex, so the two are not held together
    // here.
    Endpoint::Guard guard = endpoint.catchUp();
    return ring->truth();
}

}  // namespace QuarnPlatform
