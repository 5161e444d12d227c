#include "host_feeder.h"

#include <unistd.h>

HostFeeder* HostFeeder::create(int32_t sampleRate) {
    return new HostFeeder(sampleRate);
}

HostFeeder::HostFeeder(int32_t sampleRate) : m_source(sampleRate, sampleRate * kFrameMs / 1000) {}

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
    if (m_requests.fetch_add(1) == 0) {
        m_taskThread.store(gettid());
    }
    topUp(render);
    return 0;
}

int32_t HostFeeder::onClose(Rondo::IAudioRender* /*render*/) {
    return 0;
}

void HostFeeder::topUp(Rondo::IAudioRender* render) {
    std::lock_guard lock(m_pushing);
    while (!m_refused && m_source.liveFrames() < kQueuedFrames) {
        Zentra::IFrame* frame = m_source.next();
        if (m_firstPush == Clock::time_point{}) {
            m_firstPush = Clock::now();
        }
        m_refused = render->pushFrame(frame) != 0;
        frame->release();
    }
}

HostFeeder::Clock::time_point HostFeeder::firstPush() const {
    std::lock_guard lock(m_pushing);
    return m_firstPush;
}

int64_t HostFeeder::framesPushed() const {
    std::lock_guard lock(m_pushing);
    return m_source.framesMade();
}
