/*
 * Feeds interleaved float frames through a soxr stream that carries its state from one process
 * call to the next, so start must succeed first and a null input at the end fetches the tail.
 */
#include "resampler.h"

#include <soxr.h>

#include <cmath>

Resampler::~Resampler() {
    soxr_delete(m_soxr);
}

bool Resampler::start(int32_t inRate, int32_t outRate, int channels, std::string& error) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t failure = nullptr;
    m_soxr = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &failure, &io, &quality,
                         nullptr);
    if (m_soxr == nullptr) {
        error = soxr_strerror(failure);
        return false;
    }
    m_ratio = static_cast<double>(outRate) / inRate;
    m_channels = channels;
    return true;
}

void Resampler::process(const float* in, int64_t frames, std::vector<float>& out) {
    const auto channels = static_cast<size_t>(m_channels);
    const size_t total = in == nullptr ? 0 : static_cast<size_t>(frames);
    // Room for the expected output plus slack for frames held back earlier: 500 frames from 24000
    // to 48000 Hz give 1000 + 1024 = 2024. Output that fills it exactly may have more behind it,
    // so the loop goes round again.
    const size_t room = static_cast<size_t>(std::ceil(static_cast<double>(total) * m_ratio)) + 1024;
    size_t used = 0;
    while (true) {
        const size_t at = out.size();
        out.resize(at + room * channels);
        size_t taken = 0;
        size_t done = 0;
        soxr_process(m_soxr, in == nullptr ? nullptr : in + used * channels, total - used, &taken,
                     out.data() + at, room, &done);
        out.resize(at + done * channels);
        used += taken;
        // At the end (in null) soxr drains over several calls until it hands out nothing.
        const bool drained = in == nullptr ? done == 0 : used >= total && done < room;
        // Nothing taken and nothing given ends the loop too, or the same call would repeat
        // forever.
        if (drained || (in != nullptr && taken == 0 && done == 0)) {
            return;
        }
    }
}

void Resampler::clear() {
    soxr_clear(m_soxr);
}
