// A sequential pass over CSV data sets of 1,000, 100,000 and 1,000,000 lines, the way a
// data-driven block walks one: load, then for every line NextLine and two column reads. The
// time per line must not grow with the file. The peer is a plain pass that reads the file line
// by line with getline and splits every line once with the same line parser; both sides sum
// the ids they read, checked before timing. After the run the median time per line of each
// pass is printed as a ratio to the peer's at the same size (goal: at most 3), and the
// 1,000,000-line time per line as a ratio to the 1,000-line one (goal: flat, at most 1.5).
#include "core/data/csv_dataset.h"

#include "bench_goal.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text_codec.h"

namespace {

constexpr int kSizes[] = {1000, 100000, 1000000};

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
  // The column names are held, as a step holds the names it reads, not built for every read.
  static const std::wstring idColumn = L"id", cityColumn = L"city";
  std::wstring id, city;
  for (int i = 0; i < lines; ++i) {
    dataSet.NextLine();
    dataSet.GetValue(idColumn, id);
    dataSet.GetValue(cityColumn, city);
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

BENCHMARK(SequentialPass)->Apply([](auto* b) {
  for (int size : kSizes) b->Arg(size);
  kxbench::Repeated(b)->Unit(benchmark::kMillisecond);
});
BENCHMARK(PlainLineByLinePass)->Apply([](auto* b) {
  for (int size : kSizes) b->Arg(size);
  kxbench::Repeated(b)->Unit(benchmark::kMillisecond);
});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto perLine = [&](const char* pass, int lines) {
    const double seconds = reporter.Seconds(std::string(pass) + "/" + std::to_string(lines));
    return seconds < 0 ? seconds : seconds * 1e9 / lines;
  };
  std::printf("\nns per line (median)  %12s %12s %12s\n", "1,000", "100,000", "1,000,000");
  for (const char* pass : {"SequentialPass", "PlainLineByLinePass"}) {
    std::printf("%-21s %12.1f %12.1f %12.1f\n", pass, perLine(pass, kSizes[0]), perLine(pass, kSizes[1]),
                perLine(pass, kSizes[2]));
  }
  for (int lines : kSizes) {
    kxbench::PrintGoal("csv pass per line <= 3x getline-and-split at " + std::to_string(lines) + " lines",
                       perLine("SequentialPass", lines), perLine("PlainLineByLinePass", lines), 3.0);
  }
  kxbench::PrintGoal("csv pass per line flat, 1,000,000 lines / 1,000 lines <= 1.5",
                     perLine("SequentialPass", kSizes[2]), perLine("SequentialPass", kSizes[0]), 1.5);
  benchmark::Shutdown();
  return 0;
}
