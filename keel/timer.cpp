#include <atomic>
#include <chrono>
#include <cstdint>

#include "hand_out.h"
#include "keel/services.h"

namespace Keel {

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The whole state is one atomic word, so elapsedMs reads it without a lock from any thread: the
// low bit says whether the timer runs; the rest holds the frozen elapsed time in nanoseconds when
// it is stopped, or the instant it would have started from zero when it runs.
class CTimer final : public ITimer, public CObject {
public:
    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    uint32_t elapsedMs() override {
        const int64_t elapsedNs = elapsedAt(m_state.load(std::memory_order_acquire), nowNs());
        // The millisecond count wraps at 32 bits.
        return static_cast<uint32_t>(static_cast<uint64_t>(elapsedNs / 1'000'000));
    }

    int32_t start() override {
        int64_t state = m_state.load(std::memory_order_acquire);
        while (!isRunning(state)) {
            const int64_t origin = nowNs() - valueOf(state);
            if (m_state.compare_exchange_weak(state, pack(origin, true),
                                              std::memory_order_acq_rel)) {
                break;
            }
        }
        return kOk;
    }

    int32_t stop() override {
        int64_t state = m_state.load(std::memory_order_acquire);
        while (isRunning(state)) {
            const int64_t frozen = elapsedAt(state, nowNs());
            if (m_state.compare_exchange_weak(state, pack(frozen, false),
                                              std::memory_order_acq_rel)) {
                break;
            }
        }
        return kOk;
    }

private:
    static int64_t pack(int64_t value, bool running) { return value * 2 + (running ? 1 : 0); }
    static bool isRunning(int64_t state) { return (state & 1) != 0; }
    static int64_t valueOf(int64_t state) { return state >> 1; }

    static int64_t elapsedAt(int64_t state, int64_t now) {
        return isRunning(state) ? now - valueOf(state) : valueOf(state);
    }

    std::atomic<int64_t> m_state{pack(0, false)};
};

}  // namespace

int32_t createTimer(ITimer** timer) {
    return handOut<CTimer>(timer);
}

}  // namespace Keel
