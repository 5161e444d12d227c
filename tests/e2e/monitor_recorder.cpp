#include "monitor_recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace quarn::test {

namespace {

constexpr uint32_t kChunkFrames = 480;  // 10 ms

}  // namespace

MonitorRecorder::~MonitorRecorder() {
    stop();
}

bool MonitorRecorder::start(const char* monitor, std::string& error) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = kChunkFrames * 4;
    int code = 0;
    pa_simple* simple = pa_simple_new(nullptr, "quarn-test-recorder", PA_STREAM_RECORD, monitor,
                                      "monitor", &spec, nullptr, &attr, &code);
    if (simple == nullptr) {
        error = pa_strerror(code);
        return false;
    }
    m_thread = std::thread([this, simple] { run(simple); });
    return true;
}

void MonitorRecorder::run(void* handle) {
    auto* simple = static_cast<pa_simple*>(handle);
    std::vector<int16_t> chunk(kChunkFrames * 2);
    int code = 0;
    while (!m_stop.load()) {
        if (pa_simple_read(simple, chunk.data(), chunk.size() * sizeof(int16_t), &code) < 0) {
            break;
        }
        std::lock_guard lock(m_mutex);
        m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
    }
    pa_simple_free(simple);
}

void MonitorRecorder::stop() {
    m_stop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<int16_t> MonitorRecorder::samples() const {
    std::lock_guard lock(m_mutex);
    return m_samples;
}

}  // namespace quarn::test
