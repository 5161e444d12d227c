/*
 * Two thread bodies that make and release tone frames with no render present, so that the cost of
 * the feeding alone can be measured. Both follow the same handshake on Handover: the thread id
 * goes out first, go opens the measured time, done closes it, and mayEnd holds the thread until
 * its counters have been read. The first swaps a fixed batch each render turn, while the second
 * follows a FeedingPlan against an imaginary device that plays in real time from start.
 */
#include "alone_feeding.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "host_feeder.h"
#include "runs.h"
#include "tone_source.h"

namespace {

using namespace std::chrono_literals;

// The render asks about every 50 ms and takes 5 frames of 10 ms each time.
constexpr auto kRenderTurn = 50ms;

}  // namespace

void feedAlone(Handover& handover, std::chrono::seconds length) {
    // Made before the measured time, as the render run makes its feeder before it.
    ToneSource source(kRunSampleRate, kRunSampleRate * HostFeeder::kFrameMs / 1000);
    std::deque<Zentra::IFrame*> queued;
    handover.tid.set_value(currentThreadId());
    handover.go.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    for (auto next = start; next < start + length; next += kRenderTurn) {
        std::this_thread::sleep_until(next);
        // 50 ms over 10 ms gives 5 frames a turn. The first turn finds an empty queue, so it
        // releases none and makes the full 10; each later turn releases 5 and makes 5.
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

void feedAloneOnPlan(Handover& handover, const FeedingPlan& plan, std::chrono::seconds length,
                     std::chrono::milliseconds leadIn) {
    constexpr int32_t kFrameSamples = kRunSampleRate * HostFeeder::kFrameMs / 1000;
    ToneSource source(kRunSampleRate, kFrameSamples);
    std::deque<Zentra::IFrame*> queued;
    handover.tid.set_value(currentThreadId());
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + leadIn + length;
    const auto pushUntil = start + std::chrono::milliseconds(plan.pushForMs);
    // Milliseconds to samples, widened to 64 bits before the multiplication: 100 ms in flight is a
    // tenth of the sample rate.
    const int64_t target = int64_t{plan.inFlightMs} * kRunSampleRate / 1000;
    bool released = false;
    for (int64_t wakes = 0;; ++wakes) {
        // Counted from start rather than from the last wake, so a late wake does not shift the
        // ones after it.
        const auto wake = start + std::chrono::milliseconds(plan.wakeMs * wakes);
        if (wake >= end) {
            break;
        }
        // A promise hands out its future only once and a second get_future throws, so released
        // keeps this wait to the first wake at or past the lead-in.
        if (!released && wake >= start + leadIn) {
            handover.go.get_future().wait();
            released = true;
        }
        std::this_thread::sleep_until(wake);
        const auto played = static_cast<int64_t>(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
            kRunSampleRate);
        // The left side is where the front frame ends: all samples made, less the frames queued
        // behind it. With 100 ms made and 3 frames queued, the front one ends at 80 ms and goes
        // once 80 ms have played.
        while (!queued.empty() &&
               source.framesMade() - static_cast<int64_t>(queued.size() - 1) * kFrameSamples <=
                   played) {
            queued.front()->release();
            queued.pop_front();
        }
        // A host that has stopped still wakes and releases what has played, so this check comes
        // after the release loop.
        if (plan.pushForMs > 0 && wake >= pushUntil) {
            continue;
        }
        // The first wake may fill right up to the target; later ones are held to the plan, such as
        // 4 frames for bursts.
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

std::chrono::milliseconds patternLeadIn(const RunSpec& spec) {
    // The stopping host pushes for 1000 ms, so its lead-in is 1500 ms; the others have none.
    const FeedingPlan plan = planOf(spec.feeding);
    return std::chrono::milliseconds(plan.pushForMs > 0 ? plan.pushForMs + 500 : 0);
}
