/*
 * One table holds all that is known of each host pattern: its word, its description and its plan.
 * The lookups by enum value and by word search that table, so a new pattern needs an entry here as
 * well as its enum value.
 */
#include "feeding.h"

#include <array>
#include <utility>

namespace {

// High enough that the amount in flight ends the pushing, not this count.
constexpr int32_t kUnbounded = 1000;

struct Entry {
    Feeding feeding;
    const char* word;
    const char* description;
    FeedingPlan plan;
};

// Each plan reads in field order: the last entry wakes every 10 ms, keeps 100 ms in flight, and
// stops pushing after 1000 ms.
constexpr std::array kEntries = {
    Entry{Feeding::listener,
          "listener",
          "pushes from onDataNeeded, ~100 ms in flight",
          {10, 100, kUnbounded, true, 0}},
    Entry{Feeding::ownTimer,
          "timer",
          "own 10 ms timer, ~100 ms in flight",
          {10, 100, kUnbounded, false, 0}},
    Entry{Feeding::bursts,
          "bursts",
          "40 ms bursts every 40 ms, ~100 ms in flight",
          {40, 100, 4, false, 0}},
    Entry{Feeding::little,
          "little",
          "own 10 ms timer, ~30 ms in flight",
          {10, 30, kUnbounded, false, 0}},
    Entry{Feeding::stops,
          "stops",
          "stopped pushing (end of stream), measured after the stop",
          {10, 100, kUnbounded, false, 1000}},
};

const Entry& entryOf(Feeding feeding) {
    for (const Entry& entry : kEntries) {
        if (entry.feeding == feeding) {
            return entry;
        }
    }
    // A value with no entry is treated as the listener.
    return kEntries[0];
}

}  // namespace

FeedingPlan planOf(Feeding feeding) {
    return entryOf(feeding).plan;
}

std::string wordOf(Feeding feeding) {
    return entryOf(feeding).word;
}

bool feedingOf(const std::string& word, Feeding& feeding) {
    for (const Entry& entry : kEntries) {
        if (word == entry.word) {
            feeding = entry.feeding;
            return true;
        }
    }
    // An unknown word leaves feeding untouched.
    return false;
}

std::string describe(Feeding feeding) {
    return entryOf(feeding).description;
}
