/*
 * Runs the two wave format conversions on raw bytes, works out separately from the same bytes what
 * the answer must be, and passes a message to fail when the two differ. checkFromWaveFormat starts
 * from a marked AudioFormat, so that it can tell a field left alone from one written.
 * checkToWaveFormat tests its rules one after another and stops at the first broken one; for a
 * known code it then sends the record back through fromWaveFormat. A CCountingScope is alive round
 * each fromWaveFormat call to collect what it logs.
 */
#include "reliability/wave_format_checks.h"

#include <bit>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "keel/services.h"
#include "support/recording_logger.h"
#include "util.h"

namespace quarn::reliability {

namespace {

// Counts the messages at level 3 and keeps nothing, so that millions of inputs cost no memory.
class CCountingLogger final : public Keel::ILogger, public Keel::CObject {
public:
    // Both bases take part in reference counting; forwarding to CObject keeps a single count for
    // the object.
    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }
    int32_t log(int32_t level, const char*, const char*, const char*, int32_t) override {
        m_errors += level == 3 ? 1 : 0;
        return 0;
    }
    int32_t getLevel() override { return 6; }
    int32_t setLevel(int32_t) override { return 0; }

    int32_t errors() const { return m_errors; }

private:
    // A plain int without a lock: messages must come from one thread at a time.
    int32_t m_errors = 0;
};

// A logger of our own for the length of one check.
class CCountingScope {
public:
    // Members are built in the order of their declaration, so m_logger has to stay declared before
    // m_installed, which is built from it.
    CCountingScope() : m_logger(new CCountingLogger()), m_installed(m_logger) {}
    // This body runs before m_installed is destroyed, so the reference is dropped while the
    // CScopedLogger still exists.
    ~CCountingScope() { m_logger->release(); }
    CCountingScope(const CCountingScope&) = delete;
    CCountingScope& operator=(const CCountingScope&) = delete;

    int32_t errors() const { return m_logger->errors(); }

private:
    CCountingLogger* m_logger;
    quarn::test::CScopedLogger m_installed;
};

// What the caller's record holds before a call. A field that still shows its pattern afterwards
// was not written, which a zeroed record could not tell from a written 0.
constexpr AudioFormat kUntouched = {0x11111111, 0x22222222, 0x33333333};

std::string describe(const AudioFormat& format) {
    std::ostringstream text;
    text << "{" << format.sampleFormat << ", " << format.sampleRate << ", " << format.layout << "}";
    return text.str();
}

// The code that a container size gives, or the caller's value when it gives none.
int32_t pcmCode(WORD bits, int32_t otherwise) {
    switch (bits) {
        case 8:
            return kSampleU8;
        case 16:
            return kSampleS16;
        case 32:
            return kSampleS32;
        // 24 bits ends here, for example, and so counts as a size without a code.
        default:
            return otherwise;
    }
}

// The layout for a record that carries no channel mask: 4 has one bit set for one channel, 3 has
// two for two.
int32_t plainLayout(WORD channels, int32_t otherwise) {
    return channels == 1 ? 4 : channels == 2 ? 3 : otherwise;
}

}  // namespace

void checkFromWaveFormat(const uint8_t* data, size_t size, FailureSink fail) {
    // A copy of exactly size bytes, so that the address sanitizer sees a read past the end.
    const std::unique_ptr<uint8_t[]> record(new uint8_t[size]);
    // An empty input may come with a null pointer, which memcpy does not allow even for a length
    // of 0.
    if (size > 0) {
        std::memcpy(record.get(), data, size);
    }
    AudioFormat format = kUntouched;
    int32_t result = 0;
    int32_t errors = 0;
    {
        CCountingScope log;
        result = fromWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(record.get()), size, format);
        // Read inside the block, because the scope and its count are gone after it.
        errors = log.errors();
    }

    // What the record says, and so what the routine must have done: records too short for their
    // tag, and unknown tags, leave everything as it was.
    AudioFormat expected = kUntouched;
    // Whether the call must succeed. This is separate from expected, since a refused record can
    // still change fields: PCM with 24 bits, 2 channels and 48000 Hz is refused, yet must leave
    // {0x11111111, 48000, 3}.
    bool mapped = false;
    if (size >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEX plain;
        // Copied out instead of cast, since data need not be aligned for the structure.
        std::memcpy(&plain, data, sizeof plain);
        // The bits are kept, so a rate above INT32_MAX turns negative: 0xFFFFFFFF is expected as
        // -1.
        const auto rate = static_cast<int32_t>(plain.nSamplesPerSec);
        const WORD bits = plain.wBitsPerSample;
        const bool plainChannels = plain.nChannels == 1 || plain.nChannels == 2;
        if (plain.wFormatTag == WAVE_FORMAT_PCM) {
            expected = {pcmCode(bits, kUntouched.sampleFormat), rate,
                        plainLayout(plain.nChannels, kUntouched.layout)};
            mapped = expected.sampleFormat != kUntouched.sampleFormat && plainChannels;
        } else if (plain.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
            expected = {bits == 32 ? kSampleF32 : kUntouched.sampleFormat, rate,
                        plainLayout(plain.nChannels, kUntouched.layout)};
            mapped = bits == 32 && plainChannels;
        } else if (plain.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                   size >= sizeof(WAVEFORMATEXTENSIBLE)) {
            WAVEFORMATEXTENSIBLE extensible;
            std::memcpy(&extensible, data, sizeof extensible);
            int32_t code = kUntouched.sampleFormat;
            if (extensible.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
                code = pcmCode(bits, kUntouched.sampleFormat);
            } else if (extensible.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT && bits == 32) {
                code = kSampleF32;
            }
            // The layout is the mask as it stands and nChannels plays no part, so neither a
            // channel count of 0 nor one of 7 makes this form fail. Rate and layout are expected
            // even when the subformat gives no code.
            expected = {code, rate, static_cast<int32_t>(extensible.dwChannelMask)};
            mapped = code != kUntouched.sampleFormat;
        }
    }
    const int32_t expectedResult = mapped ? kEngineOk : kEngineUnsupported;

    std::ostringstream what;
    what << "fromWaveFormat of " << size << " bytes returned " << result << " with "
         << describe(format) << " (" << errors << " errors logged); expected " << expectedResult
         << " with " << describe(expected);
    // Comparing with memcmp works because AudioFormat is three 32-bit fields without padding. The
    // last condition ties logging to the result in both directions: a refusal with no error logged
    // fails (false against true), and so does a success with one.
    if (result != expectedResult || std::memcmp(&format, &expected, sizeof format) != 0 ||
        (result == kEngineOk) != (errors == 0)) {
        fail(what.str());
    }
}

void checkToWaveFormat(const uint8_t* data, size_t size, FailureSink fail) {
    uint8_t bytes[sizeof(AudioFormat)] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    AudioFormat format;
    std::memcpy(&format, bytes, sizeof format);

    WAVEFORMATEXTENSIBLE wave;
    // A non-zero fill exposes a field that toWaveFormat forgets: cbSize would read 0xCDCD instead
    // of 22.
    std::memset(&wave, 0xCD, sizeof wave);
    const int32_t result = toWaveFormat(wave, format);

    // An unknown code leaves both of these at zero, and the rules below still apply to it: the
    // record must then carry 0 bits, a zero subformat and a block size of 0.
    WORD bits = 0;
    GUID subFormat{};
    switch (format.sampleFormat) {
        case kSampleU8:
        case kSampleS16:
        case kSampleS32:
            bits = static_cast<WORD>(format.sampleFormat == kSampleU8    ? 8
                                     : format.sampleFormat == kSampleS16 ? 16
                                                                         : 32);
            subFormat = KSDATAFORMAT_SUBTYPE_PCM;
            break;
        case kSampleF32:
            bits = 32;
            subFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
            break;
        default:
            break;
    }
    const bool known = bits != 0;
    // Only the low 11 bits count as channels: 63 gives 6, -1 gives 11, and 2048 (bit 11 alone)
    // gives 0.
    const auto channels =
        static_cast<WORD>(std::popcount(static_cast<uint32_t>(format.layout) & 0x7FFu));
    // Six channels of 16 bits give 96 / 8 = 12. The largest case, 11 x 32 / 8 = 44, fits a WORD
    // with ease.
    const auto blockAlign = static_cast<WORD>(channels * bits / 8);

    std::ostringstream what;
    what << "toWaveFormat of " << describe(format) << ": ";
    // Appends to the shared message, so it may run only once per check; each caller returns with
    // it.
    const auto broken = [&](const char* rule) {
        what << rule;
        fail(what.str());
    };
    if (result != (known ? kEngineOk : kEngineUnsupported)) {
        return broken("the result is not 0 exactly for the four codes");
    }
    if (wave.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || wave.Format.cbSize != 22) {
        return broken("not the extensible form");
    }
    // The mask must keep the whole layout, including bits that are not counted as channels: 2111
    // stays 2111 while nChannels is 6.
    if (wave.Format.nSamplesPerSec != static_cast<DWORD>(format.sampleRate) ||
        wave.dwChannelMask != static_cast<DWORD>(format.layout) ||
        wave.Format.nChannels != channels) {
        return broken("rate, mask or channels do not follow the record");
    }
    if (wave.Format.wBitsPerSample != bits || wave.Samples.wValidBitsPerSample != bits ||
        !(wave.SubFormat == subFormat)) {
        return broken("bits or subformat do not follow the code");
    }
    // The product is formed in 64 bits and then cut to 32, so a byte rate that is too large wraps:
    // 2147483647 Hz x 4 bytes must be stored as 4294967292.
    if (wave.Format.nBlockAlign != blockAlign ||
        wave.Format.nAvgBytesPerSec !=
            static_cast<DWORD>(uint64_t{wave.Format.nSamplesPerSec} * blockAlign)) {
        return broken("block size is not channels x bits / 8, or the byte rate does not match");
    }
    if (known) {
        AudioFormat back = kUntouched;
        // The count is not read here; the scope only takes in what fromWaveFormat logs.
        CCountingScope log;
        if (fromWaveFormat(wave.Format, back) != kEngineOk ||
            std::memcmp(&back, &format, sizeof back) != 0) {
            return broken("the record does not read back as the same format");
        }
    }
}

}  // namespace quarn::reliability
