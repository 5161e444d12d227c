/*
 * Plays counted bytes through a manual-clock endpoint into a WAV file, then checks that file at
 * fixed offsets: the chunk tags, their sizes, the format and the frames. The fixture's play() does
 * a whole run and drops its endpoint before it returns, so the tests read a finished file. Since
 * the queued bytes count up, a lost, repeated or shifted frame shows in the comparison. The last
 * test plays nothing and looks at how two streams of one endpoint share a path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "quarn_platform/endpoint.h"
#include "test_stream.h"

using namespace QuarnPlatform;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lowest byte comes first, as RIFF stores its sizes: F0 00 00 00 reads as 240. The top byte is
// widened before its shift, because 128 or more moved up by 24 bits would not fit an int. Nothing
// checks that four bytes are there, so the tests assert the file's size first.
uint32_t little32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

std::string tag(const std::vector<uint8_t>& bytes, size_t at) {
    return {bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4};
}

class WavBackEndTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::remove(path.c_str());
        std::remove(secondPath.c_str());
    }

    // Plays frames frames of format on a manual endpoint writing to path; returns what it queued.
    std::vector<uint8_t> play(const std::vector<uint8_t>& format, size_t bytes,
                              std::chrono::milliseconds time) {
        DeviceDescription description = defaultDeviceDescription();
        description.period = 0ms;
        auto endpoint = Endpoint::create(description, ClockMode::manual, makeWavBackEnd(path));
        auto stream = std::make_shared<QueueStream>(format);
        const std::vector<uint8_t> queued = countingBytes(bytes);
        stream->queue(queued);
        const StreamId id = endpoint->attach(stream);
        endpoint->start(id);
        // The manual clock decides how much is played: 5 ms at 1000 Hz takes 5 frames, however
        // many more are queued.
        endpoint->advance(time);
        endpoint->detach(id);
        return queued;
    }

    // One name per test and process: ctest runs the tests of this file in parallel processes.
    std::string path = fileFor("");
    // The name that the back end gives to the second stream's file: the number goes in before the
    // extension.
    std::string secondPath = fileFor("-2");

private:
    static std::string fileFor(const char* suffix) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return ::testing::TempDir() + "quarn_wav_" + test->name() + "_" + std::to_string(getpid()) +
               suffix + ".wav";
    }
};

TEST_F(WavBackEndTest, WritesAnExtensibleHeaderAndExactlyWhatWasPlayed) {
    // Mask 63 names six speakers, so a frame of 32-bit floats has 24 bytes, and 10 ms at 1000 Hz
    // play all 10 queued frames.
    const auto format = makeExtensibleFormat(SampleType::ieeeFloat, 32, 1000, 63);
    const auto queued = play(format, 24 * 10, 10ms);
    const auto file = readFile(path);
    // 308 bytes in all, which puts the format at 20, the data tag at 60 and the frames at 68.
    ASSERT_EQ(file.size(), 12u + 8 + 40 + 8 + 240);
    EXPECT_EQ(tag(file, 0), "RIFF");
    EXPECT_EQ(little32(file, 4), file.size() - 8);
    EXPECT_EQ(tag(file, 8), "WAVE");
    EXPECT_EQ(tag(file, 12), "fmt ");
    EXPECT_EQ(little32(file, 16), 40u);
    EXPECT_TRUE(std::equal(format.begin(), format.end(), file.begin() + 20));
    EXPECT_EQ(tag(file, 60), "data");
    EXPECT_EQ(little32(file, 64), 240u);
    EXPECT_TRUE(std::equal(queued.begin(), queued.end(), file.begin() + 68));
}

TEST_F(WavBackEndTest, PlainPcmGetsTheSixteenByteHeaderAndAnOddDataChunkIsPadded) {
    const auto format = makePlainFormat(SampleType::pcm, 8, 1000, 1);
    const auto queued = play(format, 100, 5ms);  // 5 of the 100 queued frames played
    const auto file = readFile(path);
    // Five bytes of data are an odd number, so one byte of padding follows. The data chunk still
    // says 5, while the RIFF size counts the padding: 50 - 8 = 42.
    ASSERT_EQ(file.size(), 12u + 8 + 16 + 8 + 5 + 1);
    EXPECT_EQ(little32(file, 16), 16u);
    EXPECT_TRUE(std::equal(format.begin(), format.begin() + 16, file.begin() + 20));
    EXPECT_EQ(tag(file, 36), "data");
    EXPECT_EQ(little32(file, 40), 5u);
    EXPECT_EQ(little32(file, 4), file.size() - 8);
    EXPECT_TRUE(std::equal(queued.begin(), queued.begin() + 5, file.begin() + 44));
}

TEST_F(WavBackEndTest, EachLaterStreamGetsANumberedFile) {
    DeviceDescription description = defaultDeviceDescription();
    auto endpoint = Endpoint::create(description, ClockMode::manual, makeWavBackEnd(path));
    const auto format = makeExtensibleFormat(SampleType::pcm, 16, 48000, 3);
    // Neither stream is started, so each file ends up as a bare header of 68 bytes.
    endpoint->attach(std::make_shared<QueueStream>(format));
    endpoint->attach(std::make_shared<QueueStream>(format));
    endpoint.reset();  // patches and closes both
    EXPECT_EQ(readFile(path).size(), 12u + 8 + 40 + 8);
    EXPECT_EQ(readFile(secondPath).size(), 12u + 8 + 40 + 8);
}

}  // namespace
