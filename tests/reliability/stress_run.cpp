/*
 * Drives one render from eight host threads until a shared deadline, then ends it on the calling
 * thread and checks reference counts. The constructor prepares frames, listeners and clocks and
 * hooks the listeners; run() starts the threads, joins them, closes or releases the render, and
 * only then looks at the counts. The threads share nothing but the render, the host objects and
 * two atomic counters, so the races happen inside the render. As the interleaving differs from run
 * to run, calls whose result depends on it are checked against a set of accepted codes.
 */
#include "reliability/stress_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <random>
#include <thread>
#include <vector>

#include "reliability/watchdog.h"
#include "support/host_get_clock.h"
#include "support/test_clock.h"
#include "support/test_frame.h"
#include "support/test_listener.h"

namespace quarn::reliability {

namespace {

using quarn::test::CTestClock;
using quarn::test::CTestFrame;
using quarn::test::CTestListener;

// Three pushers with six frames each make 18 frames, and each pusher owns a block of its own.
constexpr int kPushers = 3;
constexpr int kFramesPerPusher = 6;

bool oneOf(int32_t result, std::initializer_list<int32_t> allowed) {
    for (const int32_t code : allowed) {
        if (result == code) {
            return true;
        }
    }
    return false;
}

// Sleeps between 0 and maxMicroseconds, both included. Each thread passes a generator of its own,
// since a generator has no lock.
void pause(std::mt19937& random, int maxMicroseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (maxMicroseconds + 1)));
}

// The host's objects of one run. The host holds one reference on each throughout; the render
// takes and drops its own.
struct HostObjects {
    std::vector<CTestFrame*> frames;
    std::vector<CTestListener*> listeners;
    std::vector<CTestClock*> clocks;

    // Gives back the host's own reference, the one expectOnlyHostReferences() counts, so that
    // check has to come before destruction.
    ~HostObjects() {
        for (CTestFrame* frame : frames) {
            frame->release();
        }
        for (CTestListener* listener : listeners) {
            listener->release();
        }
        for (CTestClock* clock : clocks) {
            clock->release();
        }
    }

    // Valid only after the render's last release: until then the render may still hold queued
    // frames, a listener or a clock. A frame pushed many times must have lost every reference
    // those pushes took.
    void expectOnlyHostReferences() const {
        for (size_t index = 0; index < frames.size(); ++index) {
            EXPECT_EQ(frames[index]->refs(), 1) << "frame " << index;
            EXPECT_EQ(frames[index]->locks(), frames[index]->unlocks()) << "frame " << index;
        }
        for (size_t index = 0; index < listeners.size(); ++index) {
            EXPECT_EQ(listeners[index]->refs(), 1) << "listener " << index;
        }
        for (size_t index = 0; index < clocks.size(); ++index) {
            EXPECT_EQ(clocks[index]->refs(), 1) << "clock " << index;
        }
    }
};

class CStress {
public:
    CStress(Rondo::IAudioRender* render, const StressOptions& options)
        : m_render(render), m_options(options) {
        for (int index = 0; index < kPushers * kFramesPerPusher; ++index) {
            CTestFrame* frame = CTestFrame::create(options.frameSamples, options.frameBytes,
                                                   static_cast<uint8_t>(index));
            // Timestamps follow on from each other in samples: with the defaults, frame 2 starts
            // at 882/44100, which is 20 ms.
            frame->withTimestamp(int64_t{index} * options.frameSamples,
                                 Rational{1, options.sampleRate});
            m_host.frames.push_back(frame);
        }
        // installHooks() addresses these by index 0 to 3. The first stays without a hook and
        // serves as the harmless replacement.
        for (int index = 0; index < 4; ++index) {
            m_host.listeners.push_back(CTestListener::create());
        }
        for (int index = 0; index < 3; ++index) {
            m_host.clocks.push_back(CTestClock::create(index * 1000));
        }
        // Has to come after the listeners exist. The hooks capture this, so the object must stay
        // in place for as long as the render can call a listener.
        installHooks();
    }

    void run() {
        CWatchdog watchdog("stress: host threads running", kHangLimit);
        EXPECT_EQ(m_render->setListener(m_host.listeners[0]), 0);

        // One deadline taken before any thread starts, so that all of them stop at about the same
        // time.
        const auto deadline = std::chrono::steady_clock::now() + m_options.duration;
        std::vector<std::thread> threads;
        for (int pusher = 0; pusher < kPushers; ++pusher) {
            // pusher is captured by value because the loop variable changes while the thread runs.
            threads.emplace_back([this, pusher, deadline] { push(pusher, deadline); });
        }
        threads.emplace_back([this, deadline] { transport(deadline); });
        threads.emplace_back([this, deadline] { startStop(deadline); });
        threads.emplace_back([this, deadline] { clocks(deadline); });
        threads.emplace_back([this, deadline] { listeners(deadline); });
        threads.emplace_back([this, deadline] { volume(deadline); });
        std::atomic<bool> deviceRuns{true};
        std::thread device;
        if (m_options.deviceTick) {
            // Ticks until after the render's release, so the final close or release also meets a
            // device that is still playing. The flag is a local captured by reference, which is
            // why the thread is joined before run() returns.
            device = std::thread([this, &deviceRuns] {
                while (deviceRuns.load()) {
                    m_options.deviceTick();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }

        watchdog.step("stress: joining the host threads");
        for (std::thread& thread : threads) {
            thread.join();
        }

        if (m_options.releaseWhilePlaying) {
            watchdog.step("stress: releasing the render while it plays");
            // The random transport calls may have left the render open or closed, so either result
            // will do.
            EXPECT_TRUE(oneOf(m_render->open(), {0, 13}));
            EXPECT_EQ(m_render->setPlaying(true), 0);
            for (CTestFrame* frame : m_host.frames) {
                EXPECT_TRUE(oneOf(m_render->pushFrame(frame), {0, 6}));
            }
        } else {
            watchdog.step("stress: closing the render");
            EXPECT_TRUE(oneOf(m_render->close(), {0, 13}));
            EXPECT_FALSE(m_render->isPlaying());
            watchdog.step("stress: releasing the closed render");
        }
        // Zero means this was the last reference: no thread or hook has kept one on the render.
        EXPECT_EQ(m_render->release(), 0);
        m_render = nullptr;
        deviceRuns.store(false);
        if (device.joinable()) {
            device.join();
        }
        m_host.expectOnlyHostReferences();
    }

private:
    // Walks round all 18 frames, so a hook can push a frame that a pusher is pushing or has queued
    // at the same moment.
    CTestFrame* anyFrame() {
        return m_host.frames[m_nextHookFrame.fetch_add(1) % m_host.frames.size()];
    }

    // Listeners that call back into the render from the loop's thread, inside the render's calls.
    void installHooks() {
        CTestListener* plain = m_host.listeners[0];
        m_host.listeners[1]->onDataNeededDo(
            [this](Rondo::IAudioRender* render) { render->pushFrame(anyFrame()); });
        m_host.listeners[2]->onDataNeededDo([this](Rondo::IAudioRender* render) {
            // The counter is shared with the hook of listener 3, so the two divide its numbers
            // between them in whatever order they are called.
            if (m_hookCalls.fetch_add(1) % 8 == 0) {
                render->setPlaying(false);
            } else {
                render->pushFrame(anyFrame());
            }
        });
        // onOpen runs with the render lock held: the clock and the state are served on that
        // thread.
        m_host.listeners[2]->onOpenDo([](Rondo::IAudioRender* render) {
            render->isPlaying();
            dynamic_cast<Rondo::ISyncClock*>(render)->getTime();
        });
        m_host.listeners[3]->onDataNeededDo([this, plain](Rondo::IAudioRender* render) {
            const int32_t call = m_hookCalls.fetch_add(1);
            // The test for 16 goes first: calls 0, 16 and 80 close the render, though 80 also
            // divides by 5, while 5, 10 and 15 swap the listener.
            if (call % 16 == 0) {
                EXPECT_TRUE(oneOf(render->close(), {0, 13}));
            } else if (call % 5 == 0) {
                // Replaces the listener that is being called.
                render->setListener(plain);
            } else {
                render->pushFrame(anyFrame());
            }
        });
    }

    void push(int pusher, std::chrono::steady_clock::time_point deadline) {
        std::mt19937 random(100 + pusher);
        int32_t pushes = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // Pusher 2 on its eighth push (pushes is 7) takes frame 2 * 6 + 7 % 6 = 13. After six
            // pushes a frame comes round again, possibly while still queued.
            CTestFrame* frame =
                m_host.frames[pusher * kFramesPerPusher + pushes % kFramesPerPusher];
            EXPECT_TRUE(oneOf(m_render->pushFrame(frame), {0, 6}));
            if (++pushes % 4 == 0) {
                pause(random, 400);
            }
        }
    }

    void transport(std::chrono::steady_clock::time_point deadline) {
        // Fixed seeds, different for each thread, repeat the sequence of choices but not the
        // timing between threads.
        std::mt19937 random(1);
        while (std::chrono::steady_clock::now() < deadline) {
            switch (random() % 6) {
                case 0:
                    EXPECT_TRUE(oneOf(m_render->open(), {0, 13}));
                    break;
                case 1:
                    EXPECT_TRUE(oneOf(m_render->close(), {0, 13}));
                    break;
                // Two of the six cases start playback, so it is started twice as often as it is
                // stopped here.
                case 2:
                case 3:
                    EXPECT_EQ(m_render->setPlaying(true), 0);
                    break;
                case 4:
                    EXPECT_EQ(m_render->setPlaying(false), 0);
                    break;
                default:
                    EXPECT_EQ(m_render->flush(), 0);
                    break;
            }
            pause(random, 3000);
        }
        // Whoever starts playback stops it: a close on another thread waits for the task.
        EXPECT_EQ(m_render->setPlaying(false), 0);
    }

    void startStop(std::chrono::steady_clock::time_point deadline) {
        std::mt19937 random(2);
        while (std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(m_render->setPlaying(random() % 2 == 0), 0);
            if (random() % 4 == 0) {
                EXPECT_EQ(m_render->flush(), 0);
            }
            pause(random, 2000);
        }
        // Transport may start playback again after this, but it ends with a stop too, so whichever
        // thread finishes last leaves the render stopped.
        EXPECT_EQ(m_render->setPlaying(false), 0);
    }

    void clocks(std::chrono::steady_clock::time_point deadline) {
        std::mt19937_64 random(3);
        // The cast takes no reference: clock is not released and is good only while the render is
        // held.
        auto* clock = dynamic_cast<Rondo::ISyncClock*>(m_render);
        Zentra::IConfig* config = nullptr;
        // A failure here ends only this thread's function; the others run on to the deadline.
        ASSERT_EQ(m_render->getConfig(&config), 0);
        while (std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(m_render->setTime(static_cast<int64_t>(random() % 10000000)), 0);
            clock->getTime();
            EXPECT_EQ(clock->getTimeBase().den, m_options.sampleRate);
            clock->isRunning();
            // Gives 0 to 3 for three clocks; 3 stands for none, so about one round in four removes
            // the external clock.
            const size_t which = random() % (m_host.clocks.size() + 1);
            EXPECT_EQ(
                m_render->setClock(which < m_host.clocks.size() ? m_host.clocks[which] : nullptr),
                0);
            Rondo::ISyncClock* external = nullptr;
            EXPECT_EQ(quarn::test::hostGetClock(m_render, &external), 0);
            // The clock comes with a reference that must be given back, or the final count for it
            // would be above 1.
            if (external != nullptr) {
                external->getTime();
                external->release();
            }
            int64_t position = 0;
            EXPECT_EQ(config->getValue(Zentra::kKeyPosition, &position), 0);
            // pause() takes the 32-bit generator, so one is seeded from the 64-bit one in each
            // round.
            std::mt19937 pauses(static_cast<uint32_t>(random()));
            pause(pauses, 500);
        }
        config->release();
    }

    void listeners(std::chrono::steady_clock::time_point deadline) {
        std::mt19937 random(4);
        while (std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(m_render->setListener(m_host.listeners[random() % m_host.listeners.size()]),
                      0);
            // Each round ends without a listener, although a hook still running may put listener 0
            // back afterwards.
            EXPECT_EQ(m_render->setListener(nullptr), 2);
            pause(random, 1500);
        }
    }

    // Volume and mute go to the engine at any time, open or not, while others open and close it.
    void volume(std::chrono::steady_clock::time_point deadline) {
        std::mt19937 random(5);
        while (std::chrono::steady_clock::now() < deadline) {
            // Steps of a tenth from 0.0 to 1.0, both ends included: 7 gives 0.7.
            EXPECT_TRUE(
                oneOf(m_render->setVolume(static_cast<float>(random() % 11) / 10.0f), {0, 1}));
            const float volume = m_render->getVolume();
            EXPECT_TRUE(volume >= 0.0f && volume <= 1.0f) << volume;
            EXPECT_TRUE(oneOf(m_render->setMute(random() % 2 == 0), {0, 1}));
            m_render->getMute();
            pause(random, 500);
        }
    }

    Rondo::IAudioRender* m_render;
    // A reference, not a copy: the caller's options must outlive the run.
    const StressOptions& m_options;
    HostObjects m_host;
    std::atomic<uint32_t> m_nextHookFrame{0};
    std::atomic<int32_t> m_hookCalls{0};
};

}  // namespace

// Returns only when all threads are joined and the render is released; the host objects go when
// stress is destroyed.
void runStress(Rondo::IAudioRender* render, const StressOptions& options) {
    CStress stress(render, options);
    stress.run();
}

}  // namespace quarn::reliability
