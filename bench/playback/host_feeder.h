#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "rondo/render.h"
#include "thread_id.h"
#include "tone_source.h"

// The host's listener and frame source. Pushing on request, when the render asks for data and
// once after the start it pushes 10 ms frames until about 100 ms are queued (frames pushed and not
// yet let go by the render); otherwise onDataNeeded only counts, and the host's own thread pushes
// through pushWhileUnder. It notes the thread that the render calls it on, which is the playback
// task's, and times every pushFrame.
class HostFeeder final : public IRenderListener {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int32_t kFrameMs = 10;
    static constexpr int32_t kQueuedFrames = 10;  // 100 ms

    // With one reference for the caller.
    static HostFeeder* create(int32_t sampleRate, bool pushesOnRequest = true);

    int32_t addRef() override;
    int32_t release() override;
    int32_t onOpen(Rondo::IAudioRender* render) override;
    int32_t onDataNeeded(Rondo::IAudioRender* render) override;
    int32_t onClose(Rondo::IAudioRender* render) override;

    void topUp(Rondo::IAudioRender* render);
    // Pushes up to frames frames while less than inFlightMs are pushed beyond clock (the render's
    // clock, in samples).
    void pushWhileUnder(Rondo::IAudioRender& render, int64_t clock, int32_t inFlightMs,
                        int32_t frames);

    // The thread id of the first onDataNeeded, 0 before it.
    ThreadId taskThread() const { return m_taskThread.load(); }
    // When the first pushFrame was called; the epoch before it.
    Clock::time_point firstPush() const;
    int64_t framesPushed() const;
    int32_t requests() const { return m_requests.load(); }
    double longestPushUs() const;

private:
    HostFeeder(int32_t sampleRate, bool pushesOnRequest);
    // With m_pushing held; false when the render refused the frame.
    bool pushOne(Rondo::IAudioRender& render);
    ~HostFeeder() = default;

    const bool m_pushesOnRequest;
    std::atomic<int32_t> m_refs{1};
    std::atomic<ThreadId> m_taskThread{0};
    std::atomic<int32_t> m_requests{0};
    mutable std::mutex m_pushing;  // guards what follows
    ToneSource m_source;
    Clock::time_point m_firstPush{};
    bool m_refused = false;  // the render stopped taking frames
    double m_longestPushUs = 0.0;
};
