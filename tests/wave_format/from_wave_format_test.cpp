/*
 * Checks what fromWaveFormat reads out of Windows wave records, what it leaves in the caller's
 * format when it refuses one, and what it logs. Two builders make extensible and plain records,
 * and a table runs them through one parameterised test that starts from a preset format and
 * captures the log. Separate tests cut records to exact byte counts for the overload that takes a
 * size, and lower the log level to show that a refusal can be silent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_logger.h"
#include "util.h"

namespace {

// The channel count stays at 2 whatever the mask, so a case such as mask 63 with layout 63
// expected shows that the layout comes from the mask and not from the count.
WAVEFORMATEXTENSIBLE extensible(const GUID& subFormat, WORD bits, WORD validBits, DWORD rate,
                                DWORD mask) {
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = 2;
    wave.Format.nSamplesPerSec = rate;
    wave.Format.wBitsPerSample = bits;
    // The bytes that follow the 18 of WAVEFORMATEX in the 40-byte extensible record.
    wave.Format.cbSize = 22;
    wave.Samples.wValidBitsPerSample = validBits;
    wave.dwChannelMask = mask;
    wave.SubFormat = subFormat;
    return wave;
}

// Uses the longer type with its extension left zero and cbSize 0, so that both kinds of record fit
// the same field of FromCase.
WAVEFORMATEXTENSIBLE plain(WORD tag, WORD bits, WORD channels, DWORD rate) {
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = tag;
    wave.Format.nChannels = channels;
    wave.Format.nSamplesPerSec = rate;
    wave.Format.wBitsPerSample = bits;
    return wave;
}

// Differs from the PCM subformat in its first field alone, which is also the number that the
// refusal's message prints.
constexpr GUID kOtherGuid = {0x00000002, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
// No accepted case expects -1 in a field, so a -1 after the call shows that the field was not
// written.
constexpr AudioFormat kPreset = {-1, -1, -1};

// The expected format is checked for refused records too, since a refusal may already have filled
// some of the fields.
struct FromCase {
    const char* name;
    WAVEFORMATEXTENSIBLE wave;
    int32_t result;
    AudioFormat format;  // from kPreset
    std::string log;     // the one level-3 message, or "" for none
};

class FromWaveFormatTest : public ::testing::TestWithParam<FromCase> {};

TEST_P(FromWaveFormatTest, ReadsTheRecord) {
    const FromCase& param = GetParam();
    // Level 9 lets the level-3 messages through; the last test sets 2 and gets none.
    quarn::test::CRecordingLogScope log(9);
    AudioFormat format = kPreset;
    // For the extensible tag the subformat and mask are read from behind Format, so this must be
    // the member inside a whole record and not a copy of it.
    EXPECT_EQ(fromWaveFormat(param.wave.Format, format), param.result);
    EXPECT_EQ(format.sampleFormat, param.format.sampleFormat);
    EXPECT_EQ(format.sampleRate, param.format.sampleRate);
    EXPECT_EQ(format.layout, param.format.layout);
    const auto records = log->records();
    if (param.log.empty()) {
        EXPECT_TRUE(records.empty());
    } else {
        // Stops the test here on a wrong count, because the lines below index the first record.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, 3);
        EXPECT_EQ(records[0].tag, "QRN");
        EXPECT_EQ(records[0].text, param.log);
    }
}

// Sample formats expected are 2048 for 8-bit, 2049 for 16-bit and 2050 for 32-bit PCM, and 2051
// for 32-bit float; 24 valid bits in 32 count as 2050, by the container. Plain records have no
// mask, so one channel gives layout 4 and two give 3. Refusals keep what was settled: a bad bit
// depth leaves -1 as the sample format beside a filled rate and layout, six plain channels leave
// -1 as the layout, and an unknown tag leaves the whole preset.
INSTANTIATE_TEST_SUITE_P(
    Records, FromWaveFormatTest,
    ::testing::Values(
        FromCase{"ExtensibleFloat",
                 extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32, 32, 48000, 3),
                 0,
                 {2051, 48000, 3},
                 ""},
        FromCase{"ExtensiblePcm24In32",
                 extensible(KSDATAFORMAT_SUBTYPE_PCM, 32, 24, 44100, 63),
                 0,
                 {2050, 44100, 63},
                 ""},
        FromCase{"ExtensiblePcm8",
                 extensible(KSDATAFORMAT_SUBTYPE_PCM, 8, 8, 8000, 4),
                 0,
                 {2048, 8000, 4},
                 ""},
        FromCase{"ExtensiblePcm24",
                 extensible(KSDATAFORMAT_SUBTYPE_PCM, 24, 24, 48000, 3),
                 6,
                 {-1, 48000, 3},
                 "Unsupported KSDATAFORMAT_SUBTYPE_PCM wBitsPerSample, = 24"},
        FromCase{"ExtensibleFloat64",
                 extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 64, 64, 48000, 3),
                 6,
                 {-1, 48000, 3},
                 "Unsupported KSDATAFORMAT_SUBTYPE_IEEE_FLOAT wBitsPerSample, = 64"},
        FromCase{"ExtensibleOtherSubFormat",
                 extensible(kOtherGuid, 16, 16, 48000, 3),
                 6,
                 {-1, 48000, 3},
                 "Unsupported SubFormat, Data1 = 2"},
        FromCase{"PlainPcm16Stereo", plain(WAVE_FORMAT_PCM, 16, 2, 44100), 0, {2049, 44100, 3}, ""},
        FromCase{"PlainPcm8Mono", plain(WAVE_FORMAT_PCM, 8, 1, 11025), 0, {2048, 11025, 4}, ""},
        FromCase{"PlainPcm24Stereo",
                 plain(WAVE_FORMAT_PCM, 24, 2, 44100),
                 6,
                 {-1, 44100, 3},
                 "Unsupported WAVE_FORMAT_PCM wBitsPerSample, = 24"},
        FromCase{"PlainPcm16SixChannels",
                 plain(WAVE_FORMAT_PCM, 16, 6, 44100),
                 6,
                 {2049, 44100, -1},
                 "Unsupported WAVE_FORMAT_PCM nChannels, = 6"},
        FromCase{
            "PlainFloatMono", plain(WAVE_FORMAT_IEEE_FLOAT, 32, 1, 96000), 0, {2051, 96000, 4}, ""},
        FromCase{"PlainFloatSixChannels",
                 plain(WAVE_FORMAT_IEEE_FLOAT, 32, 6, 48000),
                 6,
                 {2051, 48000, -1},
                 "Unsupported WAVE_FORMAT_IEEE_FLOAT nChannels, = 6"},
        FromCase{"PlainFloat64",
                 plain(WAVE_FORMAT_IEEE_FLOAT, 64, 2, 48000),
                 6,
                 {-1, 48000, 3},
                 "Unsupported WAVE_FORMAT_IEEE_FLOAT wBitsPerSample, = 64"},
        FromCase{"OtherTag", plain(2, 16, 2, 44100), 6, kPreset, "Unsupported wFormatTag, = 2"}),
    [](const ::testing::TestParamInfo<FromCase>& caseInfo) { return caseInfo.param.name; });

// The record is tagged extensible and needs 40 bytes: 39 is one short, 18 would do for a plain
// record, and 17 does not even hold the plain header.
TEST(FromWaveFormatSizeTest, RefusesRecordsShorterThanTheirTagWithoutReadingOn) {
    quarn::test::CRecordingLogScope log(9);
    const auto wave = extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 16, 44100, 3);
    // Exactly as long as each case says, so that reading further is caught by the sanitizer.
    for (const size_t bytes : {size_t{39}, size_t{18}, size_t{17}}) {
        std::vector<uint8_t> record(reinterpret_cast<const uint8_t*>(&wave),
                                    reinterpret_cast<const uint8_t*>(&wave) + bytes);
        // A fresh preset for each size, so that one round cannot hide what another wrote.
        AudioFormat format = kPreset;
        EXPECT_EQ(
            fromWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(record.data()), bytes, format), 6);
        EXPECT_EQ(format.sampleFormat, -1);
        EXPECT_EQ(format.layout, -1);
    }
    AudioFormat format = kPreset;
    // The size given would be enough, so the refusal rests on the null pointer, though the message
    // still names the size.
    EXPECT_EQ(fromWaveFormat(nullptr, 40, format), 6);
    // Compared before the next refusal, whose message would otherwise lengthen the list.
    EXPECT_EQ(log->texts(),
              (std::vector<std::string>{
                  "Unsupported wave format size, = 39", "Unsupported wave format size, = 18",
                  "Unsupported wave format size, = 17", "Unsupported wave format size, = 40"}));

    // A record that claims less extension than the extensible form has is too short as well.
    auto claimsLess = wave;
    // All 40 bytes are there this time; it is the record's own claim of no extension that has it
    // refused.
    claimsLess.Format.cbSize = 0;
    EXPECT_EQ(fromWaveFormat(claimsLess.Format, format), 6);
}

TEST(FromWaveFormatSizeTest, PlainRecordsNeedOnlyEighteenBytes) {
    const auto wave = plain(WAVE_FORMAT_PCM, 16, 2, 44100);
    // Copies the WAVEFORMATEX part and drops the zeroed extension, so a read past it would leave
    // the buffer.
    std::vector<uint8_t> record(reinterpret_cast<const uint8_t*>(&wave),
                                reinterpret_cast<const uint8_t*>(&wave) + 18);
    AudioFormat format = kPreset;
    EXPECT_EQ(fromWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(record.data()), 18, format), 0);
    EXPECT_EQ(format.sampleFormat, 2049);
}

// The refusal still returns 6: the log level changes what is recorded, not the result.
TEST(FromWaveFormatLevelTest, NothingIsRecordedBelowLevelThree) {
    quarn::test::CRecordingLogScope log(2);
    AudioFormat format = kPreset;
    EXPECT_EQ(fromWaveFormat(plain(2, 16, 2, 44100).Format, format), 6);
    EXPECT_TRUE(log->records().empty());
}

}  // namespace
