#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

/// Times a piece of work beside its floor, and prints the ratio of their medians.
namespace bench {

/// Makes the compiler believe that `value` is read and that memory has changed.
template <class T>
void Use(const T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

/// Nanoseconds for one call of `work`, averaged over `calls`.
template <class Work>
double Time(int calls, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) work();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

inline double Median(std::vector<double> samples) {
    std::ranges::sort(samples);
    return samples[samples.size() / 2];
}

inline void Report(const char* name, double work_ns, double floor_ns, double limit) {
    const double ratio = work_ns / floor_ns;
    std::printf("%-44s %12.1f ns   floor %12.1f ns   %5.2fx   at most %4.1fx%s\n", name, work_ns,
                floor_ns, ratio, limit, ratio <= limit ? "" : "   MISSED");
    std::fflush(stdout);
}

/// The samples of the two alternate, so that a change in the machine's load meets both.
template <class Work, class Floor>
void Compare(const char* name, double limit, int calls_per_sample, Work&& work, Floor&& floor) {
    constexpr int kSamples = 31;
    std::vector<double> work_ns;
    std::vector<double> floor_ns;
    for (int i = 0; i < kSamples; ++i) {
        work_ns.push_back(Time(calls_per_sample, work));
        floor_ns.push_back(Time(calls_per_sample, floor));
    }
    Report(name, Median(work_ns), Median(floor_ns), limit);
}

}  // namespace bench
