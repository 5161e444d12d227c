// monitor_relay SOURCE RATE CHANNELS OUTPUT [FRAGMENT_MS]: records the sound server's source
// SOURCE (a sink's monitor), 16-bit at RATE and CHANNELS, in reads of FRAGMENT_MS (default 10; a
// null sink renders in blocks of about the lowest latency asked of it), and writes it into OUTPUT
// (a FIFO that a Windows test program under Wine reads) as it comes, with the server's timing of
// the frame that the sink played, as records (monitor_records.h). Opening OUTPUT waits for its
// reader. Runs until SIGTERM or SIGINT, or until the reader is gone. A Linux program: Windows
// programs cannot reach the server's timing.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "monitor_recorder.h"
#include "monitor_records.h"

namespace {

using quarn::test::MonitorPlayed;
using quarn::test::MonitorRecorder;
using quarn::test::MonitorRecordHeader;
using quarn::test::MonitorRecordKind;

int64_t nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

class Relay final : public MonitorRecorder::Tap {
public:
    explicit Relay(int fd) : m_fd(fd) {}

    bool failed() const { return m_failed.load(); }

    void samplesRecorded(const int16_t* samples, size_t count) override {
        send(MonitorRecordKind::samples, samples, count * sizeof(int16_t));
    }

    void framePlayed(MonitorRecorder::Clock::time_point at, double frame) override {
        // steady_clock is CLOCK_MONOTONIC; the reader counts CLOCK_MONOTONIC_RAW.
        const int64_t steadyLessRaw =
            nanoseconds(CLOCK_MONOTONIC) - nanoseconds(CLOCK_MONOTONIC_RAW);
        const int64_t steadyNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        const MonitorPlayed played{steadyNs - steadyLessRaw, frame};
        send(MonitorRecordKind::played, &played, sizeof played);
    }

private:
    void send(MonitorRecordKind kind, const void* payload, size_t bytes) {
        const MonitorRecordHeader header{kind, static_cast<uint32_t>(bytes)};
        if (!writeAll(&header, sizeof header) || !writeAll(payload, bytes)) {
            m_failed.store(true);
        }
    }

    bool writeAll(const void* data, size_t bytes) {
        const auto* at = static_cast<const char*>(data);
        while (bytes > 0 && !m_failed.load()) {
            const ssize_t wrote = write(m_fd, at, bytes);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return false;
            }
            at += wrote;
            bytes -= static_cast<size_t>(wrote);
        }
        return bytes == 0;
    }

    const int m_fd;
    std::atomic<bool> m_failed{false};
};

}  // namespace

int main(int argc, char** argv) {
    const int fragmentMs = argc == 6 ? std::atoi(argv[5]) : 10;
    if ((argc != 5 && argc != 6) || fragmentMs < 1 || fragmentMs > 100) {
        std::fputs("usage: monitor_relay SOURCE RATE CHANNELS OUTPUT [FRAGMENT_MS]\n", stderr);
        return 2;
    }
    // The reader's end gone shows as a failed write, not as a signal; the stop signals are waited
    // for below, on every thread (libpulse's inherits the mask).
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const int fd = open(argv[4], O_WRONLY);
    if (fd < 0) {
        std::perror("monitor_relay: cannot open the output");
        return 1;
    }
    Relay relay(fd);
    MonitorRecorder recorder(std::atoi(argv[2]), std::atoi(argv[3]), &relay, fragmentMs);
    std::string error;
    if (!recorder.start(argv[1], error)) {
        std::fprintf(stderr, "monitor_relay: cannot record %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const timespec tick{0, 100000000};
    while (!relay.failed() && sigtimedwait(&stops, nullptr, &tick) < 0) {
    }
    recorder.stop();
    close(fd);
    return 0;
}
