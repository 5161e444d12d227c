#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "rondo/render.h"
#include "zentra/frame.h"

// The host's decoder stand-in: hands out frames of a 16-bit stereo tone, copied from one second
// computed in advance, so that making a frame costs what a decoder's output copy costs and no more.
class ToneSource {
public:
    static constexpr int32_t kSampleFormat = 2049;  // 16-bit PCM
    static constexpr int32_t kLayout = 3;           // front left and right
    static constexpr int kChannels = 2;

    ToneSource(int32_t sampleRate, int32_t framesPerFrame);

    // The next frame, with one reference for the caller; counted live until its last release.
    Zentra::IFrame* next();

    // Frames made and not yet released for the last time.
    int32_t liveFrames() const { return m_live.load(); }
    int64_t framesMade() const { return m_nextFrame; }
    int32_t sampleRate() const { return m_sampleRate; }

private:
    const int32_t m_sampleRate;
    const int32_t m_framesPerFrame;
    std::vector<int16_t> m_second;  // interleaved, one second long
    int64_t m_nextFrame = 0;        // sample frame index of the next frame's first sample
    std::atomic<int32_t> m_live{0};
};

// Sets the tone's output format on the render, at rate; false when the render refuses a value.
bool setToneFormat(Rondo::IAudioRender& render, int32_t rate);
