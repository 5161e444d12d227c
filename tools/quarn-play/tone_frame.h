#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "rondo/render.h"
#include "zentra/frame.h"

// A host frame: interleaved samples with a timestamp in frames of the output rate.
class ToneFrame final : public Zentra::IFrame {
public:
    // A frame with one reference for the caller. When live is given, it counts the frame from
    // now until its last release.
    static ToneFrame* create(std::vector<uint8_t> samples, int32_t frames, int64_t timestamp,
                             int32_t sampleRate, std::atomic<int32_t>* live = nullptr);

    int32_t addRef() override;
    int32_t release() override;
    int32_t getValue(int32_t key, void* value) override;
    int32_t setValue(int32_t key, const void* value) override;
    int32_t lockData(int32_t mode, uint8_t** data, int32_t* size) override;
    int32_t unlockData() override;

private:
    ToneFrame(std::vector<uint8_t> samples, int32_t frames, int64_t timestamp, int32_t sampleRate,
              std::atomic<int32_t>* live);
    ~ToneFrame();

    std::atomic<int32_t> m_refs{1};
    std::vector<uint8_t> m_samples;
    int32_t m_frames;
    int64_t m_timestamp;
    Rational m_timeBase;
    std::atomic<int32_t>* m_live;
};
