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
    // Nor does it say when the device is gone.
    bool lost() { return false; }

private:
    const EndpointChoice& m_choice;
};
#else
#include "quarn_platform/endpoint.h"

// What the endpoint the player chose says about the render's stream on it: where the sound goes,
// which engine plays, how often the device ran short, and whether the output still works.
class DeviceWatch {
public:
    explicit DeviceWatch(const EndpointChoice& choice)
        : m_choice(choice), m_endpoint(choice.endpoint) {}

    // After the render opened: its stream is the one attached last.
    void opened();
    std::string engine() const { return m_engine; }
    // Where the sound goes, in a user's words.
    const std::string& device() const { return m_choice.device; }
    // Underruns of the devices so far, of every stream: periods found short (Core Audio), or
    // periods that reached stale bytes of the ring (DirectSound). Asked of the device at most
    // once a second (a sound server answers it with a round trip).
    uint64_t underruns();
    // Once what was played could not be kept (a WAV file that cannot be written), the line that
    // says so; else empty.
    std::string outputFailure() const;

    // True while the device the render plays on is gone (a sound server that died) and none
    // has taken the render's stream since. While it is, it looks for the server from time to
    // time and, when it answers, makes it the default, where the render's own search finds it.
    bool lost();

private:
    const EndpointChoice& m_choice;
    std::shared_ptr<QuarnPlatform::Endpoint> m_endpoint;  // the one the render plays on
    std::shared_ptr<QuarnPlatform::Endpoint> m_found;     // answered, not yet taken
    std::chrono::steady_clock::time_point m_lookedAt{};
    QuarnPlatform::StreamId m_stream = 0;
    bool m_known = false;
    bool m_ring = false;
    uint64_t m_underruns = 0;        // of the stream
    uint64_t m_underrunsBefore = 0;  // of the streams before it
    std::chrono::steady_clock::time_point m_underrunsAt{};
    std::string m_engine = "no engine";
};
#endif
