// What the benchmarks with a goal share: every case runs several repetitions on one thread and
// its median time is kept by name; a goal is then printed as one line, "goal <what>: ratio <r>
// met" (or "NOT MET"), where the ratio is our time over the peer's on the same input.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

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

// Both sides of a round, ours first in even rounds and the peer first in odd ones, so that
// neither side always runs on caches or a load the other left behind.
template <typename F, typename G>
void InTurn(int round, F&& ours, G&& peer) {
  if (round % 2 == 0) {
    ours();
    peer();
  } else {
    peer();
    ours();
  }
}

// Our side and its peer timed back to back in every round (in the opposite order every other
// round), each side repeated for at least a few milliseconds a round, after one untimed round:
// the ratio is taken within each round, so that a swing of the shared machine's load between
// rounds moves both sides alike. The medians of the ratios and of each side's seconds a call.
struct PairedMedians {
  double ratio = 0;
  double ours = 0;
  double peer = 0;
};

// The seconds of CPU time this thread has used: a side descheduled by the shared machine's
// load is not charged for the time it waited.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

enum class Timing { kWall, kThreadCpu };

// Each side is repeated for at least roundSeconds a round.
template <typename F, typename G>
PairedMedians MedianPaired(F ours, G peer, int rounds = 9, Timing timing = Timing::kWall,
                           double roundSeconds = 0.004) {
  const auto now = [timing] { return timing == Timing::kWall ? WallSeconds() : ThreadCpuSeconds(); };
  const auto secondsOf = [&now](auto f, int calls) {
    const double start = now();
    for (int i = 0; i < calls; ++i) f();
    return (now() - start) / calls;
  };
  const auto callsFor = [&](auto f) {
    const double once = secondsOf(f, 1);  // also the untimed round
    return once <= 0 ? 1000 : std::max(1, static_cast<int>(roundSeconds / once));
  };
  const int oursCalls = callsFor(ours);
  const int peerCalls = callsFor(peer);
  std::vector<double> ratios, oursTimes, peerTimes;
  for (int r = 0; r < rounds; ++r) {
    double a = 0, b = 0;
    InTurn(r, [&] { a = secondsOf(ours, oursCalls); }, [&] { b = secondsOf(peer, peerCalls); });
    ratios.push_back(a / b);
    oursTimes.push_back(a);
    peerTimes.push_back(b);
  }
  const auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(ratios), median(oursTimes), median(peerTimes)};
}

}  // namespace kxbench
