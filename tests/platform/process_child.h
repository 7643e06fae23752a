// Shared by the process tests: the child program, capture of what a started command line
// writes, and counts read from /proc.
#pragma once

#include <gtest/gtest.h>

#include "platform/process/process_start.h"
#include "platform/base/text_codec.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kxtest {

inline std::string ChildPath() { return KX_CHILD; }
inline std::wstring ChildW() { return plat::FromUtf8(KX_CHILD); }
/// The child program as the first token of a command line, quoted.
inline std::wstring ChildLine(const std::wstring& steps) { return L"\"" + ChildW() + L"\" " + steps; }

struct Captured {
  bool started = false;
  uint32_t error = 0;
  std::wstring missing;
  int exitCode = -1;
  std::string out;
};

/// Starts the command line with standard output and error on one pipe and reads it to its end
/// (at most 20 s), then waits for the process.
inline Captured RunCaptured(const std::wstring& commandLine, plat::StartOptions options = {}) {
  Captured result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  options.stdoutFd = options.stderrFd = fds[1];
  plat::StartResult started = plat::StartCommandLine(commandLine, options);
  close(fds[1]);
  result.error = started.error;
  result.missing = started.missing;
  if (started.process) {
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[65536];
    for (;;) {
      pollfd entry{fds[0], POLLIN, 0};
      if (poll(&entry, 1, 1000) == 0) {
        if (std::chrono::steady_clock::now() > deadline) break;
        continue;
      }
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.out.append(buffer, static_cast<size_t>(n));
    }
    started.process->Wait(20000, &result.exitCode);
  }
  close(fds[0]);
  return result;
}

inline size_t CountEntries(const char* folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}
inline size_t OpenFdCount() { return CountEntries("/proc/self/fd"); }
inline size_t ThreadCount() { return CountEntries("/proc/self/task"); }

/// The state letter of /proc/PID/stat ('\0' when the process is gone), and its group.
inline char ProcessState(int pid, int* group = nullptr) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return '\0';
  const size_t close = line.rfind(')');
  std::istringstream fields(line.substr(close + 2));
  char state = '\0';
  int parent = 0, pgrp = 0;
  fields >> state >> parent >> pgrp;
  if (group) *group = pgrp;
  return state;
}

/// True when some living (not zombie) process is in the group.
inline bool GroupHasMembers(int group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pgrp = 0;
    const char state = ProcessState(std::stoi(name), &pgrp);
    if (state != '\0' && state != 'Z' && pgrp == group) return true;
  }
  return false;
}

/// Waits (real time, bounded) until the condition holds.
template <class Condition>
bool Eventually(Condition condition, int limitMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline int ReadPidFile(const std::filesystem::path& file) {
  int pid = 0;
  Eventually([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid);
  });
  return pid;
}

}  // namespace kxtest
