#include "clock_readings.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

constexpr unsigned kSeed = 6;

}  // namespace

double counterSeconds() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

ClockReadings::ClockReadings(Rondo::ISyncClock& clock) : m_clock(clock) {
    m_readings.reserve(64 * 1024);
}

ClockReadings::~ClockReadings() {
    stop();
}

void ClockReadings::start() {
    m_thread = std::thread([this] { readUntilStopped(); });
}

void ClockReadings::stop() {
    m_stopping.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ClockReadings::print() const {
    for (const Reading& reading : m_readings) {
        std::printf("reading %.7f %lld\n", reading.seconds, static_cast<long long>(reading.clock));
    }
    std::fflush(stdout);
}

void ClockReadings::readUntilStopped() {
    using namespace std::chrono_literals;
    // At a random point within each millisecond: the clock counts whole milliseconds, and
    // readings in step with its count would see one phase of its rounding only.
    std::minstd_rand random(kSeed);
    std::uniform_int_distribution<int> offsetUs(0, 999);
    auto slot = std::chrono::steady_clock::now();
    while (!m_stopping.load()) {
        slot += 1ms;
        std::this_thread::sleep_until(slot + std::chrono::microseconds(offsetUs(random)));
        const double before = counterSeconds();
        const int64_t clock = m_clock.getTime();
        const double after = counterSeconds();
        // A reading that took more than a millisecond says little about when it was made.
        if (after - before < 1e-3) {
            m_readings.push_back({(before + after) / 2, clock});
        }
    }
}
