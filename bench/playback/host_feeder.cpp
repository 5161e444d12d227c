/*
 * A reference-counted listener that makes tone frames and pushes them into the render. Frames go
 * out through pushOne, reached either from topUp, which counts frames still alive, or from
 * pushWhileUnder, which compares samples made with the render's clock. Both hold m_pushing
 * throughout, since requests and the host may come from different threads, and the first refusal
 * ends pushing for good.
 */
#include "host_feeder.h"

#include <algorithm>

HostFeeder* HostFeeder::create(int32_t sampleRate, bool pushesOnRequest) {
    return new HostFeeder(sampleRate, pushesOnRequest);
}

HostFeeder::HostFeeder(int32_t sampleRate, bool pushesOnRequest)
    : m_pushesOnRequest(pushesOnRequest), m_source(sampleRate, sampleRate * kFrameMs / 1000) {}

int32_t HostFeeder::addRef() {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t HostFeeder::release() {
    const int32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

int32_t HostFeeder::onOpen(Rondo::IAudioRender* /*render*/) {
    return 0;
}

int32_t HostFeeder::onDataNeeded(Rondo::IAudioRender* render) {
    // fetch_add returns the count before this call, so only the first request records its thread.
    if (m_requests.fetch_add(1) == 0) {
        m_taskThread.store(currentThreadId());
    }
    if (m_pushesOnRequest) {
        topUp(render);
    }
    return 0;
}

int32_t HostFeeder::onClose(Rondo::IAudioRender* /*render*/) {
    return 0;
}

void HostFeeder::topUp(Rondo::IAudioRender* render) {
    std::lock_guard lock(m_pushing);
    // A refused frame is released at once and would not raise the live count, so without m_refused
    // this loop might never end.
    while (!m_refused && m_source.liveFrames() < kQueuedFrames) {
        m_refused = !pushOne(*render);
    }
}

void HostFeeder::pushWhileUnder(Rondo::IAudioRender& render, int64_t clock, int32_t inFlightMs,
                                int32_t frames) {
    std::lock_guard lock(m_pushing);
    const int64_t target = static_cast<int64_t>(inFlightMs) * m_source.sampleRate() / 1000;
    // With a 30 ms target, the clock at 100 ms and 110 ms made, two frames go out; at 130 ms made
    // the target is met.
    for (int32_t i = 0; i < frames && !m_refused && m_source.framesMade() - clock < target; ++i) {
        m_refused = !pushOne(render);
    }
}

bool HostFeeder::pushOne(Rondo::IAudioRender& render) {
    Zentra::IFrame* frame = m_source.next();
    const auto called = Clock::now();
    if (m_firstPush == Clock::time_point{}) {
        m_firstPush = called;
    }
    const bool taken = render.pushFrame(frame) == 0;
    m_longestPushUs = std::max(
        m_longestPushUs, std::chrono::duration<double, std::micro>(Clock::now() - called).count());
    // Drops the reference held here, whether or not the render took the frame.
    frame->release();
    return taken;
}

double HostFeeder::longestPushUs() const {
    std::lock_guard lock(m_pushing);
    return m_longestPushUs;
}

HostFeeder::Clock::time_point HostFeeder::firstPush() const {
    std::lock_guard lock(m_pushing);
    return m_firstPush;
}

int64_t HostFeeder::framesPushed() const {
    std::lock_guard lock(m_pushing);
    return m_source.framesMade();
}
