#pragma once

#include <cstddef>
#include <vector>

// Order statistics and moments of a set of values; all 0 for an empty set.
struct SampleStats {
    size_t count = 0;
    double mean = 0.0;
    double rms = 0.0;
    double median = 0.0;
    double p99Abs = 0.0;  // 99th percentile of the magnitudes
    double maxAbs = 0.0;
};

SampleStats describe(const std::vector<double>& values);

// The value below which the share q (0 to 1) of the sorted values lies (nearest rank).
double quantileOfSorted(const std::vector<double>& sorted, double q);
