// A sequential pass over CSV data sets of 1,000 and 100,000 lines, the way a data-driven block
// walks one: load, then for every line NextLine and two column reads. The time per line must not
// grow with the file. The peer is a plain pass that reads the file line by line and parses every
// line once; after the run the time per line of each pass is printed as a ratio to the peer's at
// the same size, and the 100,000-line time per line as a ratio to the 1,000-line one.
#include "core/data/csv_dataset.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text_codec.h"

namespace {

constexpr int kSizes[] = {1000, 100000};

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "kx_csv_bench";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// A file of n data lines: an id, a quoted name with a comma, a city.
std::filesystem::path DataFile(int lines) {
  const auto path = Folder() / ("data_" + std::to_string(lines) + ".csv");
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    out << "id,name,city\r\n";
    for (int i = 1; i <= lines; ++i) {
      out << i << ",\"Person " << i << ", Jr.\",City" << (i % 97) << "\r\n";
    }
  }
  return path;
}

// One pass; returns the sum of the ids read, so the result can be checked.
long long DatasetPass(const std::wstring& path, int lines) {
  CCsvDataset dataSet;
  dataSet.Load(path);
  long long sum = 0;
  std::wstring id, city;
  for (int i = 0; i < lines; ++i) {
    dataSet.NextLine();
    dataSet.GetValue(L"id", id);
    dataSet.GetValue(L"city", city);
    sum += std::stoll(id);
  }
  return sum;
}

long long PlainPass(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  long long sum = 0;
  std::vector<std::wstring> cells;
  while (std::getline(in, line)) {
    cells.clear();
    ParseCsvLine(plat::FromUtf8(line), cells);
    sum += std::stoll(cells[0]);
  }
  return sum;
}

void SequentialPass(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::wstring path = plat::FromNativePath(DataFile(lines).string());
  const long long expected = static_cast<long long>(lines) * (lines + 1) / 2;
  if (DatasetPass(path, lines) != expected) {
    state.SkipWithError("the pass read wrong values");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DatasetPass(path, lines));
  state.SetItemsProcessed(state.iterations() * lines);
}

void PlainLineByLinePass(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const auto path = DataFile(lines);
  if (PlainPass(path) != static_cast<long long>(lines) * (lines + 1) / 2) {
    state.SkipWithError("the plain pass read wrong values");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(PlainPass(path));
  state.SetItemsProcessed(state.iterations() * lines);
}

BENCHMARK(SequentialPass)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);
BENCHMARK(PlainLineByLinePass)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond);

// Keeps the nanoseconds per line of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      const size_t slash = name.find('/');
      const int lines = std::stoi(name.substr(slash + 1));
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      perLine[name.substr(0, slash)][lines] = seconds * 1e9 / lines;
    }
  }
  std::map<std::string, std::map<int, double>> perLine;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& pass = reporter.perLine["SequentialPass"];
  auto& plain = reporter.perLine["PlainLineByLinePass"];
  if (pass.size() == 2 && plain.size() == 2) {
    std::printf("\nns per line          %12s %12s\n", "1,000", "100,000");
    std::printf("SequentialPass       %12.1f %12.1f\n", pass[kSizes[0]], pass[kSizes[1]]);
    std::printf("PlainLineByLinePass  %12.1f %12.1f\n", plain[kSizes[0]], plain[kSizes[1]]);
    std::printf("SequentialPass / PlainLineByLinePass: %.2f at 1,000, %.2f at 100,000\n",
                pass[kSizes[0]] / plain[kSizes[0]], pass[kSizes[1]] / plain[kSizes[1]]);
    std::printf("SequentialPass per line, 100,000 / 1,000: %.2f (flat is 1.00)\n",
                pass[kSizes[1]] / pass[kSizes[0]]);
  }
  benchmark::Shutdown();
  return 0;
}
