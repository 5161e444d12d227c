/*
 * Calls a reading from its own thread, once per millisecond slot at a random offset within it,
 * until stop joins the thread.
 */
#include "millisecond_reader.h"

#include <chrono>
#include <random>
#include <utility>

namespace {

// Fixed, so that runs draw the same sequence of offsets.
constexpr unsigned kSeed = 6;

}  // namespace

MillisecondReader::MillisecondReader(std::function<void()> read) : m_read(std::move(read)) {}

MillisecondReader::~MillisecondReader() {
    stop();
}

void MillisecondReader::start() {
    m_thread = std::thread([this] { readUntilStopped(); });
}

void MillisecondReader::stop() {
    m_stopping.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void MillisecondReader::readUntilStopped() {
    using namespace std::chrono_literals;
    std::minstd_rand random(kSeed);
    std::uniform_int_distribution<int> offsetUs(0, 999);
    auto slot = std::chrono::steady_clock::now();
    while (!m_stopping.load()) {
        // Advances from the last slot and not from the time now, so a late wake does not shift the
        // later slots; missed ones are read without a wait.
        slot += 1ms;
        std::this_thread::sleep_until(slot + std::chrono::microseconds(offsetUs(random)));
        m_read();
    }
}
