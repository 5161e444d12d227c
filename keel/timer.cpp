#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "hand_out.h"
#include "keel/services.h"

namespace Keel {

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// elapsedMs reads without a lock from any thread. The state is one word, guarded by a sequence
// count in the manner of a seqlock: start and stop take their instant while the count is odd, and
// a reader takes its instant between two equal, even readings of the count. So every reading
// falls wholly before or after a start or stop, and a thread never sees the value go back (which
// a reader that sampled the clock just before a stop took effect would otherwise see).
class CTimer final : public ITimer, public CObject {
public:
    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    uint32_t elapsedMs() override {
        for (;;) {
            // Sequentially consistent throughout: a reader that sees a new state also sees the odd
            // count stored before it.
            const uint32_t sequence = m_sequence.load();
            if ((sequence & 1) != 0) {
                std::this_thread::yield();
                continue;
            }
            const int64_t state = m_state.load();
            const int64_t now = nowNs();
            if (m_sequence.load() == sequence) {
                // The millisecond count wraps at 32 bits.
                return static_cast<uint32_t>(
                    static_cast<uint64_t>(elapsedAt(state, now) / 1'000'000));
            }
        }
    }

    int32_t start() override {
        change(true);
        return kOk;
    }

    int32_t stop() override {
        change(false);
        return kOk;
    }

private:
    // The state: the low bit says whether the timer runs; the rest holds the frozen elapsed time
    // in nanoseconds while it is stopped, or the instant from which it counts while it runs.
    static int64_t pack(int64_t value, bool running) { return value * 2 + (running ? 1 : 0); }
    static bool isRunning(int64_t state) { return (state & 1) != 0; }
    static int64_t valueOf(int64_t state) { return state >> 1; }

    static int64_t elapsedAt(int64_t state, int64_t now) {
        return isRunning(state) ? now - valueOf(state) : valueOf(state);
    }

    void change(bool run) {
        std::lock_guard<std::mutex> writing(m_writing);
        const int64_t state = m_state.load(std::memory_order_relaxed);
        if (isRunning(state) == run) {
            return;
        }
        const uint32_t sequence = m_sequence.load();
        m_sequence.store(sequence + 1);
        // Starting: the origin is now less the frozen time. Stopping: the frozen time is now less
        // the origin.
        m_state.store(pack(nowNs() - valueOf(state), run));
        m_sequence.store(sequence + 2);
    }

    std::mutex m_writing;
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<int64_t> m_state{pack(0, false)};
};

}  // namespace

int32_t createTimer(ITimer** timer) {
    return handOut<CTimer>(timer);
}

}  // namespace Keel
