// Checks a WAV file that examples/tone_host played: 16-bit stereo at 48000 Hz, holding the
// example's tone of the given length, sample for sample, with nothing but silence around it (and
// between its samples, where the device ran short).
//
//     tone_wav_check FILE SAMPLES
//
// Exit 0 when the file holds exactly that; otherwise one line on what differs, and 1.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The example's tone, written out again here so that the check does not trust the example.
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kRate = 48000;
constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.25;

int16_t toneSample(int64_t n) {
    const double phase = 2.0 * kPi * kFrequency * static_cast<double>(n) / kRate;
    return static_cast<int16_t>(std::lround(kAmplitude * 32767.0 * std::sin(phase)));
}

uint32_t little(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | bytes[at + static_cast<size_t>(i)];
    }
    return value;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "tone_wav_check: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return fail("usage: tone_wav_check FILE SAMPLES");
    }
    const int64_t samples = std::atoll(argv[2]);
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        return fail("not a WAV file");
    }
    size_t format = 0, data = 0, dataSize = 0;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = little(file, at + 4, 4);
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0) {
            format = at + 8;
        } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
            data = at + 8;
            dataSize = size;
        }
        at += 8 + size + (size & 1);
    }
    if (format == 0 || data == 0 || data + dataSize > file.size()) {
        return fail("no whole fmt and data chunks");
    }
    const uint32_t tag = little(file, format, 2), channels = little(file, format + 2, 2),
                   rate = little(file, format + 4, 4), bits = little(file, format + 14, 2);
    // The extensible form names the real sample type in its sub-format's first two bytes.
    const uint32_t type = tag == 0xFFFE ? little(file, format + 24, 2) : tag;
    if (type != 1 || channels != 2 || rate != kRate || bits != 16) {
        return fail("format " + std::to_string(type) + ", " + std::to_string(channels) +
                    " channels, " + std::to_string(rate) + " Hz, " + std::to_string(bits) +
                    " bits instead of 16-bit PCM stereo at 48000 Hz");
    }

    // Walk the file: each frame is the tone's next sample (give or take one step of rounding)
    // in both channels, or silence.
    int64_t next = 0;
    for (size_t at = data; at + 4 <= data + dataSize; at += 4) {
        const auto left = static_cast<int16_t>(little(file, at, 2));
        const auto right = static_cast<int16_t>(little(file, at + 2, 2));
        if (next < samples && std::abs(left - toneSample(next)) <= 1 &&
            std::abs(right - toneSample(next)) <= 1) {
            ++next;
        } else if (left != 0 || right != 0) {
            return fail("frame " + std::to_string((at - data) / 4) + " is " + std::to_string(left) +
                        ", " + std::to_string(right) +
                        (next < samples
                             ? " where sample " + std::to_string(next) + " of the tone (" +
                                   std::to_string(toneSample(next)) + ") or silence belongs"
                             : " after the end of the tone"));
        }
    }
    if (next != samples) {
        return fail("the file holds " + std::to_string(next) + " samples of the tone, not " +
                    std::to_string(samples));
    }
    std::printf("tone_wav_check: the %lld samples of the tone, in order, and silence\n",
                static_cast<long long>(next));
    return 0;
}
