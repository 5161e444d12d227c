#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct soxr;

// A high-quality stream resampler (libsoxr) of interleaved 32-bit float frames.
class Resampler {
public:
    Resampler() = default;
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // False with the reason in error when libsoxr refuses the rates.
    bool start(int32_t inRate, int32_t outRate, int channels, std::string& error);
    // Appends to out what frames input frames give; with in null, what is left at the end.
    void process(const float* in, int64_t frames, std::vector<float>& out);
    // Forgets the signal so far, as before a seek.
    void clear();

private:
    soxr* m_soxr = nullptr;
    double m_ratio = 1.0;
    int m_channels = 0;
};
