// The Windows build has no resampler (libsoxr stays a Linux piece): a file plays at its own rate,
// which the system's shared mode converts to the device's.
#include "resampler.h"

Resampler::~Resampler() = default;

bool Resampler::start(int32_t /*inRate*/, int32_t /*outRate*/, int /*channels*/,
                      std::string& error) {
    error = "this build has no resampler: the device must take the file's rate";
    return false;
}

void Resampler::process(const float* /*in*/, int64_t /*frames*/, std::vector<float>& /*out*/) {}

void Resampler::clear() {}
