#include "quarn_platform/endpoint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "frame_time.h"
#include "gain.h"

namespace QuarnPlatform {

using std::chrono::nanoseconds;

namespace {

// An ideal device's catch-up is taken in pieces of at most this much time, so that a long step of
// a manual clock needs no huge scratch buffer.
constexpr nanoseconds kIdealPiece = 100ms;

struct Entry {
    StreamId id = 0;
    std::shared_ptr<Stream> stream;
    bool started = false;
    bool fed = false;           // the stream has supplied a frame
    nanoseconds runStart{};     // when the current run began
    uint64_t periodsTaken = 0;  // in the current run
    // The run's frames before the period last taken, and that period's: every query of the
    // position asks for them.
    uint64_t lastPeriodStart = 0;
    uint64_t lastPeriodFrames = 0;
    nanoseconds takenTo{};        // an ideal device: the time its frames were taken to in this run
    uint64_t runFrames = 0;       // device frames taken in the current run
    uint32_t lastSupplied = 0;    // frames the stream supplied to the last period taken
    double positionBefore = 0.0;  // position reached by the earlier runs
    uint64_t framesPlayed = 0;
    uint64_t silentFrames = 0;
    uint64_t glitches = 0;
    uint64_t leadInFrames = 0;
};

}  // namespace

struct Endpoint::State {
    DeviceDescription description;
    ClockMode clock = ClockMode::realTime;
    std::shared_ptr<BackEnd> backEnd;
    std::shared_ptr<DeviceDriver> driver;  // null: the endpoint's clock paces the streams
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    std::atomic<int64_t> manualNs{0};

    std::mutex mutex;  // guards everything below and the attached streams' own state
    std::vector<Entry> entries;
    StreamId nextId = 1;
    std::vector<uint8_t> scratch;
    nanoseconds caughtUp{};  // the time of the last catch-up

    Entry* find(StreamId id) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [id](const Entry& entry) { return entry.id == id; });
        return found == entries.end() ? nullptr : &*found;
    }

    uint64_t framesAtPeriod(const Entry& entry, uint64_t periods) const {
        return framesIn(description.period * static_cast<int64_t>(periods),
                        entry.stream->format().rate);
    }

    // The device takes frames frames from the stream and plays them.
    void take(Entry& entry, uint64_t frames) {
        if (frames == 0) {
            return;
        }
        uint32_t got = 0;
        // A back end that hears nothing needs no bytes, and a period's copy would be all the
        // device's work on the thread that asks it.
        if (!backEnd->hearsBytes() && entry.stream->skip(static_cast<uint32_t>(frames), got)) {
            count(entry, frames, std::min(got, static_cast<uint32_t>(frames)));
            return;
        }
        const FormatInfo& format = entry.stream->format();
        const size_t bytes = static_cast<size_t>(frames) * format.blockAlign;
        scratch.resize(bytes);
        got = std::min<uint64_t>(entry.stream->pull(scratch.data(), static_cast<uint32_t>(frames)),
                                 frames);
        const size_t gotBytes = size_t{got} * format.blockAlign;
        std::memset(scratch.data() + gotBytes, silenceByte(format), bytes - gotBytes);
        count(entry, frames, got);
        applyGain(scratch.data(), bytes, format, entry.stream->gain());
        if (gotBytes > 0) {
            backEnd->play(entry.id, scratch.data(), gotBytes);
        }
        if (gotBytes < bytes) {
            backEnd->playSilence(entry.id, scratch.data() + gotBytes, bytes - gotBytes);
        }
    }

    // What a period of frames frames, of which the stream supplied got, counts.
    static void count(Entry& entry, uint64_t frames, uint32_t got) {
        if (got > 0) {
            entry.fed = true;
        } else if (!entry.fed) {
            entry.leadInFrames += frames;
        }
        if (got < frames && entry.fed) {
            ++entry.glitches;
        }
        entry.lastSupplied = got;
        entry.framesPlayed += got;
        entry.silentFrames += frames - got;
        entry.runFrames += frames;
    }

    void catchUp(Entry& entry, nanoseconds now) {
        if (!entry.started) {
            return;
        }
        const nanoseconds period = description.period;
        if (period > nanoseconds::zero()) {
            while (entry.runStart + period * static_cast<int64_t>(entry.periodsTaken) <= now) {
                const uint64_t n = entry.periodsTaken;
                entry.lastPeriodStart = framesAtPeriod(entry, n);
                entry.lastPeriodFrames = framesAtPeriod(entry, n + 1) - entry.lastPeriodStart;
                take(entry, entry.lastPeriodFrames);
                ++entry.periodsTaken;
            }
            return;
        }
        const uint64_t rate = entry.stream->format().rate;
        // From the piece that the last catch-up ended in: the pieces before it have nothing due,
        // and a long run would otherwise walk them all on every query.
        const nanoseconds begun =
            entry.runStart + (entry.takenTo - entry.runStart) / kIdealPiece * kIdealPiece;
        for (nanoseconds at = begun; at < now;) {
            at = std::min(now, at + kIdealPiece);
            const uint64_t due = framesIn(at - entry.runStart, rate);
            if (due > entry.runFrames) {
                take(entry, due - entry.runFrames);
            }
        }
        entry.takenTo = std::max(entry.takenTo, now);
    }

    // Of the frames the stream supplied to the current period, those the device has not played by
    // now: the stream supplies the start of a period, and the device plays it at an even pace.
    double unplayed(const Entry& entry, nanoseconds now) const {
        const nanoseconds period = description.period;
        if (!entry.started || period <= nanoseconds::zero() || entry.periodsTaken == 0) {
            return 0.0;
        }
        const double played = position(entry, now) - entry.positionBefore -
                              static_cast<double>(entry.lastPeriodStart);
        return std::max(static_cast<double>(entry.lastSupplied) - played, 0.0);
    }

    // What the padding counts of them: every one but on a device whose padding falls in whole
    // periods.
    void setUnheard(Entry& entry, nanoseconds now) const {
        const double left = unplayed(entry, now);
        entry.stream->setUnplayedInDevice(left);
        entry.stream->setUnheardInDevice(
            description.paddingInPeriods ? 0 : static_cast<uint32_t>(std::ceil(left)));
    }

    double position(const Entry& entry, nanoseconds now) const {
        if (!entry.started) {
            return entry.positionBefore;
        }
        const nanoseconds period = description.period;
        if (period <= nanoseconds::zero() || entry.periodsTaken == 0) {
            return entry.positionBefore + static_cast<double>(entry.runFrames);
        }
        const uint64_t n = entry.periodsTaken - 1;
        const nanoseconds boundary = entry.runStart + period * static_cast<int64_t>(n);
        const double fraction = std::clamp(
            static_cast<double>((now - boundary).count()) / static_cast<double>(period.count()),
            0.0, 1.0);
        return entry.positionBefore + static_cast<double>(entry.lastPeriodStart) +
               fraction * static_cast<double>(entry.lastPeriodFrames);
    }
};

namespace {

// The device lock of a driven endpoint, for the operations that change its streams; nothing on a
// simulated one.
class DeviceLock {
public:
    explicit DeviceLock(DeviceDriver* driver) : m_driver(driver) {
        if (m_driver != nullptr) {
            m_driver->lockDevice();
        }
    }
    ~DeviceLock() {
        if (m_driver != nullptr) {
            m_driver->unlockDevice();
        }
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    DeviceDriver* const m_driver;
};

}  // namespace

DeviceDriver::~DeviceDriver() = default;

Endpoint::Endpoint(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Endpoint::~Endpoint() {
    // The device's thread, if any, ends before the mutex that it takes goes.
    m_state->driver.reset();
    for (const Entry& entry : m_state->entries) {
        m_state->backEnd->streamDetached(entry.id);
    }
}

std::shared_ptr<Endpoint> Endpoint::create(DeviceDescription description, ClockMode clock,
                                           std::shared_ptr<BackEnd> backEnd) {
    auto state = std::make_unique<State>();
    state->description = std::move(description);
    if (state->description.period < nanoseconds::zero()) {
        state->description.period = nanoseconds::zero();
    }
    state->clock = clock;
    state->backEnd = backEnd ? std::move(backEnd) : makeNullBackEnd();
    return std::shared_ptr<Endpoint>(new Endpoint(std::move(state)));
}

std::shared_ptr<Endpoint> Endpoint::create(DeviceDescription description,
                                           std::shared_ptr<DeviceDriver> driver) {
    std::shared_ptr<Endpoint> endpoint =
        create(std::move(description), ClockMode::realTime, nullptr);
    endpoint->m_state->driver = std::move(driver);
    endpoint->m_state->driver->bind(endpoint->m_state->mutex);
    return endpoint;
}

const DeviceDescription& Endpoint::description() const {
    return m_state->description;
}

ClockMode Endpoint::clockMode() const {
    return m_state->clock;
}

nanoseconds Endpoint::now() const {
    if (m_state->clock == ClockMode::manual) {
        return nanoseconds(m_state->manualNs.load(std::memory_order_acquire));
    }
    return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() -
                                                   m_state->epoch);
}

bool Endpoint::advance(nanoseconds step) {
    if (m_state->clock != ClockMode::manual || step < nanoseconds::zero()) {
        return false;
    }
    Guard guard(m_state->mutex);
    m_state->manualNs.fetch_add(step.count(), std::memory_order_acq_rel);
    catchUpLocked();
    return true;
}

void Endpoint::catchUpLocked() {
    m_state->caughtUp = now();
    if (m_state->driver) {
        for (Entry& entry : m_state->entries) {
            entry.stream->setUnplayedInDevice(-1.0);
            m_state->driver->refresh(entry.id);
            if (entry.stream->unplayedInDevice() < 0.0) {
                entry.stream->setUnplayedInDevice(entry.stream->unheardInDevice());
            }
        }
        return;
    }
    for (Entry& entry : m_state->entries) {
        m_state->catchUp(entry, m_state->caughtUp);
        m_state->setUnheard(entry, m_state->caughtUp);
    }
}

StreamId Endpoint::attach(std::shared_ptr<Stream> stream) {
    DeviceLock device(m_state->driver.get());
    StreamId id = 0;
    {
        Guard guard = lock();
        id = m_state->nextId++;
    }
    if (m_state->driver && !m_state->driver->open(id, stream)) {
        return 0;
    }
    Guard guard = catchUp();
    Entry entry;
    entry.id = id;
    entry.stream = std::move(stream);
    m_state->backEnd->streamAttached(entry.id, *entry.stream);
    m_state->entries.push_back(std::move(entry));
    return m_state->entries.back().id;
}

void Endpoint::detach(StreamId id) {
    DeviceLock device(m_state->driver.get());
    {
        Guard guard = catchUp();
        auto& entries = m_state->entries;
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [id](const Entry& entry) { return entry.id == id; });
        if (found == entries.end()) {
            return;
        }
        m_state->backEnd->streamDetached(id);
        entries.erase(found);
    }
    if (m_state->driver) {
        m_state->driver->close(id);
    }
}

void Endpoint::start(StreamId id) {
    DeviceLock device(m_state->driver.get());
    Guard guard = catchUp();
    Entry* entry = m_state->find(id);
    if (entry == nullptr || entry->started) {
        return;
    }
    entry->started = true;
    if (m_state->driver) {
        m_state->driver->start(id);
        return;
    }
    entry->runStart = m_state->caughtUp;
    entry->takenTo = entry->runStart;
    entry->periodsTaken = 0;
    entry->runFrames = 0;
    m_state->catchUp(*entry, entry->runStart);
    m_state->setUnheard(*entry, entry->runStart);
}

void Endpoint::stop(StreamId id) {
    DeviceLock device(m_state->driver.get());
    Guard guard = catchUp();
    Entry* entry = m_state->find(id);
    if (entry == nullptr || !entry->started) {
        return;
    }
    if (m_state->driver) {
        entry->started = false;
        m_state->driver->stop(id);
        entry->stream->setUnheardInDevice(0);
        entry->stream->setUnplayedInDevice(0.0);
        return;
    }
    entry->positionBefore = m_state->position(*entry, m_state->caughtUp);
    entry->started = false;
    entry->stream->setUnheardInDevice(0);
    entry->stream->setUnplayedInDevice(0.0);
}

void Endpoint::feed(StreamId id) {
    if (!m_state->driver) {
        return;
    }
    DeviceLock device(m_state->driver.get());
    Guard guard = lock();
    const Entry* entry = m_state->find(id);
    if (entry != nullptr && entry->started) {
        m_state->driver->feed(id);
    }
}

bool Endpoint::lost() const {
    return m_state->driver && !m_state->driver->alive();
}

Endpoint::Guard Endpoint::catchUp() {
    DeviceLock device(m_state->driver.get());
    Guard guard(m_state->mutex);
    catchUpLocked();
    return guard;
}

Endpoint::Guard Endpoint::lock() {
    return Guard(m_state->mutex);
}

StreamTruth Endpoint::truth(StreamId id) {
    if (m_state->driver) {
        DeviceLock device(m_state->driver.get());
        StreamTruth truth = m_state->driver->truth(id);
        Guard guard = lock();
        const Entry* entry = m_state->find(id);
        if (entry == nullptr) {
            return {};
        }
        truth.attached = true;
        truth.started = entry->started;
        if (truth.heardFrames == 0.0) {
            // The device's own position counts what the stream supplied from its first frame on.
            truth.heardFrames =
                std::max(truth.position - static_cast<double>(truth.leadInFrames), 0.0);
        }
        return truth;
    }
    Guard guard = catchUp();
    const Entry* entry = m_state->find(id);
    if (entry == nullptr) {
        return {};
    }
    StreamTruth truth;
    truth.attached = true;
    truth.started = entry->started;
    truth.position = m_state->position(*entry, m_state->caughtUp);
    truth.framesPlayed = entry->framesPlayed;
    truth.silentFrames = entry->silentFrames;
    truth.glitches = entry->glitches;
    truth.leadInFrames = entry->leadInFrames;
    truth.heardFrames = std::max(
        static_cast<double>(entry->framesPlayed) - m_state->unplayed(*entry, m_state->caughtUp),
        0.0);
    return truth;
}

uint64_t Endpoint::glitches(StreamId id) {
    if (m_state->driver) {
        DeviceLock device(m_state->driver.get());
        return m_state->driver->glitches(id);
    }
    Guard guard = catchUp();
    const Entry* entry = m_state->find(id);
    return entry == nullptr ? 0 : entry->glitches;
}

std::vector<StreamId> Endpoint::streams() {
    Guard guard = lock();
    std::vector<StreamId> ids;
    for (const Entry& entry : m_state->entries) {
        ids.push_back(entry.id);
    }
    return ids;
}

bool Endpoint::setMixerVolume(StreamId id, float level, int32_t muted) {
    Guard guard = catchUp();
    Entry* entry = m_state->find(id);
    return entry != nullptr && entry->stream->setMixerVolume(level, muted);
}

}  // namespace QuarnPlatform
