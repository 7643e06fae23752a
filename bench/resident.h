// Resident memory for the benchmarks that measure it: the process's resident set, and a program
// (this one again, one fresh process per measurement) run as a child with its standard output.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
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

// What one run of a program left: its exit status, CPU time and peak resident size.
struct ProgramEnd {
  int status = -1;
  double cpuSeconds = 0;
  long peakBytes = 0;
};

// Starts the command line with its standard output into the descriptor and waits for it.
inline ProgramEnd StartAndWait(const std::vector<std::string>& args, int output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ProgramEnd end;
  const pid_t pid = fork();
  if (pid < 0) return end;
  if (pid == 0) {
    dup2(output, STDOUT_FILENO);
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  rusage usage{};
  wait4(pid, &end.status, 0, &usage);
  end.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  end.peakBytes = usage.ru_maxrss * 1024L;  // reported in KiB
  return end;
}

// A process forked while the benchmark is still small that starts the measured programs for
// it. The kernel counts in a child's peak resident size the process it was forked from (the
// forked copy's mark survives exec), so a program started from the grown benchmark would seem
// at least as large as the benchmark; started from this one, it carries a few MiB on either
// side of a comparison. Requests: the arguments, each ended by a NUL, then an empty one; the
// program's output comes back on a pipe handed over at start, its end as a ProgramEnd.
class Spawner {
 public:
  static Spawner& Instance() {
    static Spawner spawner;
    return spawner;
  }
  // Forks the spawner; call it first thing in main. Without it, programs start from here.
  bool Start() {
    int requests[2], ends[2], output[2];
    if (pipe(requests) != 0 || pipe(ends) != 0 || pipe(output) != 0) return false;
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
      close(requests[1]);
      close(ends[0]);
      close(output[0]);
      Serve(requests[0], ends[1], output[1]);
      std::_Exit(0);
    }
    close(requests[0]);
    close(ends[1]);
    close(output[1]);
    m_requests = requests[1];
    m_ends = ends[0];
    m_output = output[0];
    return true;
  }
  bool Started() const { return m_pid > 0; }
  // Runs the command line in the spawner; its output is read here as it comes.
  ProgramEnd Run(const std::vector<std::string>& args, std::string& text) {
    std::string request;
    for (const std::string& a : args) request.append(a).push_back('\0');
    request.push_back('\0');
    const uint64_t size = request.size();
    WriteAll(m_requests, &size, sizeof size);
    WriteAll(m_requests, request.data(), request.size());
    // The output arrives framed: a length, then the bytes; a length of 0 ends it.
    text.clear();
    for (uint64_t length = 0; ReadAll(m_output, &length, sizeof length) && length > 0;) {
      std::string part(length, '\0');
      if (!ReadAll(m_output, part.data(), length)) break;
      text += part;
    }
    ProgramEnd end;
    if (!ReadAll(m_ends, &end, sizeof end)) end.status = -1;
    return end;
  }

 private:
  static void Serve(int requests, int ends, int output) {
    for (uint64_t size = 0; ReadAll(requests, &size, sizeof size);) {
      std::string request(size, '\0');
      if (!ReadAll(requests, request.data(), size)) return;
      std::vector<std::string> args;
      for (size_t at = 0; at < request.size() && request[at] != '\0';) {
        args.emplace_back(request.c_str() + at);
        at += args.back().size() + 1;
      }
      // The program writes into a pipe of its own, read here while it runs and passed on.
      int pipe_fds[2];
      if (pipe(pipe_fds) != 0) return;
      ProgramEnd end;
      const pid_t reader = fork();
      if (reader == 0) {
        close(pipe_fds[1]);
        char buffer[65536];
        for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
          const uint64_t length = static_cast<uint64_t>(got);
          WriteAll(output, &length, sizeof length);
          WriteAll(output, buffer, length);
        }
        const uint64_t none = 0;
        WriteAll(output, &none, sizeof none);
        std::_Exit(0);
      }
      close(pipe_fds[0]);
      end = StartAndWait(args, pipe_fds[1]);
      close(pipe_fds[1]);
      int readerStatus = 0;
      waitpid(reader, &readerStatus, 0);
      WriteAll(ends, &end, sizeof end);
    }
  }
  static bool WriteAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t put = write(fd, at, size);
      if (put <= 0) return false;
      at += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }
  static bool ReadAll(int fd, void* data, size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t got = read(fd, at, size);
      if (got <= 0) return false;
      at += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }

  pid_t m_pid = -1;
  int m_requests = -1, m_ends = -1, m_output = -1;
};

// Runs the command line (its program named by path) and returns what it printed; false when it
// could not start or did not exit with 0. cpuSeconds (when given) receives the CPU time, user
// and system, that the child used: unlike its wall time, none of it is time spent waiting for
// a core of the shared machine. peakBytes (when given) receives the child's peak resident size
// (true only when the spawner was started while the benchmark was small).
inline bool RunProgram(const std::vector<std::string>& args, std::string& text,
                       double* cpuSeconds = nullptr, long* peakBytes = nullptr) {
  ProgramEnd end;
  if (Spawner::Instance().Started()) {
    end = Spawner::Instance().Run(args, text);
  } else {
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
    rusage usage{};
    wait4(pid, &end.status, 0, &usage);
    end.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    end.peakBytes = usage.ru_maxrss * 1024L;  // reported in KiB
  }
  if (cpuSeconds != nullptr) *cpuSeconds = end.cpuSeconds;
  if (peakBytes != nullptr) *peakBytes = end.peakBytes;
  return WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
}

// Runs the program at self with the arguments.
inline bool RunSelf(const char* self, const std::vector<std::string>& args, std::string& text) {
  std::vector<std::string> line{self};
  line.insert(line.end(), args.begin(), args.end());
  return RunProgram(line, text);
}

}  // namespace kxbench
