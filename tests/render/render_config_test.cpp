/*
 * Sets, reads and lists configuration entries, and checks both the result codes and what the calls
 * leave in the caller's memory. Each test gets a new render that isn't open, so a first read shows
 * the defaults; one test opens it to see which values reach the engine. Writes go through the
 * render, and reads through the config face that the fixture fetches from it. Arrays and counts
 * are often preset to odd values, so that an untouched one can be told from a written one.
 */
#include <array>
#include <cstring>

#include "render_fixture.h"

// The configuration keys through Rondo::IAudioRender and Zentra::IConfig.
namespace quarn::test {
namespace {

class ConfigTest : public RenderTest {
protected:
    void SetUp() override {
        // The base goes first: it makes the listener that createRender registers.
        RenderTest::SetUp();
        createRender();
    }
    int32_t value32(int32_t key) {
        // If a read fails without writing, the caller gets -7 instead of an indeterminate value.
        int32_t value = -7;
        EXPECT_EQ(config()->getValue(key, &value), 0);
        return value;
    }
};

Zentra::ConfigValue entry(int32_t value) {
    Zentra::ConfigValue config{};
    config.i32 = value;
    return config;
}

TEST_F(ConfigTest, SetValueTakesExactlyOneEntry) {
    // 48000 differs from the default 44100, so the last read would show a refused call that had
    // stored its entry.
    const std::array<Zentra::ConfigValue, 2> values = {entry(48000), entry(48000)};
    EXPECT_EQ(render->setValue(15, values.data(), 0), 2);
    EXPECT_EQ(render->setValue(15, values.data(), 2), 2);
    EXPECT_EQ(render->setValue(15, nullptr, 1), 2);
    EXPECT_EQ(value32(15), 44100);
}

TEST_F(ConfigTest, SampleRateSetsBufferSamples) {
    // The sample count is a tenth of the rate, which is 100 ms: 22050 / 10 = 2205. The first pass
    // sets the default rate again, so only the second shows that the count follows a change.
    for (const auto& [rate, samples] : {std::pair{44100, 4410}, std::pair{22050, 2205}}) {
        const Zentra::ConfigValue value = entry(rate);
        EXPECT_EQ(render->setValue(15, &value, 1), 0);
        EXPECT_EQ(value32(15), rate);
        EXPECT_EQ(value32(18), samples);
    }
}

TEST_F(ConfigTest, FormatValuesAreNotCheckedAndReachTheEngineAtOpen) {
    const Zentra::ConfigValue code = entry(2052);
    const Zentra::ConfigValue layout = entry(63);
    EXPECT_EQ(render->setValue(1, &code, 1), 0);
    EXPECT_EQ(render->setValue(16, &layout, 1), 0);
    EXPECT_EQ(value32(1), 2052);
    EXPECT_EQ(value32(16), 63);
    ASSERT_EQ(render->open(), 0);
    const std::vector<EngineCall> opens = script().calls(EngineOp::Open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].format.sampleFormat, 2052);
    EXPECT_EQ(opens[0].format.sampleRate, 44100);
    EXPECT_EQ(opens[0].format.layout, 63);
    EXPECT_EQ(opens[0].bufferMs, 100);
}

TEST_F(ConfigTest, ReadOnlyAndUnknownKeysAreRefused) {
    const Zentra::ConfigValue value = entry(1);
    // Key 18 can be read and still refuses to be set.
    for (const int32_t key : {18, 5, 4, 7}) {
        EXPECT_EQ(render->setValue(key, &value, 1), 6) << key;
    }
    int32_t place = 99;
    EXPECT_EQ(config()->getValue(4, &place), 6);
    EXPECT_EQ(place, 99);
    // Key 5 is known to this face, so the null pointer is what gets reported: 1, not the 6 that
    // key 4 gives.
    EXPECT_EQ(config()->getValue(5, nullptr), 1);
}

TEST_F(ConfigTest, PositionIsZeroThenMinusOneAfterFlush) {
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(render->flush(), 0);
    EXPECT_EQ(position(), -1);
}

TEST_F(ConfigTest, SupportedValuesTellTheLengthAndRefuseShortArrays) {
    int32_t count = 0;
    EXPECT_EQ(render->getSupportedValues(15, nullptr, &count), 0);
    EXPECT_EQ(count, 5);  // the test engine takes every rate: 44100 and the four others
    std::array<Zentra::ConfigValue, 2> shortArray{};
    std::memset(shortArray.data(), 0xFF, sizeof(shortArray));
    // Two places for five values: the call is refused, yet it writes the needed length to count
    // and zeroes both places.
    count = 2;
    EXPECT_EQ(render->getSupportedValues(15, shortArray.data(), &count), 2);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(shortArray[0].i64, 0);
    EXPECT_EQ(shortArray[1].i64, 0);

    std::array<Zentra::ConfigValue, 8> room{};
    std::memset(room.data(), 0xFF, sizeof(room));
    count = 8;
    EXPECT_EQ(render->getSupportedValues(1, room.data(), &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(room[0].i64, 2049);  // the upper four bytes are 0
    EXPECT_EQ(room[4].i64, 0);     // beyond the list: zeroed

    // A refused key resets count, here from 3 to 0.
    count = 3;
    EXPECT_EQ(render->getSupportedValues(7, nullptr, &count), 6);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(render->getSupportedValues(1, nullptr, nullptr), 2);
}

TEST_F(ConfigTest, NegativeCountsAreRefusedAndNothingIsWritten) {
    std::array<Zentra::ConfigValue, 2> values{};
    std::memset(values.data(), 0xAB, sizeof(values));
    std::array<int32_t, 5> keys{};
    keys.fill(-9);
    Zentra::IConfig* const face = config();
    for (int32_t negative : {-1, -1000}) {
        int32_t count = negative;
        EXPECT_EQ(render->getSupportedValues(15, values.data(), &count), 2);
        EXPECT_EQ(count, negative);
        EXPECT_EQ(render->getSupportedValues(15, nullptr, &count), 2);
        EXPECT_EQ(render->listKeys(keys.data(), &count), 2);
        EXPECT_EQ(render->listKeys(nullptr, &count), 2);
        EXPECT_EQ(face->listKeys(keys.data(), &count), 2);
        EXPECT_EQ(face->listKeys(nullptr, &count), 2);
        EXPECT_EQ(count, negative);
    }
    // Eight bytes of 0xAB, still as memset left them.
    EXPECT_EQ(values[1].i64, static_cast<int64_t>(0xABABABABABABABABull));
    EXPECT_EQ(keys[0], -9);
}

TEST_F(ConfigTest, RenderListsTheKeysItTakes) {
    std::array<int32_t, 3> keys{};
    // A short array leaves count at 2 here, whereas getSupportedValues reports the needed length.
    // The null call then sets 3, which the next call takes as the array's size.
    int32_t count = 2;
    EXPECT_EQ(render->listKeys(keys.data(), &count), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(render->listKeys(nullptr, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(render->listKeys(keys.data(), &count), 0);
    EXPECT_EQ(keys, (std::array<int32_t, 3>{1, 15, 16}));
    EXPECT_EQ(render->listKeys(keys.data(), nullptr), 2);
}

TEST_F(ConfigTest, ConfigListsTheKeysItReads) {
    std::array<int32_t, 5> keys{};
    // The same shortage gives 2055 on this face, where the render's own listKeys gives 2.
    int32_t count = 4;
    EXPECT_EQ(config()->listKeys(keys.data(), &count), 2055);
    EXPECT_EQ(count, 4);
    count = 5;
    EXPECT_EQ(config()->listKeys(keys.data(), &count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(keys, (std::array<int32_t, 5>{1, 15, 16, 18, 5}));
}

}  // namespace
}  // namespace quarn::test
