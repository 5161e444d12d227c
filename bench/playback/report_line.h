#pragma once

// One line "result <key> <value>" on standard output, which the suite reads.
void report(const char* key, double value);
