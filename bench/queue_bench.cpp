#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "keel/fast_queue.h"
#include "keel/services.h"
#include "zentra/config.h"
#include "zentra/frame.h"

// The frame intake of the render measured on its own: what pushFrame does around the queue (the
// frame's sample count, the push, the queued samples, the data condition's signal) and what the
// playback task does for each frame (front, its sample count, pop), once on Keel::CFastQueue and
// once on a std::deque under a std::mutex, with the same frames in the same run.
namespace {

constexpr int32_t kSamplesPerFrame = 480;

class CBenchFrame final : public Zentra::IFrame {
public:
    int32_t addRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t release() override { return m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    int32_t getValue(int32_t key, void* value) override {
        if (key != Zentra::kKeySampleCount) {
            return 6;
        }
        *static_cast<int32_t*>(value) = kSamplesPerFrame;
        return 0;
    }
    int32_t setValue(int32_t, const void*) override { return 6; }
    int32_t lockData(int32_t, uint8_t**, int32_t*) override { return 1; }
    int32_t unlockData() override { return 0; }

private:
    std::atomic<int32_t> m_refs{1};
};

struct FastQueue {
    Keel::CFastQueue<Zentra::IFrame> queue;
    void push(Zentra::IFrame* frame) { queue.push(frame); }
    Zentra::IFrame* front() { return queue.front(); }
    void pop() { queue.pop(); }
};

struct MutexDeque {
    std::mutex guard;
    std::deque<Zentra::IFrame*> queue;
    void push(Zentra::IFrame* frame) {
        std::lock_guard<std::mutex> lock(guard);
        frame->addRef();
        queue.push_back(frame);
    }
    Zentra::IFrame* front() {
        std::lock_guard<std::mutex> lock(guard);
        if (queue.empty()) {
            return nullptr;
        }
        queue.front()->addRef();
        return queue.front();
    }
    void pop() {
        Zentra::IFrame* frame = nullptr;
        {
            std::lock_guard<std::mutex> lock(guard);
            frame = queue.front();
            queue.pop_front();
        }
        frame->release();
    }
};

// WithSignal: as pushFrame, which signals the data condition on every push; without it, the
// queue's own cost.
template <typename Queue, bool WithSignal = true>
struct Intake {
    Intake() { Keel::createCondition(&dataCondition); }
    ~Intake() {
        while (take()) {
        }
        dataCondition->release();
    }

    // pushFrame, from its state test on.
    void push(Zentra::IFrame* frame) {
        int32_t samples = 0;
        if (frame->getValue(Zentra::kKeySampleCount, &samples) != 0) {
            samples = 0;
        }
        queue.push(frame);
        queued.fetch_add(samples);
        if constexpr (WithSignal) {
            dataCondition->signal();
        }
    }

    // One frame of the playback task: front, written as one piece, popped.
    bool take() {
        Zentra::IFrame* frame = queue.front();
        if (frame == nullptr) {
            return false;
        }
        int32_t samples = 0;
        frame->getValue(Zentra::kKeySampleCount, &samples);
        queued.fetch_sub(samples);
        frame->release();
        queue.pop();
        return true;
    }

    Queue queue;
    std::atomic<int32_t> queued{0};
    Keel::ICondition* dataCondition = nullptr;
};

template <typename Queue, bool WithSignal>
void BM_OneProducer(benchmark::State& state) {
    Intake<Queue, WithSignal> intake;
    CBenchFrame frame;
    for (auto _ : state) {
        intake.push(&frame);
        intake.take();
    }
    state.SetItemsProcessed(state.iterations());
}

// Four producers push while one consumer thread takes frames off; producers hold back while a
// full second of audio is queued, so that the queue stays bounded.
template <typename Queue, bool WithSignal>
struct Shared {
    static inline Intake<Queue, WithSignal>* intake = nullptr;
    static inline std::thread consumer;
    static inline std::atomic<bool> stop{false};
};

// Outlives every thread: the consumer may still hold a frame when a producer has finished.
CBenchFrame g_sharedFrame;

template <typename Queue, bool WithSignal>
void BM_FourProducers(benchmark::State& state) {
    using S = Shared<Queue, WithSignal>;
    constexpr int32_t kBound = 1024 * kSamplesPerFrame;
    if (state.thread_index() == 0) {
        S::intake = new Intake<Queue, WithSignal>();
        S::stop.store(false);
        S::consumer = std::thread([] {
            while (!S::stop.load(std::memory_order_relaxed)) {
                if (!S::intake->take()) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto _ : state) {
        while (S::intake->queued.load(std::memory_order_relaxed) > kBound) {
            std::this_thread::yield();
        }
        S::intake->push(&g_sharedFrame);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        S::stop.store(true);
        S::consumer.join();
        delete S::intake;
        S::intake = nullptr;
    }
}

BENCHMARK_TEMPLATE(BM_OneProducer, FastQueue, true);
BENCHMARK_TEMPLATE(BM_OneProducer, MutexDeque, true);
BENCHMARK_TEMPLATE(BM_OneProducer, FastQueue, false);
BENCHMARK_TEMPLATE(BM_OneProducer, MutexDeque, false);
BENCHMARK_TEMPLATE(BM_FourProducers, FastQueue, true)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FourProducers, MutexDeque, true)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FourProducers, FastQueue, false)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FourProducers, MutexDeque, false)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
