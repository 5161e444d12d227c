// The Windows build's file source: WAV files, read from their own chunks (RIFF "WAVE" with "fmt "
// and "data"): 8, 16, 24 and 32-bit PCM and 32-bit float, plain or extensible.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file_source.h"

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// Assembling the value byte by byte makes it independent of the machine's byte order and of the
// alignment of the pointer.
uint16_t le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t le32(const uint8_t* bytes) {
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
    // run into the sign bit of an int.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads frames of an open WAV file and converts each sample in two steps: fullScale turns the
// stored bytes into a fraction, and store turns that into the type asked for. The source owns the
// file and closes it in its destructor, which is why it cannot be copied.
class WavSource final : public Source {
public:
    // The file must already stand at dataStart, because nothing seeks before the first read. Both
    // frameBytes and the channel count must be nonzero, as read divides by them.
    WavSource(std::FILE* file, SourceInfo info, long dataStart, int64_t dataFrames, int frameBytes)
        : m_file(file),
          m_info(std::move(info)),
          m_dataStart(dataStart),
          m_dataFrames(dataFrames),
          m_frameBytes(frameBytes) {}
    ~WavSource() override { std::fclose(m_file); }
    WavSource(const WavSource&) = delete;
    WavSource& operator=(const WavSource&) = delete;

    const SourceInfo& info() const override { return m_info; }

    int64_t read(ReadType type, void* out, int64_t frames) override {
        // Stopping at the end of the data chunk keeps chunks that follow it from being played as
        // sound.
        frames = std::clamp<int64_t>(frames, 0, m_dataFrames - m_frame);
        m_bytes.resize(static_cast<size_t>(frames * m_frameBytes));
        const size_t got = std::fread(m_bytes.data(), 1, m_bytes.size(), m_file);
        // A file cut short can end inside a frame, and the incomplete frame is not returned: 10
        // bytes of 4-byte frames give 2.
        const int64_t whole = static_cast<int64_t>(got) / m_frameBytes;
        // Only a real read error sets the message; a file that simply ends early just yields fewer
        // frames.
        if (whole < frames && std::ferror(m_file) != 0) {
            m_error = "the file cannot be read";
        }
        const size_t samples = static_cast<size_t>(whole) * static_cast<size_t>(m_info.channels);
        // Bytes of one sample: a 6-byte stereo frame gives 3.
        const int width = m_frameBytes / m_info.channels;
        for (size_t index = 0; index < samples; ++index) {
            store(type, out, index, fullScale(m_bytes.data() + index * width));
        }
        m_frame += whole;
        return whole;
    }

    bool seek(int64_t frame) override {
        // The end itself is a valid target, after which read returns 0. A failed fseek leaves
        // m_frame as it was.
        if (frame < 0 || frame > m_dataFrames ||
            std::fseek(m_file, m_dataStart + static_cast<long>(frame * m_frameBytes), SEEK_SET) !=
                0) {
            return false;
        }
        m_frame = frame;
        return true;
    }

    std::string error() const override { return m_error; }

private:
    // The sample as a fraction of full scale, in [-1, 1).
    double fullScale(const uint8_t* bytes) const {
        switch (m_info.kind) {
            case SampleKind::pcm8:
                // 8-bit WAV samples are unsigned around 128: 0 becomes -1 and 255 becomes 127/128.
                return (bytes[0] - 128) / 128.0;
            case SampleKind::pcm16:
                return static_cast<int16_t>(le16(bytes)) / 32768.0;
            case SampleKind::pcm24: {
                // The three bytes fill the upper 24 bits of the integer, so the sample's sign bit
                // lands on the integer's and needs no extension. The divisor is therefore the
                // 32-bit one: bytes 00 00 40 make 0x40000000, which is 0.5.
                const auto value = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) << 8 |
                                                        static_cast<uint32_t>(bytes[1]) << 16 |
                                                        static_cast<uint32_t>(bytes[2]) << 24);
                return value / 2147483648.0;
            }
            case SampleKind::pcm32:
                return static_cast<int32_t>(le32(bytes)) / 2147483648.0;
            case SampleKind::float32:
                // Float samples are passed on as stored and may lie beyond full scale.
                return std::bit_cast<float>(le32(bytes));
        }
        return 0.0;
    }

    // Float data read as integers is clipped, never wrapped.
    static void store(ReadType type, void* out, size_t index, double value) {
        switch (type) {
            case ReadType::int16:
                // The scale matches the divisor in fullScale, so 16-bit samples come back
                // unchanged. A float of 1.0 scales to 32768, one too many, and is clamped to
                // 32767.
                static_cast<int16_t*>(out)[index] = static_cast<int16_t>(
                    std::lround(std::clamp(value * 32768.0, -32768.0, 32767.0)));
                break;
            case ReadType::int32:
                static_cast<int32_t*>(out)[index] = static_cast<int32_t>(
                    std::llround(std::clamp(value * 2147483648.0, -2147483648.0, 2147483647.0)));
                break;
            case ReadType::float32:
                // Float output is not clipped, so values beyond full scale survive.
                static_cast<float*>(out)[index] = static_cast<float>(value);
                break;
        }
    }

    std::FILE* m_file;
    SourceInfo m_info;
    // Byte offset of the first data frame in the file, the base for every seek.
    long m_dataStart;
    int64_t m_dataFrames;
    // Bytes of one frame over all channels.
    int m_frameBytes;
    // Position of the next read, in frames from the start of the data.
    int64_t m_frame = 0;
    // Raw bytes of the latest read, a member so that its storage is reused between reads.
    std::vector<uint8_t> m_bytes;
    std::string m_error;
};

// The sample kind of a format record, and its words; false for what this source does not read.
bool kindOf(uint16_t tag, uint16_t bits, SampleKind& kind, std::string& words) {
    // Float is read at 32 bits only; other float widths fail the PCM test below.
    if (tag == kTagFloat && bits == 32) {
        kind = SampleKind::float32;
        words = "float";
        return true;
    }
    if (tag != kTagPcm) {
        return false;
    }
    words = std::to_string(bits) + "-bit";
    switch (bits) {
        case 8:
            kind = SampleKind::pcm8;
            return true;
        case 16:
            kind = SampleKind::pcm16;
            return true;
        case 24:
            kind = SampleKind::pcm24;
            return true;
        case 32:
            kind = SampleKind::pcm32;
            return true;
        default:
            return false;
    }
}

}  // namespace

// Walks the chunks in file order, keeps the format record and stops at the data chunk, where the
// source is built. Once the file is open, each refusal goes through fail, which closes it; on
// success the source takes it over.
std::unique_ptr<Source> openFileSource(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "the file cannot be opened";
        return nullptr;
    }
    auto fail = [&](const char* reason) {
        std::fclose(file);
        error = reason;
        return nullptr;
    };
    uint8_t header[12];
    if (std::fread(header, 1, sizeof header, file) != sizeof header ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return fail("not a WAV file (this build reads WAV only)");
    }
    std::vector<uint8_t> format;
    // A chunk starts with a four-byte name and a little-endian size that does not include these 8
    // bytes. Running out of headers means that no data chunk was found.
    for (;;) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, sizeof chunk, file) != sizeof chunk) {
            return fail("a WAV file without a data chunk");
        }
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below end at byte 16, the least a record must have. The upper limit
            // bounds the allocation, as the size comes from the file.
            if (size < 16 || size > 1024) {
                return fail("a WAV file with a bad format chunk");
            }
            format.resize(size);
            if (std::fread(format.data(), 1, size, file) != size) {
                return fail("a WAV file cut short");
            }
            if (size % 2 != 0) {
                std::fseek(file, 1, SEEK_CUR);
            }
            continue;
        }
        if (std::memcmp(chunk, "data", 4) != 0) {
            // Chunks are padded to an even length.
            if (std::fseek(file, static_cast<long>(size + size % 2), SEEK_CUR) != 0) {
                return fail("a WAV file cut short");
            }
            continue;
        }
        if (format.empty()) {
            return fail("a WAV file whose data comes before its format");
        }
        uint16_t tag = le16(format.data());
        const uint16_t channels = le16(format.data() + 2);
        const uint32_t rate = le32(format.data() + 4);
        const uint16_t blockAlign = le16(format.data() + 12);
        const uint16_t bits = le16(format.data() + 14);
        uint32_t mask = 0;
        // The subformat fills bytes 24 to 39, hence the 40. In a shorter record the tag stays
        // extensible, and kindOf refuses it.
        if (tag == kTagExtensible && format.size() >= 40) {
            mask = le32(format.data() + 20);
            tag = le16(format.data() + 24);  // the subformat's first two bytes are the tag
        }
        SourceInfo info;
        std::string kindWords;
        // Samples must be packed without padding: 24-bit stereo needs a blockAlign of 6, and one
        // of 8 is refused. Together with the widths kindOf accepts, this makes blockAlign nonzero
        // for the divisions by it. The rate must fit the signed field it is stored in.
        if (channels == 0 || rate == 0 || rate > 0x7FFFFFFF || blockAlign != channels * bits / 8 ||
            !kindOf(tag, bits, info.kind, kindWords)) {
            return fail("a WAV encoding this build does not read");
        }
        const size_t slash = path.find_last_of("/\\");
        info.name = slash == std::string::npos ? path : path.substr(slash + 1);
        info.encoding = "WAV " + kindWords;
        info.sampleRate = static_cast<int32_t>(rate);
        info.channels = channels;
        // Whole frames only: 1003 bytes of 4-byte frames count as 250.
        info.frames = size / blockAlign;
        // The extensible form names the speakers; its channels come in the order of their bits.
        if (std::popcount(mask) == channels) {
            info.layout = mask;
            for (int k = 0; k < channels; ++k) {
                info.order.push_back(k);
            }
        }
        // The file now stands just after the data chunk's header, where the source expects to
        // begin.
        const long dataStart = std::ftell(file);
        const int64_t frames = info.frames;
        return std::make_unique<WavSource>(file, std::move(info), dataStart, frames, blockAlign);
    }
}
