// Resident memory for the benchmarks that measure it: the process's resident set, and a program
// (this one again, one fresh process per measurement) run as a child with its standard output.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kxbench {

// The resident set of this process in bytes, -1 when it cannot be read.
inline long ResidentBytes() {
  long size = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Runs the command line (its program named by path) and returns what it printed; false when it
// could not start or did not exit with 0. cpuSeconds (when given) receives the CPU time, user
// and system, that the child used: unlike its wall time, none of it is time spent waiting for
// a core of the shared machine. peakBytes (when given) receives the child's peak resident size.
inline bool RunProgram(const std::vector<std::string>& args, std::string& text,
                       double* cpuSeconds = nullptr, long* peakBytes = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  close(fds[1]);
  text.clear();
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (cpuSeconds != nullptr) {
    *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
  if (peakBytes != nullptr) *peakBytes = usage.ru_maxrss * 1024L;  // reported in KiB
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the program at self with the arguments.
inline bool RunSelf(const char* self, const std::vector<std::string>& args, std::string& text) {
  std::vector<std::string> line{self};
  line.insert(line.end(), args.begin(), args.end());
  return RunProgram(line, text);
}

}  // namespace kxbench
