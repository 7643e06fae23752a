// A peer program kept running for a whole benchmark and spoken to over two pipes, one request
// line and one answer line at a time: its start stays out of every time it reports.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kxbench {

class ResidentPeer {
 public:
  ResidentPeer() = default;
  ResidentPeer(const ResidentPeer&) = delete;
  ResidentPeer& operator=(const ResidentPeer&) = delete;
  /// Starts the program (its path first) with the arguments; false when it cannot.
  bool Start(const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    m_in = fdopen(fromChild[0], "r");
    m_out = fdopen(toChild[1], "w");
    return m_pid > 0 && m_in != nullptr && m_out != nullptr;
  }
  /// Sends a request line (none when empty) and returns the answer line, without its end.
  std::string Ask(const std::string& request) {
    if (m_in == nullptr || m_out == nullptr) return {};
    if (!request.empty()) {
      std::fputs((request + "\n").c_str(), m_out);
      std::fflush(m_out);
    }
    std::string answer;
    for (int c; (c = std::fgetc(m_in)) != EOF && c != '\n';) answer += static_cast<char>(c);
    while (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer;
  }
  /// Ends the peer: `last` (when not empty) is its last request, then its input closes.
  void Stop(const std::string& last = "") {
    if (m_out != nullptr) {
      if (!last.empty()) std::fputs((last + "\n").c_str(), m_out);
      std::fclose(m_out);
      m_out = nullptr;
    }
    if (m_in != nullptr) std::fclose(m_in);
    m_in = nullptr;
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  ~ResidentPeer() { Stop(); }

 private:
  pid_t m_pid = -1;
  FILE* m_in = nullptr;
  FILE* m_out = nullptr;
};

}  // namespace kxbench
