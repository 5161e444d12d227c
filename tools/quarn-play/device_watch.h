#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "endpoint_choice.h"

#if defined(_WIN32)
// The system's device tells the player nothing of the render's stream: neither the engine nor its
// underruns (the status line leaves both out), nor a failure of its own.
class DeviceWatch {
public:
    explicit DeviceWatch(const EndpointChoice& choice) : m_choice(choice) {}
    void opened() {}
    std::string engine() const { return {}; }
    const std::string& device() const { return m_choice.device; }
    uint64_t underruns() { return 0; }
    std::string outputFailure() const { return {}; }

private:
    const EndpointChoice& m_choice;
};
#else
#include "quarn_platform/endpoint.h"

// What the endpoint the player chose says about the render's stream on it: where the sound goes,
// which engine plays, how often the device ran short, and whether the output still works.
class DeviceWatch {
public:
    explicit DeviceWatch(const EndpointChoice& choice) : m_choice(choice) {}

    // After the render opened: its stream is the one attached last.
    void opened();
    std::string engine() const { return m_engine; }
    // Where the sound goes, in a user's words.
    const std::string& device() const { return m_choice.device; }
    // Underruns of the device for the stream so far: periods it found short (Core Audio), or
    // periods that reached stale bytes of the ring (DirectSound). Asked of the device at most
    // once a second (a sound server answers it with a round trip).
    uint64_t underruns();
    // Once what was played could not be kept (a WAV file that cannot be written), the line that
    // says so; else empty.
    std::string outputFailure() const;

private:
    const EndpointChoice& m_choice;
    QuarnPlatform::StreamId m_stream = 0;
    bool m_known = false;
    bool m_ring = false;
    uint64_t m_underruns = 0;
    std::chrono::steady_clock::time_point m_underrunsAt{};
    std::string m_engine = "no engine";
};
#endif
