/*
 * Passes decoded frames from a producer to the render, either when the render asks or at once
 * after a seek. Both paths end in handOver under one mutex, which guards the producer pointer and
 * the scratch list m_taken. The mutex is not recursive, so the render must not call onDataNeeded
 * on the same thread from within flush or pushFrame.
 */
#include "feeder.h"

#include "producer.h"

Feeder* Feeder::create() {
    return new Feeder();
}

int32_t Feeder::addRef() {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t Feeder::release() {
    const int32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

int32_t Feeder::onOpen(Rondo::IAudioRender* /*render*/) {
    return 0;
}

int32_t Feeder::onDataNeeded(Rondo::IAudioRender* render) {
    std::lock_guard lock(m_mutex);
    handOver(render);
    return 0;
}

void Feeder::replaceQueued(Rondo::IAudioRender* render, FramePool& pool, Producer* producer,
                           const std::function<void(int64_t)>& prepare) {
    std::lock_guard lock(m_mutex);
    // The drop must enclose the flush, since endDrop yields the position that prepare starts from.
    pool.beginDrop();
    render->flush();
    prepare(pool.endDrop());
    m_producer = producer;
    handOver(render);
}

void Feeder::handOver(Rondo::IAudioRender* render) {
    if (m_producer == nullptr) {
        return;
    }
    m_taken.clear();
    m_producer->takeReady(m_taken);
    for (PoolFrame* frame : m_taken) {
        if (render->pushFrame(frame) == 0) {
            frame->handedOver();
            // Moves only for frames the render took: timestamp 4800 with 480 frames gives 5280.
            m_pushedEnd.store(frame->timestamp() + frame->frames());
        }
        frame->release();
    }
    m_taken.clear();
}

int32_t Feeder::onClose(Rondo::IAudioRender* /*render*/) {
    return 0;
}

void Feeder::attach(Producer* producer) {
    std::lock_guard lock(m_mutex);
    m_producer = producer;
    m_taken.reserve(64);
}
