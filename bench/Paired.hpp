#pragma once

// Two cases timed in alternating batches of about 50 microseconds, the order swapped every
// round, so that both see the same state of a shared machine; the figures are medians over
// the rounds.

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace Kelo::Bench {

// Times `times` calls of `run` and returns nanoseconds per call.
template <typename Run>
double NsPerCall(Run const& run, long times) {
    auto const start = std::chrono::steady_clock::now();
    for (long n = 0; n < times; ++n) {
        run();
        benchmark::ClobberMemory();
    }
    std::chrono::duration<double, std::nano> const took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(times);
}

inline double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

// Runs `own` and `other` in alternating batches for every iteration of `state` and sets its
// counters: "ratio", the median of other's time over own's, and "own_ns" and "other_ns",
// the median times per call.
template <typename Own, typename Other>
void RunPaired(benchmark::State& state, Own const& own, Other const& other) {
    long const batch = std::max(1L, static_cast<long>(50000.0 / NsPerCall(own, 200)));
    std::vector<double> ratios;
    std::vector<double> ownNs;
    std::vector<double> otherNs;
    for (auto _ : state) {
        for (int round = 0; round < 400; ++round) {
            double a = 0;
            double b = 0;
            if (round % 2 == 0) {
                a = NsPerCall(own, batch);
                b = NsPerCall(other, batch);
            } else {
                b = NsPerCall(other, batch);
                a = NsPerCall(own, batch);
            }
            ratios.push_back(b / a);
            ownNs.push_back(a);
            otherNs.push_back(b);
        }
    }
    state.counters["ratio"] = Median(ratios);
    state.counters["own_ns"] = Median(ownNs);
    state.counters["other_ns"] = Median(otherNs);
}

} // namespace Kelo::Bench
