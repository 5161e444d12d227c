#pragma once

#include <cstdint>
#include <vector>

#include "rondo/render.h"
#include "zentra/frame.h"

// What a host frame tells the render: interleaved samples in the output format, their count and
// a timestamp in frames of the output rate. Reference counting is the kind's own.
class PcmFrame : public Zentra::IFrame {
public:
    int32_t getValue(int32_t key, void* value) override;
    int32_t setValue(int32_t key, const void* value) override;
    int32_t lockData(int32_t mode, uint8_t** data, int32_t* size) override;
    int32_t unlockData() override;

protected:
    explicit PcmFrame(std::vector<uint8_t> samples) : m_samples(std::move(samples)) {}
    ~PcmFrame() = default;
    PcmFrame(const PcmFrame&) = delete;
    PcmFrame& operator=(const PcmFrame&) = delete;

    void describe(int32_t frames, int64_t timestamp, int32_t sampleRate);

    std::vector<uint8_t> m_samples;
    int32_t m_frames = 0;
    int64_t m_timestamp = 0;
    Rational m_timeBase{1, 1};
};
