#pragma once

#include <QJsonObject>
#include <QString>

#include <vector>

namespace kivo::bench {

// Nearest-rank percentiles of a set of samples in milliseconds.
struct Summary {
    int count = 0;
    double mean = 0;
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
    double max = 0;

    static Summary of(std::vector<double> samples);
    QJsonObject toJson() const;
};

// Nearest-rank percentile (0..100) of sorted samples; 0 for none.
double percentile(const std::vector<double>& sorted, double p);

} // namespace kivo::bench
