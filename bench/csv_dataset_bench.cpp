// A sequential pass over CSV data sets of 1,000, 100,000 and 1,000,000 lines, the way a
// data-driven block walks one: load, then for every line NextLine and two column reads. The
// time per line must not grow with the file. The peer is a plain pass that reads the file line
// by line with getline and splits every line once with the same line parser; both sides sum
// the ids they read, checked before timing. Each case runs in batches of about a million lines
// (a thousand passes of the small file, one of the big one), every case once a round, both
// sides back to back in this thread's CPU time; the median over the rounds of our time per line
// over the peer's at the same size is printed (goal: at most 3), and the flatness: our
// 1,000,000-line time per line over our 1,000-line one (goal: flat, at most 1.5), each size's
// time weighed by the peer's at that size in the same round, so that a swing of the shared
// machine's speed between the two sizes does not pass for a growth with the file. The plain
// flatness of both sides is printed beside.
#include "core/data/csv_dataset.h"

#include "bench_goal.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/text_codec.h"

namespace {

constexpr int kSizes[] = {1000, 100000, 1000000};
constexpr int kRounds = 15;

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

// The seconds one batch of passes takes: as many passes of the file as make about a million
// lines, so that every batch weighs the same whatever the file's size.
template <typename Pass>
double BatchSeconds(int lines, Pass pass) {
  const int passes = std::max(1, kSizes[2] / lines);
  long long sum = 0;
  // In this thread's CPU time: a batch descheduled by the machine's load is not charged for
  // the wait.
  const double start = kxbench::ThreadCpuSeconds();
  for (int i = 0; i < passes; ++i) sum += pass();
  const double seconds = kxbench::ThreadCpuSeconds() - start;
  benchmark::DoNotOptimize(sum);
  return seconds / passes;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  struct Size {
    int lines;
    std::filesystem::path file;
    std::wstring path;
    std::vector<double> ours, plain;  // seconds per line, one a round
  };
  std::vector<Size> sizes;
  for (int lines : kSizes) {
    Size& size = sizes.emplace_back();
    size.lines = lines;
    size.file = DataFile(lines);
    size.path = plat::FromNativePath(size.file.string());
    // Both sides read the same answer, and the file is in the page cache for both.
    const long long expected = static_cast<long long>(lines) * (lines + 1) / 2;
    if (DatasetPass(size.path, lines) != expected || PlainPass(size.file) != expected) {
      std::fprintf(stderr, "a pass over %d lines read wrong values\n", lines);
      return 1;
    }
  }
  // The machine is shared: its load swings within seconds. Every round therefore measures
  // every case once, one after the other (in the opposite order every other round), and each
  // ratio is taken within a round before the median over the rounds is kept, so that a swing
  // of the load between two cases does not pass for a difference between them.
  // Within a case both sides run back to back, ours first in even rounds and the peer first in
  // odd ones.
  std::vector<double> flatness, ourFlatness, plainFlatness;
  std::vector<std::vector<double>> toPlain(sizes.size());
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < sizes.size(); ++k) {
      Size& size = sizes[round % 2 == 0 ? k : sizes.size() - 1 - k];
      const int lines = size.lines;
      double ours = 0, plain = 0;
      kxbench::InTurn(
          round,
          [&] {
            ours = BatchSeconds(lines, [&] { return DatasetPass(size.path, lines); }) / lines;
          },
          [&] { plain = BatchSeconds(lines, [&] { return PlainPass(size.file); }) / lines; });
      size.ours.push_back(ours);
      size.plain.push_back(plain);
    }
    for (size_t k = 0; k < sizes.size(); ++k) toPlain[k].push_back(sizes[k].ours.back() / sizes[k].plain.back());
    flatness.push_back(toPlain.back().back() / toPlain.front().back());
    ourFlatness.push_back(sizes.back().ours.back() / sizes.front().ours.back());
    plainFlatness.push_back(sizes.back().plain.back() / sizes.front().plain.back());
  }

  std::printf("ns of CPU per line (median of %d rounds)  %12s %12s %12s\n", kRounds, "1,000",
              "100,000", "1,000,000");
  std::printf("%-40s", "CSV data set pass");
  for (const Size& size : sizes) std::printf(" %12.1f", Median(size.ours) * 1e9);
  std::printf("\n%-40s", "getline-and-split pass");
  for (const Size& size : sizes) std::printf(" %12.1f", Median(size.plain) * 1e9);
  std::printf("\n");
  for (size_t k = 0; k < sizes.size(); ++k) {
    kxbench::PrintGoal("csv pass per line <= 3x getline-and-split at " + std::to_string(sizes[k].lines) + " lines",
                       Median(toPlain[k]), 1.0, 3.0);
  }
  std::printf(
      "1,000,000 lines / 1,000 lines a line: CSV data set pass %.3g, getline-and-split pass %.3g\n",
      Median(ourFlatness), Median(plainFlatness));
  kxbench::PrintGoal(
      "csv pass per line flat, 1,000,000 lines / 1,000 lines (each weighed by the "
      "getline-and-split pass) <= 1.5",
      Median(flatness), 1.0, 1.5);
  return 0;
}
