#pragma once

#include <cstdint>
#include <string>

// How a benchmark host feeds the render. Each host keeps an amount in flight (pushed and not yet
// played, by the render's clock) and first fills to it, as a player does before it plays.
enum class Feeding {
    listener,  // pushes inside onDataNeeded until about 100 ms are in flight
    ownTimer,  // wakes every 10 ms on its own thread; pushes while under about 100 ms in flight
    bursts,    // wakes every 40 ms; pushes four 10 ms frames while under about 100 ms in flight
    little,    // wakes every 10 ms; pushes while under about 30 ms in flight
    stops,     // as ownTimer for a second, then pushes nothing more while playing
};

struct FeedingPlan {
    int32_t wakeMs;         // the host thread's period
    int32_t inFlightMs;     // what it keeps in flight
    int32_t framesPerWake;  // most frames it pushes per wake (after the first fill)
    bool pushesOnRequest;   // pushes from onDataNeeded, not from its thread
    int32_t pushForMs;      // stops pushing after this long; 0 never
};

FeedingPlan planOf(Feeding feeding);
// "listener", "timer", "bursts", "little", "stops": the word in a child's arguments.
std::string wordOf(Feeding feeding);
bool feedingOf(const std::string& word, Feeding& feeding);
// For tables.
std::string describe(Feeding feeding);
