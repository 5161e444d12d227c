// The render's public operations in the order and with the values that the input encodes; see
// runApiSequence.

#include <cstddef>
#include <cstdint>

#include "fuzz_failure.h"
#include "reliability/api_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarn::reliability::runApiSequence(data, size, abortOnFailure);
    return 0;
}
