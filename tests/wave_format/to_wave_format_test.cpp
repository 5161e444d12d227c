/*
 * Checks the extensible wave record that toWaveFormat builds from a sample format, a rate and a
 * layout. Each case of the table starts from a record full of filler bytes and compares the fields
 * that are copied, derived or fixed, for refused formats as well as accepted ones.
 */
#include <gtest/gtest.h>

#include "support/recording_logger.h"
#include "util.h"

namespace {

// The derived fields follow from the others: 2 channels of 16 bits give a block of 4 bytes, and
// 44100 blocks a second give 176400 bytes.
struct ToCase {
    AudioFormat format;
    int32_t result;
    WORD channels;
    WORD bits;
    WORD blockAlign;
    DWORD bytesPerSecond;
    GUID subFormat;
};

class ToWaveFormatTest : public ::testing::TestWithParam<ToCase> {};

TEST_P(ToWaveFormatTest, BuildsTheExtensibleRecord) {
    const ToCase& param = GetParam();
    quarn::test::CRecordingLogScope log(9);
    WAVEFORMATEXTENSIBLE wave;
    // A field that toWaveFormat left alone would keep this filler and fail its comparison.
    std::memset(&wave, 0xAB, sizeof wave);
    EXPECT_EQ(toWaveFormat(wave, param.format), param.result);
    EXPECT_EQ(wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(wave.Format.cbSize, 22);
    EXPECT_EQ(wave.Format.nSamplesPerSec, static_cast<DWORD>(param.format.sampleRate));
    EXPECT_EQ(wave.Format.nChannels, param.channels);
    EXPECT_EQ(wave.Format.wBitsPerSample, param.bits);
    // Valid bits equal the container's, so 2050 gives 32 of 32.
    EXPECT_EQ(wave.Samples.wValidBitsPerSample, param.bits);
    EXPECT_EQ(wave.Format.nBlockAlign, param.blockAlign);
    EXPECT_EQ(wave.Format.nAvgBytesPerSec, param.bytesPerSecond);
    EXPECT_EQ(wave.dwChannelMask, static_cast<DWORD>(param.format.layout));
    EXPECT_EQ(wave.SubFormat, param.subFormat);
    // Holds for the refused sample format too: 6 comes back without a message.
    EXPECT_TRUE(log->records().empty());
}

constexpr GUID kNoGuid{};

// Channels are counted from the layout's bits: 63 and 1551 each have six set. 2048 alone therefore
// gives no channels and a zero block, yet succeeds. Sample format 7 is refused with its rate, mask
// and channels filled and its bits zero. In the wrapping cases, 0x7FFFFFFF times 24 leaves
// 4294967272, and a rate of -1 is taken as 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Formats, ToWaveFormatTest,
    ::testing::Values(
        ToCase{{2049, 44100, 3}, 0, 2, 16, 4, 176400, KSDATAFORMAT_SUBTYPE_PCM},
        ToCase{{2051, 48000, 63}, 0, 6, 32, 24, 1152000, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
        ToCase{{2048, 22050, 4}, 0, 1, 8, 1, 22050, KSDATAFORMAT_SUBTYPE_PCM},
        ToCase{{2050, 96000, 1551}, 0, 6, 32, 24, 2304000, KSDATAFORMAT_SUBTYPE_PCM},
        // The top centre bit is kept in the mask but adds no channel.
        ToCase{{2049, 48000, 2111}, 0, 6, 16, 12, 576000, KSDATAFORMAT_SUBTYPE_PCM},
        ToCase{{2049, 48000, 2048}, 0, 0, 16, 0, 0, KSDATAFORMAT_SUBTYPE_PCM},
        ToCase{{7, 44100, 3}, 6, 2, 0, 0, 0, kNoGuid},
        // Rates whose byte rate does not fit 32 bits wrap instead of overflowing.
        ToCase{{2051, 0x7FFFFFFF, 63},
               0,
               6,
               32,
               24,
               static_cast<DWORD>(uint64_t{0x7FFFFFFF} * 24),
               KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
        ToCase{{2049, -1, 3},
               0,
               2,
               16,
               4,
               static_cast<DWORD>(0xFFFFFFFFull * 4),
               KSDATAFORMAT_SUBTYPE_PCM}));

}  // namespace
