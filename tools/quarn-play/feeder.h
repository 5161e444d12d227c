#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "frame_pool.h"
#include "rondo/render.h"

class Producer;

// The host's listener: whenever the render asks for data, it hands over every frame that the
// producer has decoded. It never decodes or waits itself, so the render's task is never held up
// by the disk or the decoder.
class Feeder final : public IRenderListener {
public:
    // A feeder with one reference for the caller.
    static Feeder* create();

    int32_t addRef() override;
    int32_t release() override;
    int32_t onOpen(Rondo::IAudioRender* render) override;
    int32_t onDataNeeded(Rondo::IAudioRender* render) override;
    int32_t onClose(Rondo::IAudioRender* render) override;

    // The producer to take frames from; null between runs, and while a seek decodes.
    void attach(Producer* producer);
    // Drops what the render has queued (what its device holds plays on), lets prepare make the
    // producer decode what comes instead, given where the frames the render played whole end
    // (FramePool::endDrop), attaches it and hands its decoded frames over at once: a render that
    // asks meanwhile waits for them instead of finding nothing.
    void replaceQueued(Rondo::IAudioRender* render, FramePool& pool, Producer* producer,
                       const std::function<void(int64_t)>& prepare);
    // The end, on the timeline, of the last frame the render took.
    int64_t pushedEnd() const { return m_pushedEnd.load(); }

private:
    Feeder() = default;
    // m_mutex held.
    void handOver(Rondo::IAudioRender* render);
    ~Feeder() = default;

    std::atomic<int32_t> m_refs{1};
    std::mutex m_mutex;  // keeps attach apart from a hand-over in progress
    Producer* m_producer = nullptr;
    std::vector<PoolFrame*> m_taken;
    std::atomic<int64_t> m_pushedEnd{0};
};
