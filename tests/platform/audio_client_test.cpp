/*
 * Drives an audio client and its render and volume services through the Core Audio interfaces,
 * against a simulated endpoint whose clock the tests move by hand. A typical case initializes a
 * stream, fetches the services, queues frames, starts the client and advances the endpoint, then
 * compares the padding, the captured bytes or the endpoint's own account of the stream with exact
 * figures. The order matters: services exist only after Initialize, and Start takes the first
 * period at once, so what is queued before it is heard first and what comes after it follows a
 * period of silence.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core_audio_fixture.h"
#include "test_stream.h"

using namespace QuarnPlatform;
using namespace std::chrono_literals;

namespace {

// Gives each test a default endpoint and a client that is not yet initialized. A test that needs
// another device calls makeEndpoint and then makeClient again, because the client from SetUp
// belongs to the earlier endpoint.
class AudioClientTest : public CoreAudioFixture {
protected:
    void SetUp() override {
        CoreAudioFixture::SetUp();
        makeEndpoint();
        makeClient();
    }

    // 16-bit stereo at 48000 Hz: 480 frames a period.
    HRESULT initialize(REFERENCE_TIME duration = 1000000) {
        // The duration is in units of 100 ns, so the default of 1000000 is 100 ms, or 4800 frames.
        // The format is kept in the member because wave() points into it.
        format = makeExtensibleFormat(SampleType::pcm, 16, 48000, 3);
        return client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, duration, 0, wave(), nullptr);
    }

    void TearDown() override {
        // A service that is still held keeps the stream attached to its endpoint, so both are let
        // go before the base fixture cleans up.
        render.reset();
        volume.reset();
        CoreAudioFixture::TearDown();
    }

    // The pointer leads into the format member's bytes and is valid until that vector is assigned
    // again.
    const WAVEFORMATEX* wave() const {
        return reinterpret_cast<const WAVEFORMATEX*>(format.data());
    }

    // Needs an initialized client. A failed ASSERT leaves this helper but not the test that called
    // it.
    void getServices() {
        ASSERT_EQ(client->GetService(IID_IAudioRenderClient, render.putVoid()), S_OK);
        ASSERT_EQ(client->GetService(IID_ISimpleAudioVolume, volume.putVoid()), S_OK);
    }

    // Queues bytes (whole frames) through the render client.
    void queue(const std::vector<uint8_t>& bytes) {
        // Two channels of two bytes make a frame of 4 bytes. GetBuffer and ReleaseBuffer must be
        // given the same count here, as the whole block is copied in between.
        const auto frames = static_cast<UINT32>(bytes.size() / 4);
        BYTE* data = nullptr;
        ASSERT_EQ(render->GetBuffer(frames, &data), S_OK);
        std::memcpy(data, bytes.data(), bytes.size());
        ASSERT_EQ(render->ReleaseBuffer(frames, 0), S_OK);
    }

    UINT32 padding() {
        UINT32 frames = 0;
        // This has to be an EXPECT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(client->GetCurrentPadding(&frames), S_OK);
        return frames;
    }

    // Takes the first attached stream; at() throws if there is none, so a client must have been
    // initialized.
    StreamId streamId() { return endpoint->streams().at(0); }

    std::vector<uint8_t> format;
    ComRef<IAudioRenderClient> render;
    ComRef<ISimpleAudioVolume> volume;
};

TEST_F(AudioClientTest, BeforeInitializeOnlyTheFormatQuestionsWork) {
    UINT32 frames = 7;
    EXPECT_EQ(client->GetBufferSize(&frames), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client->GetCurrentPadding(&frames), AUDCLNT_E_NOT_INITIALIZED);
    // The refused calls left the caller's variable alone.
    EXPECT_EQ(frames, 7u);
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client->Stop(), AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client->GetService(IID_IAudioRenderClient, render.putVoid()),
              AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_FALSE(render);

    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
    // The format record is one block of task memory that now belongs to the caller, who gives it
    // back with CoTaskMemFree.
    EXPECT_EQ(liveTaskMemBlocks(), blocksAtStart + 1);
    const auto expected = makeExtensibleFormat(SampleType::ieeeFloat, 32, 48000, 3);
    EXPECT_EQ(std::memcmp(mix, expected.data(), expected.size()), 0);
    CoTaskMemFree(mix);
    EXPECT_EQ(client->GetMixFormat(nullptr), E_POINTER);
}

TEST_F(AudioClientTest, IsFormatSupportedAnswersSharedModeOnly) {
    // Starts as a non-null junk value so that the test can see the call set it to null when the
    // format is taken.
    WAVEFORMATEX* closest = reinterpret_cast<WAVEFORMATEX*>(1);
    const auto taken = makeExtensibleFormat(SampleType::pcm, 8, 11025, 1551);
    EXPECT_EQ(
        client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED,
                                  reinterpret_cast<const WAVEFORMATEX*>(taken.data()), &closest),
        S_OK);
    EXPECT_EQ(closest, nullptr);
    const auto plainStereo = makePlainFormat(SampleType::pcm, 16, 44100, 2);
    EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED,
                                        reinterpret_cast<const WAVEFORMATEX*>(plainStereo.data()),
                                        &closest),
              S_OK);
    // Differs from the format that initialize() uses in its rate alone, so the rate is what gets
    // it refused.
    const auto refused = makeExtensibleFormat(SampleType::pcm, 16, 8000, 3);
    const auto* refusedWave = reinterpret_cast<const WAVEFORMATEX*>(refused.data());
    EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, refusedWave, &closest),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    EXPECT_EQ(closest, nullptr);
    // Shared mode needs a place for the nearest match and reports a missing one. The exclusive
    // call below passes null as well, yet gets the plain answer about the format.
    EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, refusedWave, nullptr), E_POINTER);
    EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, refusedWave, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
}

TEST_F(AudioClientTest, ARefusedFormatGetsTheNearestMatchWhenTheDeviceHasOne) {
    DeviceDescription description = defaultDeviceDescription();
    description.nearestMatch = makeExtensibleFormat(SampleType::pcm, 16, 48000, 3);
    makeEndpoint(description);
    makeClient();
    const auto refused = makeExtensibleFormat(SampleType::pcm, 16, 8000, 3);
    WAVEFORMATEX* closest = nullptr;
    // S_FALSE is a success code, so a caller that tests only for failure would take this format as
    // accepted. The suggestion arrives as task memory that the caller frees.
    EXPECT_EQ(
        client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED,
                                  reinterpret_cast<const WAVEFORMATEX*>(refused.data()), &closest),
        S_FALSE);
    ASSERT_NE(closest, nullptr);
    // 40 bytes is the size of a whole extensible record: 18 for WAVEFORMATEX and 22 for the
    // extension.
    EXPECT_EQ(std::memcmp(closest, description.nearestMatch.data(), 40), 0);
    CoTaskMemFree(closest);
}

TEST_F(AudioClientTest, InitializeSizesTheBufferFromTheDuration) {
    EXPECT_EQ(initialize(1000000), S_OK);
    UINT32 frames = 0;
    EXPECT_EQ(client->GetBufferSize(&frames), S_OK);
    // 100 ms at 48000 Hz is 4800 frames, or ten periods of 480.
    EXPECT_EQ(frames, 4800u);
    EXPECT_EQ(initialize(), AUDCLNT_E_ALREADY_INITIALIZED);

    // A client can be initialized once, so trying another duration takes a new one.
    makeClient();
    EXPECT_EQ(initialize(0), S_OK);  // at least two periods
    EXPECT_EQ(client->GetBufferSize(&frames), S_OK);
    EXPECT_EQ(frames, 960u);
    REFERENCE_TIME period = 0;
    REFERENCE_TIME least = 0;
    EXPECT_EQ(client->GetDevicePeriod(&period, &least), S_OK);
    EXPECT_EQ(period, 100000);  // 10 ms in 100 ns units
    EXPECT_EQ(least, 100000);
    EXPECT_EQ(client->GetDevicePeriod(nullptr, nullptr), E_POINTER);
}

TEST_F(AudioClientTest, InitializeRefusesWhatSharedModeCannotDo) {
    // The calls below reuse one client and each spoils a single argument: the format, the share
    // mode, a stream flag, a periodicity in shared mode, a duration of 100 s, and a null format.
    format = makeExtensibleFormat(SampleType::pcm, 16, 8000, 3);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, wave(), nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    format = makeExtensibleFormat(SampleType::pcm, 16, 48000, 3);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, 0, 1000000, 0, wave(), nullptr),
              AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0x40000, 1000000, 0, wave(), nullptr),
              E_INVALIDARG);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 100000, wave(), nullptr),
              E_INVALIDARG);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000000, 0, wave(), nullptr),
              AUDCLNT_E_BUFFER_SIZE_ERROR);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, nullptr, nullptr),
              E_POINTER);
    // No refusal may leave a stream behind or use up the client, which is why the same client
    // still initializes on the next line.
    EXPECT_TRUE(endpoint->streams().empty());
    EXPECT_EQ(initialize(), S_OK);
}

TEST_F(AudioClientTest, PaddingFallsInPeriodStepsAndTheDevicePlaysWhatWasQueued) {
    DeviceDescription description = defaultDeviceDescription();
    // With this setting the padding leaves out a period as soon as the device takes it, so it
    // moves in steps of 480 and stands still in between.
    description.paddingInPeriods = true;
    makeEndpoint(description);
    makeClient();
    ASSERT_EQ(initialize(), S_OK);
    getServices();
    const auto bytes = countingBytes(4800 * 4);
    queue(bytes);
    EXPECT_EQ(padding(), 4800u);
    ASSERT_EQ(client->Start(), S_OK);
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_STOPPED);
    // Start takes the first period at once: 4800 - 480 = 4320. The next one goes at 10 ms, so 9 ms
    // change nothing and the tenth brings 3840.
    EXPECT_EQ(padding(), 4320u);
    endpoint->advance(9ms);
    EXPECT_EQ(padding(), 4320u);
    endpoint->advance(1ms);
    EXPECT_EQ(padding(), 3840u);
    endpoint->advance(100ms);
    EXPECT_EQ(padding(), 0u);
    EXPECT_EQ(capture->captured(streamId()).size(), 12u * 480 * 4);  // periods at 0 to 110 ms
    const auto played = capture->captured(streamId());
    // The queued 4800 frames fill the first ten of the twelve periods, so the comparison stops at
    // their end and says nothing of the last two.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), played.begin()));
    EXPECT_EQ(client->Stop(), S_OK);
    EXPECT_EQ(client->Stop(), S_FALSE);
}

// By default the padding counts the frames of the current period that the device took and has
// not played yet: queued less padding is the frame being heard, and the free room never counts
// the frames inside the device as free.
TEST_F(AudioClientTest, PaddingCountsWhatTheDeviceTookAndHasNotPlayed) {
    ASSERT_EQ(initialize(), S_OK);
    getServices();
    queue(countingBytes(4800 * 4));
    ASSERT_EQ(client->Start(), S_OK);
    EXPECT_EQ(padding(), 4800u);  // a period taken, none of it heard
    BYTE* data = nullptr;
    // The device has taken 480 frames, but they still count as padding until they are played, so
    // 4800 - 4800 leaves no room even for one frame.
    EXPECT_EQ(render->GetBuffer(1, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    endpoint->advance(2500us);
    // 2.5 ms at 48000 Hz is 120 frames played out of the period in the device.
    EXPECT_EQ(padding(), 4800u - 120);
    endpoint->advance(7500us);  // the next period taken: 3840 queued, 480 in the device
    EXPECT_EQ(padding(), 4320u);
    endpoint->advance(5ms);
    EXPECT_EQ(padding(), 4320u - 240);
    // The padding is 4320 - 240 = 4080, so exactly 4800 - 4080 = 720 frames are free. Releasing 0
    // frames hands the buffer back with nothing queued, and the padding can still run down to 0.
    ASSERT_EQ(render->GetBuffer(720, &data), S_OK);
    ASSERT_EQ(render->ReleaseBuffer(0, 0), S_OK);
    endpoint->advance(100ms);
    EXPECT_EQ(padding(), 0u);
    ASSERT_EQ(client->Stop(), S_OK);
}

TEST_F(AudioClientTest, TheFifoWrapsWithoutLosingAFrame) {
    ASSERT_EQ(initialize(), S_OK);
    getServices();
    ASSERT_EQ(client->Start(), S_OK);
    std::vector<uint8_t> all;
    for (int round = 0; round < 50; ++round) {  // 50 x 10 ms of 7 chunks each
        for (int chunk = 0; chunk < 7; ++chunk) {
            // A round queues 7 x 69 = 483 frames and the device takes 480, so the backlog grows by
            // 3 a round and never runs dry. 69 does not divide the buffer's 4800 frames, so chunks
            // come to straddle its end during the 24150 frames queued in total.
            auto bytes = countingBytes(69 * 4);
            // Marks the chunk with its round and place, so that a lost, repeated or swapped chunk
            // fails the comparison.
            bytes[0] = static_cast<uint8_t>(round);
            bytes[1] = static_cast<uint8_t>(chunk);
            queue(bytes);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        endpoint->advance(10ms);
    }
    // Plays out the 150 frames still waiting after the last round.
    endpoint->advance(200ms);
    const auto played = capture->captured(streamId());
    const size_t leadIn = 480 * 4;  // the period taken at the start, before anything was queued
    ASSERT_GE(played.size(), leadIn + all.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), played.begin() + leadIn));
}

// A device that plays to nobody takes the frames without copying them out: what it takes, and
// what the padding and the truth say, are those of a device whose back end hears every byte.
TEST_F(AudioClientTest, ANullBackEndTakesAndCountsAsOneThatHears) {
    // What one run lets the test observe: the padding at four moments and the endpoint's final
    // account of the stream.
    struct Seen {
        std::vector<UINT32> paddings;
        StreamTruth truth;
    };
    const auto playOn = [this](std::shared_ptr<BackEnd> backEnd) {
        // Lets go of the previous run's client and services before its endpoint is replaced, so
        // the new run starts with nothing attached from the old one.
        render.reset();
        volume.reset();
        client.reset();
        endpoint = Endpoint::create(defaultDeviceDescription(), ClockMode::manual, backEnd);
        installDefaultEndpoint(endpoint);
        makeClient();
        Seen seen;
        EXPECT_EQ(initialize(), S_OK);
        getServices();
        EXPECT_EQ(client->Start(), S_OK);  // a period of lead-in silence
        queue(countingBytes(700 * 4));
        seen.paddings.push_back(padding());
        endpoint->advance(10ms);
        seen.paddings.push_back(padding());
        endpoint->advance(10ms);  // 220 left for a period of 480: a glitch
        seen.paddings.push_back(padding());
        queue(countingBytes(1000 * 4));  // wraps at the FIFO's end on its way in
        endpoint->advance(25ms);
        seen.paddings.push_back(padding());
        seen.truth = endpoint->truth(streamId());
        return seen;
    };
    const Seen heard = playOn(capture);
    const Seen skipped = playOn(makeNullBackEnd());
    EXPECT_EQ(skipped.paddings, heard.paddings);
    // The lead-in silence is not padding, so 700 queued reads 700. At 10 ms 480 of them move into
    // the device and still count. At 20 ms the last 220 follow. Then 1000 more are queued, 480 are
    // taken at 30 and again at 40 ms, and at 45 ms 40 are queued and 240 unplayed: 280.
    EXPECT_EQ(skipped.paddings, (std::vector<UINT32>{700, 700, 220, 280}));
    // The frames taken from the queue: 480 + 220 + 480 + 480 = 1660.
    EXPECT_EQ(skipped.truth.framesPlayed, 1660u);
    EXPECT_EQ(skipped.truth.leadInFrames, 480u);
    EXPECT_EQ(skipped.truth.glitches, 1u);
    EXPECT_EQ(skipped.truth.silentFrames, heard.truth.silentFrames);
    EXPECT_DOUBLE_EQ(skipped.truth.heardFrames, heard.truth.heardFrames);
    EXPECT_DOUBLE_EQ(skipped.truth.position, heard.truth.position);
}

TEST_F(AudioClientTest, TheRenderClientKeepsItsStepsInOrder) {
    ASSERT_EQ(initialize(), S_OK);
    getServices();
    BYTE* data = nullptr;
    EXPECT_EQ(render->GetBuffer(4801, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    EXPECT_EQ(render->ReleaseBuffer(1, 0), AUDCLNT_E_OUT_OF_ORDER);
    ASSERT_EQ(render->GetBuffer(100, &data), S_OK);
    EXPECT_EQ(render->GetBuffer(100, &data), AUDCLNT_E_OUT_OF_ORDER);
    // A refused release does not end the hold on the buffer: after this error and the bad flag
    // below, the release of 50 frames still succeeds.
    EXPECT_EQ(render->ReleaseBuffer(101, 0), AUDCLNT_E_INVALID_SIZE);
    EXPECT_EQ(render->ReleaseBuffer(50, 0x1), E_INVALIDARG);
    std::memset(data, 0x55, 100 * 4);
    // Fewer frames than were asked for may be released. The silent flag makes the device play
    // zeros instead of the 0x55 bytes written above, which the last check confirms.
    ASSERT_EQ(render->ReleaseBuffer(50, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    EXPECT_EQ(padding(), 50u);
    // 4750 is all the room left beside the 50 queued frames.
    ASSERT_EQ(render->GetBuffer(4750, &data), S_OK);
    ASSERT_EQ(render->ReleaseBuffer(0, 0), S_OK);
    EXPECT_EQ(render->GetBuffer(1, nullptr), E_POINTER);
    ASSERT_EQ(client->Start(), S_OK);
    const auto played = capture->captured(streamId());
    ASSERT_EQ(played.size(), 480u * 4);
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(AudioClientTest, SessionVolumeAndMuteApplyToWhatIsPlayed) {
    ASSERT_EQ(initialize(), S_OK);
    getServices();
    EXPECT_EQ(volume->SetMasterVolume(1.5f, nullptr), E_INVALIDARG);
    EXPECT_EQ(volume->SetMasterVolume(-0.5f, nullptr), E_INVALIDARG);
    ASSERT_EQ(volume->SetMasterVolume(0.5f, nullptr), S_OK);
    float level = 0;
    ASSERT_EQ(volume->GetMasterVolume(&level), S_OK);
    EXPECT_EQ(level, 0.5f);
    std::vector<uint8_t> loud(960 * 4);
    for (size_t i = 0; i < loud.size(); i += 2) {
        // Samples are little-endian, so setting the high byte alone gives 0x4000 = 16384. Half of
        // that is 0x2000, whose high byte 0x20 is checked below.
        loud[i + 1] = 0x40;  // 16384
    }
    queue(loud);
    // The first period is taken here, at half volume. The mute set afterwards reaches only the
    // period taken at 10 ms, so this order gives one period of each.
    ASSERT_EQ(client->Start(), S_OK);
    ASSERT_EQ(volume->SetMute(1, nullptr), S_OK);
    endpoint->advance(10ms);
    const auto played = capture->captured(streamId());
    ASSERT_EQ(played.size(), 960u * 4);
    EXPECT_EQ(played[1], 0x20);         // the first period at half volume
    EXPECT_EQ(played[480 * 4 + 1], 0);  // the second muted

    BOOL muted = 0;
    ASSERT_EQ(volume->GetMute(&muted), S_OK);
    EXPECT_EQ(muted, 1);
    // A user's mixer may set the session too, with any BOOL value.
    EXPECT_TRUE(endpoint->setMixerVolume(streamId(), 0.25f, 2));
    ASSERT_EQ(volume->GetMute(&muted), S_OK);
    EXPECT_EQ(muted, 2);
    ASSERT_EQ(volume->GetMasterVolume(&level), S_OK);
    EXPECT_EQ(level, 0.25f);
}

TEST_F(AudioClientTest, TheStreamStaysAttachedWhileAServiceLives) {
    ASSERT_EQ(initialize(), S_OK);
    getServices();
    ASSERT_EQ(client->Start(), S_OK);
    // The endpoint keeps the stream although the client reference is gone, and the render client
    // still queues frames. The stream detaches once both services are released.
    client.reset();
    EXPECT_EQ(endpoint->streams().size(), 1u);
    BYTE* data = nullptr;
    EXPECT_EQ(render->GetBuffer(10, &data), S_OK);
    EXPECT_EQ(render->ReleaseBuffer(10, 0), S_OK);
    render.reset();
    volume.reset();
    EXPECT_TRUE(endpoint->streams().empty());
}

// Every call of the audio client and its services returns an injected fault with nothing done.
TEST_F(AudioClientTest, InjectedFaultsChangeNothing) {
    // The stream and its services must exist before the faults are set, as Initialize and
    // GetService fail from then on.
    ASSERT_EQ(initialize(), S_OK);
    getServices();
    for (const char* call :
         {"IAudioClient::Initialize", "IAudioClient::GetBufferSize",
          "IAudioClient::GetCurrentPadding", "IAudioClient::IsFormatSupported",
          "IAudioClient::GetMixFormat", "IAudioClient::GetDevicePeriod", "IAudioClient::Start",
          "IAudioClient::Stop", "IAudioClient::GetService", "IAudioRenderClient::GetBuffer",
          "IAudioRenderClient::ReleaseBuffer", "ISimpleAudioVolume::SetMasterVolume",
          "ISimpleAudioVolume::GetMasterVolume", "ISimpleAudioVolume::SetMute",
          "ISimpleAudioVolume::GetMute"}) {
        Faults::set(call, E_FAIL);
    }
    // The variables start at recognizable values, so that any write by a failing call shows in the
    // checks at the end.
    UINT32 frames = 9;
    WAVEFORMATEX* record = nullptr;
    BYTE* data = nullptr;
    float level = 9;
    BOOL muted = 9;
    ComRef<IUnknown> service;
    // This client is already initialized, yet the answer is E_FAIL: the injected fault comes ahead
    // of the usual state check.
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, wave(), nullptr), E_FAIL);
    EXPECT_EQ(client->GetBufferSize(&frames), E_FAIL);
    EXPECT_EQ(client->GetCurrentPadding(&frames), E_FAIL);
    EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, wave(), &record), E_FAIL);
    EXPECT_EQ(client->GetMixFormat(&record), E_FAIL);
    REFERENCE_TIME period = 9;
    EXPECT_EQ(client->GetDevicePeriod(&period, nullptr), E_FAIL);
    EXPECT_EQ(period, 9);
    EXPECT_EQ(client->Start(), E_FAIL);
    EXPECT_EQ(client->Stop(), E_FAIL);
    EXPECT_EQ(client->GetService(IID_IAudioRenderClient, service.putVoid()), E_FAIL);
    EXPECT_EQ(render->GetBuffer(1, &data), E_FAIL);
    EXPECT_EQ(render->ReleaseBuffer(0, 0), E_FAIL);
    EXPECT_EQ(volume->SetMasterVolume(0.5f, nullptr), E_FAIL);
    EXPECT_EQ(volume->GetMasterVolume(&level), E_FAIL);
    EXPECT_EQ(volume->SetMute(1, nullptr), E_FAIL);
    EXPECT_EQ(volume->GetMute(&muted), E_FAIL);
    EXPECT_EQ(frames, 9u);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(level, 9.0f);
    EXPECT_EQ(muted, 9);
    // Asks the endpoint rather than the client, to show that the failed Start did not set the
    // stream going.
    EXPECT_FALSE(endpoint->truth(streamId()).started);
}

}  // namespace
