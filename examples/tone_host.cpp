// tone_host: a small host of the Quarn render. It creates the render, asks which formats the
// device takes, sets 16-bit stereo at 48000 Hz, plays a tone that it hands over whenever the render
// asks for data, and follows the render's clock until the device has played the whole tone.
//
//     tone_host [seconds]
//
// The audio platform plays on the endpoint that QUARN_ENDPOINT names (null by default;
// QUARN_ENDPOINT=wav:tone.wav writes what was played to a WAV file).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "keel/object.h"
#include "rondo/quarn.h"
#include "rondo/render.h"
#include "zentra/config.h"
#include "zentra/frame.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kLayout = Zentra::kSpeakerFrontLeft | Zentra::kSpeakerFrontRight;
constexpr int kChannels = 2;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.25;
constexpr int32_t kFrameSamples = kRate / 50;  // 20 ms per frame, as a decoder might hand out
constexpr int64_t kAheadSamples = kRate / 10;  // pushed per request: 100 ms

// The tone's sample n, the same in every channel.
int16_t toneSample(int64_t n) {
    const double phase = 2.0 * kPi * kFrequency * static_cast<double>(n) / kRate;
    return static_cast<int16_t>(std::lround(kAmplitude * 32767.0 * std::sin(phase)));
}

// One frame of interleaved 16-bit samples. The render keeps references on the frames it holds, so
// a frame lives until its last release; Keel::CObject keeps the count.
class ToneFrame final : public Zentra::IFrame, public Keel::CObject {
public:
    ToneFrame(int64_t first, int32_t samples)
        : m_first(first), m_samples(samples), m_data(static_cast<size_t>(samples) * kChannels) {
        for (int32_t i = 0; i < samples; ++i) {
            for (int c = 0; c < kChannels; ++c) {
                m_data[static_cast<size_t>(i) * kChannels + c] = toneSample(first + i);
            }
        }
    }

    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    int32_t getValue(int32_t key, void* value) override {
        switch (key) {
            case Zentra::kKeySampleCount:
                std::memcpy(value, &m_samples, sizeof m_samples);
                return Rondo::kOk;
            case Zentra::kKeyPosition:  // the timestamp, in units of the time base
                std::memcpy(value, &m_first, sizeof m_first);
                return Rondo::kOk;
            case Zentra::kKeyTimeBase: {
                const Rational timeBase{1, kRate};
                std::memcpy(value, &timeBase, sizeof timeBase);
                return Rondo::kOk;
            }
            default:
                return Rondo::kUnknownKey;
        }
    }
    int32_t setValue(int32_t, const void*) override { return Rondo::kUnknownKey; }
    int32_t lockData(int32_t, uint8_t** data, int32_t* size) override {
        *data = reinterpret_cast<uint8_t*>(m_data.data());
        if (size != nullptr) {
            *size = static_cast<int32_t>(m_data.size() * sizeof(int16_t));
        }
        return Rondo::kOk;
    }
    int32_t unlockData() override { return Rondo::kOk; }

private:
    int64_t m_first;
    int32_t m_samples;
    std::vector<int16_t> m_data;
};

// Hands the render the next 100 ms of the tone whenever it runs short. The render calls
// onDataNeeded on its own thread; pushFrame may be called from any thread.
class ToneListener final : public IRenderListener, public Keel::CObject {
public:
    explicit ToneListener(int64_t total) : m_total(total) {}

    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    int32_t onOpen(Rondo::IAudioRender*) override { return 0; }
    int32_t onClose(Rondo::IAudioRender*) override { return 0; }
    int32_t onDataNeeded(Rondo::IAudioRender* render) override {
        const int64_t until = std::min(m_total, m_pushed.load() + kAheadSamples);
        while (m_pushed.load() < until) {
            const int64_t first = m_pushed.load();
            const auto samples =
                static_cast<int32_t>(std::min<int64_t>(kFrameSamples, until - first));
            auto* frame = new ToneFrame(first, samples);
            const int32_t result = render->pushFrame(frame);
            frame->release();  // the render took its own reference
            if (result != Rondo::kOk) {
                break;  // kNotPlaying: playback was stopped
            }
            m_pushed.store(first + samples);
        }
        return 0;
    }

    int64_t pushed() const { return m_pushed.load(); }

private:
    const int64_t m_total;
    std::atomic<int64_t> m_pushed{0};
};

// True when the render lists value among the values that key accepts.
bool supports(Rondo::IAudioRender* render, int32_t key, int32_t value) {
    int32_t count = 0;
    if (render->getSupportedValues(key, nullptr, &count) != Rondo::kOk) {
        return false;
    }
    std::vector<Zentra::ConfigValue> values(static_cast<size_t>(count));
    if (render->getSupportedValues(key, values.data(), &count) != Rondo::kOk) {
        return false;
    }
    for (const Zentra::ConfigValue& entry : values) {
        if (entry.i32 == value) {
            return true;
        }
    }
    return false;
}

int32_t setValue(Rondo::IAudioRender* render, int32_t key, int32_t value) {
    Zentra::ConfigValue entry{};
    entry.i32 = value;
    return render->setValue(key, &entry, 1);
}

int play(Rondo::IAudioRender* render, double seconds) {
    if (!supports(render, Zentra::kKeySampleFormat, Zentra::kSampleS16) ||
        !supports(render, Zentra::kKeySampleRate, kRate) ||
        !supports(render, Zentra::kKeyLayout, kLayout)) {
        std::fprintf(stderr, "tone_host: the device does not take 16-bit stereo at %d Hz\n", kRate);
        return 1;
    }
    setValue(render, Zentra::kKeySampleFormat, Zentra::kSampleS16);
    setValue(render, Zentra::kKeySampleRate, kRate);
    setValue(render, Zentra::kKeyLayout, kLayout);

    const auto total = static_cast<int64_t>(seconds * kRate);
    auto* listener = new ToneListener(total);
    render->setListener(listener);  // the render takes a reference of its own
    if (const int32_t result = render->open(); result != Rondo::kOk) {
        std::fprintf(stderr, "tone_host: open failed with %d\n", result);
        listener->release();
        return 1;
    }
    // The clock is another face of the render: the sample that the device is playing, in samples
    // of the output rate.
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    if (clock == nullptr) {
        std::fprintf(stderr, "tone_host: the render shows no clock\n");
        render->close();
        listener->release();
        return 1;
    }
    render->setPlaying(true);  // the render asks for data at once
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(seconds) + std::chrono::seconds(2);
    int64_t time = 0;
    while (time < total && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        time = clock->getTime();
    }
    render->setPlaying(false);
    render->close();
    std::printf("tone_host: pushed %" PRId64
                " samples of %.0f Hz, 16-bit stereo at %d Hz; clock %" PRId64 "\n",
                listener->pushed(), kFrequency, kRate, time);
    listener->release();
    return time >= total ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(seconds > 0.0 && seconds <= 60.0)) {
        std::fprintf(stderr, "usage: tone_host [seconds, above 0 and at most 60]\n");
        return 2;
    }
    Rondo::IAudioRender* render = nullptr;
    if (const int32_t result = createQuarn(&render); result != Rondo::kOk) {
        std::fprintf(stderr, "tone_host: createQuarn failed with %d\n", result);
        return 1;
    }
    const int status = play(render, seconds);
    render->release();
    return status;
}
