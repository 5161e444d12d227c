#pragma once

#include <chrono>
#include <future>

#include "feeding.h"
#include "run_spec.h"
#include "thread_id.h"

// The host without a render, as a thread of its own that the measuring thread starts with
// std::thread and these hand-overs: it gives its thread id, waits for go at the start of the
// measured time, says done after it and waits for mayEnd (so that its counters can be read while
// it lives).
struct Handover {
    std::promise<ThreadId> tid;
    std::promise<void> go;
    std::promise<void> done;
    std::promise<void> mayEnd;
};

// Makes and lets go of frames as the host and the render would between them, for length.
void feedAlone(Handover& handover, std::chrono::seconds length);

// A host pattern's thread without a render: wakes on the plan's schedule and makes frames while
// less than the plan's amount is beyond a device that plays from the start, letting each go once
// that device has played it. It waits out the same lead-in as the render run (the stop, for a
// host that stops) before its measured time.
void feedAloneOnPlan(Handover& handover, const FeedingPlan& plan, std::chrono::seconds length,
                     std::chrono::milliseconds leadIn);

// How long a host pattern runs before its measured time: a host that stops is measured once it
// has stopped and the device has played out.
std::chrono::milliseconds patternLeadIn(const RunSpec& spec);
