// What the benchmarks with a goal share: every case runs several repetitions on one thread and
// its median time is kept by name; a goal is then printed as one line, "goal <what>: ratio <r>
// met" (or "NOT MET"), where the ratio is our time over the peer's on the same input.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kxbench {

constexpr int kRepetitions = 5;

// Prints the aggregates and keeps the median real time of each case (seconds per iteration),
// by the case's name and arguments (without the time, repetition and thread suffixes).
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
        continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, run.iterations));
      median[name] = run.real_accumulated_time / iterations;
    }
  }
  // The median seconds per iteration of a case, or a negative value when it did not run.
  double Seconds(const std::string& name) const {
    const auto it = median.find(name);
    return it == median.end() ? -1 : it->second;
  }
  std::map<std::string, double> median;
};

// Repetitions with only their aggregates shown, on every case of a benchmark.
inline benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* b,
                                                int repetitions = kRepetitions) {
  return b->Repetitions(repetitions)->ReportAggregatesOnly(true)->Threads(1);
}

// One goal's line: met when ratio <= limit. A goal whose sides did not both run is reported so.
inline bool PrintGoal(const std::string& what, double ours, double peer, double limit) {
  if (ours < 0 || peer <= 0) {
    std::printf("goal %s: not measured\n", what.c_str());
    return false;
  }
  const double ratio = ours / peer;
  const bool met = ratio <= limit;
  std::printf("goal %s: ratio %.3g %s\n", what.c_str(), ratio, met ? "met" : "NOT MET");
  return met;
}

// The median of several timed runs of f (each run repeats f `inner` times), in seconds per call.
template <typename F>
double MedianSeconds(F f, int runs = 9, int inner = 3) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < inner; ++i) f();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / inner);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace kxbench
