#include "format_choice.h"

#include <algorithm>
#include <array>

#include "sample_format.h"

namespace {

bool contains(const std::vector<int32_t>& list, int32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The source's rate when the device takes it, else the lowest above it, which keeps every
// frequency the source holds, else the highest.
bool chooseRate(int32_t rate, const std::vector<int32_t>& rates, int32_t& chosen) {
    int32_t above = 0;
    int32_t highest = 0;
    for (const int32_t candidate : rates) {
        if (candidate >= rate && (above == 0 || candidate < above)) {
            above = candidate;
        }
        highest = std::max(highest, candidate);
    }
    chosen = above != 0 ? above : highest;
    return chosen > 0;
}

// The usual mask of a channel count, the one a file without a channel map is taken to have.
uint32_t usualLayout(int channels) {
    constexpr std::array<uint32_t, 9> kUsual = {0, 4, 3, 7, 51, 55, 63, 319, 1599};
    return channels > 0 && channels < static_cast<int>(kUsual.size())
               ? kUsual[static_cast<size_t>(channels)]
               : 0;
}

// The source's own speakers when it names them and the device takes them, else the usual mask
// of its channel count, else any mask of the device with as many channels. On another mask the
// source's channels keep the order of their speakers, so that a back pair lands on a side pair.
bool chooseLayout(const SourceInfo& source, const std::vector<int32_t>& layouts, OutputPlan& plan) {
    plan.order = source.order;
    if (source.layout != 0 && contains(layouts, static_cast<int32_t>(source.layout))) {
        plan.layout = static_cast<int32_t>(source.layout);
        return true;
    }
    if (plan.order.size() != static_cast<size_t>(source.channels)) {
        plan.order.clear();
        for (int k = 0; k < source.channels; ++k) {
            plan.order.push_back(k);
        }
    }
    const uint32_t usual = usualLayout(source.channels);
    if (usual != 0 && contains(layouts, static_cast<int32_t>(usual))) {
        plan.layout = static_cast<int32_t>(usual);
        return true;
    }
    for (const int32_t layout : layouts) {
        if (channelsOf(static_cast<uint32_t>(layout)) == source.channels) {
            plan.layout = layout;
            return true;
        }
    }
    return false;
}

// The device's sample format closest to the source's, exact ones first.
bool chooseSampleFormat(SampleKind kind, const std::vector<int32_t>& formats, int32_t& chosen) {
    using Order = std::array<int32_t, 4>;
    Order order{};
    switch (kind) {
        case SampleKind::pcm8:
            order = {kFormatPcm8, kFormatPcm16, kFormatPcm32, kFormatFloat};
            break;
        case SampleKind::pcm16:
            order = {kFormatPcm16, kFormatPcm32, kFormatFloat, kFormatPcm8};
            break;
        case SampleKind::pcm24:
        case SampleKind::pcm32:
            order = {kFormatPcm32, kFormatFloat, kFormatPcm16, kFormatPcm8};
            break;
        case SampleKind::float32:
            order = {kFormatFloat, kFormatPcm32, kFormatPcm16, kFormatPcm8};
            break;
    }
    for (const int32_t format : order) {
        if (contains(formats, format)) {
            chosen = format;
            return true;
        }
    }
    return false;
}

}  // namespace

bool choosePlan(const SourceInfo& source, const Capabilities& device, OutputPlan& plan,
                std::string& error) {
    plan = OutputPlan{};
    if (!chooseRate(source.sampleRate, device.sampleRates, plan.sampleRate)) {
        error = "the device takes no sample rate";
        return false;
    }
    if (!chooseLayout(source, device.layouts, plan)) {
        error = "the device takes no layout of " + std::to_string(source.channels) + " channels";
        return false;
    }
    if (!chooseSampleFormat(source.kind, device.sampleFormats, plan.sampleFormat)) {
        error = "the device takes none of the render's sample formats";
        return false;
    }
    plan.resample = plan.sampleRate != source.sampleRate;
    if (plan.resample || plan.sampleFormat == kFormatFloat) {
        plan.readType = ReadType::float32;
    } else if (plan.sampleFormat == kFormatPcm32) {
        plan.readType = ReadType::int32;
    } else {
        plan.readType = ReadType::int16;
    }
    return true;
}
