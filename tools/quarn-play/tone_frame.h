#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "pcm_frame.h"

// A host frame that is freed at its last release.
class ToneFrame final : public PcmFrame {
public:
    // A frame with one reference for the caller. When live is given, it counts the frame from
    // now until its last release.
    static ToneFrame* create(std::vector<uint8_t> samples, int32_t frames, int64_t timestamp,
                             int32_t sampleRate, std::atomic<int32_t>* live = nullptr);

    int32_t addRef() override;
    int32_t release() override;

private:
    ToneFrame(std::vector<uint8_t> samples, int32_t frames, int64_t timestamp, int32_t sampleRate,
              std::atomic<int32_t>* live);
    ~ToneFrame();

    std::atomic<int32_t> m_refs{1};
    std::atomic<int32_t>* m_live;
};
