#pragma once

#include <chrono>
#include <cstdint>

// A simulated time for the waits of Keel conditions, linked in place of Keel's own (it defines
// Keel::createCondition): a timed wait returns when it is signalled or when the test has moved
// the simulated time past its deadline, never by itself. A test steps the time and, between
// steps, waits until the threads it drives are asleep again, so that a run of many simulated
// seconds is exact and takes no real time.
namespace quarn::test::virtual_time {

// Milliseconds since the process started, as far as the test has moved them.
int64_t nowMs();

// Moves the time on and wakes every wait whose deadline it reached.
void advance(int64_t ms);

// Until at least sleepers threads wait and none that was woken is still on its way out of its
// wait; false when the real time limit ran out first (a thread that never sleeps).
bool settle(int sleepers, std::chrono::milliseconds limit);

// Waits that have returned, signalled or timed out, since the process started.
int64_t wakeUps();

}  // namespace quarn::test::virtual_time
