#include "monitor_stream.h"

#include <algorithm>

namespace quarn::test {

int64_t counterFrequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

int64_t counterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

MonitorStream::~MonitorStream() {
    m_stop = true;
    if (m_fifo != INVALID_HANDLE_VALUE) {
        // Ends a read that waits: the recorder then sees its reader gone.
        CancelIoEx(m_fifo, nullptr);
    }
    if (m_thread.joinable()) {
        m_thread.detach();  // a read that cannot be cancelled ends with the process
    }
}

bool MonitorStream::start(const std::string& path, std::string& error) {
    m_fifo = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_fifo == INVALID_HANDLE_VALUE) {
        error = "cannot open the monitor's FIFO " + path + ": " + std::to_string(GetLastError());
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void MonitorStream::run() {
    const auto frameBytes = static_cast<DWORD>(m_channels * sizeof(int16_t));
    std::vector<uint8_t> piece(frameBytes * 240);
    std::vector<uint8_t> partial;  // a frame split between two reads
    while (!m_stop) {
        DWORD got = 0;
        if (!ReadFile(m_fifo, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) ||
            got == 0) {
            break;
        }
        const int64_t arrived = counterNow();
        partial.insert(partial.end(), piece.begin(), piece.begin() + got);
        const size_t whole = partial.size() / frameBytes * frameBytes;
        std::lock_guard<std::mutex> lock(m_guard);
        const size_t before = m_samples.size();
        m_samples.resize(before + whole / sizeof(int16_t));
        std::copy(partial.begin(), partial.begin() + whole,
                  reinterpret_cast<uint8_t*>(m_samples.data() + before));
        partial.erase(partial.begin(), partial.begin() + whole);
        m_arrivals.push_back({arrived, m_samples.size() / static_cast<size_t>(m_channels)});
    }
}

std::vector<int16_t> MonitorStream::samplesFrom(size_t from) const {
    std::lock_guard<std::mutex> lock(m_guard);
    if (from >= m_samples.size()) {
        return {};
    }
    return {m_samples.begin() + static_cast<std::ptrdiff_t>(from), m_samples.end()};
}

size_t MonitorStream::sampleCount() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_samples.size();
}

double MonitorStream::frameArrivedAt(int64_t counter) const {
    std::lock_guard<std::mutex> lock(m_guard);
    const auto next = std::upper_bound(
        m_arrivals.begin(), m_arrivals.end(), counter,
        [](int64_t value, const Arrival& arrival) { return value < arrival.counter; });
    if (next == m_arrivals.begin()) {
        return -1.0;
    }
    const Arrival& last = *(next - 1);
    // The pieces arrive in bursts: between two, the frames heard run on at the rate, up to what
    // the next piece brought.
    const double since = static_cast<double>(counter - last.counter) * m_rate /
                         static_cast<double>(counterFrequency());
    const double upTo = next == m_arrivals.end() ? static_cast<double>(last.frames)
                                                 : static_cast<double>(next->frames);
    return std::min(static_cast<double>(last.frames) + since, upTo);
}

}  // namespace quarn::test
