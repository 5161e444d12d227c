/*
 * Boils a set of values down to its mean, rms and nearest-rank quantiles, working on sorted copies
 * so that the caller's order is kept.
 */
#include "sample_stats.h"

#include <algorithm>
#include <cmath>

double quantileOfSorted(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return 0.0;
    }
    // Ranks count from 1: of four values, q = 0.5 gives rank 2, the lower of the middle two. The
    // clamp lifts q = 0 to rank 1.
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

SampleStats describe(const std::vector<double>& values) {
    SampleStats stats;
    stats.count = values.size();
    if (values.empty()) {
        return stats;
    }
    double sum = 0.0;
    double squares = 0.0;
    for (const double value : values) {
        sum += value;
        squares += value * value;
    }
    const auto n = static_cast<double>(values.size());
    stats.mean = sum / n;
    stats.rms = std::sqrt(squares / n);

    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    stats.median = quantileOfSorted(sorted, 0.5);
    // Sorted anew, since a large negative value comes first by value but last by magnitude.
    std::vector<double> magnitudes(values.size());
    std::transform(values.begin(), values.end(), magnitudes.begin(),
                   [](double value) { return std::fabs(value); });
    std::sort(magnitudes.begin(), magnitudes.end());
    stats.p99Abs = quantileOfSorted(magnitudes, 0.99);
    stats.maxAbs = magnitudes.back();
    return stats;
}
