#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The sample type a source hands out; conversions to the output format start from it.
enum class ReadType : uint8_t { int16, int32, float32 };

// What a source holds, in its own terms.
enum class SampleKind : uint8_t { pcm8, pcm16, pcm24, pcm32, float32 };

// The length of a source that does not say how long it is (a stream from a pipe): far beyond any
// real one, yet small enough to scale to any rate without overflow.
inline constexpr int64_t kUnknownFrames = int64_t{1} << 40;

struct SourceInfo {
    std::string name;      // what the status line calls it
    std::string encoding;  // "FLAC 16-bit", "Ogg Vorbis", ...
    int32_t sampleRate = 0;
    int channels = 0;
    int64_t frames = 0;  // as the source announces it (or kUnknownFrames); it may turn out shorter
    bool seekable = true;  // false: read front to back only (a pipe)
    SampleKind kind = SampleKind::float32;
    // The speakers in Windows mask bits when the source says which they are, else 0; with it,
    // order[k] is the source channel that feeds the k-th set bit, lowest first.
    uint32_t layout = 0;
    std::vector<int> order;
};

// Decoded audio, read front to back by one thread.
class Source {
public:
    virtual ~Source() = default;
    virtual const SourceInfo& info() const = 0;
    // Reads up to frames interleaved frames in type; returns how many were read, fewer only at
    // the end or on an error (then error() says what).
    virtual int64_t read(ReadType type, void* out, int64_t frames) = 0;
    // Goes to frame; false when it cannot.
    virtual bool seek(int64_t frame) = 0;
    virtual std::string error() const { return {}; }
};
