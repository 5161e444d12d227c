#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "rondo/render.h"
#include "tone.h"

// The host's listener that feeds the render: whenever the render asks for data, and whenever the
// host calls pushAhead, it pushes the next pieces of the tone until the whole length is queued.
class ToneFeeder final : public IRenderListener {
public:
    struct Format {
        int32_t sampleFormat;
        int32_t sampleRate;
        int channels;
    };

    // A feeder with one reference for the caller, for totalFrames frames of tone.
    static ToneFeeder* create(const Tone& tone, Format format, int64_t totalFrames);

    int32_t addRef() override;
    int32_t release() override;
    int32_t onOpen(Rondo::IAudioRender* render) override;
    int32_t onDataNeeded(Rondo::IAudioRender* render) override;
    int32_t onClose(Rondo::IAudioRender* render) override;

    // Pushes frames of about frameMs each until framesAhead more frames are queued (or the tone
    // is all pushed).
    void pushAhead(Rondo::IAudioRender* render, int64_t framesAhead);

    int64_t framesPushed() const { return m_next.load(); }
    int32_t requests() const { return m_requests.load(); }

private:
    ToneFeeder(const Tone& tone, Format format, int64_t totalFrames);
    ~ToneFeeder() = default;

    std::atomic<int32_t> m_refs{1};
    const Tone m_tone;
    const Format m_format;
    const int64_t m_totalFrames;
    std::mutex m_pushing;
    std::atomic<int64_t> m_next{0};
    std::atomic<int32_t> m_requests{0};
};
