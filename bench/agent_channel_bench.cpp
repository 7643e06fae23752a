// The agent's answer to a PING written straight into its channel file: p50 and p95 over 20
// requests (goal: p95 at most 1100 ms with 500 ms polling), and its CPU time, open descriptors
// and threads after N requests (default 500) beside those at start, with its idle CPU share
// (goal below 0.5 %, counts flat).
//   agent_channel_bench [REQUESTS]
#include "channel_bytes.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a private copy of the agent under a temporary folder and talks to it only through the
// channel file, which both sides overwrite in turn. After the first ready message, each request is
// a PING followed by a reset that brings the agent back to ready, so the next PING starts from the
// same state. Resource figures come from /proc for the spawned pid, which must therefore stay
// unreaped until the last reading.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using kxbench::Read;
using kxbench::Utf16Lines;

// The temporary stream is closed at the end of the statement, so the bytes have reached the file
// before the caller starts polling.
void Write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

/// Writes the message and waits (1 ms looks) until the file holds the expected answer.
double Exchange(const fs::path& channel, const std::string& message, const std::string& answer) {
  const auto start = Clock::now();
  Write(channel, message);
  // The whole content is compared, so our own message, an empty file or a partly written answer
  // just means another look.
  while (Read(channel) != answer) {
    if (Clock::now() - start > std::chrono::seconds(30)) {
      std::fprintf(stderr, "no answer within 30 s\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Usage {
  double cpuMs = 0;
  int descriptors = 0;
  int threads = 0;
};

Usage UsageOf(pid_t pid) {
  Usage usage;
  const std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold spaces or brackets, so splitting starts after
  // the last ')'; the first field read is then number 3, the state.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  // Clock ticks become milliseconds: at 100 ticks a second, 25 ticks give 250 ms.
  usage.cpuMs = (utime + stime) * 1000.0 / ::sysconf(_SC_CLK_TCK);
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"); it != fs::directory_iterator(); ++it)
    ++usage.descriptors;
  std::istringstream status(Read("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) usage.threads = std::atoi(line.c_str() + 8);
  return usage;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 500;
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/kx-agent-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "prog");
  fs::create_directories(root / "run");
  ::chmod((root / "run").c_str(), 0700);
  fs::copy_file(KX_KESTRIX, root / "prog" / "kestrix");
  const fs::path channel = root / "prog" / "work" / "bench" / "kestrix";

  std::vector<std::string> env;
  // The inherited value is dropped so that the child sees just the one appended below.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(*e);
  env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
  std::vector<std::string> args = {(root / "prog" / "kestrix").string(), "--desktop", "sim", "bench"};
  // These pointers refer into args and env, which must not change until the spawn has returned.
  std::vector<char*> cargs, cenv;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) != 0) {
    std::fprintf(stderr, "cannot start kestrix\n");
    posix_spawn_file_actions_destroy(&actions);
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  const std::string ready = Utf16Lines({"KRX_TO_BOT", "KRX_READY"});
  const std::string reset = Utf16Lines({"BOT_TO_KRX", "BOT_READY"});
  const std::string ping = Utf16Lines({"BOT_TO_KRX", "PING", "NO_PARAMS", "", "BOT_END_MSG"});
  const std::string success = Utf16Lines({"KRX_TO_BOT", "SUCCESS"});
  while (Read(channel) != ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Overwriting the first ready message makes the wait end on a fresh one, so the baseline below
  // includes one full exchange.
  Exchange(channel, reset, ready);

  const Usage atStart = UsageOf(pid);
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) {
    times.push_back(Exchange(channel, ping, success));
    // The reset's time is not recorded.
    Exchange(channel, reset, ready);
  }
  std::sort(times.begin(), times.end());
  // Of 20 sorted times, index 18 is the 19th smallest, as 95 % of 20 is 19.
  std::printf("PING answer over 20 requests: p50 %.0f ms, p95 %.0f ms (goal: p95 <= 1100 ms)\n",
              times[10], times[18]);
  // The 20 timed requests count towards the total, so a smaller argument adds none.
  for (int i = 20; i < requests; ++i) {
    Exchange(channel, ping, success);
    Exchange(channel, reset, ready);
  }
  const Usage after = UsageOf(pid);
  std::printf("after %d requests: CPU %.0f ms (at start %.0f ms), descriptors %d (at start %d), "
              "threads %d (at start %d) (goal: counts flat)\n",
              requests > 20 ? requests : 20, after.cpuMs, atStart.cpuMs, after.descriptors,
              atStart.descriptors, after.threads, atStart.threads);
  const double idleStart = UsageOf(pid).cpuMs;
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // CPU milliseconds over a 10000 ms wait: 50 ms would be 0.5 %.
  const double idle = (UsageOf(pid).cpuMs - idleStart) / 10000.0 * 100.0;
  std::printf("idle CPU over 10 s: %.2f %% (goal: below 0.5 %%)\n", idle);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // The agent has been waited for, so it no longer uses these files.
  fs::remove_all(root);
  return 0;
}
