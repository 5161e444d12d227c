#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "audio_engine.h"
#include "keel/fast_queue.h"
#include "keel/services.h"
#include "ref_ptr.h"
#include "render/format_record.h"
#include "render/guarded_ref.h"
#include "render/heard_tracker.h"
#include "render/host_call.h"
#include "render/render_faces.h"
#include "render/value_list.h"
#include "rondo/render.h"
#include "zentra/config.h"
#include "zentra/frame.h"

namespace quarn {

// The clock's hold and end when there is none.
inline constexpr int64_t kNoClockHold = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kNoClockEnd = std::numeric_limits<int64_t>::max();

// What the render keeps with each queued frame, fixed when the frame is pushed: the frame is
// played for that count, in the stream it was pushed for, whatever it answers later.
struct CPushedFrame {
    int32_t samples = 0;   // its sample count at the push, 0 when it gave none
    uint32_t stream = 0;   // the stream that was open when the push began
    uint32_t flushes = 0;  // the flushes begun when the push began
};

// What the playback task keeps while the engine's device is lost (see device_recovery.cpp). Times
// are readings of the clock timer, in milliseconds.
struct CDeviceLoss {
    bool lost = false;
    // A device was found again, and has yet to take a write: lost before it does, the loss goes on.
    bool returning = false;
    uint32_t stream = 0;  // the stream whose device it was
    // The timeline position up to which the lost device had been written: the clock has to pass
    // it before the queue is consumed.
    int64_t writtenTo = 0;
    uint32_t sinceMs = 0;
    // Samples of the timeline since the loss that are consumed, or passed over for want of frames;
    // it starts at what the device held unheard, which went with it.
    int64_t accounted = 0;
    uint32_t lookedAtMs = 0;  // the last look for a device
};

// The audio render: a host pushes frames through Rondo::IAudioRender, reads its clock through
// Rondo::ISyncClock and its values through Zentra::IConfig; its task loop runs it as a
// Keel::ITask. All faces share the one reference count of Keel::CObject.
//
// The base order and the first virtual function are the ABI: getClock takes the slot right after
// Rondo::IAudioRender's operations in the primary table, so it is declared before every other
// virtual function of the class (with g++, overriders of the secondary bases' operations and the
// destructor take later slots of that table, in declaration order).
//
// The task loop's reference on a posted task is not counted in the render's count: the host's
// last release stops playback even while the task runs, and the render is destroyed once the task
// has given its reference back (see finalRelease).
class CAudioRender final : public CRenderFace,
                           public Rondo::ISyncClock,
                           public CConfigFace,
                           public Keel::ITask,
                           public Keel::CObject {
public:
    // Stores the external clock, with a reference for the caller, or null; 1 for a null place.
    virtual int32_t getClock(Rondo::ISyncClock** clock);

    CAudioRender() = default;
    ~CAudioRender() override;

    CAudioRender(const CAudioRender&) = delete;
    CAudioRender& operator=(const CAudioRender&) = delete;

    // Creates the Keel objects and the engine and probes the engine's formats; 0, or the failed
    // step's result.
    int32_t initialise();

    // Keel::IObject, for every face.
    int32_t addRef() override;
    int32_t release() override;
    void finalRelease() override;

    // Zentra::IConfigurator (listKeys is CRenderFace's).
    int32_t setValue(int32_t key, const Zentra::ConfigValue* values, int32_t count) override;
    int32_t getSupportedValues(int32_t key, Zentra::ConfigValue* values, int32_t* count) override;

    // Rondo::IRender
    int32_t open() override;
    int32_t pushFrame(Zentra::IFrame* frame) override;
    int32_t setTime(int64_t time) override;
    int32_t setPlaying(bool play) override;
    int32_t flush() override;
    bool isPlaying() override;
    int32_t close() override;
    int32_t getConfig(Zentra::IConfig** config) override;
    int32_t setClock(Rondo::ISyncClock* clock) override;
    int32_t setListener(IRenderListener* listener) override;

    // Rondo::IAudioRender
    int32_t setVolume(float volume) override;
    float getVolume() override;
    int32_t setMute(bool mute) override;
    bool getMute() override;

    // Rondo::ISyncClock
    int64_t getTime() override;
    Rational getTimeBase() override;
    bool isRunning() override;

    // Zentra::IConfig (listKeys is CConfigFace's).
    int32_t getValue(int32_t key, void* value) override;

    // Keel::ITask
    int32_t prepare() override;
    int32_t run() override;
    void finish() override;

    // The queued samples beside what the queue holds: the counts that its frames were pushed
    // with, less what the task has written of the current one. Read together under the render
    // lock; the two are equal whenever no push is under way. For checks of the accounting.
    struct QueueTally {
        int64_t counted = 0;
        int64_t held = 0;
    };
    QueueTally queueTally();

private:
    Rondo::IAudioRender* face() { return this; }

    // Initialisation.
    int32_t createEngine();
    int32_t probeCapabilities();
    void probeCandidates();

    // Transport.
    bool stopPlaying();
    // Under the render lock, the state already closed: closes the engine's stream and flushes;
    // the engine's result.
    int32_t closeStream();
    // False when the listener threw; callback names it for the log.
    template <typename Call>
    bool tellListener(const char* callback, Call call);

    // Playback task, under the render lock.
    void playOneTurn(int32_t sampleRate, uint32_t bufferSize, uint32_t halfBuffer);
    // queueRanDry: the queue was found empty although queued samples said otherwise; then the
    // task waits for frames unless one has come.
    void askForData(bool queueRanDry = false);
    // The queue is low but the device holds at least half a buffer: asks once, then sleeps until
    // the device plays down to half unless the listener queued more than queuedBefore.
    void askWhileDeviceHolds(int64_t queuedBefore, uint32_t sleepMs, int32_t sampleRate,
                             uint32_t bufferSize);
    // Unlocks the render lock around the listener's onDataNeeded.
    void callOnDataNeeded();
    void fill(int32_t sampleRate, uint32_t bufferSize);
    bool writePiece(int32_t sampleRate, uint32_t bufferSize, int32_t& free, int32_t& failed);
    // Frames taken out of the queue by a flush, to be let go of outside the render lock.
    using FlushBatch = std::array<RefPtr<Zentra::IFrame>, 32>;
    // Under the render lock: takes up to a batch of the frames pushed before the flush began off
    // the queue and the count, and, with a place for it, the current frame first.
    size_t takeForFlush(FlushBatch& batch, RefPtr<Zentra::IFrame>* current, uint32_t flush);
    // Pops the current frame, and takes its unwritten samples off the queued samples.
    void dropCurrentFrame();
    // A queued frame pushed for a stream that has been closed since, or before the latest flush
    // began: not to be played, but dropped.
    bool isStale(const CPushedFrame& pushed) const;
    // After a call into the host's code: frame is still the current frame of this run's stream,
    // not flushed, stopped or closed from inside the call.
    bool stillWriting(const Zentra::IFrame* frame) const;

    // The clock (render_clock.cpp), under the render lock. Anchors the line at value now; with
    // hold, the clock goes on showing at least what it shows now. The line stands once it
    // reaches stop, and runs on gap below itself once that passes the stand (where the device
    // will play silence: see CHeardTracker::Bend).
    void setClockLine(int64_t value, bool hold, int64_t stop = kNoClockEnd, int64_t gap = 0);
    // The clock sinceMs after an anchor at anchor, bent at stop by gap, held at hold, stopped at
    // the end.
    int64_t clockValue(int64_t anchor, uint32_t sinceMs, int64_t hold, int32_t rate, int64_t stop,
                       int64_t gap);
    // Anchors the clock to the sample that the device plays now on the timeline, bent ahead
    // where the tracker expects silence; with hold as setClockLine's. The sample it names now.
    int64_t anchorToHeard(uint32_t nowMs, bool hold);
    // Task: a run begins, its clock to be anchored afresh; with a timeline, the first frames
    // written that belong to it, as to a run's before, hold the clock from going back.
    void restartClockRun(int32_t sampleRate, int64_t timeline = kNoClockHold);
    // Task, after a padding read for the clock: silence that the device took between the frames
    // written counts among them, since it is heard like them, and moves the frames written after it
    // on the timeline (see IAudioEngine::takeInsertedSilence).
    void countInsertedSilence();
    // Task, at the start of each turn, with the padding just read: the device's own place of the
    // sample heard where it reports one (one query more), and the clock anchored to it.
    void followDevice(uint32_t padding);
    // Task, before a piece whose first sample is at framePosition: anchors the clock to the sample
    // that the device plays, with the padding just read.
    void anchorClock(int64_t framePosition, uint32_t padding, int32_t sampleRate);
    // Task: how long to sleep instead of plannedMs, so that the next turn's query tells the most
    // about where the device's periods end (see CHeardTracker::sleepMsFor).
    uint32_t clockSleepMs(uint32_t plannedMs) {
        return m_heard.sleepMsFor(m_clockTimer->elapsedMs(), plannedMs);
    }
    // Task, after a piece: written frames (and failed ones, which count as played) now reach end.
    void clockWrote(int64_t end) { m_clockEnd.store(end); }

    // The device's loss, under the render lock (device_recovery.cpp).
    bool deviceLost() const { return m_loss.lost && m_loss.stream == m_runStream; }
    bool deviceReturning() const { return m_loss.returning && m_loss.stream == m_runStream; }
    // After a write found the device gone: heard is the clock before the fill's anchors, which
    // the clock goes on from.
    void onDeviceLost(int64_t heard, uint32_t bufferSize);
    // After the first fill that the device found again took.
    void onDeviceBack();
    // One turn while the device is lost: consumes the queue at the sample rate, asks the host as
    // a turn would, and looks for a device; a device found gives the run its buffer size.
    void playWhileLost(int32_t sampleRate, uint32_t& bufferSize, uint32_t& halfBuffer);
    void consumeWhileLost(int32_t sampleRate);
    // Reopens the engine, with the render lock given up meanwhile; true when it plays again.
    bool reopenEngine();

    // Task hand-off: see render_lifetime.cpp.
    void expectLoopRelease();
    bool takeLoopRelease();
    bool onTaskThread() const { return m_taskThread.load() == std::this_thread::get_id(); }

    // Who may touch each field:
    //   [init]    set by initialise, before the host sees the render; read-only afterwards
    //   [atomic]  any thread, each access one atomic operation
    //   [guarded] its own guard; readers take a reference of their own
    //   [lock]    under the render lock
    //   [queue]   the queue's own spin flags (push from any thread, front/pop under the lock)
    //   [life]    under m_lifeGuard
    CGuardedRef<IRenderListener> m_listener;                 // [guarded]
    RefPtr<Keel::ITaskLoop> m_taskLoop;                      // [init]
    Keel::CFastQueue<Zentra::IFrame, CPushedFrame> m_queue;  // [queue]
    RefPtr<Keel::ICondition> m_wakeCondition;                // [init]
    RefPtr<Keel::IMutex> m_renderLock;                       // [init]
    RefPtr<Keel::ICondition> m_dataCondition;                // [init]
    std::atomic<int64_t> m_queuedSamples{0};  // [atomic] 64 bits: frames may claim any count
    std::atomic<int64_t> m_position{0};       // [atomic]
    // [atomic] raised by the task, under the lock, from its last look at the queue until its wait
    // for data has returned.
    std::atomic<bool> m_awaitingData{false};
    RefPtr<IAudioEngine> m_engine;          // [init]
    RefPtr<IAudioVolume> m_engineVolume;    // [init]
    RefPtr<Zentra::IFrame> m_currentFrame;  // [lock]
    CPushedFrame m_currentPushed;           // [lock] the current frame's
    int32_t m_frameOffset = 0;              // [lock]
    int32_t m_bytesPerFrame = 0;            // [lock]
    // The clock: a line anchored at a value and the clock timer's count at that moment, held
    // from below by the value it showed when it was last anchored within the same timeline (so
    // that it never goes back while playing). Written under the lock by setClockLine, read
    // without one as a sequence count guards them (see getTime).
    std::atomic<uint32_t> m_clockSequence{0};        // [atomic] odd while being written
    std::atomic<int64_t> m_clockAnchor{0};           // [atomic]
    std::atomic<uint32_t> m_clockAnchorMs{0};        // [atomic]
    std::atomic<int64_t> m_clockHold{kNoClockHold};  // [atomic]
    std::atomic<int64_t> m_clockStop{kNoClockEnd};   // [atomic]
    std::atomic<int64_t> m_clockGap{0};              // [atomic]
    // [atomic] just past the last frame written in the timeline: the clock stops there when the
    // device has played everything; kNoClockEnd in a new timeline until its first write.
    std::atomic<int64_t> m_clockEnd{kNoClockEnd};
    RefPtr<Keel::ITimer> m_clockTimer;  // [init]
    CHeardTracker m_heard;              // task thread: the device's place
    // Task thread: frame position less frames written, at the last anchor.
    int64_t m_timeline = kNoClockHold;
    CDeviceLoss m_loss;                              // task thread
    CGuardedRef<Rondo::ISyncClock> m_externalClock;  // [guarded], replaced under the lock
    std::atomic<int32_t> m_state{0};                 // [atomic] a RenderState
    // Counts the streams that open has opened; frames and runs of the task belong to one.
    std::atomic<uint32_t> m_stream{0};  // [atomic], advanced under the lock
    // Counts the flushes begun. A frame pushed before the last one began is that flush's to drop,
    // even while the flush lets go of a batch outside the lock.
    std::atomic<uint32_t> m_flushes{0};       // [atomic], advanced under the lock
    uint32_t m_runStream = 0;                 // task thread: the stream the last run played
    std::atomic<uint32_t> m_stops{0};         // [atomic] stops of playback so far
    CFormatRecord m_format;                   // [atomic] each field
    std::atomic<int32_t> m_bufferSamples{0};  // [atomic]
    CValueList m_sampleFormats;               // [init]
    CValueList m_sampleRates;                 // [init]
    CValueList m_layouts;                     // [init]
    std::atomic<float> m_volume{1.0f};        // [atomic]
    // The engines take no lock: the host's volume calls, which take no render lock, must not
    // reach the engine while another host thread opens or closes its stream.
    std::mutex m_engineStreamGuard;

    // Posted tasks whose reference the loop has not dropped yet; those references are not counted.
    std::atomic<int32_t> m_loopReferences{0};     // [atomic], dropped under m_lifeGuard
    std::atomic<std::thread::id> m_taskThread{};  // [atomic] the loop's thread, once run
    std::mutex m_lifeGuard;
    int32_t m_loopReleasesDue = 0;        // [life] finished tasks whose release comes next
    bool m_destroyAtLoopRelease = false;  // [life] the count reached 0 on the loop's thread
};

template <typename Call>
bool CAudioRender::tellListener(const char* callback, Call call) {
    // A reference of our own: setListener may replace the listener during the call.
    const RefPtr<IRenderListener> listener = m_listener.load();
    if (!listener) {
        return true;
    }
    return callHost(callback, false, [&] {
        call(*listener.get());
        return true;
    });
}

}  // namespace quarn
