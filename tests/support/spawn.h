// Child processes of the tests: a program started with its argv (found on PATH when the name
// has no slash), this process's environment or one of its own, standard input from a file and
// standard output to a file or a pipe; waited for with a deadline, and ended by its pid with
// SIGTERM, then SIGKILL after a grace time. Header-only, for test programs and benchmarks.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kxtest {

struct SpawnSpec {
  std::vector<std::string> argv;  ///< argv[0] is the program
  /// The child's whole environment; none: this process's own.
  std::optional<std::vector<std::string>> env;
  std::string stdinFile;
  std::string stdoutFile;     ///< none: this process's standard output (or the pipe)
  bool appendStdout = false;  ///< append to stdoutFile instead of truncating it
  mode_t stdoutMode = 0600;   ///< the mode of a stdoutFile that is created
  std::string stderrFile;     ///< truncated, created 0600
  /// Standard output into a pipe whose read end (close-on-exec) goes to *stdoutPipe.
  int* stdoutPipe = nullptr;
};

/// Starts the program; its pid, or -1 when it could not be started.
inline pid_t SpawnProcess(const SpawnSpec& spec) {
  if (spec.argv.empty()) return -1;
  int pipeFds[2] = {-1, -1};
  if (spec.stdoutPipe && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!spec.stdinFile.empty()) posix_spawn_file_actions_addopen(&actions, 0, spec.stdinFile.c_str(), O_RDONLY, 0);
  if (spec.stdoutPipe) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else if (!spec.stdoutFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, spec.stdoutFile.c_str(),
                                     O_WRONLY | O_CREAT | (spec.appendStdout ? O_APPEND : O_TRUNC),
                                     spec.stdoutMode);
  }
  if (!spec.stderrFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, spec.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<char*> argv;
  for (const std::string& arg : spec.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  if (spec.env) {
    for (const std::string& entry : *spec.env) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), spec.env ? env.data() : environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (spec.stdoutPipe) {
    close(pipeFds[1]);
    if (pid > 0) {
      *spec.stdoutPipe = pipeFds[0];
    } else {
      close(pipeFds[0]);
      *spec.stdoutPipe = -1;
    }
  }
  return pid;
}

/// This process's environment without the entries that start with any of the prefixes.
inline std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& prefixes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool dropped = false;
    for (const std::string& prefix : prefixes) dropped = dropped || entry.rfind(prefix, 0) == 0;
    if (!dropped) env.push_back(entry);
  }
  return env;
}

/// Waits for the process to end and reaps it: true with its raw status in *status, false
/// when it still runs after limitMs (a negative limit waits as long as it takes).
inline bool WaitProcess(pid_t pid, int limitMs, int* status = nullptr) {
  int raw = 0;
  if (limitMs < 0) {
    const bool reaped = waitpid(pid, &raw, 0) == pid;
    if (reaped && status) *status = raw;
    return reaped;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      if (status) *status = raw;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

/// Ends the process by its pid: SIGTERM, then SIGKILL when it still runs after graceMs; reaps
/// it and sets pid to -1. Nothing for a pid of 0 or below.
inline void StopProcess(pid_t& pid, int graceMs = 3000) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!WaitProcess(pid, graceMs)) {
    kill(pid, SIGKILL);
    WaitProcess(pid, -1);
  }
  pid = -1;
}

}  // namespace kxtest
