/*
 * Prints one figure with six decimals and flushes it at once.
 */
#include "report_line.h"

#include <cstdio>

void report(const char* key, double value) {
    std::printf("result %s %.6f\n", key, value);
    std::fflush(stdout);
}
