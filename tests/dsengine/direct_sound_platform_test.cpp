// The platform's DirectSound objects on a manual-clock endpoint, called directly: what the
// engine relies on, and the checks that keep a caller from writing outside a buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "quarn_platform/diagnostics.h"
#include "quarn_platform/direct_sound.h"
#include "quarn_platform/direct_sound_truth.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "quarn_platform/format_records.h"

namespace {

using QuarnPlatform::SampleType;

template <typename T>
void releaseAndClear(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// 48000 Hz 16-bit stereo: a 10 ms period is 480 frames, 1920 bytes.
constexpr DWORD kPeriodBytes = 1920;

class DirectSoundPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        QuarnPlatform::Faults::clearAll();
        liveAtStart = QuarnPlatform::liveComObjects();
        endpoint = QuarnPlatform::Endpoint::create(QuarnPlatform::defaultDeviceDescription(),
                                                   QuarnPlatform::ClockMode::manual, capture);
        QuarnPlatform::installDefaultEndpoint(endpoint);
        ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), S_OK);
        ASSERT_EQ(device->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), S_OK);
    }

    void TearDown() override {
        releaseAndClear(buffer);
        releaseAndClear(device);
        QuarnPlatform::installDefaultEndpoint(nullptr);
        EXPECT_EQ(QuarnPlatform::liveComObjects(), liveAtStart);
    }

    HRESULT createBuffer(DWORD bytes, DWORD flags = DSBCAPS_CTRLVOLUME) {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = flags;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = reinterpret_cast<WAVEFORMATEX*>(format.data());
        return device->CreateSoundBuffer(&desc, &buffer, nullptr);
    }

    // Locks, fills with value and unlocks bytes bytes at offset.
    void fill(DWORD offset, DWORD bytes, uint8_t value) {
        LPVOID region1 = nullptr;
        LPVOID region2 = nullptr;
        DWORD bytes1 = 0;
        DWORD bytes2 = 0;
        ASSERT_EQ(buffer->Lock(offset, bytes, &region1, &bytes1, &region2, &bytes2, 0), S_OK);
        std::memset(region1, value, bytes1);
        if (region2 != nullptr) {
            std::memset(region2, value, bytes2);
        }
        ASSERT_EQ(buffer->Unlock(region1, bytes1, region2, bytes2), S_OK);
    }

    QuarnPlatform::StreamId stream() { return endpoint->streams().back(); }
    QuarnPlatform::RingTruth ring() { return QuarnPlatform::ringTruth(*endpoint, stream()); }

    std::shared_ptr<QuarnPlatform::CaptureBackEnd> capture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<QuarnPlatform::Endpoint> endpoint;
    std::vector<uint8_t> format =
        QuarnPlatform::makeExtensibleFormat(SampleType::pcm, 16, 48000, 3);
    IDirectSound8* device = nullptr;
    IDirectSoundBuffer* buffer = nullptr;
    int64_t liveAtStart = 0;
};

TEST_F(DirectSoundPlatformTest, TheDeviceDescribesTheEndpointsDevice) {
    DSCAPS caps{};
    EXPECT_EQ(device->GetCaps(&caps), DSERR_INVALIDPARAM);  // no size
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(device->GetCaps(&caps), S_OK);
    EXPECT_EQ(caps.dwFlags, DSCAPS_PRIMARY16BIT | DSCAPS_PRIMARY8BIT);
    EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
    EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);
    DWORD config = 0;
    ASSERT_EQ(device->GetSpeakerConfig(&config), S_OK);
    EXPECT_EQ(config, DSSPEAKER_STEREO);
}

TEST_F(DirectSoundPlatformTest, BuffersNeedACooperativeLevelAndAValidDescription) {
    IDirectSound8* fresh = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &fresh, nullptr), S_OK);
    DSBUFFERDESC primary{};
    primary.dwSize = sizeof(primary);
    primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* made = nullptr;
    EXPECT_EQ(fresh->CreateSoundBuffer(&primary, &made, nullptr), DSERR_INVALIDCALL);
    EXPECT_EQ(fresh->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
    fresh->Release();

    struct Case {
        DWORD bytes;
        std::vector<uint8_t> format;
        HRESULT result;
    };
    const Case cases[] = {
        {3, format, DSERR_INVALIDPARAM},  // smaller than any buffer
        {19200, QuarnPlatform::makeExtensibleFormat(SampleType::pcm, 16, 250000, 3),
         DSERR_INVALIDPARAM},  // a rate beyond the device's secondary range
        {19200, std::vector<uint8_t>(40, 0), DSERR_BADFORMAT},
        {19200, QuarnPlatform::makeExtensibleFormat(SampleType::ieeeFloat, 64, 48000, 3),
         DSERR_BADFORMAT},  // valid, but the device does not mix doubles
    };
    for (const Case& c : cases) {
        format = c.format;
        EXPECT_EQ(createBuffer(c.bytes), c.result) << c.bytes;
        EXPECT_EQ(buffer, nullptr);
    }
    EXPECT_TRUE(endpoint->streams().empty());
}

TEST_F(DirectSoundPlatformTest, ThePrimaryBufferTakesTheFormatsTheDeviceMixes) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), S_OK);
    auto setFormat = [&](const std::vector<uint8_t>& record) {
        return buffer->SetFormat(reinterpret_cast<const WAVEFORMATEX*>(record.data()));
    };
    EXPECT_EQ(setFormat(QuarnPlatform::makeExtensibleFormat(SampleType::pcm, 8, 22050, 4)), S_OK);
    EXPECT_EQ(setFormat(QuarnPlatform::makeExtensibleFormat(SampleType::ieeeFloat, 32, 96000, 63)),
              S_OK);
    EXPECT_EQ(setFormat(QuarnPlatform::makePlainFormat(SampleType::pcm, 16, 44100, 2)), S_OK);
    EXPECT_EQ(setFormat(QuarnPlatform::makeExtensibleFormat(SampleType::pcm, 16, 300000, 3)),
              DSERR_BADFORMAT);
    const std::vector<uint8_t> zeroRate =
        QuarnPlatform::makeExtensibleFormat(SampleType::pcm, 16, 0, 3);
    EXPECT_EQ(setFormat(zeroRate), DSERR_BADFORMAT);
    DWORD status = 1;
    EXPECT_EQ(buffer->GetStatus(&status), S_OK);
    EXPECT_EQ(status, 0u);
}

TEST_F(DirectSoundPlatformTest, LockHandsOutTwoRegionsWhenTheRangeWraps) {
    ASSERT_EQ(createBuffer(19200), S_OK);
    LPVOID region1 = nullptr;
    LPVOID region2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    ASSERT_EQ(buffer->Lock(18000, 2400, &region1, &bytes1, &region2, &bytes2, 0), S_OK);
    EXPECT_EQ(bytes1, 1200u);
    EXPECT_EQ(bytes2, 1200u);
    ASSERT_NE(region2, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(region1) - static_cast<uint8_t*>(region2), 18000);
    // Only the lengths that Lock gave, or less, can be handed back.
    EXPECT_EQ(buffer->Unlock(region1, bytes1 + 1, region2, bytes2), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Unlock(region1, bytes1, region2, bytes2), S_OK);
    EXPECT_EQ(buffer->Unlock(region1, bytes1, region2, bytes2), DSERR_INVALIDCALL);

    // Ending exactly at the end: no second region.
    ASSERT_EQ(buffer->Lock(17280, 1920, &region1, &bytes1, &region2, &bytes2, 0), S_OK);
    EXPECT_EQ(bytes1, 1920u);
    EXPECT_EQ(bytes2, 0u);
    EXPECT_EQ(region2, nullptr);
    // Without a place for the second region the lock ends at the buffer's end.
    ASSERT_EQ(buffer->Lock(18000, 2400, &region1, &bytes1, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(bytes1, 1200u);

    for (const DWORD offset : {19200u, 20000u}) {
        EXPECT_EQ(buffer->Lock(offset, 4, &region1, &bytes1, &region2, &bytes2, 0),
                  DSERR_INVALIDPARAM);
    }
    EXPECT_EQ(buffer->Lock(0, 19204, &region1, &bytes1, &region2, &bytes2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 0, &region1, &bytes1, &region2, &bytes2, 0), DSERR_INVALIDPARAM);
}

// The ring is read a period at a time; the play cursor names the byte being heard, behind the
// ring's read cursor by what the device took and has not played yet.
TEST_F(DirectSoundPlatformTest, ThePlayCursorNamesTheByteHeardAndWraps) {
    ASSERT_EQ(createBuffer(19200), S_OK);
    fill(0, 19200, 7);
    EXPECT_EQ(buffer->Play(0, 0, 0), DSERR_INVALIDCALL);  // looping only
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    DWORD status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), S_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);

    DWORD play = 0;
    DWORD write = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), S_OK);
    EXPECT_EQ(play, 0u);                         // the first period is taken at the start...
    EXPECT_EQ(ring().playCursor, kPeriodBytes);  // ...and none of it heard
    EXPECT_EQ(write, kPeriodBytes);              // the first byte not taken
    endpoint->advance(std::chrono::milliseconds(95));
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), S_OK);
    EXPECT_EQ(ring().playCursor, 0u);  // ten periods read: once around
    EXPECT_EQ(play, 19200 - kPeriodBytes / 2);
    EXPECT_EQ(write, 0u);
    endpoint->advance(std::chrono::milliseconds(5));
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), S_OK);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(ring().playCursor, kPeriodBytes);

    ASSERT_EQ(buffer->Stop(), S_OK);  // drops the rest of the period
    endpoint->advance(std::chrono::milliseconds(50));
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), S_OK);
    EXPECT_EQ(play, kPeriodBytes);
    EXPECT_EQ(buffer->SetCurrentPosition(19200), DSERR_INVALIDPARAM);
    ASSERT_EQ(buffer->SetCurrentPosition(0), S_OK);
    EXPECT_EQ(ring().playCursor, 0u);
}

// What was not written since it last played plays as the ring holds it (here the silence of a new
// buffer), and each period that had some is an underrun; silence before the first written byte is
// lead-in.
TEST_F(DirectSoundPlatformTest, StaleBytesPlayAsTheRingHoldsThemAndAreCounted) {
    ASSERT_EQ(createBuffer(19200), S_OK);
    fill(0, 3 * kPeriodBytes, 9);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    endpoint->advance(std::chrono::milliseconds(20));
    EXPECT_EQ(ring().underruns, 0u);
    endpoint->advance(std::chrono::milliseconds(20));  // two periods with nothing new
    EXPECT_EQ(ring().underruns, 2u);
    EXPECT_EQ(ring().dryPeriods, 2u);
    EXPECT_EQ(ring().staleFrames, 2u * 480);
    fill(5 * kPeriodBytes, kPeriodBytes, 9);  // just ahead of the cursor
    endpoint->advance(std::chrono::milliseconds(10));
    EXPECT_EQ(ring().underruns, 2u);

    const std::vector<uint8_t> played = capture->captured(stream());
    ASSERT_EQ(played.size(), 6u * kPeriodBytes);
    const auto count = [&](size_t from, size_t to, uint8_t value) {
        return static_cast<size_t>(std::count(played.begin() + static_cast<std::ptrdiff_t>(from),
                                              played.begin() + static_cast<std::ptrdiff_t>(to),
                                              value));
    };
    EXPECT_EQ(count(0, 3 * kPeriodBytes, 9), 3 * kPeriodBytes);
    EXPECT_EQ(count(3 * kPeriodBytes, 5 * kPeriodBytes, 0), 2 * kPeriodBytes);
    EXPECT_EQ(count(5 * kPeriodBytes, 6 * kPeriodBytes, 9), kPeriodBytes);

    // Round the ring: what was written a lap ago is heard again.
    endpoint->advance(std::chrono::milliseconds(50));
    const std::vector<uint8_t> lap = capture->captured(stream());
    ASSERT_EQ(lap.size(), 11u * kPeriodBytes);
    EXPECT_TRUE(std::all_of(lap.begin() + 10 * kPeriodBytes, lap.end(),
                            [](uint8_t byte) { return byte == 9; }));
    EXPECT_EQ(ring().replayedFrames, 480u);
    EXPECT_EQ(ring().silentFrames, 6u * 480);
}

// Silence that the writer wrote among its frames is its own and counted as none of the ring's
// silence; the filler it writes ahead of them (a long lock of silence) is, once played.
TEST_F(DirectSoundPlatformTest, OnlySilenceThatIsNotTheWritersFramesCountsAsSilent) {
    ASSERT_EQ(createBuffer(19200), S_OK);
    fill(0, kPeriodBytes, 9);
    fill(kPeriodBytes, kPeriodBytes, 0);  // a period of the writer's own silence
    fill(2 * kPeriodBytes, kPeriodBytes, 9);
    fill(3 * kPeriodBytes, 5 * kPeriodBytes, 0);  // filler: more than a quarter of the ring
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    endpoint->advance(std::chrono::milliseconds(40));
    EXPECT_EQ(ring().silentFrames, 2u * 480);
    EXPECT_EQ(ring().replayedFrames, 0u);
    EXPECT_EQ(ring().staleFrames, 0u);
    EXPECT_EQ(ring().underruns, 0u);
    EXPECT_EQ(ring().dryPeriods, 2u);  // the writer's own silent period is no glitch
    // The second period of filler has just been taken: none of it heard yet, then half.
    EXPECT_EQ(ring().notWrittenUnheard, 480u);
    endpoint->advance(std::chrono::milliseconds(5));
    EXPECT_EQ(ring().notWrittenUnheard, 240u);
    endpoint->advance(std::chrono::milliseconds(5));  // a period of filler more, taken
    EXPECT_EQ(ring().silentFrames, 3u * 480);
    EXPECT_EQ(ring().notWrittenUnheard, 480u);
    EXPECT_EQ(ring().dryPeriods, 3u);
}

// A writer that locks the place the device takes next and unlocks it only after the device has
// taken it (the writer was held up between its cursor read and its write) loses those frames: the
// device plays what the ring held there. The frames after them still play at their places, so the
// frame heard within what the writer wrote runs on through the lost ones. A place written again
// for the next lap is no late write.
TEST_F(DirectSoundPlatformTest, FramesWrittenAfterTheDeviceTookTheirPlaceAreLostInPlace) {
    ASSERT_EQ(createBuffer(19200), S_OK);
    fill(0, 2 * kPeriodBytes, 9);
    fill(2 * kPeriodBytes, 8 * kPeriodBytes, 0);  // filler
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    endpoint->advance(std::chrono::milliseconds(10));
    LPVOID region1 = nullptr;
    LPVOID region2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    ASSERT_EQ(buffer->Lock(2 * kPeriodBytes, kPeriodBytes, &region1, &bytes1, &region2, &bytes2, 0),
              S_OK);
    endpoint->advance(std::chrono::milliseconds(10));  // the device takes the third period
    std::memset(region1, 9, bytes1);
    ASSERT_EQ(buffer->Unlock(region1, bytes1, region2, bytes2), S_OK);
    fill(3 * kPeriodBytes, kPeriodBytes, 9);  // in time

    endpoint->advance(std::chrono::milliseconds(5));
    EXPECT_DOUBLE_EQ(ring().writersFrameHeard(endpoint->truth(stream()).heardFrames), 1200.0);
    endpoint->advance(std::chrono::milliseconds(10));
    EXPECT_DOUBLE_EQ(ring().writersFrameHeard(endpoint->truth(stream()).heardFrames), 1680.0);
    EXPECT_EQ(ring().silentFrames, 480u);  // heard in the lost frames' place
    EXPECT_EQ(ring().dryPeriods, 1u);
    const std::vector<uint8_t> played = capture->captured(stream());
    ASSERT_EQ(played.size(), 4u * kPeriodBytes);
    EXPECT_TRUE(std::all_of(played.begin() + 2 * kPeriodBytes, played.begin() + 3 * kPeriodBytes,
                            [](uint8_t byte) { return byte == 0; }));
    EXPECT_TRUE(std::all_of(played.begin() + 3 * kPeriodBytes, played.end(),
                            [](uint8_t byte) { return byte == 9; }));
    EXPECT_EQ(ring().lateFrames, 480u);

    // Round the ring to its start: the places heard as filler since lie ahead for the next lap.
    endpoint->advance(std::chrono::milliseconds(60));
    ASSERT_EQ(ring().playCursor, 0u);
    fill(4 * kPeriodBytes, kPeriodBytes, 9);
    EXPECT_EQ(ring().lateFrames, 480u);
}

// A device that plays to nobody takes the ring's bytes without copying them out, and counts them
// as a device whose back end hears every byte.
TEST_F(DirectSoundPlatformTest, ANullBackEndCountsTheRingAsOneThatHears) {
    struct Seen {
        uint64_t underruns = 0;
        uint64_t staleFrames = 0;
        uint64_t silentFrames = 0;
        uint64_t replayedFrames = 0;
        DWORD playCursor = 0;
        uint64_t framesPlayed = 0;
        bool operator==(const Seen&) const = default;
    };
    const auto playOn = [this](std::shared_ptr<QuarnPlatform::BackEnd> backEnd) {
        releaseAndClear(buffer);
        releaseAndClear(device);
        endpoint = QuarnPlatform::Endpoint::create(QuarnPlatform::defaultDeviceDescription(),
                                                   QuarnPlatform::ClockMode::manual, backEnd);
        QuarnPlatform::installDefaultEndpoint(endpoint);
        EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), S_OK);
        EXPECT_EQ(device->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), S_OK);
        EXPECT_EQ(createBuffer(19200), S_OK);
        fill(0, 3 * kPeriodBytes, 9);
        EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        endpoint->advance(std::chrono::milliseconds(40));  // two periods with nothing new
        fill(5 * kPeriodBytes, kPeriodBytes, 9);
        endpoint->advance(std::chrono::milliseconds(25));
        const QuarnPlatform::RingTruth truth = ring();
        return Seen{truth.underruns,    truth.staleFrames,
                    truth.silentFrames, truth.replayedFrames,
                    truth.playCursor,   endpoint->truth(stream()).framesPlayed};
    };
    const Seen heard = playOn(capture);
    const Seen skipped = playOn(QuarnPlatform::makeNullBackEnd());
    EXPECT_TRUE(skipped == heard);
    EXPECT_EQ(skipped.underruns, 3u);
    EXPECT_EQ(skipped.staleFrames, 3u * 480);
    EXPECT_EQ(skipped.silentFrames, 3u * 480);
    EXPECT_EQ(skipped.playCursor, 7 * kPeriodBytes);
}

TEST_F(DirectSoundPlatformTest, AttenuationNeedsItsControlAndStaysInRange) {
    ASSERT_EQ(createBuffer(19200, 0), S_OK);
    LONG volume = 1;
    EXPECT_EQ(buffer->SetVolume(-600), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(buffer->GetVolume(&volume), DSERR_CONTROLUNAVAIL);
    releaseAndClear(buffer);

    ASSERT_EQ(createBuffer(19200), S_OK);
    ASSERT_EQ(buffer->GetVolume(&volume), S_OK);
    EXPECT_EQ(volume, DSBVOLUME_MAX);
    EXPECT_EQ(buffer->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(-10001), DSERR_INVALIDPARAM);
    ASSERT_EQ(buffer->SetVolume(-600), S_OK);
    ASSERT_EQ(buffer->GetVolume(&volume), S_OK);
    EXPECT_EQ(volume, -600);
    EXPECT_EQ(buffer->SetFormat(reinterpret_cast<const WAVEFORMATEX*>(format.data())),
              DSERR_INVALIDCALL);  // a secondary buffer keeps its format
}

TEST_F(DirectSoundPlatformTest, ReleasingAPlayingBufferTakesItsStreamOff) {
    ASSERT_EQ(createBuffer(19200), S_OK);
    fill(0, 19200, 3);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    const QuarnPlatform::StreamId id = stream();
    releaseAndClear(buffer);
    EXPECT_FALSE(endpoint->truth(id).attached);
    EXPECT_FALSE(QuarnPlatform::ringTruth(*endpoint, id).known);
}

}  // namespace
