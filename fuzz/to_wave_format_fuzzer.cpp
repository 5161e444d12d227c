// toWaveFormat over the input as a format record.

#include <cstddef>
#include <cstdint>

#include "fuzz_failure.h"
#include "reliability/wave_format_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarn::reliability::checkToWaveFormat(data, size, abortOnFailure);
    return 0;
}
