#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <thread>

#include "host_feeder.h"
#include "runs.h"
#include "tone_source.h"
#include "usage_window.h"

namespace {

using namespace std::chrono_literals;

// The render asks about every 50 ms and takes 5 frames of 10 ms each time.
constexpr auto kRenderTurn = 50ms;

// The feeding thread's hand-overs with the thread that measures it, which reads the feeder's
// counters after its work and before it ends.
struct Handover {
    std::promise<pid_t> tid;
    std::promise<void> go;
    std::promise<void> done;
    std::promise<void> mayEnd;
};

// Makes and lets go of frames as the host and the render would between them, for length.
void feedAlone(Handover& handover, std::chrono::seconds length) {
    // Made before the measured time, as the render run makes its feeder before it.
    ToneSource source(kRunSampleRate, kRunSampleRate * HostFeeder::kFrameMs / 1000);
    std::deque<Zentra::IFrame*> queued;
    handover.tid.set_value(gettid());
    handover.go.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    for (auto next = start; next < start + length; next += kRenderTurn) {
        std::this_thread::sleep_until(next);
        const size_t played = std::min<size_t>(queued.size(), kRenderTurn / 10ms);
        for (size_t i = 0; i < played; ++i) {
            queued.front()->release();
            queued.pop_front();
        }
        while (source.liveFrames() < HostFeeder::kQueuedFrames) {
            queued.push_back(source.next());
        }
    }
    for (Zentra::IFrame* frame : queued) {
        frame->release();
    }
    handover.done.set_value();
    handover.mayEnd.get_future().wait();
}

}  // namespace

int runHostAlone(const RunSpec& spec) {
    Handover handover;
    std::thread feeder(feedAlone, std::ref(handover), std::chrono::seconds(spec.seconds));
    const pid_t feederTid = handover.tid.get_future().get();
    UsageWindow window;
    window.begin();
    const auto start = std::chrono::steady_clock::now();
    handover.go.set_value();
    handover.done.get_future().wait();
    report("window_s",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    window.end(feederTid);
    handover.mayEnd.set_value();
    feeder.join();
    return 0;
}
