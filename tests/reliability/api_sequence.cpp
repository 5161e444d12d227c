/*
 * Turns a run of bytes into calls on a render and checks each answer against a model of what the
 * calls so far require. One byte picks an operation, further bytes its arguments; the operation
 * calls the render, compares the result with CRenderModel and updates the model. While the
 * playback task may run, the clock and the position are not compared, since the task changes them
 * on its own thread. The first failed check stops the sequence and reports the latest operations.
 * At the end the render is released, and the host's objects must be back to the host's own
 * references.
 */
#include "reliability/api_sequence.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "reliability/api_model.h"
#include "reliability/arbitrary_frame.h"
#include "reliability/byte_source.h"
#include "rondo/quarn.h"
#include "support/engine/test_engine.h"
#include "support/host_get_clock.h"
#include "support/test_clock.h"
#include "support/test_listener.h"
#include "support/timer/manual_timer.h"
#include "zentra/config.h"

namespace quarn::reliability {

namespace {

using quarn::test::CEngineScript;
using quarn::test::CTestClock;
using quarn::test::CTestListener;
using Zentra::ConfigValue;

constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Frames the test device may take in one sequence: it records every write, bytes and all.
constexpr int64_t kDeviceBudget = 1 << 18;
// Beyond this a time may saturate in the clock's arithmetic.
constexpr int64_t kExactTime = int64_t{1} << 62;
// Neither 0 nor a likely result, so bytes that were left alone can be told from bytes that were
// zeroed.
constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kTraceLength = 24;

// A byte modulo Count chooses the operation: 31 % 26 is 5, Open. Adding or moving an entry changes
// what existing inputs do. Push has two entries so that it comes up twice as often.
enum class Op : uint8_t {
    SetValue,
    GetSupported,
    ListRenderKeys,
    ListConfigKeys,
    GetValue,
    Open,
    Close,
    Start,
    Stop,
    Push,
    PushAgain,
    Flush,
    SetTime,
    ReadClock,
    SetVolume,
    GetVolume,
    SetMute,
    SetListener,
    SetClock,
    GetClock,
    GetConfig,
    ReferencePair,
    ScriptEngine,
    DevicePlays,
    AdvanceTime,
    LetTaskRun,
    Count
};

// Looks at the half-open range [from, to); an empty range passes.
bool allBytes(const void* place, size_t from, size_t to, uint8_t value) {
    const auto* bytes = static_cast<const uint8_t*>(place);
    for (size_t at = from; at < to; ++at) {
        if (bytes[at] != value) {
            return false;
        }
    }
    return true;
}

// Holds one host reference to each frame, listener, clock and to the render. The engine's script
// is shared by the process, so two sequences must not run at the same time.
class CSequence {
public:
    CSequence(const uint8_t* data, size_t size, FailureSink fail)
        : m_in(data, size), m_fail(fail) {}

    // Gives back the host's references to its own objects. The render's was given back in finish.
    // The script is reset last, so that no scripted answer reaches the next sequence.
    ~CSequence() {
        for (CArbitraryFrame* frame : m_frames) {
            frame->release();
        }
        for (CTestListener* listener : m_listeners) {
            listener->release();
        }
        for (CTestClock* clock : m_clocks) {
            clock->release();
        }
        script().reset();
    }

    bool run(size_t maxOps) {
        makeHostObjects();
        // A failed creation leaves nothing behind; the sequence goes on with a render on the
        // plain device.
        if (!create(m_in.byte()) && !create(0)) {
            // create(0) gives up only when the render has no clock face, and that has already
            // failed a check.
            return !m_failed;
        }
        for (size_t ops = 0; ops < maxOps && !m_in.exhausted() && !m_failed; ++ops) {
            step(static_cast<Op>(m_in.byte() % static_cast<uint8_t>(Op::Count)));
        }
        // Runs after a failure too, so that the render is released; check stays silent by then and
        // the first message stands.
        finish();
        return !m_failed;
    }

private:
    static CEngineScript& script() { return CEngineScript::instance(); }

    // Only the first failure is reported: once the model and the render disagree, later
    // differences may just follow from it.
    void check(bool holds, const std::string& what) {
        if (holds || m_failed) {
            return;
        }
        m_failed = true;
        std::ostringstream message;
        message << what << "\nafter these operations (oldest first):";
        for (const std::string& op : m_trace) {
            message << "\n  " << op;
        }
        m_fail(message.str());
    }

    // Most operations add their line before they call the render, so the last line of a report
    // names the call that went wrong. Older lines drop out once there are more than kTraceLength.
    template <typename... Parts>
    void trace(const Parts&... parts) {
        std::ostringstream line;
        (line << ... << parts);
        m_trace.push_back(line.str());
        if (m_trace.size() > kTraceLength) {
            m_trace.pop_front();
        }
    }

    // Returns nothing, which lets an operation end early with return expectResult(...).
    void expectResult(int32_t result, int32_t expected, const char* op) {
        std::ostringstream what;
        what << op << " returned " << result << ", expected " << expected;
        check(result == expected, what.str());
    }

    // --- the host's objects -------------------------------------------------------------------

    void makeHostObjects() {
        // One to four frames, few enough that the same frame is often pushed again while the
        // render may still hold it.
        const int frames = 1 + m_in.byte() % 4;
        for (int index = 0; index < frames; ++index) {
            CArbitraryFrame::Values values;
            values.samples =
                m_in.interesting<int32_t>({0, 1, 441, 2205, 4410, 100000, -1, kI32Min, kI32Max});
            values.timestamp =
                m_in.interesting<int64_t>({0, 1, 2000, -1, int64_t{1} << 40, kI64Min, kI64Max});
            // Besides ordinary bases there are zero denominators, and kI32Min over -1, whose
            // quotient 2147483648 does not fit 32 bits.
            values.timeBase = m_in.pick<Rational>({{1, 1000},
                                                   {1, 44100},
                                                   {0, 0},
                                                   {1, 0},
                                                   {-1, kI32Min},
                                                   {kI32Max, 1},
                                                   {kI32Min, -1},
                                                   {m_in.raw<int32_t>(), m_in.raw<int32_t>()}});
            // A getter fails only when its own bit and the bit of value 8 are both set: 9 makes
            // the sample count fail, 1 nothing. At least half of the bytes thus give a frame whose
            // getters work.
            const uint8_t failures = m_in.byte();
            values.failSamples = (failures & 1) != 0 && (failures & 8) != 0;
            values.failTimestamp = (failures & 2) != 0 && (failures & 8) != 0;
            values.failTimeBase = (failures & 4) != 0 && (failures & 8) != 0;
            // ok is listed three times in five to keep frames that can be played the common case.
            values.lock = m_in.pick<CArbitraryFrame::Lock>(
                {CArbitraryFrame::Lock::ok, CArbitraryFrame::Lock::ok, CArbitraryFrame::Lock::ok,
                 CArbitraryFrame::Lock::fails, CArbitraryFrame::Lock::noData});
            m_frames.push_back(CArbitraryFrame::create(values));
        }
        // Two of each, so that setting one can replace another and the first one's reference must
        // come back.
        m_listeners = {CTestListener::create(), CTestListener::create()};
        m_clocks = {CTestClock::create(5), CTestClock::create(-7)};
    }

    // --- creation -----------------------------------------------------------------------------

    // Chooses the device and creates the render on it; false when there is no render to drive.
    bool create(uint8_t device) {
        // The script still has the answers of a creation that failed before, so it is cleared
        // first. The model needs no such reset: a failed creation changes nothing in it but what
        // probe fills again.
        script().reset();
        AudioFormat defaults{kSampleS16, 44100, 3};
        int32_t expected = 0;
        bool takesAll = true;
        // 0 leaves everything at its plain setting, which is why run falls back to create(0).
        switch (device % 8) {
            case 1:
                script().setFactoryResults(1, 0);  // the fall-back
                break;
            case 2: {
                // Both factories fail here, and the result of the second is the one the caller
                // must see.
                const int32_t directSound = m_in.pick<int32_t>({1, 7});
                script().setFactoryResults(1, directSound);
                expected = directSound;
                break;
            }
            case 3:
                expected = m_in.pick<int32_t>({6, 1});
                script().setDefaultFormat(defaults, expected);
                break;
            case 4:
                expected = 2;
                script().setAudioVolumeResult(expected);
                break;
            case 5:
                defaults = {kSampleF32, 48000, 63};
                break;
            case 6:
                // Any three numbers may be the device's default. Creation must still succeed, and
                // the model takes them as they are.
                defaults = {m_in.raw<int32_t>(), m_in.raw<int32_t>(), m_in.raw<int32_t>()};
                break;
            case 7:
                // With nothing else supported, the format and rate lists hold just the default,
                // and the list of layouts is empty, for probe asks about each layout and adds no
                // default.
                takesAll = false;
                break;
            default:
                break;
        }
        // Case 3 has already set the default together with its failing result; setting it again
        // would replace that result and let the creation succeed.
        if (expected == 0) {
            script().setDefaultFormat(defaults);
        }
        script().setSupported([takesAll](const AudioFormat&) { return takesAll; });
        // The model asks the same question as the engine answers, so both end up with the same
        // lists in the same order.
        m_model.probe(defaults, [takesAll] { return takesAll; });
        trace("createQuarn, default {", defaults.sampleFormat, ", ", defaults.sampleRate, ", ",
              defaults.layout, "}", takesAll ? "" : ", nothing else supported");

        // A non-null address that is compared but not used as a render. With null, a failed
        // creation that stored null would go unnoticed.
        auto* const untouched = reinterpret_cast<Rondo::IAudioRender*>(&m_model);
        Rondo::IAudioRender* render = untouched;
        expectResult(createQuarn(&render), expected, "createQuarn");
        if (expected != 0) {
            check(render == untouched, "a failed createQuarn wrote the caller's pointer");
            check(script().liveEngines() == 0, "a failed createQuarn left its engine");
            return false;
        }
        m_render = render;
        // A second face of the same object, taken without a reference of its own: it is valid as
        // long as m_render is held.
        m_clock = dynamic_cast<Rondo::ISyncClock*>(render);
        check(m_clock != nullptr, "the render has no ISyncClock face");
        return m_clock != nullptr;
    }

    void finish() {
        if (m_render == nullptr) {
            expectOnlyHostReferences();
            return;
        }
        trace("release (state ", m_model.state, ")");
        // 0 means that no reference is left, so a reference that an earlier operation failed to
        // give back shows here. The release comes in whatever state the sequence ended, playing
        // included.
        expectResult(m_render->release(), 0, "the host's last release");
        m_render = nullptr;
        // Checked right after the release: the engine must be gone by the time the last release
        // returns, not some time later.
        check(script().liveEngines() == 0, "the engine outlived the render");
        check(quarn::test::manualTimers() == 0, "the clock timer outlived the render");
        expectOnlyHostReferences();
    }

    // Meant for when the render is gone, since until then it may rightly hold queued frames, a
    // listener or a clock. A count of 1 is the host's own reference.
    void expectOnlyHostReferences() {
        for (CArbitraryFrame* frame : m_frames) {
            check(frame->refs() == 1, "a frame's references did not come back");
            check(frame->locks() == frame->unlocks(), "a frame was left locked");
        }
        for (CTestListener* listener : m_listeners) {
            check(listener->refs() == 1, "a listener's references did not come back");
        }
        for (CTestClock* clock : m_clocks) {
            check(clock->refs() == 1, "a clock's references did not come back");
        }
    }

    // --- one operation ------------------------------------------------------------------------

    void step(Op op) {
        switch (op) {
            case Op::SetValue:
                return setValue();
            case Op::GetSupported:
                return getSupportedValues();
            case Op::ListRenderKeys:
                return listKeys(false);
            case Op::ListConfigKeys:
                return listKeys(true);
            case Op::GetValue:
                return getValue();
            case Op::Open:
                return open();
            case Op::Close:
                return close();
            case Op::Start:
                return setPlaying(true);
            case Op::Stop:
                return setPlaying(false);
            case Op::Push:
            case Op::PushAgain:
                return pushFrame();
            case Op::Flush:
                return flush();
            case Op::SetTime:
                return setTime();
            case Op::ReadClock:
                return readClock();
            case Op::SetVolume:
                return setVolume();
            case Op::GetVolume:
                return getVolume();
            case Op::SetMute:
                return setMute();
            case Op::SetListener:
                return setListener();
            case Op::SetClock:
                return setClock();
            case Op::GetClock:
                return getClock();
            case Op::GetConfig:
                return getConfig();
            case Op::ReferencePair:
                return referencePair();
            case Op::ScriptEngine:
                return scriptEngine();
            case Op::DevicePlays:
                return devicePlays();
            case Op::AdvanceTime:
                return advanceTime();
            case Op::LetTaskRun:
                trace("let the task run");
                // Sleeps for 50 to 560 microseconds of real time, which gives the playback thread
                // a chance to run between two calls.
                std::this_thread::sleep_for(std::chrono::microseconds(50 + m_in.byte() * 2));
                return;
            case Op::Count:
                return;
        }
    }

    // Mixes keys of the lists below with unknown and extreme ones. 18 and 5 can be read through
    // the config face, but setValue must refuse them as unknown.
    int32_t anyKey() {
        return m_in.interesting<int32_t>({1, 15, 16, 18, 5, 4, 0, 7, -1, kI32Min, kI32Max});
    }

    // Configuration ----------------------------------------------------------------------------

    void setValue() {
        const int32_t key = anyKey();
        // 1 is the one valid count and is listed three times, so that most calls get past the
        // argument check.
        const int32_t count = m_in.interesting<int32_t>({1, 1, 1, 0, 2, -1, kI32Min});
        const bool withValues = m_in.byte() % 16 != 0;
        ConfigValue entries[2] = {};
        // The render is expected to store any value unchecked: 0, -1 and kI32Min must also give 0
        // and be read back as they were set.
        entries[0].i32 =
            m_in.interesting<int32_t>({2049, 2050, 2051, 2048, 2052, 0, 44100, 48000, 1, 0, -1,
                                       kI32Min, kI32Max, 3, 4, 63, 0x800, 1599});
        entries[0].i64 |= int64_t{m_in.raw<int32_t>()} << 32;  // the upper half is not read
        trace("setValue key ", key, " value ", entries[0].i32, " count ", count,
              withValues ? "" : " no values");
        const int32_t result = m_render->setValue(key, withValues ? entries : nullptr, count);
        // The arguments are judged before the key, so an unknown key with a count of 2 gives 2,
        // not 6.
        if (count != 1 || !withValues) {
            return expectResult(result, 2, "setValue with a count other than 1 or no values");
        }
        switch (key) {
            case Zentra::kKeySampleFormat:
                m_model.format.sampleFormat = entries[0].i32;
                break;
            case Zentra::kKeySampleRate:
                // The clock reads the rate whenever it converts its timer: the time it shows
                // changes with the rate unless the timer has not run.
                m_model.timeKnown =
                    m_model.timeKnown && entries[0].i32 == m_model.format.sampleRate;
                m_model.format.sampleRate = entries[0].i32;
                // The buffer length follows the rate at once: 48000 gives 4800, 1599 gives 159,
                // and -1 gives 0, as the division drops the fraction.
                m_model.bufferSamples = CRenderModel::samplesIn100Ms(entries[0].i32);
                break;
            case Zentra::kKeyLayout:
                m_model.format.layout = entries[0].i32;
                break;
            default:
                return expectResult(result, 6, "setValue of an unknown key");
        }
        expectResult(result, 0, "setValue");
    }

    // Null stands for a key without a list. The lists come from the probe at creation, and
    // setValue does not change them.
    const std::vector<int32_t>* listOf(int32_t key) const {
        switch (key) {
            case Zentra::kKeySampleFormat:
                return &m_model.sampleFormats;
            case Zentra::kKeySampleRate:
                return &m_model.sampleRates;
            case Zentra::kKeyLayout:
                return &m_model.layouts;
            default:
                return nullptr;
        }
    }

    void getSupportedValues() {
        const int32_t key = anyKey();
        // The capacities lie around the possible list lengths: 13, 14 and 15 for the 14 layouts,
        // and 3, 4 and 5 for the formats and rates.
        const int32_t capacity =
            m_in.pick<int32_t>({0, 1, 2, 3, 4, 5, 13, 14, 15, 64, -1, kI32Min});
        const bool withArray = m_in.flag();
        const bool withCount = m_in.byte() % 16 != 0;
        trace("getSupportedValues key ", key, " capacity ", capacity, withArray ? "" : " no array",
              withCount ? "" : " no count");
        // At least one entry even for a capacity of 0 or less, so that data() points to real
        // memory and a stray write into it can be seen.
        std::vector<ConfigValue> entries(capacity > 0 ? static_cast<size_t>(capacity) : 1);
        std::memset(entries.data(), kSentinel, entries.size() * sizeof(ConfigValue));
        int32_t count = capacity;
        const int32_t result = m_render->getSupportedValues(
            key, withArray ? entries.data() : nullptr, withCount ? &count : nullptr);
        // A bad count comes before everything else, even an unknown key, and then neither the
        // count nor the array may be touched.
        if (!withCount || capacity < 0) {
            expectResult(result, 2, "getSupportedValues with no count or a negative one");
            check(count == capacity, "getSupportedValues changed a negative count");
            check(allBytes(entries.data(), 0, entries.size() * sizeof(ConfigValue), kSentinel),
                  "getSupportedValues wrote with no count or a negative one");
            return;
        }
        const size_t arrayBytes = static_cast<size_t>(capacity) * sizeof(ConfigValue);
        const std::vector<int32_t>* list = listOf(key);
        // An unknown key is still an answer: the count becomes 0 and the array is zeroed over its
        // full capacity.
        if (list == nullptr) {
            expectResult(result, 6, "getSupportedValues of an unknown key");
            check(count == 0, "getSupportedValues of an unknown key: count not 0");
            check(!withArray || allBytes(entries.data(), 0, arrayBytes, 0),
                  "getSupportedValues of an unknown key left the array unzeroed");
            return;
        }
        const auto length = static_cast<int32_t>(list->size());
        // Stored even when the array is missing or too short, so that the caller learns what size
        // to bring.
        check(count == length, "getSupportedValues stored a wrong length");
        if (!withArray) {
            return expectResult(result, 0, "getSupportedValues without an array");
        }
        // A short array gets no part of the list: it must come back zeroed.
        if (capacity < length) {
            expectResult(result, 2, "getSupportedValues into a short array");
            check(allBytes(entries.data(), 0, arrayBytes, 0),
                  "getSupportedValues into a short array left it unzeroed");
            return;
        }
        expectResult(result, 0, "getSupportedValues");
        for (int32_t index = 0; index < length; ++index) {
            // The cast to uint32_t keeps the upper half 0. A value of -1 must arrive as 0xFFFFFFFF
            // in 64 bits; an entry with its sign extended fails the check.
            const ConfigValue expected{.i64 = static_cast<uint32_t>((*list)[index])};
            check(entries[index].i64 == expected.i64, "getSupportedValues wrote a wrong entry");
        }
        check(allBytes(entries.data(), length * sizeof(ConfigValue), arrayBytes, 0),
              "getSupportedValues left entries beyond the list unzeroed");
    }

    void listKeys(bool configFace) {
        static constexpr int32_t kRenderKeys[] = {1, 15, 16};
        static constexpr int32_t kConfigKeys[] = {1, 15, 16, 18, 5};
        const int32_t* keys = configFace ? kConfigKeys : kRenderKeys;
        const int32_t length = configFace ? 5 : 3;
        // The two faces report a short array with different results, so the expected one is chosen
        // along with the list.
        const int32_t shortResult = configFace ? 2055 : 2;
        const int32_t capacity = m_in.pick<int32_t>({0, 2, 3, 4, 5, 6, 64, -1, kI32Min});
        const bool withArray = m_in.flag();
        const bool withCount = m_in.byte() % 16 != 0;
        trace(configFace ? "IConfig::listKeys" : "IAudioRender::listKeys", " capacity ", capacity,
              withArray ? "" : " no array", withCount ? "" : " no count");
        // -99 is not among the keys, so an entry that was not written can be recognised.
        std::vector<int32_t> array(capacity > 0 ? static_cast<size_t>(capacity) : 1, -99);
        int32_t count = capacity;
        int32_t result = 0;
        if (configFace) {
            // getConfig hands out a reference, which is given back right after the call so that
            // the count stays as the last release expects it.
            Zentra::IConfig* config = nullptr;
            expectResult(m_render->getConfig(&config), 0, "getConfig");
            result =
                config->listKeys(withArray ? array.data() : nullptr, withCount ? &count : nullptr);
            config->release();
        } else {
            result = m_render->listKeys(withArray ? array.data() : nullptr,
                                        withCount ? &count : nullptr);
        }
        if (!withCount || capacity < 0) {
            expectResult(result, 2, "listKeys with no count or a negative one");
            check(count == capacity && array[0] == -99, "listKeys wrote with a bad count");
            return;
        }
        // Unlike getSupportedValues, a short array leaves the count as it was, so the caller does
        // not learn the length this way.
        if (withArray && capacity < length) {
            expectResult(result, shortResult, "listKeys into a short array");
            check(count == capacity, "listKeys into a short array changed the count");
            return;
        }
        expectResult(result, 0, "listKeys");
        check(count == length, "listKeys stored a wrong count");
        // Without an array the call just reports the length, and there are no keys to compare.
        for (int32_t index = 0; withArray && index < length; ++index) {
            check(array[index] == keys[index], "listKeys wrote a wrong key");
        }
    }

    void getValue() {
        const int32_t key = anyKey();
        const bool withPlace = m_in.byte() % 16 != 0;
        trace("getValue key ", key, withPlace ? "" : " no place");
        Zentra::IConfig* config = nullptr;
        expectResult(m_render->getConfig(&config), 0, "getConfig");
        // Eight bytes suffice for the 64-bit position. For the 32-bit keys the upper four must
        // keep the sentinel, which shows a write that is too wide.
        uint8_t place[8];
        std::memset(place, kSentinel, sizeof place);
        const int32_t result = config->getValue(key, withPlace ? place : nullptr);
        config->release();
        // A missing place is reported before the key is looked at, so an unknown key gives 1 here
        // too.
        if (!withPlace) {
            return expectResult(result, 1, "getValue with no place");
        }
        int32_t expected32 = 0;
        switch (key) {
            case Zentra::kKeySampleFormat:
                expected32 = m_model.format.sampleFormat;
                break;
            case Zentra::kKeySampleRate:
                expected32 = m_model.format.sampleRate;
                break;
            case Zentra::kKeyLayout:
                expected32 = m_model.format.layout;
                break;
            case Zentra::kKeySampleCount:
                expected32 = m_model.bufferSamples;
                break;
            case Zentra::kKeyPosition: {
                expectResult(result, 0, "getValue of the position");
                int64_t position = 0;
                std::memcpy(&position, place, sizeof position);
                // The call must succeed in any state, but the value is compared only while no task
                // can move the position.
                check(!m_model.positionKnown || position == m_model.position,
                      "getValue: the position is not the one last set (" +
                          std::to_string(position) + " for " + std::to_string(m_model.position) +
                          ")");
                return;
            }
            default:
                expectResult(result, 6, "getValue of an unknown key");
                check(allBytes(place, 0, sizeof place, kSentinel),
                      "getValue of an unknown key wrote");
                return;
        }
        expectResult(result, 0, "getValue");
        int32_t value = 0;
        std::memcpy(&value, place, sizeof value);
        check(value == expected32, "getValue of key " + std::to_string(key) + " gave " +
                                       std::to_string(value) + ", expected " +
                                       std::to_string(expected32));
        check(allBytes(place, 4, 8, kSentinel), "getValue of a 32-bit key wrote 8 bytes");
    }

    // Transport --------------------------------------------------------------------------------

    void open() {
        trace("open (state ", m_model.state, ", engine answers ", m_model.openResult, ")");
        const int32_t result = m_render->open();
        // Outside the closed state the engine's scripted answer plays no part: the result is 13
        // and the state stays.
        if (m_model.state != CRenderModel::kClosed) {
            return expectResult(result, 13, "open outside the closed state");
        }
        expectResult(result, m_model.openResult, "open: the engine's result");
        // A failed open leaves the render closed, so a later open may try again.
        if (result == 0) {
            m_model.state = CRenderModel::kOpen;
        }
    }

    void close() {
        trace("close (state ", m_model.state, ", engine answers ", m_model.closeResult, ")");
        const int32_t result = m_render->close();
        const bool wasRunning = m_model.taskMayRun;
        m_model.taskMayRun = false;  // close waits until the task has ended
        if (m_model.state == CRenderModel::kClosed) {
            if (wasRunning) {
                m_model.forgetTaskValues();
            }
            return expectResult(result, 13, "close in the closed state");
        }
        expectResult(result, m_model.closeResult, "close: the engine's result");
        // The render counts as closed even when the engine's close fails; the next close must then
        // give 13.
        m_model.state = CRenderModel::kClosed;
        // The task's last act stands the clock still at whatever it showed.
        m_model.timeKnown = !wasRunning && m_model.timeKnown;
        m_model.positionKnown = true;  // flushed
        m_model.position = -1;
        check(!m_render->isPlaying(), "isPlaying after close");
    }

    // Gives 0 in every state. Starting a closed render does nothing, and neither does a second
    // start or stop.
    void setPlaying(bool play) {
        trace("setPlaying(", play ? "true" : "false", ") (state ", m_model.state, ")");
        expectResult(m_render->setPlaying(play), 0, "setPlaying");
        if (play && m_model.state == CRenderModel::kOpen) {
            m_model.state = CRenderModel::kPlaying;
            m_model.taskMayRun = true;
            // From here on the task may move the clock and the position at any moment, so the
            // model stops claiming to know them.
            m_model.forgetTaskValues();
        } else if (!play && m_model.state == CRenderModel::kPlaying) {
            // taskMayRun stays true: the task may still be finishing after a stop, and close is
            // the call that waits for it.
            m_model.state = CRenderModel::kOpen;
        }
        check(m_render->isPlaying() == (m_model.state == CRenderModel::kPlaying),
              "isPlaying disagrees with the state");
    }

    void pushFrame() {
        // The index one past the last frame stands for null. With 3 frames a byte of 7 gives 3,
        // the null push.
        const size_t which = m_in.byte() % (m_frames.size() + 1);
        if (which == m_frames.size()) {
            trace("pushFrame(null)");
            // Null must be refused in every state, but the model does not say with which result.
            check(m_render->pushFrame(nullptr) != 0, "pushFrame(null) succeeded");
            return;
        }
        CArbitraryFrame* frame = m_frames[which];
        trace("pushFrame frame ", which, " (state ", m_model.state, ")");
        // Nothing else changes its references while no task runs.
        const int32_t refs = frame->refs();
        const int32_t result = m_render->pushFrame(frame);
        if (m_model.state != CRenderModel::kPlaying) {
            expectResult(result, 6, "pushFrame outside the playing state");
            // Skipped while a task may run, because the task can give back an earlier reference to
            // the same frame between the two readings.
            check(m_model.taskMayRun || frame->refs() == refs, "a refused frame was referenced");
            return;
        }
        // Succeeds even for a frame whose getters or lock fail: in the playing state the push
        // itself does not report that.
        expectResult(result, 0, "pushFrame");
    }

    void flush() {
        trace("flush");
        expectResult(m_render->flush(), 0, "flush");
        // With a task running, the position may move again right after the flush, so -1 can be
        // expected only without one.
        if (!m_model.taskMayRun) {
            m_model.positionKnown = true;
            m_model.position = -1;
        }
    }

    void setTime() {
        const int64_t time = m_in.interesting<int64_t>(
            {0, 700, 88200, -1, int64_t{1} << 40, kI64Min, kI64Max, kI64Min + 1, kI64Max - 1});
        trace("setTime ", time);
        expectResult(m_render->setTime(time), 0, "setTime");
        if (!m_model.taskMayRun) {
            // Near the ends of the 64-bit range the time may saturate, so it is not compared
            // there. The position is kept exactly, even for kI64Min.
            m_model.timeKnown = time > -kExactTime && time < kExactTime;
            m_model.time = time;
            m_model.positionKnown = true;
            m_model.position = time;
        }
    }

    void readClock() {
        trace("read the clock");
        const int64_t first = m_clock->getTime();
        const Rational base = m_clock->getTimeBase();
        // The base follows the rate at once, in any state, and even when setValue made it 0 or
        // negative.
        check(base.num == 1 && base.den == m_model.format.sampleRate,
              "getTimeBase is not {1, the sample rate}");
        check(m_clock->isRunning() == (m_model.state == CRenderModel::kPlaying),
              "isRunning disagrees with the state");
        // A running task can move the clock between two readings, so only the base and the running
        // flag are judged then.
        if (m_model.taskMayRun) {
            return;
        }
        // With no task running the clock must stand still, which is checked even when the model
        // does not know the time it shows.
        const int64_t second = m_clock->getTime();
        check(first == second, "the clock moved while nothing plays");
        check(!m_model.timeKnown || first == m_model.time, "getTime " + std::to_string(first) +
                                                               " is not the time set, " +
                                                               std::to_string(m_model.time));
    }

    // Volume -----------------------------------------------------------------------------------

    void setVolume() {
        const float volume = m_in.interesting<float>(
            {0.0f, 1.0f, 0.5f, -0.0f, -0.1f, 1.0000001f, 1.5f, kNaN, kInf, -kInf,
             std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()});
        trace("setVolume ", volume);
        const int32_t result = m_render->setVolume(volume);
        // Written as not in range so that NaN, for which each comparison is false, counts as
        // outside. -0.0 is equal to 0 and is accepted.
        if (!(volume >= 0.0f && volume <= 1.0f)) {
            return expectResult(result, 2, "setVolume outside 0 to 1");
        }
        expectResult(result, 0, "setVolume");
        // Reached only for an accepted volume, so after a refusal getVolume must still give the
        // one before.
        m_model.volume = volume;
    }

    void getVolume() {
        trace("getVolume / getMute");
        // Exact equality is right here: the volume must be kept as given, and NaN never gets into
        // the model.
        check(m_render->getVolume() == m_model.volume, "getVolume is not the volume last set");
        check(m_render->getMute() == m_model.mute, "getMute is not the mute last set");
    }

    void setMute() {
        const bool mute = m_in.flag();
        trace("setMute ", mute);
        expectResult(m_render->setMute(mute), 0, "setMute");
        m_model.mute = mute;
    }

    // Host objects -----------------------------------------------------------------------------

    void setListener() {
        // The index past the last listener stands for null, which the render refuses with 2. The
        // listener set before stays in place.
        const size_t which = m_in.byte() % (m_listeners.size() + 1);
        trace("setListener ", which);
        if (which == m_listeners.size()) {
            return expectResult(m_render->setListener(nullptr), 2, "setListener(null)");
        }
        expectResult(m_render->setListener(m_listeners[which]), 0, "setListener");
    }

    void setClock() {
        const size_t which = m_in.byte() % (m_clocks.size() + 1);
        trace("setClock ", which);
        // Unlike a listener, a clock may be null: that takes the external clock away, and getClock
        // must then give null.
        Rondo::ISyncClock* clock = which < m_clocks.size() ? m_clocks[which] : nullptr;
        expectResult(m_render->setClock(clock), 0, "setClock");
        m_model.externalClock = clock;
    }

    void getClock() {
        const bool withPlace = m_in.byte() % 8 != 0;
        trace("getClock", withPlace ? "" : " no place");
        if (!withPlace) {
            return expectResult(quarn::test::hostGetClock(m_render, nullptr), 1,
                                "getClock with no place");
        }
        // Starts out non-null, so that a getClock that writes nothing cannot pass for one that
        // stored null.
        Rondo::ISyncClock* clock = reinterpret_cast<Rondo::ISyncClock*>(&m_model);
        expectResult(quarn::test::hostGetClock(m_render, &clock), 0, "getClock");
        check(clock == m_model.externalClock, "getClock is not the clock last set");
        // getClock hands out a reference of its own, which is given back here. A pointer that is
        // not the expected clock is not touched, since it may point to anything.
        if (clock == m_model.externalClock && clock != nullptr) {
            clock->release();
        }
    }

    void getConfig() {
        trace("getConfig");
        expectResult(m_render->getConfig(nullptr), 1, "getConfig with no place");
        Zentra::IConfig* config = nullptr;
        expectResult(m_render->getConfig(&config), 0, "getConfig");
        check(config != nullptr, "getConfig gave null");
        if (config != nullptr) {
            config->release();
        }
    }

    // A reference taken through one face and dropped through another acts on the one count.
    void referencePair() {
        trace("addRef and release through two faces");
        const int32_t taken = m_render->addRef();
        // The host holds one reference already, so the count must be at least 2. It may be higher,
        // which is why no exact number is expected.
        check(taken >= 2, "addRef on a held render returned " + std::to_string(taken));
        const int32_t left = m_in.flag() ? m_clock->release() : m_render->release();
        check(left >= 1, "release of an extra reference returned " + std::to_string(left));
    }

    // The engine and the device ----------------------------------------------------------------

    void scriptEngine() {
        // Each answer stays in force until it is scripted again. Results that a later call must
        // return also go into the model; the others change only what the task and the device meet.
        switch (m_in.byte() % 7) {
            case 0:
                // 0 is repeated to keep success common, for without a successful open the sequence
                // cannot reach the playing state.
                m_model.openResult = m_in.pick<int32_t>({0, 0, 0, 1, 6, -7});
                script().setOpenResult(m_model.openResult);
                return trace("the engine's open answers ", m_model.openResult);
            case 1:
                m_model.closeResult = m_in.pick<int32_t>({0, 0, 1, 10});
                script().setCloseResult(m_model.closeResult);
                return trace("the engine's close answers ", m_model.closeResult);
            case 2: {
                const int32_t result = m_in.pick<int32_t>({0, 0, 1, 4, 3});
                // Not in the model: pushFrame must give 0 whatever the engine's write answers.
                script().setWriteResult(result);
                return trace("the engine's write answers ", result);
            }
            case 3: {
                // Not in the model either: flush must succeed even when the engine's reset fails.
                const int32_t result = m_in.pick<int32_t>({0, 1});
                script().setResetResult(result);
                return trace("the engine's reset answers ", result);
            }
            case 4: {
                const uint32_t size = m_in.pick<uint32_t>({0, 1, 2, 3, 441, 4410, 4800, 9600});
                // Room gained lets the device take more frames, so it is paid for from the budget:
                // going from 4410 to 9600 costs 5190. Shrinking is free, and growing back is paid
                // again. Without enough budget the size stays.
                if (size > m_bufferSize) {
                    if (!spend(size - m_bufferSize)) {
                        return;
                    }
                }
                m_bufferSize = size;
                script().setBufferSize(size);
                return trace("the device buffer holds ", size);
            }
            case 5: {
                std::vector<uint32_t> paddings(1 + m_in.byte() % 4);
                for (uint32_t& padding : paddings) {
                    // Some of these exceed any buffer size used here or have the top bit set, so
                    // the space left in the buffer must not be worked out from them blindly.
                    padding = m_in.interesting<uint32_t>(
                        {0, 1, 2205, 4410, 0x80000000u, 0xFFFFFFFFu, 0x80000000u + 4410});
                }
                script().scriptPaddings(paddings);
                return trace("the device reports ", paddings.size(), " scripted paddings");
            }
            default: {
                const uint32_t padding =
                    m_in.interesting<uint32_t>({0, 1, 2205, 4410, 0xFFFFFFFFu});
                script().setPadding(padding);
                return trace("the device's padding is ", padding);
            }
        }
    }

    // A refused amount is not counted, so a smaller one may still fit later. The budget of 262144
    // frames keeps the recorded writes from filling memory.
    bool spend(int64_t frames) {
        if (m_deviceSpent + frames > kDeviceBudget) {
            return false;
        }
        m_deviceSpent += frames;
        return true;
    }

    // Playing frees room in the device buffer for further writes, so it draws on the same budget
    // as a larger buffer. When the budget is spent nothing happens, and no line is traced.
    void devicePlays() {
        const uint32_t frames = m_in.pick<uint32_t>({1, 441, 2205, 4410, 4800});
        if (spend(frames)) {
            trace("the device plays ", frames);
            script().play(frames);
        }
    }

    void advanceTime() {
        const uint32_t ms = m_in.interesting<uint32_t>({1, 10, 50, 1000, 0xFFFFFFFFu});
        // The model's time is left as it is on purpose: with nothing playing the clock must not
        // follow the timer, and the next readClock would show it if it did.
        trace("the manual clock moves ", ms, " ms");
        quarn::test::advanceManualTime(ms);
    }

    CByteSource m_in;
    FailureSink m_fail;
    bool m_failed = false;
    std::deque<std::string> m_trace;
    CRenderModel m_model;
    Rondo::IAudioRender* m_render = nullptr;
    Rondo::ISyncClock* m_clock = nullptr;
    std::vector<CArbitraryFrame*> m_frames;
    std::vector<CTestListener*> m_listeners;
    std::vector<CTestClock*> m_clocks;
    // 100 ms at the 44100 Hz default, 44100 * 100 / 1000. Kept here to work out how much a new
    // size adds.
    uint32_t m_bufferSize = 4410;
    int64_t m_deviceSpent = 0;
};

}  // namespace

// True when no check failed; otherwise fail has been called once, with the message. The host's
// objects are released when sequence goes out of scope, after the result is known.
bool runApiSequence(const uint8_t* data, size_t size, FailureSink fail, size_t maxOps) {
    CSequence sequence(data, size, fail);
    return sequence.run(maxOps);
}

}  // namespace quarn::reliability
