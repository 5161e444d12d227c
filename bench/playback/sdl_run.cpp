#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "feeding.h"
#include "host_feeder.h"
#include "proc_counters.h"
#include "runs.h"
#include "tone_source.h"
#include "usage_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// The same host as a render run's host thread on its plan, queueing into an SDL2 device: each
// frame's bytes are queued and the frame let go; in flight is what SDL has queued and its device
// has not consumed.
void feedSdl(SDL_AudioDeviceID device, const FeedingPlan& plan, ToneSource& source,
             std::atomic<bool>& stopping) {
    constexpr int64_t kBytesPerFrame = ToneSource::kChannels * sizeof(int16_t);
    const int64_t target = int64_t{plan.inFlightMs} * kRunSampleRate / 1000;
    const auto start = Clock::now();
    const auto pushUntil = start + std::chrono::milliseconds(plan.pushForMs);
    for (int64_t wakes = 0; !stopping.load(); ++wakes) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(plan.wakeMs * wakes));
        if (plan.pushForMs > 0 && Clock::now() >= pushUntil) {
            continue;
        }
        const int32_t most = wakes == 0 ? 1000 : plan.framesPerWake;
        for (int32_t i = 0; i < most && SDL_GetQueuedAudioSize(device) / kBytesPerFrame < target;
             ++i) {
            Zentra::IFrame* frame = source.next();
            uint8_t* data = nullptr;
            int32_t size = 0;
            if (frame->lockData(0, &data, &size) == 0 && size > 0) {
                SDL_QueueAudio(device, data, static_cast<Uint32>(size));
                frame->unlockData();
            }
            frame->release();
        }
    }
}

// SDL's own audio thread, which consumes what was queued: found by its name.
pid_t sdlAudioThread() {
    for (const auto& [tid, counters] : readAllThreadCounters()) {
        std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("SDLAudio", 0) == 0) {
            return tid;
        }
    }
    return 0;
}

}  // namespace

int runSdlDummy(const RunSpec& spec) {
    // The driver that plays to nobody, timed by its own thread as a device would be.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kRunSampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = ToneSource::kChannels;
    wanted.samples = static_cast<Uint16>(kRunSampleRate * spec.periodMs / 1000);
    SDL_AudioSpec got{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
    if (device == 0) {
        std::fprintf(stderr, "SDL_OpenAudioDevice: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    report("engine_ok", 1);
    const FeedingPlan plan = planOf(spec.feeding);
    ToneSource source(kRunSampleRate, kRunSampleRate * HostFeeder::kFrameMs / 1000);
    std::atomic<bool> stopping{false};
    const auto playing = Clock::now();
    SDL_PauseAudioDevice(device, 0);
    std::thread host(feedSdl, device, std::cref(plan), std::ref(source), std::ref(stopping));
    std::this_thread::sleep_until(playing + patternLeadIn(spec));
    UsageWindow window;
    window.begin();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(spec.seconds));
    report("window_s", std::chrono::duration<double>(Clock::now() - start).count());
    window.end(sdlAudioThread());
    stopping.store(true);
    host.join();
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    return 0;
}
