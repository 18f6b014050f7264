/*
 * Summarises a set of millisecond samples. Summary::of sorts its own copy once, takes the mean
 * over all samples and reads each percentile from that sorted copy through percentile. toJson then
 * rounds every figure to hundredths, so 1.234 is reported as 1.23.
 */
#include "Stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kivo::bench {

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    // Nearest rank is ceil(p/100 * n), counted from 1: with 10 samples p95 gives rank 10, the
    // largest, and p50 gives rank 5, index 4.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
    // The clamp keeps p 0 at rank 1 and p 100 at rank n, so the index is always within the vector.
    const auto index = static_cast<std::size_t>(std::clamp(rank, 1.0, double(sorted.size()))) - 1;
    return sorted[index];
}

Summary Summary::of(std::vector<double> samples) {
    Summary s;
    if (samples.empty()) {
        return s;
    }
    std::sort(samples.begin(), samples.end());
    s.count = static_cast<int>(samples.size());
    s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / s.count;
    s.p50 = percentile(samples, 50);
    s.p95 = percentile(samples, 95);
    s.p99 = percentile(samples, 99);
    s.max = samples.back();
    return s;
}

QJsonObject Summary::toJson() const {
    const auto r = [](double v) { return std::round(v * 100.0) / 100.0; };
    return QJsonObject{{QStringLiteral("count"), count},   {QStringLiteral("mean_ms"), r(mean)},
                       {QStringLiteral("p50_ms"), r(p50)}, {QStringLiteral("p95_ms"), r(p95)},
                       {QStringLiteral("p99_ms"), r(p99)}, {QStringLiteral("max_ms"), r(max)}};
}

} // namespace kivo::bench
