/*
 * Collects a recording and its timings from a FIFO and tells which recorded frame was heard at a
 * given performance counter value. A thread started by start reads the bytes, and takeRecords cuts
 * them into records and appends samples and timings under the guard. The query methods take the
 * same guard, so they can be called while the recording grows.
 */
#include "monitor_stream.h"

#include <algorithm>
#include <cstring>

#include "monitor_records.h"

namespace quarn::test {

namespace {

// The timings that place a frame: the nearest few, the middle of their estimates.
constexpr size_t kNearest = 7;

}  // namespace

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
        // Ends a read that waits: the relay then sees its reader gone.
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
    // Started after the FIFO is open, so run begins with a valid handle.
    m_thread = std::thread([this] { run(); });
    return true;
}

void MonitorStream::run() {
    std::vector<uint8_t> piece(16384);
    std::vector<uint8_t> pending;  // a record split between reads
    while (!m_stop) {
        DWORD got = 0;
        // A failed read and an end of the stream both finish the thread; what was collected stays
        // available.
        if (!ReadFile(m_fifo, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) ||
            got == 0) {
            break;
        }
        pending.insert(pending.end(), piece.begin(), piece.begin() + got);
        // Drops the whole records and keeps the tail: if 1000 bytes of a 1928-byte record have
        // come, takeRecords returns 0 and all 1000 wait for the next read.
        pending.erase(pending.begin(),
                      pending.begin() + static_cast<std::ptrdiff_t>(takeRecords(pending)));
    }
}

size_t MonitorStream::takeRecords(const std::vector<uint8_t>& bytes) {
    // Timings arrive in nanoseconds and are kept in counter ticks; at 10 MHz, one nanosecond is
    // 0.01 tick.
    const double ticksPerNs = static_cast<double>(counterFrequency()) / 1e9;
    std::lock_guard<std::mutex> lock(m_guard);
    size_t at = 0;
    MonitorRecordHeader header{};
    while (bytes.size() - at >= sizeof header) {
        // Copied out, since a record may start at an address that is not aligned for its type.
        std::memcpy(&header, bytes.data() + at, sizeof header);
        // Written as subtractions, which cannot wrap here: the loop has checked that the header
        // fits, and a sum with a huge length might.
        if (bytes.size() - at - sizeof header < header.bytes) {
            break;
        }
        const uint8_t* payload = bytes.data() + at + sizeof header;
        if (header.kind == MonitorRecordKind::samples) {
            const size_t before = m_samples.size();
            m_samples.resize(before + header.bytes / sizeof(int16_t));
            // Dividing and multiplying again leaves out an odd last byte.
            std::memcpy(m_samples.data() + before, payload, header.bytes / sizeof(int16_t) * 2);
        } else if (header.kind == MonitorRecordKind::played &&
                   header.bytes == sizeof(MonitorPlayed)) {
            MonitorPlayed played{};
            std::memcpy(&played, payload, sizeof played);
            m_played.push_back(
                {static_cast<int64_t>(static_cast<double>(played.rawNs) * ticksPerNs),
                 played.frame});
        }
        // Records of another kind, or timings of another size, are stepped over by their length,
        // so the next header is still found.
        at += sizeof header + header.bytes;
    }
    return at;
}

// Counts in samples, not frames, and returns a copy, so the caller works on it without the guard.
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

// Returns -1.0 while no timing has come. The search needs the timings in ascending counter order,
// which is their order of arrival.
double MonitorStream::frameHeardAt(int64_t counter) const {
    std::lock_guard<std::mutex> lock(m_guard);
    if (m_played.empty()) {
        return -1.0;
    }
    // Each timing places a line, frame = its frame + the time since at the rate; the middle of
    // the nearest lines.
    const auto after = std::lower_bound(
        m_played.begin(), m_played.end(), counter,
        [](const Played& played, int64_t value) { return played.counter < value; });
    // Steps back up to three timings from the first at or after the counter, then takes up to
    // seven. With 20 timings and that first one at index 10, these are 7 to 13; for a counter past
    // them all, just 17 to 19.
    const auto from = after - std::min<std::ptrdiff_t>(after - m_played.begin(), kNearest / 2);
    const auto to = from + std::min<std::ptrdiff_t>(m_played.end() - from, kNearest);
    // At 48000 frames a second and 10 MHz this is 0.0048, so a timing 20000 ticks before the
    // counter adds 96 frames; a later timing subtracts.
    const double perTick = static_cast<double>(m_rate) / static_cast<double>(counterFrequency());
    std::vector<double> estimates;
    for (auto played = from; played != to; ++played) {
        estimates.push_back(played->frame +
                            static_cast<double>(counter - played->counter) * perTick);
    }
    // The middle estimate keeps a single stray timing from shifting the result, as an average
    // would; of an even number, the upper of the two middle ones is taken.
    std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
    return estimates[estimates.size() / 2];
}

}  // namespace quarn::test
