/*
 * Measures what a feeding thread costs, or a thread that only wakes, with no render set up. The
 * feeder hands over its thread id, is let go, and reports when done; the usage window spans that
 * stretch.
 */
#include <chrono>
#include <optional>
#include <thread>

#include "alone_feeding.h"
#include "feeding.h"
#include "runs.h"
#include "usage_window.h"
#include "waker.h"

int runHostAlone(const RunSpec& spec) {
    Handover handover;
    std::thread feeder =
        spec.hostThread
            ? std::thread(feedAloneOnPlan, std::ref(handover), planOf(spec.feeding),
                          std::chrono::seconds(spec.seconds), patternLeadIn(spec))
            : std::thread(feedAlone, std::ref(handover), std::chrono::seconds(spec.seconds));
    const auto feederTid = static_cast<pid_t>(handover.tid.get_future().get());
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
    // Closed before mayEnd is set: a thread's entry under /proc/self/task goes away when the
    // thread ends, so the feeder is kept alive until here.
    window.end(waker ? waker->tid() : feederTid);
    handover.mayEnd.set_value();
    feeder.join();
    return 0;
}
