#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <thread>

#include "feeding.h"
#include "host_feeder.h"
#include "runs.h"
#include "tone_source.h"
#include "usage_window.h"
#include "waker.h"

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

// A host pattern's thread without a render: wakes on the plan's schedule and makes frames while
// less than the plan's amount is beyond a device that plays from the start, letting each go once
// that device has played it. It waits out the same lead-in as the render run (the stop, for a
// host that stops) before its measured time.
void feedAloneOnPlan(Handover& handover, const FeedingPlan& plan, std::chrono::seconds length,
                     std::chrono::milliseconds leadIn) {
    constexpr int32_t kFrameSamples = kRunSampleRate * HostFeeder::kFrameMs / 1000;
    ToneSource source(kRunSampleRate, kFrameSamples);
    std::deque<Zentra::IFrame*> queued;
    handover.tid.set_value(gettid());
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + leadIn + length;
    const auto pushUntil = start + std::chrono::milliseconds(plan.pushForMs);
    const int64_t target = int64_t{plan.inFlightMs} * kRunSampleRate / 1000;
    bool released = false;
    for (int64_t wakes = 0;; ++wakes) {
        const auto wake = start + std::chrono::milliseconds(plan.wakeMs * wakes);
        if (wake >= end) {
            break;
        }
        if (!released && wake >= start + leadIn) {
            handover.go.get_future().wait();
            released = true;
        }
        std::this_thread::sleep_until(wake);
        const auto played = static_cast<int64_t>(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
            kRunSampleRate);
        while (!queued.empty() &&
               source.framesMade() - static_cast<int64_t>(queued.size() - 1) * kFrameSamples <=
                   played) {
            queued.front()->release();
            queued.pop_front();
        }
        if (plan.pushForMs > 0 && wake >= pushUntil) {
            continue;
        }
        const int32_t most = wakes == 0 ? 1000 : plan.framesPerWake;
        for (int32_t i = 0; i < most && source.framesMade() - played < target; ++i) {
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

std::chrono::milliseconds patternLeadIn(const RunSpec& spec) {
    const FeedingPlan plan = planOf(spec.feeding);
    return std::chrono::milliseconds(plan.pushForMs > 0 ? plan.pushForMs + 500 : 0);
}

int runHostAlone(const RunSpec& spec) {
    Handover handover;
    std::thread feeder =
        spec.hostThread
            ? std::thread(feedAloneOnPlan, std::ref(handover), planOf(spec.feeding),
                          std::chrono::seconds(spec.seconds), patternLeadIn(spec))
            : std::thread(feedAlone, std::ref(handover), std::chrono::seconds(spec.seconds));
    const pid_t feederTid = handover.tid.get_future().get();
    std::optional<Waker> waker;
    if (spec.kind == RunSpec::Kind::wakes) {
        waker.emplace(spec.periodMs);
    }
    if (spec.hostThread) {
        std::this_thread::sleep_for(patternLeadIn(spec));
    }
    UsageWindow window;
    window.begin();
    const auto start = std::chrono::steady_clock::now();
    handover.go.set_value();
    handover.done.get_future().wait();
    report("window_s",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    window.end(waker ? waker->tid() : feederTid);
    handover.mayEnd.set_value();
    feeder.join();
    return 0;
}
