#pragma once
// One run of a long benchmark is one sample of a noisy machine. These run it
// several times and report the median with the spread (min and max) beside
// the mean and the deviation, for the time and for every counter.

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

namespace pellorin::bench {

inline constexpr int kRepetitions = 5;

inline void repeated(benchmark::internal::Benchmark* b) {
    b->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace pellorin::bench
