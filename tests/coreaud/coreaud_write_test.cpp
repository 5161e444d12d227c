/*
 * Checks writing to the engine's stream, by whole writes and by direct buffer access, against the
 * endpoint's manually advanced clock. Queued frames are followed through the padding and then
 * compared with the captured bytes. The result codes are kept apart: 10 without a stream, 4 for
 * too little room, 2 for a bad argument and 1 for a platform failure.
 */
#include "coreaud_fixture.h"

using namespace QuarnPlatform;
using namespace std::chrono_literals;

namespace {

class CoreAudWriteTest : public CoreAudFixture {
protected:
    void SetUp() override {
        CoreAudFixture::SetUp();
        createOk();
    }

    // The pattern runs 1, 8, 15 and so on, and goes through all 256 byte values before it repeats,
    // so bytes lost or shifted by less than that show up in a comparison.
    static std::vector<uint8_t> bytes(size_t size) {
        std::vector<uint8_t> out(size);
        for (size_t i = 0; i < size; ++i) {
            out[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        return out;
    }
};

TEST_F(CoreAudWriteTest, WithoutAStreamThereIsNothingToWrite) {
    const auto samples = bytes(400);
    EXPECT_EQ(engine->write(samples.data(), 100), 10);
    openOk();
    ASSERT_EQ(engine->close(), 0);
    // A closed stream answers just as one that was never opened.
    EXPECT_EQ(engine->write(samples.data(), 100), 10);
    uint8_t* data = nullptr;
    EXPECT_EQ(engine->getBuffer(10, &data), 10);
    EXPECT_EQ(engine->releaseBuffer(10), 10);
}

TEST_F(CoreAudWriteTest, WrittenFramesArePlayedAsTheyWere) {
    openOk();
    const auto samples = bytes(4410 * 4);
    ASSERT_EQ(engine->write(samples.data(), 4410), 0);
    EXPECT_EQ(engine->getPadding(), 4410u);
    endpoint->advance(10ms);  // the device took a period and has played none of it
    EXPECT_EQ(engine->getPadding(), 4410u);
    endpoint->advance(5ms);
    // Half a period is 220.5 frames, and the played count is rounded down to 220.
    EXPECT_EQ(engine->getPadding(), 4410u - 220);
    // This makes 115 ms in all, enough for the 10 ms of lead-in and the 100 ms written.
    endpoint->advance(100ms);
    EXPECT_EQ(engine->getPadding(), 0u);
    const auto played = capture->captured(streamId());
    // The stream started at open: its first period, before the write, was silence.
    const size_t leadIn = 441 * 4;
    ASSERT_GE(played.size(), leadIn + samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), played.begin() + leadIn));
}

TEST_F(CoreAudWriteTest, MoreThanTheFreeRoomWritesNothing) {
    openOk();
    const auto samples = bytes(4410 * 4);
    ASSERT_EQ(engine->write(samples.data(), 1000), 0);
    // Asks for 3411 frames with 3410 free. The write is refused whole, not cut to fit, so the
    // padding stays at 1000.
    EXPECT_EQ(engine->write(samples.data(), 4410 - 1000 + 1), 4);
    EXPECT_EQ(engine->getPadding(), 1000u);
    EXPECT_EQ(engine->write(samples.data(), 4410 - 1000), 0);
    EXPECT_EQ(engine->getPadding(), 4410u);
    EXPECT_EQ(engine->write(samples.data(), 1), 4);
}

TEST_F(CoreAudWriteTest, ABufferThePlatformRefusesIsAFailure) {
    openOk();
    const auto samples = bytes(400);
    Faults::set("IAudioRenderClient::GetBuffer", AUDCLNT_E_OUT_OF_ORDER, Faults::Repeat::once);
    EXPECT_EQ(engine->write(samples.data(), 100), 1);
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_EQ(engine->write(nullptr, 100), 2);
    // A null pointer is accepted when there are no frames to read from it.
    EXPECT_EQ(engine->write(nullptr, 0), 0);
    Faults::set("IAudioRenderClient::ReleaseBuffer", E_FAIL, Faults::Repeat::once);
    EXPECT_EQ(engine->write(samples.data(), 100), 1);
}

TEST_F(CoreAudWriteTest, DirectBufferAccess) {
    openOk();
    uint8_t* data = nullptr;
    ASSERT_EQ(engine->getBuffer(100, &data), 0);
    ASSERT_NE(data, nullptr);
    std::fill(data, data + 400, 0x22);
    EXPECT_EQ(engine->releaseBuffer(100), 0);
    EXPECT_EQ(engine->getPadding(), 100u);
    // More than the whole buffer gives 1 here, where write answers 4 for lack of room.
    EXPECT_EQ(engine->getBuffer(5000, &data), 1);
    // The failed request above left no buffer held, so there is nothing to release.
    EXPECT_EQ(engine->releaseBuffer(1), 1);
}

}  // namespace
