// The producer on its own thread, taken from as the render's listener takes: the timeline it
// hands out, across sources, seeks and a resampled rate.

#include "producer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "frame_pool.h"
#include "sample_format.h"

namespace {

using namespace std::chrono_literals;

// Mono 16-bit frames that count from first + 1, so that each sample says where it came from.
// It announces announced frames and has only actual ones.
class CountSource final : public Source {
public:
    // The announced length goes into the info and the actual one limits read and seek, so the two
    // can disagree. With 2000 announced and 600 actual, reads give 600 frames and then 0.
    CountSource(int32_t rate, int64_t announced, int64_t actual, int first)
        : m_actual(actual), m_first(first) {
        m_info.name = "count";
        m_info.sampleRate = rate;
        m_info.channels = 1;
        m_info.frames = announced;
        m_info.kind = SampleKind::pcm16;
    }
    const SourceInfo& info() const override { return m_info; }
    // Returns fewer frames than asked near the end and 0 from there on. The clamp's lower bound of
    // 0 also covers a position beyond the end.
    int64_t read(ReadType type, void* out, int64_t frames) override {
        const int64_t count = std::clamp<int64_t>(m_actual - m_next, 0, frames);
        for (int64_t k = 0; k < count; ++k, ++m_next) {
            // The values stay within 1 to 30000, so they fit 16 bits and a counted sample is never
            // 0, which the tests read as silence. With m_first 1000 the first sample is 1001.
            const auto value = static_cast<int16_t>((m_first + m_next) % 30000 + 1);
            if (type == ReadType::int16) {
                static_cast<int16_t*>(out)[k] = value;
            } else if (type == ReadType::float32) {
                // The float samples are a sine and do not count, so tests that read floats can
                // judge times and lengths but not where a sample came from.
                static_cast<float*>(out)[k] = 0.5f * std::sin(0.05f * static_cast<float>(m_next));
            } else {
                // Puts the 16-bit value in the upper half of the 32-bit sample: 1 becomes 65536,
                // and 30000 still fits.
                static_cast<int32_t*>(out)[k] = value * 65536;
            }
        }
        return count;
    }
    // The end itself is a valid target, after which read gives 0. The position moves even when the
    // result is false.
    bool seek(int64_t frame) override {
        m_next = frame;
        return frame >= 0 && frame <= m_actual;
    }

private:
    SourceInfo m_info;
    int64_t m_actual;
    int m_first;
    int64_t m_next = 0;
};

// The sample format and the read type change together: float when resampling, 16-bit otherwise.
OutputPlan monoPlan(int32_t rate, bool resample) {
    OutputPlan plan;
    plan.sampleFormat = resample ? kFormatFloat : kFormatPcm16;
    plan.sampleRate = rate;
    plan.layout = 4;
    plan.readType = resample ? ReadType::float32 : ReadType::int16;
    plan.resample = resample;
    plan.order = {0};
    return plan;
}

struct Taken {
    int64_t timestamp;
    std::vector<int16_t> samples;
};

// Takes frames until until on the timeline is covered, as a listener would.
std::vector<Taken> takeUntil(Producer& producer, int64_t until) {
    // Whole frames are taken, so the result may reach past until. After five seconds it returns
    // what it has, so that a producer that stalls shows up as short data instead of a hang.
    std::vector<Taken> taken;
    int64_t end = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (end < until && std::chrono::steady_clock::now() < deadline) {
        std::vector<PoolFrame*> frames;
        producer.takeReady(frames);
        for (PoolFrame* frame : frames) {
            Taken piece{frame->timestamp(),
                        std::vector<int16_t>(static_cast<size_t>(frame->frames()))};
            // The samples are copied before release gives the frame back. Two bytes per mono frame
            // fit the 16-bit plan; the float test gets the right count from this but no usable
            // samples, and it ignores them.
            std::memcpy(piece.samples.data(), frame->samples(), piece.samples.size() * 2);
            end = frame->timestamp() + frame->frames();
            taken.push_back(std::move(piece));
            frame->release();
        }
        std::this_thread::sleep_for(1ms);
    }
    return taken;
}

// The samples of taken laid out on the timeline from from on; false when pieces do not follow
// each other.
bool contiguous(const std::vector<Taken>& taken, int64_t from, std::vector<int16_t>& samples) {
    // An empty taken counts as contiguous, so a caller that needs data must check for it
    // separately. On false, samples holds the pieces before the break.
    int64_t next = from;
    for (const Taken& piece : taken) {
        if (piece.timestamp != next) {
            return false;
        }
        samples.insert(samples.end(), piece.samples.begin(), piece.samples.end());
        next += static_cast<int64_t>(piece.samples.size());
    }
    return true;
}

TEST(ProducerTest, SourcesFollowEachOtherOnOneTimelineThenSilence) {
    FramePool pool(4, 441 * 2);
    Producer producer(pool, monoPlan(44100, false), 441);
    std::string error;
    ASSERT_TRUE(producer.addTrack(std::make_unique<CountSource>(44100, 1000, 1000, 0), 0, error));
    ASSERT_TRUE(producer.addTrack(std::make_unique<CountSource>(44100, 700, 700, 1000), 1, error));
    // The run is ended before the start, so both sources are known from the beginning and what
    // follows frame 1700 can only be silence.
    producer.endRun();
    producer.start();
    const std::vector<Taken> taken = takeUntil(producer, 2000);
    std::vector<int16_t> samples;
    ASSERT_TRUE(contiguous(taken, 0, samples));
    ASSERT_GE(samples.size(), 2000u);
    // The second source starts counting at 1001, just where the first stops, so one loop checks
    // both sources and the seam between them at frame 1000.
    for (int k = 0; k < 1700; ++k) {
        ASSERT_EQ(samples[static_cast<size_t>(k)], k + 1) << k;
    }
    for (size_t k = 1700; k < samples.size(); ++k) {
        ASSERT_EQ(samples[k], 0) << k;
    }
    EXPECT_EQ(producer.dataEnd(), 1700);
    // 999 is the last frame of the first source and 1000 the first of the second, so an error of
    // one frame on either side shows.
    EXPECT_EQ(producer.trackAt(999).index, 0);
    EXPECT_EQ(producer.trackAt(1000).index, 1);
    EXPECT_EQ(producer.trackAt(1000).start, 1000);
}

TEST(ProducerTest, ASourceAddedAfterTheDecoderRanOutPlaysFromItsStart) {
    FramePool pool(8, 441 * 2);
    Producer producer(pool, monoPlan(44100, false), 441);
    std::string error;
    ASSERT_TRUE(producer.addTrack(std::make_unique<CountSource>(44100, 500, 500, 0), 0, error));
    producer.start();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits until the first source is fully decoded. Without this the second could be queued in
    // time, and the test would repeat the plain case of two sources in a row.
    while (producer.decodedEnd() < 500 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(producer.wantsTrack());
    ASSERT_TRUE(producer.addTrack(std::make_unique<CountSource>(44100, 300, 300, 500), 1, error));
    // The run ends only now: until here the producer has to keep waiting for another source.
    producer.endRun();
    std::vector<int16_t> samples;
    ASSERT_TRUE(contiguous(takeUntil(producer, 800), 0, samples));
    for (int k = 0; k < 800; ++k) {
        ASSERT_EQ(samples[static_cast<size_t>(k)], k + 1) << k;
    }
}

TEST(ProducerTest, ASourceThatEndsEarlyLeavesNoGapBeforeTheNext) {
    FramePool pool(4, 441 * 2);
    Producer producer(pool, monoPlan(44100, false), 441);
    std::string error;
    // Announces 2000 frames but has 600. The next source must start at 600, not at 2000, and its
    // values go on from 601 to make the seam visible.
    ASSERT_TRUE(producer.addTrack(std::make_unique<CountSource>(44100, 2000, 600, 0), 0, error));
    ASSERT_TRUE(producer.addTrack(std::make_unique<CountSource>(44100, 400, 400, 600), 1, error));
    producer.endRun();
    producer.start();
    std::vector<int16_t> samples;
    ASSERT_TRUE(contiguous(takeUntil(producer, 1000), 0, samples));
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(samples[static_cast<size_t>(k)], k + 1) << k;
    }
    // The timeline counts decoded frames, not announced ones: 600 + 400 gives 1000.
    EXPECT_EQ(producer.trackAt(600).index, 1);
    EXPECT_EQ(producer.dataEnd(), 1000);
}

TEST(ProducerTest, ASeekDropsWhatWasDecodedAndGoesOnFromThere) {
    FramePool pool(4, 441 * 2);
    Producer producer(pool, monoPlan(44100, false), 441);
    std::string error;
    ASSERT_TRUE(producer.addTrack(std::make_unique<CountSource>(44100, 20000, 20000, 0), 0, error));
    producer.endRun();
    producer.start();
    // Makes sure that decoding is under way before the seek, so there is something to drop. The
    // frames themselves do not matter.
    takeUntil(producer, 441);
    producer.seek(12345);
    // until is a place on the timeline, not a count. A frame left from before the seek would carry
    // an earlier timestamp and fail the contiguous check.
    const std::vector<Taken> taken = takeUntil(producer, 12345 + 1000);
    std::vector<int16_t> samples;
    ASSERT_FALSE(taken.empty());
    ASSERT_TRUE(contiguous(taken, 12345, samples));
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(samples[static_cast<size_t>(k)], (12345 + k) % 30000 + 1) << k;
    }
}

TEST(ProducerTest, AResampledSourceLastsItsLengthAtTheOutputRate) {
    // 32000 Hz to 22050 Hz: 3200 frames become exactly 2205.
    FramePool pool(4, 441 * 4);
    Producer producer(pool, monoPlan(22050, true), 441);
    std::string error;
    ASSERT_TRUE(producer.addTrack(std::make_unique<CountSource>(32000, 3200, 3200, 0), 0, error));
    ASSERT_TRUE(producer.addTrack(std::make_unique<CountSource>(32000, 1600, 1600, 0), 1, error));
    producer.endRun();
    producer.start();
    // 4000 lies beyond the 3308 frames of both sources, so both have been decoded to their ends
    // before the boundaries are checked.
    const std::vector<Taken> taken = takeUntil(producer, 4000);
    std::vector<int16_t> ignored;
    EXPECT_TRUE(contiguous(taken, 0, ignored));
    EXPECT_EQ(producer.trackAt(2204).index, 0);
    EXPECT_EQ(producer.trackAt(2205).index, 1);
    EXPECT_EQ(producer.dataEnd(), 2205 + 1103);  // 1600 * 22050 / 32000 = 1102.5, rounded
}

}  // namespace
