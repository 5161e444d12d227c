// The output format chosen for a source from what the device takes.

#include "format_choice.h"

#include <gtest/gtest.h>

#include "sample_format.h"

namespace {

// The rates are not sorted: a choice that took the first rate above the source's would send 32000
// Hz to 48000 instead of 44100. Masks 63 and 1551 both have six speakers, so the channel count
// alone does not settle the layout.
Capabilities device() {
    Capabilities capabilities;
    capabilities.sampleFormats = {kFormatFloat, kFormatPcm16};
    capabilities.sampleRates = {48000, 22050, 44100};
    capabilities.layouts = {4, 3, 63, 1551};
    return capabilities;
}

// One source and the plan expected for it. Two more expectations are derived in the loop: the plan
// resamples exactly when rate and expectedRate differ, and its order starts at 0 when layout is 0.
struct ChoiceCase {
    const char* name;
    int32_t rate;
    int channels;
    SampleKind kind;
    uint32_t layout;  // the source's own speakers, 0 when it names none
    int32_t expectedRate;
    int32_t expectedLayout;
    int32_t expectedFormat;
    ReadType expectedRead;
};

TEST(FormatChoiceTest, PicksTheClosestFormatTheDeviceTakes) {
    // Resampling changes how a source is read, not what the device gets: 16-bit at 44100 Hz is
    // read as int16, while at 8000 Hz it is read as float32 and still goes out as 16-bit.
    const ChoiceCase cases[] = {
        {"exact 16-bit stereo", 44100, 2, SampleKind::pcm16, 0, 44100, 3, kFormatPcm16,
         ReadType::int16},
        {"24-bit widens to float", 48000, 2, SampleKind::pcm24, 0, 48000, 3, kFormatFloat,
         ReadType::float32},
        {"8-bit goes to 16-bit", 22050, 1, SampleKind::pcm8, 0, 22050, 4, kFormatPcm16,
         ReadType::int16},
        {"32000 Hz up to 44100, though 22050 is nearer", 32000, 1, SampleKind::float32, 0, 44100, 4,
         kFormatFloat, ReadType::float32},
        {"8000 Hz up to the lowest rate, 22050", 8000, 1, SampleKind::pcm16, 0, 22050, 4,
         kFormatPcm16, ReadType::float32},
        {"46050 Hz up to 48000", 46050, 2, SampleKind::pcm16, 0, 48000, 3, kFormatPcm16,
         ReadType::float32},
        {"96000 Hz, above them all, down to the highest", 96000, 2, SampleKind::pcm16, 0, 48000, 3,
         kFormatPcm16, ReadType::float32},
        {"the file's own 5.1 side speakers", 48000, 6, SampleKind::pcm16, 1551, 48000, 1551,
         kFormatPcm16, ReadType::int16},
        {"six channels without a map: the usual 5.1", 48000, 6, SampleKind::pcm16, 0, 48000, 63,
         kFormatPcm16, ReadType::int16},
        {"speakers the device lacks: the usual mask", 48000, 2, SampleKind::pcm16, 0x201, 48000, 3,
         kFormatPcm16, ReadType::int16},
    };
    for (const ChoiceCase& choice : cases) {
        SCOPED_TRACE(choice.name);
        SourceInfo source;
        source.sampleRate = choice.rate;
        source.channels = choice.channels;
        source.kind = choice.kind;
        source.layout = choice.layout;
        // Reverses the channels, for six of them 5, 4, 3, 2, 1, 0, which cannot be mistaken for
        // the plain order 0, 1, 2 that a source without a layout gets.
        for (int k = 0; k < choice.channels && choice.layout != 0; ++k) {
            source.order.push_back(choice.channels - 1 - k);
        }
        OutputPlan plan;
        std::string error;
        ASSERT_TRUE(choosePlan(source, device(), plan, error)) << error;
        EXPECT_EQ(plan.sampleRate, choice.expectedRate);
        EXPECT_EQ(plan.layout, choice.expectedLayout);
        EXPECT_EQ(plan.sampleFormat, choice.expectedFormat);
        EXPECT_EQ(plan.readType, choice.expectedRead);
        EXPECT_EQ(plan.resample, choice.rate != choice.expectedRate);
        // A plan has one entry for each channel even when the source gave no order; asserted here
        // because order[0] is read next.
        ASSERT_EQ(plan.order.size(), static_cast<size_t>(choice.channels));
        // A source that names its speakers keeps their order, on its own mask or another.
        EXPECT_EQ(plan.order[0], choice.layout != 0 ? choice.channels - 1 : 0);
    }
}

// Masks 63 and 1551 share the four lowest bits; the last pair is at bits 4 and 5 in one and at
// bits 9 and 10 in the other. Sorted by bit, that pair comes last in both, so the source's order
// must come through unchanged.
TEST(FormatChoiceTest, AFiveOneBackSourceGoesToTheSideSpeakersOfADeviceWithoutBackOnes) {
    SourceInfo source;
    source.sampleRate = 48000;
    source.channels = 6;
    source.kind = SampleKind::float32;
    // Ogg's order, FL FC FR BL BR LFE, sorted by speaker bit.
    source.layout = 63;
    // Entry k is the source channel for the k-th speaker bit: FL 0, FR 2, FC 1, LFE 5, BL 3, BR 4.
    source.order = {0, 2, 1, 5, 3, 4};
    Capabilities sideOnly = device();
    sideOnly.layouts = {3, 1551};
    OutputPlan plan;
    std::string error;
    ASSERT_TRUE(choosePlan(source, sideOnly, plan, error)) << error;
    EXPECT_EQ(plan.layout, 1551);
    EXPECT_EQ(plan.order, source.order);
}

TEST(FormatChoiceTest, SaysWhatTheDeviceLacks) {
    SourceInfo eight;
    eight.sampleRate = 44100;
    eight.channels = 8;
    OutputPlan plan;
    std::string error;
    EXPECT_FALSE(choosePlan(eight, device(), plan, error));
    EXPECT_EQ(error, "the device takes no layout of 8 channels");

    Capabilities noRates = device();
    noRates.sampleRates.clear();
    // Two channels fit the stereo layout, so the empty list of rates is what is left to refuse.
    eight.channels = 2;
    EXPECT_FALSE(choosePlan(eight, noRates, plan, error));
    EXPECT_EQ(error, "the device takes no sample rate");
}

}  // namespace
