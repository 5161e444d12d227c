/*
 * Plays the part of the audio device for the render tests. The two factory functions at the end
 * hand out engines that keep only their volume and mute; everything else is answered by one script
 * shared by the whole process, which the tests set up and read. A script method settles its result
 * under the guard, then logs the call with the guard released, which runs the test's hook and
 * wakes waiting tests. The device's fill level is a single padding value: accepted writes raise
 * it, and the test lowers it, since nothing plays out by itself.
 */
#include "support/engine/test_engine.h"

#include <algorithm>
#include <bit>

#include "keel/object.h"

namespace quarn::test {

namespace {

// Bytes in one frame: the sample size times the number of speaker bits set in the low 11 bits of
// the layout. 16-bit samples with layout 3 give 2 * 2 = 4. Layout 2048 has only bit 11 set, so it
// gives 0, as does an unknown sample format.
int32_t frameBytes(const AudioFormat& format) {
    int32_t sampleBytes = 0;
    switch (format.sampleFormat) {
        case kSampleU8:
            sampleBytes = 1;
            break;
        case kSampleS16:
            sampleBytes = 2;
            break;
        case kSampleS32:
        case kSampleF32:
            sampleBytes = 4;
            break;
        default:
            break;
    }
    return sampleBytes * std::popcount(static_cast<uint32_t>(format.layout) & 0x7FFu);
}

// One engine object; all behaviour comes from the script.
class CTestEngine final : public IAudioEngine, public IAudioVolume, public Keel::CObject {
public:
    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }
    // Lowers the script's live count, which lets a test see that the render released its engine.
    ~CTestEngine() override { script().engineGone(); }

    int32_t getDefaultFormat(AudioFormat& format) override {
        return script().defaultFormat(format);
    }
    int32_t isFormatSupported(const AudioFormat& format) override {
        return script().isSupported(format);
    }
    int32_t open(const AudioFormat& format, int64_t bufferMs) override {
        return script().open(format, bufferMs);
    }
    int32_t getAudioVolume(IAudioVolume** volume) override {
        if (volume == nullptr) {
            return kEngineBadArgument;
        }
        const int32_t result = script().audioVolumeResult();
        if (result == kEngineOk) {
            // The volume interface is this same object, so the caller's pointer takes a reference
            // on the engine's own count and keeps the engine alive until it is released.
            addRef();
            *volume = this;
        }
        return result;
    }
    uint32_t getPadding() override { return script().padding(); }
    uint32_t getBufferSize() override { return script().bufferSize(); }
    int32_t write(const uint8_t* samples, uint32_t frames) override {
        return script().write(samples, frames);
    }
    int32_t reset() override { return script().engineReset(); }
    int32_t close() override { return script().close(); }
    int32_t reopen() override { return script().reopen(); }

    int32_t setVolume(float volume) override {
        const int32_t result = script().setVolume(volume);
        // A refused volume is not stored, so getVolume keeps returning the last accepted one.
        if (result == kEngineOk) {
            m_volume = volume;
        }
        return result;
    }
    float getVolume() override { return m_volume; }
    int32_t setMute(bool mute) override {
        const int32_t result = script().setMute(mute);
        if (result == kEngineOk) {
            m_mute = mute;
        }
        return result;
    }
    bool getMute() override { return m_mute; }

private:
    static CEngineScript& script() { return CEngineScript::instance(); }

    float m_volume = 1.0f;
    bool m_mute = false;
};

}  // namespace

CEngineScript& CEngineScript::instance() {
    // Allocated once and never deleted, so an engine released as late as static destruction can
    // still report to it.
    static CEngineScript* const script = new CEngineScript();
    return *script;
}

// Leaves the live count and the last kind alone: an engine that outlives the reset still lowers
// the count when it goes, which would take a cleared count below 0.
void CEngineScript::reset() {
    std::lock_guard<std::mutex> lock(m_guard);
    m_coreAudioResult = 0;
    m_directSoundResult = 0;
    m_defaultFormat = {kSampleS16, 44100, 3};
    m_defaultResult = 0;
    m_supported = nullptr;
    m_audioVolumeResult = 0;
    m_openResult = 0;
    m_closeResult = 0;
    m_writeResult = 0;
    m_resetResult = 0;
    m_lost = false;
    m_reopenResult = 0;
    // At the default rate of 44100 this is a tenth of a second.
    m_bufferSize = 4410;
    m_padding = 0;
    m_scriptedPaddings.clear();
    // Until an open succeeds, writes are logged without their bytes.
    m_openFrameBytes = 0;
    m_hook = nullptr;
    m_calls.clear();
}

void CEngineScript::setFactoryResults(int32_t coreAudio, int32_t directSound) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_coreAudioResult = coreAudio;
    m_directSoundResult = directSound;
}

void CEngineScript::setDefaultFormat(AudioFormat format, int32_t result) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_defaultFormat = format;
    m_defaultResult = result;
}

void CEngineScript::setSupported(std::function<bool(const AudioFormat&)> supported) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_supported = std::move(supported);
}

void CEngineScript::setAudioVolumeResult(int32_t result) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_audioVolumeResult = result;
}

void CEngineScript::setOpenResult(int32_t result) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_openResult = result;
}

void CEngineScript::setCloseResult(int32_t result) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_closeResult = result;
}

void CEngineScript::setWriteResult(int32_t result) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_writeResult = result;
}

void CEngineScript::setResetResult(int32_t result) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_resetResult = result;
}

// From here on padding reads 0 and writes fail with kEngineDeviceLost, until a reopen succeeds or
// the engine is closed.
void CEngineScript::loseDevice() {
    std::lock_guard<std::mutex> lock(m_guard);
    m_lost = true;
}

bool CEngineScript::deviceLost() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_lost;
}

void CEngineScript::setReopenResult(int32_t result) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_reopenResult = result;
}

void CEngineScript::setBufferSize(uint32_t frames) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_bufferSize = frames;
}

void CEngineScript::setPadding(uint32_t frames) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_padding = frames;
}

// Each padding query takes one value from the front; once they run out, the plain padding answers
// again. Only the queries see these values: write still checks its room against the plain padding.
// A new list replaces what is left of the old one.
void CEngineScript::scriptPaddings(std::vector<uint32_t> paddings) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_scriptedPaddings.assign(paddings.begin(), paddings.end());
}

void CEngineScript::play(uint32_t frames) {
    std::lock_guard<std::mutex> lock(m_guard);
    // Stops at 0, because the unsigned difference would wrap: with a padding of 300, playing 500
    // leaves 0.
    m_padding = frames >= m_padding ? 0 : m_padding - frames;
}

void CEngineScript::onCall(std::function<void(const EngineCall&)> hook) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_hook = std::move(hook);
}

std::vector<EngineCall> CEngineScript::calls() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_calls;
}

std::vector<EngineCall> CEngineScript::calls(EngineOp op) const {
    std::vector<EngineCall> selected;
    // Iterates over the copy that calls() returns, so moving entries out of it leaves the log
    // whole.
    for (EngineCall& call : calls()) {
        if (call.op == op) {
            selected.push_back(std::move(call));
        }
    }
    return selected;
}

int32_t CEngineScript::count(EngineOp op) const {
    std::lock_guard<std::mutex> lock(m_guard);
    int32_t found = 0;
    for (const EngineCall& call : m_calls) {
        found += call.op == op ? 1 : 0;
    }
    return found;
}

bool CEngineScript::waitUntil(
    const std::function<bool(const std::vector<EngineCall>&)>& condition) {
    // The condition gets a copy of the log and runs without the guard, so it may query the script
    // itself. Engines going away notify too, so it can also wait on liveEngines().
    return m_changed.waitUntil([&] { return condition(calls()); });
}

int32_t CEngineScript::liveEngines() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_liveEngines;
}

EngineKind CEngineScript::lastKind() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_lastKind;
}

// Logs the call before running the hook, so a hook that reads the log finds its own call there.
// The hook runs on the thread that called the engine and before that call returns, which lets a
// test change the device between two steps of the task. It is copied out and run without the guard
// because hooks call setters such as setPadding, which would deadlock on the non-recursive mutex.
void CEngineScript::record(EngineCall call) {
    std::function<void(const EngineCall&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        m_calls.push_back(call);
        hook = m_hook;
    }
    if (hook) {
        hook(call);
    }
    m_changed.notify();
}

int32_t CEngineScript::factory(EngineKind kind, IAudioEngine** engine) {
    {
        std::lock_guard<std::mutex> lock(m_guard);
        const int32_t result =
            kind == EngineKind::CoreAudio ? m_coreAudioResult : m_directSoundResult;
        // On failure the caller's pointer is left untouched and no engine is counted.
        if (result != 0) {
            return result;
        }
        ++m_liveEngines;
        m_lastKind = kind;
    }
    *engine = new CTestEngine();
    return 0;
}

void CEngineScript::engineGone() {
    {
        std::lock_guard<std::mutex> lock(m_guard);
        --m_liveEngines;
    }
    m_changed.notify();
}

int32_t CEngineScript::defaultFormat(AudioFormat& format) {
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        result = m_defaultResult;
        if (result == 0) {
            format = m_defaultFormat;
        }
    }
    record({.op = EngineOp::GetDefaultFormat, .result = result});
    return result;
}

int32_t CEngineScript::isSupported(const AudioFormat& format) {
    std::function<bool(const AudioFormat&)> supported;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        supported = m_supported;
    }
    // With no predicate set, every format is supported. The predicate runs on a copy outside the
    // guard, so it may call the script.
    const int32_t result = !supported || supported(format) ? 0 : kEngineUnsupported;
    record({.op = EngineOp::IsFormatSupported, .format = format, .result = result});
    return result;
}

int32_t CEngineScript::open(const AudioFormat& format, int64_t bufferMs) {
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        result = m_openResult;
        // Only an accepted format sets the frame size; after a refused open, the size from the
        // last successful one stays.
        if (result == 0) {
            m_openFrameBytes = frameBytes(format);
        }
    }
    record({.op = EngineOp::Open, .format = format, .bufferMs = bufferMs, .result = result});
    return result;
}

int32_t CEngineScript::audioVolumeResult() {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_audioVolumeResult;
}

uint32_t CEngineScript::bufferSize() {
    uint32_t size = 0;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        size = m_bufferSize;
    }
    record({.op = EngineOp::GetBufferSize});
    return size;
}

uint32_t CEngineScript::padding() {
    uint32_t padding = 0;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        // A lost device reads as empty and uses up no scripted value.
        if (m_lost) {
            padding = 0;
        } else if (!m_scriptedPaddings.empty()) {
            padding = m_scriptedPaddings.front();
            m_scriptedPaddings.pop_front();
        } else {
            padding = m_padding;
        }
    }
    record({.op = EngineOp::GetPadding, .frames = padding});
    return padding;
}

int32_t CEngineScript::write(const uint8_t* samples, uint32_t frames) {
    EngineCall call{.op = EngineOp::Write, .frames = frames};
    {
        std::lock_guard<std::mutex> lock(m_guard);
        // Loss of the device outranks the scripted result, and the room is checked only when
        // neither has failed the write.
        call.result = m_lost ? kEngineDeviceLost : m_writeResult;
        // The min keeps the unsigned subtraction from wrapping when the padding is set above the
        // buffer size; the room is then 0. With a buffer of 4410 and a padding of 441, 3969 frames
        // fit and 3970 do not.
        if (call.result == 0 && frames > m_bufferSize - std::min(m_padding, m_bufferSize)) {
            call.result = kEngineNoRoom;
        }
        if (call.result == 0) {
            // Only accepted writes fill the device and keep their bytes; a failed one is logged
            // with its frame count and result alone.
            m_padding += frames;
            const size_t size = static_cast<size_t>(frames) * static_cast<size_t>(m_openFrameBytes);
            // With nothing to copy, the samples pointer is not read at all.
            if (size > 0) {
                call.bytes.assign(samples, samples + size);
            }
        }
    }
    const int32_t result = call.result;
    record(std::move(call));
    return result;
}

// Leaves the padding as it was; a test that wants the device emptied has to set that itself.
int32_t CEngineScript::engineReset() {
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        result = m_resetResult;
    }
    record({.op = EngineOp::Reset, .result = result});
    return result;
}

int32_t CEngineScript::close() {
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        result = m_closeResult;
        // Closing ends the loss even when the scripted result is a failure. The padding stays.
        m_lost = false;
    }
    record({.op = EngineOp::Close, .result = result});
    return result;
}

int32_t CEngineScript::reopen() {
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        // With the device present, reopen succeeds and changes nothing, whatever result was
        // scripted. After a loss, success brings back an empty device, so paddings scripted for
        // the old one are dropped too.
        if (m_lost) {
            result = m_reopenResult;
            if (result == 0) {
                m_lost = false;
                m_padding = 0;
                m_scriptedPaddings.clear();
            }
        }
    }
    record({.op = EngineOp::Reopen, .result = result});
    return result;
}

int32_t CEngineScript::setVolume(float volume) {
    // Testing for inside the range also refuses NaN, for which both comparisons are false.
    const int32_t result = volume >= 0.0f && volume <= 1.0f ? 0 : kEngineBadArgument;
    record({.op = EngineOp::SetVolume, .volume = volume, .result = result});
    return result;
}

int32_t CEngineScript::setMute(bool mute) {
    record({.op = EngineOp::SetMute, .mute = mute});
    return 0;
}

}  // namespace quarn::test

int32_t createCoreAudEngine(IAudioEngine** engine) {
    return quarn::test::CEngineScript::instance().factory(quarn::test::EngineKind::CoreAudio,
                                                          engine);
}

// Makes the same class of engine as createCoreAudEngine; the two differ only in which scripted
// result applies and in the kind that lastKind() then reports.
int32_t createDsEngine(IAudioEngine** engine) {
    return quarn::test::CEngineScript::instance().factory(quarn::test::EngineKind::DirectSound,
                                                          engine);
}
