// Volume and mute as the stream buffer's attenuation.

#include <cmath>
#include <limits>
#include <vector>

#include "ds_engine_fixture.h"

namespace {

using QuarnPlatform::Faults::Repeat;
using QuarnPlatform::Faults::set;

using DsEngineVolumeTest = DsEngineFixture;

TEST_F(DsEngineVolumeTest, AVolumeOutsideZeroToOneIsRefused) {
    openEngine(kStereo16At48k);
    // NaN fails every ordered comparison, so a check for below 0 or above 1 alone would let it
    // through.
    for (const float volume : {1.5f, -0.1f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(ds().setVolume(volume), kEngineBadArgument) << volume;
    }
    EXPECT_EQ(ring().attenuation, DSBVOLUME_MAX);
    EXPECT_EQ(ds().getVolume(), 1.0f);
}

TEST_F(DsEngineVolumeTest, CallsWithoutStreamAreForgotten) {
    makeEngine();
    // Accepted yet dropped: with no stream the value is not stored either, so the getter still
    // answers 1.0.
    EXPECT_EQ(ds().setVolume(0.5f), kEngineOk);
    EXPECT_EQ(ds().getVolume(), 1.0f);
    EXPECT_EQ(ds().setMute(true), kEngineOk);
    EXPECT_FALSE(ds().getMute());
    EXPECT_EQ(ds().setVolume(2.0f), kEngineBadArgument);  // checked first
}

TEST_F(DsEngineVolumeTest, TheVolumeBecomesALogarithmicAttenuation) {
    openEngine(kStereo16At48k);
    ASSERT_EQ(ds().setVolume(0.5f), kEngineOk);
    // In hundredths of a decibel, -1003 is a factor of about 0.315. A plain amplitude of 0.5 would
    // be -602, so the engine's curve falls faster than the volume value.
    EXPECT_EQ(ring().attenuation, -1003);
    // Read back from the whole-number attenuation, hence the tolerance.
    EXPECT_NEAR(ds().getVolume(), 0.5f, 0.001f);
    EXPECT_FALSE(ds().getMute());

    // Above zero, yet low enough to land on the floor, which reads back as exactly 0.
    ASSERT_EQ(ds().setVolume(0.0005f), kEngineOk);
    EXPECT_EQ(ring().attenuation, DSBVOLUME_MIN);
    EXPECT_EQ(ds().getVolume(), 0.0f);
    EXPECT_TRUE(ds().getMute());  // silence reads as muted

    ASSERT_EQ(ds().setVolume(1.0f), kEngineOk);
    EXPECT_EQ(ring().attenuation, DSBVOLUME_MAX);
    EXPECT_EQ(ds().getVolume(), 1.0f);
}

TEST_F(DsEngineVolumeTest, AVolumeWhileMutedIsHeardAndTheFlagStays) {
    openEngine(kStereo16At48k);
    ASSERT_EQ(ds().setVolume(0.1f), kEngineOk);
    ASSERT_EQ(ds().setMute(true), kEngineOk);
    EXPECT_EQ(ring().attenuation, DSBVOLUME_MIN);
    EXPECT_TRUE(ds().getMute());

    // The new volume reaches the buffer at once despite the mute, and replaces 0.1 as the value
    // that unmuting restores.
    ASSERT_EQ(ds().setVolume(0.5f), kEngineOk);
    EXPECT_EQ(ring().attenuation, -1003);
    EXPECT_TRUE(ds().getMute());

    ASSERT_EQ(ds().setMute(false), kEngineOk);  // back to the stored volume
    EXPECT_EQ(ring().attenuation, -1003);
    EXPECT_FALSE(ds().getMute());
}

TEST_F(DsEngineVolumeTest, RefusedCallsKeepTheStoredValues) {
    openEngine(kStereo16At48k);
    ASSERT_EQ(ds().setVolume(0.5f), kEngineOk);
    set("IDirectSoundBuffer::SetVolume", kFailure, Repeat::once);
    // The fault lasts one call, so it is set again before setMute. Had the refused 0.1 been
    // stored, the getter would answer it below.
    EXPECT_EQ(ds().setVolume(0.1f), kEnginePlatformError);
    set("IDirectSoundBuffer::SetVolume", kFailure, Repeat::once);
    EXPECT_EQ(ds().setMute(true), kEnginePlatformError);
    EXPECT_EQ(ring().attenuation, -1003);

    // Unreadable attenuation: the stored values answer.
    set("IDirectSoundBuffer::GetVolume", kFailure);
    // Exact this time: the stored float is returned without a trip through the attenuation.
    EXPECT_EQ(ds().getVolume(), 0.5f);
    EXPECT_FALSE(ds().getMute());
    EXPECT_TRUE(log->texts().empty());
}

TEST_F(DsEngineVolumeTest, ANewStreamStartsAtFullVolumeWithTheStoredValuesKept) {
    openEngine(kStereo16At48k);
    ASSERT_EQ(ds().setVolume(0.5f), kEngineOk);
    ASSERT_EQ(ds().setMute(true), kEngineOk);
    ASSERT_EQ(engine->close(), kEngineOk);
    // Unlike an engine never opened, a closed one answers with the values set while its stream was
    // open.
    EXPECT_EQ(ds().getVolume(), 0.5f);
    EXPECT_TRUE(ds().getMute());

    ASSERT_EQ(engine->open(kStereo16At48k, 100), kEngineOk);
    EXPECT_EQ(ring().attenuation, DSBVOLUME_MAX);
    EXPECT_EQ(ds().getVolume(), 1.0f);
    EXPECT_TRUE(ds().getMute());  // the stored flag, though the stream is audible
    // Unmuting is what carries the stored 0.5 to the new buffer.
    ASSERT_EQ(ds().setMute(false), kEngineOk);
    EXPECT_EQ(ring().attenuation, -1003);
}

// The device plays the stream scaled by its attenuation: -1003 is a factor of 10^(-1003/2000).
TEST_F(DsEngineVolumeTest, TheDevicePlaysTheAttenuatedStream) {
    openEngine(kStereo16At48k);
    ASSERT_EQ(ds().setVolume(0.5f), kEngineOk);
    std::vector<uint8_t> frames(480 * 4);
    for (size_t at = 0; at < frames.size(); at += 2) {
        const int16_t sample = 20000;
        std::memcpy(frames.data() + at, &sample, 2);
    }
    ASSERT_EQ(engine->write(frames.data(), 480), kEngineOk);
    const std::vector<uint8_t> heard = played();
    ASSERT_EQ(heard.size(), frames.size());
    int16_t first = 0;
    std::memcpy(&first, heard.data(), 2);
    // Dividing by 2000.0 keeps the exponent fractional; integer division would give 0 and a factor
    // of 1. The expected sample is about 6303.
    EXPECT_NEAR(first, 20000 * std::pow(10.0, -1003 / 2000.0), 1.0);
}

}  // namespace
