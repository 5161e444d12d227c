#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "rondo/render.h"
#include "tone_source.h"

// The host's listener: when the render asks for data, and once after the start, it pushes 10 ms
// frames until about 100 ms are queued (frames pushed and not yet let go by the render). It also
// notes the thread that the render calls it on, which is the playback task's.
class HostFeeder final : public IRenderListener {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int32_t kFrameMs = 10;
    static constexpr int32_t kQueuedFrames = 10;  // 100 ms

    // With one reference for the caller.
    static HostFeeder* create(int32_t sampleRate);

    int32_t addRef() override;
    int32_t release() override;
    int32_t onOpen(Rondo::IAudioRender* render) override;
    int32_t onDataNeeded(Rondo::IAudioRender* render) override;
    int32_t onClose(Rondo::IAudioRender* render) override;

    void topUp(Rondo::IAudioRender* render);

    // The thread id of the first onDataNeeded, 0 before it.
    pid_t taskThread() const { return m_taskThread.load(); }
    // When the first pushFrame was called; the epoch before it.
    Clock::time_point firstPush() const;
    int64_t framesPushed() const;
    int32_t requests() const { return m_requests.load(); }

private:
    explicit HostFeeder(int32_t sampleRate);
    ~HostFeeder() = default;

    std::atomic<int32_t> m_refs{1};
    std::atomic<pid_t> m_taskThread{0};
    std::atomic<int32_t> m_requests{0};
    mutable std::mutex m_pushing;  // guards what follows
    ToneSource m_source;
    Clock::time_point m_firstPush{};
    bool m_refused = false;  // the render stopped taking frames
};
