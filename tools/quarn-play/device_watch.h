#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quarn_platform/endpoint.h"

// What the endpoint the player chose says about the render's stream on it: which engine plays
// and how often the device ran short.
class DeviceWatch {
public:
    explicit DeviceWatch(std::shared_ptr<QuarnPlatform::Endpoint> endpoint)
        : m_endpoint(std::move(endpoint)) {}

    // After the render opened: its stream is the one attached last.
    void opened();
    std::string engine() const { return m_engine; }
    // Underruns of the device for the stream so far: periods it found short (Core Audio), or
    // periods that reached stale bytes of the ring (DirectSound).
    uint64_t underruns() const;

private:
    std::shared_ptr<QuarnPlatform::Endpoint> m_endpoint;
    QuarnPlatform::StreamId m_stream = 0;
    bool m_known = false;
    bool m_ring = false;
    std::string m_engine = "no engine";
};
