#pragma once

#include <cstddef>
#include <cstdint>

#include "reliability/api_sequence.h"

namespace quarn::reliability {

// The bodies of the wave format fuzz targets, also fed a seeded random corpus by the test suite.
// Each checks what the routine may do with the input and reports a broken rule to fail.

// The bytes are a wave format record of exactly that length (never read past its end):
// fromWaveFormat returns 0 or 6, leaves the fields that its path does not reach as the caller put
// them, fills the others from the record, and logs at level 3 exactly when it refuses.
void checkFromWaveFormat(const uint8_t* data, size_t size, FailureSink fail);

// The first 12 bytes are an AudioFormat (missing bytes are 0): toWaveFormat writes all 40 bytes,
// returns 0 exactly for the four sample format codes and 6 otherwise, with nBlockAlign = channels
// x bits / 8 and the byte rate to match; a record it accepts reads back as the same format.
void checkToWaveFormat(const uint8_t* data, size_t size, FailureSink fail);

}  // namespace quarn::reliability
