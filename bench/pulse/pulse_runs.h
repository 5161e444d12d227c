#pragma once

#include <string>

// The runs of quarn-bench-pulse, each in a child process of its own on the private server that
// PULSE_SERVER names, each reporting "result <key> <value>" lines on standard output.

// The render through createQuarn on the sound-server endpoint: the WASAPI engine, or DirectSound
// (wasapi false); with the clock sampled against the server's heard position when clock is set.
// Its host pushes 10 ms frames from onDataNeeded until about 100 ms are queued (the render's own
// host), or from a thread on its own 10 ms timer while less than about 100 ms are in flight
// (timerHost).
int runRenderOnServer(bool wasapi, int seconds, bool clock, bool timerHost);

// A plain client of libpulse's simple API: 10 ms blocking writes, about 100 ms in the server.
int runSimpleClient(int seconds);

// A plain client of the asynchronous API on libpulse's threaded main loop: it writes what the
// server requests, 10 ms at a time, about 100 ms in the server; with its clock (the stream's
// interpolated time) sampled against the server's heard position when clock is set.
int runAsyncClient(int seconds, bool clock);

inline constexpr const char* kBenchSink = "quarn_test";
