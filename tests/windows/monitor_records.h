#pragma once

#include <cstdint>

// What monitor_relay (a Linux program) writes into the FIFO that a Windows test program reads
// (MonitorStream): records one after another, each a header and its payload, in the machine's
// byte order.
namespace quarn::test {

enum class MonitorRecordKind : uint32_t {
    samples = 1,  // payload: interleaved 16-bit samples of the recording, in order
    played = 2,   // payload: a MonitorPlayed
};

struct MonitorRecordHeader {
    MonitorRecordKind kind;
    uint32_t bytes;  // of the payload
};

// The sink played the recorded frame (an index into the whole recording, in frames, with its
// fraction) at the moment of Linux's CLOCK_MONOTONIC_RAW, which is Wine's performance counter.
struct MonitorPlayed {
    int64_t rawNs;
    double frame;
};

static_assert(sizeof(MonitorRecordHeader) == 8 && sizeof(MonitorPlayed) == 16);

}  // namespace quarn::test
