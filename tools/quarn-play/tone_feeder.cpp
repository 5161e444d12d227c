/*
 * Cuts the tone into short frames and hands them to the render. The render's data requests and
 * direct calls of pushAhead take the same path, where one mutex keeps the frames in order and a
 * shared position marks the next frame to render. The feeder is reference counted and deletes
 * itself at the last release.
 */
#include "tone_feeder.h"

#include <algorithm>
#include <vector>

#include "tone_frame.h"

namespace {

// A decoder hands out frames of about 20 ms; the render asks for data when it holds less than
// half of its 100 ms device buffer, and gets 100 ms more.
constexpr int kFrameMs = 20;
constexpr int kRequestMs = 100;

}  // namespace

ToneFeeder* ToneFeeder::create(const Tone& tone, Format format, int64_t totalFrames) {
    return new ToneFeeder(tone, format, totalFrames);
}

ToneFeeder::ToneFeeder(const Tone& tone, Format format, int64_t totalFrames)
    : m_tone(tone), m_format(format), m_totalFrames(totalFrames) {}

int32_t ToneFeeder::addRef() {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t ToneFeeder::release() {
    // The acquire-release order makes what other threads did before their release visible to the
    // thread that deletes.
    const int32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

int32_t ToneFeeder::onOpen(Rondo::IAudioRender* /*render*/) {
    return 0;
}

int32_t ToneFeeder::onDataNeeded(Rondo::IAudioRender* render) {
    ++m_requests;
    pushAhead(render, int64_t{m_format.sampleRate} * kRequestMs / 1000);
    return 0;
}

int32_t ToneFeeder::onClose(Rondo::IAudioRender* /*render*/) {
    return 0;
}

void ToneFeeder::pushAhead(Rondo::IAudioRender* render, int64_t framesAhead) {
    std::lock_guard lock(m_pushing);
    // At 44100 Hz this is 882 frames. The lower bound of 1 keeps the loop advancing at rates below
    // 50, where the division gives 0.
    const int64_t frameFrames =
        std::max<int64_t>(1, int64_t{m_format.sampleRate} * kFrameMs / 1000);
    // The target counts from what is already pushed, not from what has been played: at 48000 Hz a
    // request adds 4800 frames, as five pushes of 960.
    const int64_t until = std::min(m_totalFrames, m_next.load() + framesAhead);
    while (m_next.load() < until) {
        const int64_t first = m_next.load();
        const auto frames = static_cast<int32_t>(std::min(frameFrames, until - first));
        std::vector<uint8_t> samples;
        m_tone.render(first, frames, m_format.sampleFormat, m_format.channels, samples);
        ToneFrame* frame =
            ToneFrame::create(std::move(samples), frames, first, m_format.sampleRate);
        const int32_t result = render->pushFrame(frame);
        frame->release();
        if (result != 0) {
            return;  // not playing (any more)
        }
        // The position moves only after the render accepts the frame, so a refused piece is
        // rendered again by the next call.
        m_next.store(first + frames);
    }
}
