/*
 * Plays the part of a host that feeds a render numbered samples while watching its clock. One
 * thread pushes, or the render's request for data does after that thread's first fill, and both go
 * through pushWhileUnder, which tops up to the pattern's amount in flight. Another thread samples
 * the clock. The readings and the stopping time have no lock, so they may be read only after
 * stop() has joined the threads.
 */
#include "pattern_host.h"

#include "support/test_frame.h"
#include "support/test_listener.h"

namespace quarn::test {

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kFrameSamples = kRate / 100;  // 10 ms

}  // namespace

int16_t leftOf(int64_t index) {
    // Index 40000 gives left 7232 and right 2, and indexOf turns them back: 1 * 32768 + 7232. The
    // right channel stays within 16 bits for about 6.2 hours at 48000 Hz.
    return static_cast<int16_t>(index % 32768);
}

int16_t rightOf(int64_t index) {
    return static_cast<int16_t>(1 + index / 32768);
}

std::optional<int64_t> indexOf(int16_t left, int16_t right) {
    if (right < 1 || left < 0) {
        return std::nullopt;
    }
    return int64_t{right - 1} * 32768 + left;
}

// The render must also implement ISyncClock, as m_clock is used without a check.
PatternHost::PatternHost(const HostPattern& pattern, Rondo::IAudioRender& render)
    : m_pattern(pattern), m_render(render), m_clock(dynamic_cast<Rondo::ISyncClock*>(&render)) {
    if (m_pattern.fromListener) {
        CTestListener* listener = CTestListener::create();
        listener->onDataNeededDo([this](Rondo::IAudioRender*) {
            if (!m_pushingEnded.load()) {
                pushWhileUnder(1000);
            }
        });
        m_listener = listener;
    }
}

PatternHost::~PatternHost() {
    // The threads are joined before the listener is released.
    stop();
    if (m_listener != nullptr) {
        m_listener->release();
    }
}

void PatternHost::start() {
    m_host = std::thread([this] { wakeUntilStopped(); });
    m_reader = std::thread([this] { readUntilStopped(); });
}

void PatternHost::stop() {
    m_stopping.store(true);
    m_pushingEnded.store(true);
    for (std::thread* thread : {&m_host, &m_reader}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
}

void PatternHost::pushWhileUnder(int32_t maxFrames) {
    std::lock_guard lock(m_pushing);
    // 100 ms gives 4800 samples, ten frames from a clock at 0. The check comes before each push,
    // so the amount can pass the limit by less than one frame.
    const int64_t limit = int64_t{kRate} * m_pattern.inFlightMs / 1000;
    for (int32_t count = 0; count < maxFrames && m_pushed.load() - m_clock->getTime() < limit;
         ++count) {
        const int64_t first = m_pushed.load();
        CTestFrame* frame = CTestFrame::create(kFrameSamples, 4);
        frame->withTimestamp(first, {1, kRate});
        uint8_t* data = nullptr;
        int32_t size = 0;
        frame->lockData(0, &data, &size);
        auto* samples = reinterpret_cast<int16_t*>(data);
        for (int32_t i = 0; i < kFrameSamples; ++i) {
            samples[2 * i] = leftOf(first + i);
            samples[2 * i + 1] = rightOf(first + i);
        }
        frame->unlockData();
        const int32_t pushed = m_render.pushFrame(frame);
        frame->release();
        // A refused frame is not counted, so the next attempt builds the same indexes again and
        // the numbering has no gap.
        if (pushed != 0) {
            break;
        }
        m_pushed.fetch_add(kFrameSamples);
    }
}

void PatternHost::wakeUntilStopped() {
    const auto start = Clock::now();
    const auto pushUntil = start + std::chrono::milliseconds(m_pattern.pushForMs);
    for (int64_t wakes = 0; !m_stopping.load(); ++wakes) {
        // Wakes are set from the start time, so late ones do not add up to drift.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(m_pattern.wakeMs * wakes));
        if (m_pattern.pushForMs > 0 && Clock::now() >= pushUntil && !m_stoppedPushingAt) {
            m_pushingEnded.store(true);
            m_stoppedPushingAt = Clock::now();
        }
        // Wake 0 pushes even for a listener pattern, which gives the render its first fill.
        if (m_pushingEnded.load() || (m_pattern.fromListener && wakes > 0)) {
            continue;
        }
        pushWhileUnder(wakes == 0 ? 1000 : m_pattern.framesPerWake);
    }
}

void PatternHost::readUntilStopped() {
    const auto start = Clock::now();
    for (int64_t ms = 0; !m_stopping.load(); ++ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        const auto before = Clock::now();
        const int64_t clock = m_clock->getTime();
        // The middle of the call's start and end bounds the error in time to half its duration.
        m_readings.push_back({before + (Clock::now() - before) / 2, clock});
    }
}

}  // namespace quarn::test
