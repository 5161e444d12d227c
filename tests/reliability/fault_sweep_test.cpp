// One full cycle through createQuarn (create, probe, open, volume, play a little, stop, close,
// release) with one platform call of an engine failing, always or once, for each call that the
// two engines make. The DirectSound engine is reached on a device without Core Audio. Every cycle
// must end without a crash, a hang or a leak, with the result that the failing step gives, the
// message it logs, and a render that still closes and releases.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "quarn_platform/core_audio.h"
#include "quarn_platform/diagnostics.h"
#include "quarn_platform/direct_sound.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "reliability/watchdog.h"
#include "rondo/quarn.h"
#include "support/recording_logger.h"
#include "support/test_frame.h"
#include "support/test_listener.h"
#include "zentra/config.h"

namespace {

using QuarnPlatform::Endpoint;
using QuarnPlatform::Faults::Repeat;

// The engine a row aims at. A Core Audio row may still end up playing through DirectSound when the
// fault makes creation fall back.
enum class Engine { CoreAudio, DirectSound };

// One row of the sweep: the fault to set and the result expected at each step. A step's field is
// read only if the cycle gets there: open needs create to be 0, setVolume, setMute and writes need
// open to be 0, and reopen needs open to have failed.
struct FaultCase {
    const char* call;
    Repeat repeat;
    Engine engine;
    // What the failing call returns. A value other than E_FAIL also becomes part of the test's
    // name.
    HRESULT failure;
    int32_t create;     // createQuarn
    int32_t open;       // open, when created
    // Differs from open when the fault is spent by the first attempt: Initialize failing once
    // gives 6 and then 0, failing always gives 1 twice.
    int32_t reopen;     // a second open after a failed one
    int32_t setVolume;  // setVolume(0.5) while open
    // Expected of setMute(false) as well, so a row cannot describe a mute that fails and an unmute
    // that works.
    int32_t setMute;    // setMute(true) while open
    // False only skips the wait for the task; it does not check that the frames stay untouched.
    bool writes;        // the task reaches the frames
    // Compared with whole log lines, so numbers and spelling must match exactly. A row whose
    // create is not 0 needs a real message, since the check there is not skipped for "".
    const char* log;    // a message the cycle logs, or ""
};

constexpr Repeat kAlways = Repeat::always;
constexpr Repeat kOnce = Repeat::once;
constexpr Engine kCore = Engine::CoreAudio;
constexpr Engine kDs = Engine::DirectSound;
// Expected in a DirectSound row too, because a device without an enumerator gets to that engine by
// the same fallback.
constexpr const char* kFallBack = "Cant create CoreAudio Api, trying DSound";

// E_FAIL, as the engines write it: signed, unsigned and hexadecimal.
// clang-format off
const FaultCase kCases[] = {
    // call                                          mode     engine  failure                      create open reopen vol mute writes log
    {"CoInitialize",                                 kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"CoCreateInstance",                             kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  kFallBack},
    {"CoCreateInstance",                             kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  kFallBack},
    {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Failed to GetDefaultAudioEndpoint(), hr= 2147500037"},
    {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  kFallBack},
    {"IMMDevice::Activate",                          kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Failed to Activate(), hr= -2147467259"},
    {"IMMDevice::Activate",                          kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  kFallBack},
    {"IAudioClient::GetMixFormat",                   kAlways, kCore,  E_FAIL,                      1,     0,   0,   0,  0,   false, "Failed to GetMixFormat(), hr= 80004005"},
    {"IAudioClient::GetMixFormat",                   kOnce,   kCore,  E_FAIL,                      1,     0,   0,   0,  0,   false, "Cant get defaults: 1"},
    {"IAudioClient::IsFormatSupported",              kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Format Unsupported: 2049 SampleRate: 48000 Layout: 3"},
    {"IAudioClient::IsFormatSupported",              kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Format Unsupported: 2049 SampleRate: 48000 Layout: 3"},
    {"IAudioClient::Initialize",                     kAlways, kCore,  E_FAIL,                      0,     1,   1,   0,  0,   false, ""},
    {"IAudioClient::Initialize",                     kOnce,   kCore,  AUDCLNT_E_UNSUPPORTED_FORMAT, 0,    6,   0,   0,  0,   false, "Unsupported Format!"},
    {"IAudioClient::GetService",                     kAlways, kCore,  E_FAIL,                      0,     1,   1,   0,  0,   false, "Cant Start Audio Client -2147467259"},
    {"IAudioClient::GetService",                     kOnce,   kCore,  E_FAIL,                      0,     1,   1,   0,  0,   false, "Cant Start Audio Client -2147467259"},
    {"IAudioClient::Start",                          kAlways, kCore,  E_FAIL,                      0,     1,   1,   0,  0,   false, "Cant Start Audio Client -2147467259"},
    {"IAudioClient::Start",                          kOnce,   kCore,  E_FAIL,                      0,     1,   1,   0,  0,   false, "Cant Start Audio Client -2147467259"},
    {"IAudioClient::Stop",                           kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Error While Stopping Audio Client -2147467259"},
    {"IAudioClient::GetCurrentPadding",              kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "GetCurrentPadding Error: -2147467259"},
    {"IAudioClient::GetCurrentPadding",              kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "GetCurrentPadding Error: -2147467259"},
    {"IAudioClient::GetBufferSize",                  kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   false, "GetBufferSize Error: -2147467259"},
    {"IAudioClient::GetBufferSize",                  kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   false, "GetBufferSize Error: -2147467259"},
    {"IAudioRenderClient::GetBuffer",                kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Error While Playing Samples 480"},
    {"IAudioRenderClient::GetBuffer",                kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Error While Playing Samples 480"},
    {"IAudioRenderClient::ReleaseBuffer",            kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Error While Playing Samples 480"},
    {"IAudioRenderClient::ReleaseBuffer",            kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Error While Playing Samples 480"},
    {"ISimpleAudioVolume::SetMasterVolume",          kAlways, kCore,  E_FAIL,                      0,     0,   0,   1,  0,   true,  ""},
    {"ISimpleAudioVolume::SetMasterVolume",          kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"ISimpleAudioVolume::SetMute",                  kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  1,   true,  ""},
    {"ISimpleAudioVolume::SetMute",                  kOnce,   kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"ISimpleAudioVolume::GetMasterVolume",          kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Cant Get Master Volume"},
    {"ISimpleAudioVolume::GetMute",                  kAlways, kCore,  E_FAIL,                      0,     0,   0,   0,  0,   true,  "Cant Get Mute"},

    {"DirectSoundCreate8",                           kAlways, kDs,    E_FAIL,                      1,     0,   0,   0,  0,   false, "Cannot create a DirectSound device."},
    {"DirectSoundCreate8",                           kOnce,   kDs,    E_FAIL,                      1,     0,   0,   0,  0,   false, "Cannot create a DirectSound device."},
    {"IDirectSound8::SetCooperativeLevel",           kAlways, kDs,    E_FAIL,                      1,     0,   0,   0,  0,   false, "Cannot set direct sound cooperative level."},
    {"IDirectSound8::GetCaps",                       kAlways, kDs,    E_FAIL,                      1,     0,   0,   0,  0,   false, "Cannot get device capabilities."},
    {"IDirectSound8::GetCaps",                       kOnce,   kDs,    E_FAIL,                      1,     0,   0,   0,  0,   false, "Cannot get device capabilities."},
    {"IDirectSound8::CreateSoundBuffer",             kAlways, kDs,    E_FAIL,                      1,     0,   0,   0,  0,   false, "Cannot get device capabilities."},
    {"IDirectSound8::CreateSoundBuffer",             kOnce,   kDs,    E_FAIL,                      1,     0,   0,   0,  0,   false, "Cannot get device capabilities."},
    {"IDirectSound8::GetSpeakerConfig",              kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  "DirectSound initialized."},
    {"IDirectSoundBuffer::SetFormat",                kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  "Cannot set primary buffer format -2147467259 using standard setting (bad quality)"},
    {"IDirectSoundBuffer::SetFormat",                kOnce,   kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  kFallBack},
    {"IDirectSoundBuffer::GetStatus",                kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"IDirectSoundBuffer::GetStatus",                kOnce,   kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"IDirectSoundBuffer::GetCurrentPosition",       kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  "GetCurrentPadding Error: -2147467259"},
    {"IDirectSoundBuffer::GetCurrentPosition",       kOnce,   kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  "GetCurrentPadding Error: -2147467259"},
    {"IDirectSoundBuffer::Lock",                     kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"IDirectSoundBuffer::Lock",                     kOnce,   kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"IDirectSoundBuffer::Lock",                     kAlways, kDs,    DSERR_BUFFERLOST,            0,     0,   0,   0,  0,   true,  ""},
    {"IDirectSoundBuffer::Lock",                     kOnce,   kDs,    DSERR_BUFFERLOST,            0,     0,   0,   0,  0,   true,  ""},
    {"IDirectSoundBuffer::Restore",                  kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"IDirectSoundBuffer::Unlock",                   kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"IDirectSoundBuffer::Unlock",                   kOnce,   kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
    {"IDirectSoundBuffer::Play",                     kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  "Cannot start playing -2147467259"},
    {"IDirectSoundBuffer::Play",                     kOnce,   kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  "Error While Playing Samples 441"},
    {"IDirectSoundBuffer::Stop",                     kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  "Cant Pause Audio Engine 1"},
    {"IDirectSoundBuffer::Stop",                     kOnce,   kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  "Cant Pause Audio Engine 1"},
    {"IDirectSoundBuffer::SetCurrentPosition",       kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  "Cant Pause Audio Engine 1"},
    {"IDirectSoundBuffer::SetVolume",                kAlways, kDs,    E_FAIL,                      0,     0,   0,   1,  1,   true,  ""},
    {"IDirectSoundBuffer::SetVolume",                kOnce,   kDs,    E_FAIL,                      0,     0,   0,   1,  0,   true,  ""},
    {"IDirectSoundBuffer::GetVolume",                kAlways, kDs,    E_FAIL,                      0,     0,   0,   0,  0,   true,  ""},
};
// clang-format on

class FaultSweepTest : public ::testing::TestWithParam<FaultCase> {
protected:
    // Sets no fault itself: the test body does so afterwards, which keeps the endpoint and the
    // listener out of the fault's reach. Clearing first drops whatever an earlier test left set.
    void SetUp() override {
        QuarnPlatform::Faults::clearAll();
        QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
        device.hasEnumerator = GetParam().engine == Engine::CoreAudio;
        // With a manual clock, device time moves only when playALittle advances it, however slowly
        // the test's threads run.
        endpoint = Endpoint::create(device, QuarnPlatform::ClockMode::manual,
                                    QuarnPlatform::makeNullBackEnd());
        QuarnPlatform::installDefaultEndpoint(endpoint);
        listener = quarn::test::CTestListener::create();
    }

    // Checks for leaks after the body has released the render. It must not touch the render
    // pointer itself, which after a failed creation still holds an address that is no render.
    void TearDown() override {
        QuarnPlatform::Faults::clearAll();
        QuarnPlatform::installDefaultEndpoint(nullptr);
        // The installed default and the fixture's own pointer both go before the counts below, so
        // that the endpoint does not add to them.
        endpoint.reset();
        EXPECT_EQ(QuarnPlatform::liveComObjects(), 0) << "platform objects leaked";
        EXPECT_EQ(QuarnPlatform::liveTaskMemBlocks(), 0) << "task memory leaked";
        EXPECT_EQ(QuarnPlatform::comInitCount(), 0) << "CoInitialize not undone";
        for (quarn::test::CTestFrame* frame : frames) {
            // The one reference left is the test's own. More would mean that the render kept a
            // frame it had queued, even on a path where writing failed.
            EXPECT_EQ(frame->refs(), 1);
            // Rows where the write fails after the lock matter most here: the frame must be
            // unlocked on the error path too.
            EXPECT_EQ(frame->locks(), frame->unlocks());
            frame->release();
        }
        // As with the frames, only the test's reference may remain once the render is gone.
        EXPECT_EQ(listener->refs(), 1);
        listener->release();
    }

    // Pushes 200 ms of frames in 10 ms pieces, in the render's default format.
    void pushFrames(int32_t rate, int32_t frameBytes) {
        // At 48000 Hz each frame has 480 samples and the stamps run 0, 480, ... 9120 in units of
        // 1/48000 s; at 44100 Hz the step is 441.
        for (int index = 0; index < 20; ++index) {
            // Stored before it is pushed, so TearDown releases the frame even if pushFrame refuses
            // it.
            frames.push_back(quarn::test::CTestFrame::create(rate / 100, frameBytes,
                                                             static_cast<uint8_t>(index)));
            frames.back()->withTimestamp(int64_t{index} * (rate / 100), Rational{1, rate});
            EXPECT_EQ(render->pushFrame(frames.back()), 0);
        }
    }

    // Until the task has taken the first frame in hand (bounded: a failure, not a hang).
    bool taskReachedTheFrames() {
        // Real time on a steady clock, since the device's own clock stands still while this waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A lock shows that the task took the frame, not that the engine accepted its samples, so
        // rows with a failing GetBuffer can still expect this. pushFrames must have run first:
        // front() needs a frame.
        while (frames.front()->locks() == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The device plays 30 ms, a period at a time, while the task keeps it fed.
    void playALittle() {
        // Only 30 ms of device time pass against the 200 ms pushed, so the stop and the close come
        // with audio still unplayed.
        for (int period = 0; period < 3; ++period) {
            endpoint->advance(std::chrono::milliseconds(10));
            // Advancing the device takes no real time of its own to speak of; the sleep gives the
            // render's task a chance to refill between periods.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }

    // Looks for a whole line, not a part of one: a message with another error code or sample count
    // does not match.
    bool logged(const std::string& text) const {
        for (const std::string& line : log->texts()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    // Built with the fixture, before SetUp, and destroyed after TearDown, so it covers the whole
    // cycle from createQuarn to release.
    quarn::test::CRecordingLogScope log{6};
    std::shared_ptr<Endpoint> endpoint;
    quarn::test::CTestListener* listener = nullptr;
    // Holds one reference to each frame, given back in TearDown once the counts are checked.
    std::vector<quarn::test::CTestFrame*> frames;
    // Not owned by the fixture: the test body releases it and sets it to null.
    Rondo::IAudioRender* render = nullptr;
};

// Runs the cycle along one of three paths. If creation fails, it checks the output pointer and the
// log and stops. If open succeeds, it sets volume and mute, plays, stops and closes. If open
// fails, it checks that the render behaves as closed and tries to open again. The last two paths
// join at the release and the log check.
TEST_P(FaultSweepTest, ACycleWithTheCallFailingEndsClosedAndReleased) {
    const FaultCase& c = GetParam();
    quarn::reliability::CWatchdog watchdog(std::string("fault sweep: ") + c.call,
                                           quarn::reliability::kHangLimit);
    // Set before createQuarn, so the probe during creation meets the fault too. A fault that
    // strikes once may therefore be used up before open is reached.
    QuarnPlatform::Faults::set(c.call, c.failure, c.repeat);

    // An address that is neither null nor a render, and is never dereferenced. With null as the
    // start value, a createQuarn that wrote null on failure would look the same as one that left
    // the pointer alone.
    auto* const untouched = reinterpret_cast<Rondo::IAudioRender*>(&watchdog);
    render = untouched;
    ASSERT_EQ(createQuarn(&render), c.create);
    // There is no render to release here, but TearDown still checks that the failed creation left
    // no platform objects or COM initialisation behind.
    if (c.create != 0) {
        EXPECT_EQ(render, untouched);
        EXPECT_TRUE(logged(c.log)) << "no \"" << c.log << "\"";
        return;
    }

    // The probe's lists, whatever they hold.
    for (const int32_t key :
         {Zentra::kKeySampleFormat, Zentra::kKeySampleRate, Zentra::kKeyLayout}) {
        // Only the result is checked, not the count, because a failing IsFormatSupported may
        // change what the probe finds while the query itself must still give 0.
        int32_t count = 0;
        EXPECT_EQ(render->getSupportedValues(key, nullptr, &count), 0);
    }
    Zentra::IConfig* config = nullptr;
    // The config comes with a reference for the caller, given back below once the three values are
    // read.
    ASSERT_EQ(render->getConfig(&config), 0);
    int32_t rate = 0;
    int32_t code = 0;
    int32_t layout = 0;
    // The format is read from the render instead of being derived from the row's engine: a Core
    // Audio row that fell back plays in DirectSound's default format.
    EXPECT_EQ(config->getValue(Zentra::kKeySampleRate, &rate), 0);
    EXPECT_EQ(config->getValue(Zentra::kKeySampleFormat, &code), 0);
    EXPECT_EQ(config->getValue(Zentra::kKeyLayout, &layout), 0);
    config->release();
    // Bytes of one sample frame: the sample size for the code, times two channels. Code 2049 gives
    // 2 * 2 = 4, so 10 ms at 44100 Hz take 441 * 4 = 1764 bytes; a 4-byte sample gives 8.
    const int32_t frameBytes = (code == 2048 ? 1 : code == 2049 ? 2 : 4) * 2;
    // The two channels are fixed in the line above, so any other layout must stop the test before
    // frames of the wrong size are pushed.
    ASSERT_EQ(layout, 3) << "a stereo default";

    // Set before open, so that the listener's counts below include the first open.
    ASSERT_EQ(render->setListener(listener), 0);
    watchdog.step(std::string("fault sweep, open: ") + c.call);
    const int32_t opened = render->open();
    EXPECT_EQ(opened, c.open);
    if (opened == 0) {
        // IDirectSoundBuffer::SetVolume shows how the calls share a fault: failing always, it
        // expects 1 from both setVolume and setMute; failing once, it expects 1 here and 0 from
        // setMute, as the failure is spent.
        EXPECT_EQ(render->setVolume(0.5f), c.setVolume);
        // The value is ignored, here and for getMute. With the platform's getter failing, the call
        // only has to return, and the row's log message is what gets checked.
        render->getVolume();
        EXPECT_EQ(render->setMute(true), c.setMute);
        render->getMute();
        EXPECT_EQ(render->setMute(false), c.setMute);

        watchdog.step(std::string("fault sweep, playing: ") + c.call);
        // Playing starts with nothing queued, so the frames reach a render that is already
        // running.
        ASSERT_EQ(render->setPlaying(true), 0);
        pushFrames(rate, frameBytes);
        // Without the wait, a fast test could stop before the task had run and so never exercise
        // the failing write.
        if (c.writes) {
            EXPECT_TRUE(taskReachedTheFrames()) << "the task never wrote";
        }
        playALittle();
        // Expected to be 0 even where the platform's stop fails: such rows see the failure only in
        // the log, as "Cant Pause Audio Engine 1".
        EXPECT_EQ(render->setPlaying(false), 0);
        watchdog.step(std::string("fault sweep, close: ") + c.call);
        EXPECT_EQ(render->close(), 0);
        // One open and one close are reported, whatever failed in between.
        EXPECT_EQ(listener->opens(), 1);
        EXPECT_EQ(listener->closes(), 1);
    } else {
        // Starting a render that is not open gives 0 yet has no effect, which is why isPlaying is
        // checked as well as the result.
        EXPECT_EQ(render->setPlaying(true), 0);
        EXPECT_FALSE(render->isPlaying());
        // Closing a render whose open failed gives 13, not 0, and the listener hears of no open.
        EXPECT_EQ(render->close(), 13);
        EXPECT_EQ(listener->opens(), 0);
        // A stream that failed after Initialize stays initialised in the engine until the
        // engine's close, which a closed render never calls: the render cannot open again.
        const int32_t reopened = render->open();
        // GetService failing once still expects 1 here although the fault is spent, because
        // Initialize had succeeded the first time. Initialize failing once left nothing behind and
        // expects 0.
        EXPECT_EQ(reopened, c.reopen);
        if (reopened == 0) {
            EXPECT_EQ(render->close(), 0);
        }
    }
    watchdog.step(std::string("fault sweep, release: ") + c.call);
    // Gives 0 because the test held the last reference: neither the task nor the listener may keep
    // the render alive.
    EXPECT_EQ(render->release(), 0);
    render = nullptr;
    // Checked after the release, so messages from stopping and closing count too, such as "Error
    // While Stopping Audio Client -2147467259".
    if (*c.log != '\0') {
        EXPECT_TRUE(logged(c.log)) << "no \"" << c.log << "\"";
    }
}

// GoogleTest finds this by argument-dependent lookup and prints the call's name in place of the
// struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.call;
}

// Builds a name that is unique and made of letters, digits and underscores, as GoogleTest
// requires. "IAudioClient::Stop" failing always becomes CoreAudio_IAudioClientStop_Always.
std::string caseName(const ::testing::TestParamInfo<FaultCase>& param) {
    std::string name = param.param.engine == Engine::CoreAudio ? "CoreAudio_" : "DirectSound_";
    for (const char* at = param.param.call; *at != '\0'; ++at) {
        // The cast matters because isalnum is undefined for negative char values; the colons are
        // dropped here.
        if (std::isalnum(static_cast<unsigned char>(*at)) != 0) {
            name += *at;
        }
    }
    name += param.param.repeat == Repeat::always ? "_Always" : "_Once";
    // Tells apart rows that share call, engine and mode, such as IDirectSoundBuffer::Lock with
    // E_FAIL and with DSERR_BUFFERLOST. The code is printed unsigned because a minus sign is not
    // allowed in a test name.
    if (param.param.failure != E_FAIL) {
        name += "_" + std::to_string(static_cast<uint32_t>(param.param.failure));
    }
    return name;
}

// Each row becomes a test of its own. A new row must differ from the others in call, engine, mode
// or failure, or its name collides.
INSTANTIATE_TEST_SUITE_P(Calls, FaultSweepTest, ::testing::ValuesIn(kCases), caseName);

}  // namespace
