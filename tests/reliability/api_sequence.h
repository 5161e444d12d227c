#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::reliability {

// Where a broken expectation goes: a test failure, or the fuzzer's abort.
using FailureSink = void (*)(const std::string& message);

// Drives a render on the test engine with the operations that the bytes encode (one byte chooses
// the operation, the next ones its arguments): every public operation of the render with
// arbitrary keys, counts, formats, volumes, times, listeners, clocks and frames (see
// CArbitraryFrame), interleaved with the engine's scripted results, the device playing and the
// manual clock moving. Each result is checked against a model of the render's states and values;
// at the end the render is released, in whatever state it is, and every frame, listener and
// clock must have its host's reference back, the engine and the timers gone.
//
// Runs at most maxOps operations; false after the first broken expectation, which went to fail.
// The render's task runs on its own thread as usual, so the checks hold only what no timing can
// change.
bool runApiSequence(const uint8_t* data, size_t size, FailureSink fail, size_t maxOps = SIZE_MAX);

}  // namespace quarn::reliability
