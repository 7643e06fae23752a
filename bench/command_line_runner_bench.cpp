// The command-line runner's cost: a command that ends at once (the runner looks at its worker
// every 100 ms, which sets the floor), and the capture of 10 MB of output against /bin/sh -c
// reading the same output through a plain pipe, both measured in this run.
#include "core/base/command_line_executer.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

double Seconds(const std::function<void()>& work, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

constexpr const char* kTenMegabytes = "head -c 10000000 /dev/zero | tr '\\0' x";

}  // namespace

int main() {
  const double quick = Seconds(
      [] {
        std::wstring line = L"/bin/true";
        RunnerOptions options;
        options.capture = true;
        RunCommandLineRunner(line, options);
      },
      10);
  const double plainQuick = Seconds([] { pclose(popen("/bin/true", "r")); }, 10);

  const std::wstring ten = std::wstring(L"cmd /c ") + std::wstring(kTenMegabytes, kTenMegabytes + std::char_traits<char>::length(kTenMegabytes));
  size_t captured = 0;
  const double runner = Seconds(
      [&] {
        std::wstring line = ten;
        RunnerOptions options;
        options.capture = true;
        captured = RunCommandLineRunner(line, options).size();
      },
      5);
  size_t piped = 0;
  const double plain = Seconds(
      [&] {
        std::string command = std::string("/bin/sh -c \"") + kTenMegabytes + "\"";
        FILE* pipe = popen(command.c_str(), "r");
        static char buffer[65536];
        piped = 0;
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) piped += n;
        pclose(pipe);
      },
      5);
  std::printf("runner, command that ends at once: %.1f ms (floor: one 100 ms look); plain pipe %.1f ms; ratio %.1f\n",
              quick * 1000, plainQuick * 1000, quick / plainQuick);
  std::printf("capture of 10 MB (%zu chars): runner %.1f ms, sh -c through a plain pipe %.1f ms (%zu bytes); ratio %.2f\n",
              captured, runner * 1000, plain * 1000, piped, runner / plain);
  return captured == piped ? 0 : 1;
}
