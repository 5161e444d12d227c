/*
 * Checks how the engine's volume and mute settings behave over a stream's life: bad arguments,
 * changes before open, close and reopen, refused platform calls and changes made in a mixer. Tests
 * start with an engine that is created but not open. They judge it by its getters, by counted
 * platform calls and by the gain found in samples captured at the endpoint.
 */
#include <cmath>

#include "coreaud_fixture.h"

using namespace QuarnPlatform;
using namespace std::chrono_literals;

namespace {

class CoreAudVolumeTest : public CoreAudFixture {
protected:
    void SetUp() override {
        CoreAudFixture::SetUp();
        createOk();
    }

    // The session as the platform sees it, through a user's mixer reading it back.
    float sessionGain() {
        // 16384 written, the first sample played tells the gain.
        std::vector<uint8_t> samples(441 * 4);
        for (size_t i = 0; i < samples.size(); i += 2) {
            samples[i + 1] = 0x40;
        }
        // Marks where the new samples will start, past the silence and earlier sound already
        // captured. Nothing may still be queued here, or that would be measured instead.
        const size_t before = capture->captured(streamId()).size();
        EXPECT_EQ(engine->write(samples.data(), 441), 0);
        endpoint->advance(10ms);
        const auto played = capture->captured(streamId());
        // Joins the bytes low byte first. At a volume of 0.5 the 0x4000 written is played as 8192,
        // and 8192 / 16384 gives 0.5.
        const auto sample = static_cast<int16_t>(played[before] | played[before + 1] << 8);
        return sample / 16384.0f;
    }
};

TEST_F(CoreAudVolumeTest, OutsideZeroToOneIsABadArgument) {
    // NAN compares false with both limits, so a test for below 0 or above 1 alone would let it
    // through.
    for (const float volume : {1.5f, -0.1f, NAN}) {
        EXPECT_EQ(engine->setVolume(volume), 2);
    }
    openOk();
    EXPECT_EQ(engine->setVolume(1.01f), 2);
    EXPECT_EQ(engine->getVolume(), 1.0f);
}

TEST_F(CoreAudVolumeTest, BeforeOpenAChangeIsForgotten) {
    EXPECT_EQ(engine->setVolume(0.5f), 0);
    EXPECT_EQ(engine->setMute(true), 0);
    EXPECT_EQ(engine->getVolume(), 1.0f);
    EXPECT_FALSE(engine->getMute());
    openOk();
    EXPECT_EQ(sessionGain(), 1.0f);
}

TEST_F(CoreAudVolumeTest, TheStoredStateGoesToEveryNewSession) {
    openOk();
    ASSERT_EQ(engine->setVolume(0.5f), 0);
    EXPECT_EQ(engine->getVolume(), 0.5f);
    EXPECT_EQ(sessionGain(), 0.5f);
    ASSERT_EQ(engine->close(), 0);
    // With no session to ask, the getter answers from the stored state.
    EXPECT_EQ(engine->getVolume(), 0.5f);
    openOk();
    EXPECT_EQ(sessionGain(), 0.5f);
    ASSERT_EQ(engine->setMute(true), 0);
    ASSERT_EQ(engine->close(), 0);
    EXPECT_TRUE(engine->getMute());
    openOk();
    EXPECT_TRUE(engine->getMute());
    EXPECT_EQ(sessionGain(), 0.0f);
    // Three opens and one change each.
    EXPECT_EQ(Faults::calls("ISimpleAudioVolume::SetMute"), 4u);
    EXPECT_EQ(Faults::calls("ISimpleAudioVolume::SetMasterVolume"), 4u);
}

TEST_F(CoreAudVolumeTest, ARefusedChangeKeepsTheOldState) {
    openOk();
    Faults::set("ISimpleAudioVolume::SetMasterVolume", E_FAIL, Faults::Repeat::once);
    EXPECT_EQ(engine->setVolume(0.25f), 1);
    // S_FALSE is a success code to COM, yet the engine must count anything but S_OK as a refusal.
    Faults::set("ISimpleAudioVolume::SetMute", S_FALSE, Faults::Repeat::once);
    EXPECT_EQ(engine->setMute(true), 1);
    // Closing first makes the getters below show the stored state, not the session's.
    ASSERT_EQ(engine->close(), 0);
    EXPECT_EQ(engine->getVolume(), 1.0f);
    EXPECT_FALSE(engine->getMute());
}

TEST_F(CoreAudVolumeTest, ReadsComeFromTheSessionAndDoNotUpdateTheStoredState) {
    openOk();
    ASSERT_EQ(engine->setVolume(0.5f), 0);
    // A user's mixer changes the session: 0.25, and a mute flag that is not 1.
    ASSERT_TRUE(endpoint->setMixerVolume(streamId(), 0.25f, 2));
    EXPECT_EQ(engine->getVolume(), 0.25f);
    // A flag of 2 is not taken as muted; 1 is.
    EXPECT_FALSE(engine->getMute());
    ASSERT_TRUE(endpoint->setMixerVolume(streamId(), 0.25f, 1));
    EXPECT_TRUE(engine->getMute());
    ASSERT_EQ(engine->close(), 0);
    // The mixer's 0.25 went with the session, and the engine's own 0.5 is back.
    EXPECT_EQ(engine->getVolume(), 0.5f);
    EXPECT_FALSE(engine->getMute());
    EXPECT_TRUE(texts().empty());
}

TEST_F(CoreAudVolumeTest, FailedReadsAreLoggedAndAnswerTheStoredState) {
    openOk();
    ASSERT_EQ(engine->setVolume(0.5f), 0);
    ASSERT_EQ(engine->setMute(true), 0);
    Faults::set("ISimpleAudioVolume::GetMasterVolume", E_FAIL);
    Faults::set("ISimpleAudioVolume::GetMute", E_FAIL);
    EXPECT_EQ(engine->getVolume(), 0.5f);
    EXPECT_TRUE(engine->getMute());
    // The session holds the same values as the stored state, so these lines are what prove that
    // both reads failed.
    EXPECT_EQ(texts(), (Texts{"Cant Get Master Volume", "Cant Get Mute"}));
}

}  // namespace
