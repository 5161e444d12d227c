#pragma once

#include <atomic>
#include <cstdint>

#include "audio_engine.h"

namespace quarn {

// The render's output format. Each field is read and written as one value, without a lock, so a
// reader sees a field's old or new value, never a mixture.
struct CFormatRecord {
    std::atomic<int32_t> sampleFormat{0};
    std::atomic<int32_t> sampleRate{0};
    std::atomic<int32_t> layout{0};

    AudioFormat load() const { return {sampleFormat.load(), sampleRate.load(), layout.load()}; }
    void store(const AudioFormat& format) {
        sampleFormat.store(format.sampleFormat);
        sampleRate.store(format.sampleRate);
        layout.store(format.layout);
    }
};

// Bytes of one sample of the format code; 0 for a code that no engine takes.
int32_t bytesPerSample(int32_t sampleFormat);
// Bytes of one sample frame, all channels.
int32_t bytesPerFrame(const AudioFormat& format);

}  // namespace quarn
