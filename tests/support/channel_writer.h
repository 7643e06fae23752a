// The test's own side of the channel: a raw writer and reader of the channel file with an
// encoder of its own (not the agent's), and a real kestrix program started in a temporary
// program folder.
#pragma once

#include <gtest/gtest.h>

#include "spawn.h"
#include "../test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kxtest {

/// UTF-16LE of UTF-32 text, pairs above U+FFFF.
inline std::string Utf16(const std::wstring& text) {
  std::string out;
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (wchar_t w : text) {
    const auto c = static_cast<uint32_t>(w);
    if (c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

inline std::string Message(const std::vector<std::wstring>& lines) {
  std::string out;
  for (const auto& line : lines) out += Utf16(line + L"\n");
  return out;
}

inline std::string Request(const std::wstring& command, const std::wstring& p1,
                           const std::wstring& p2 = L"") {
  return Message({L"BOT_TO_KRX", command, p1, p2, L"BOT_END_MSG"});
}

inline std::string Answer(const std::wstring& result) { return Message({L"KRX_TO_BOT", result}); }
inline const std::string& Ready() {
  static const std::string ready = Message({L"KRX_TO_BOT", L"KRX_READY"});
  return ready;
}
inline const std::string& Processing() {
  static const std::string processing = Message({L"KRX_TO_BOT", L"PROCESSING"});
  return processing;
}

/// Writes in place, as a player does (truncate, then the bytes).
inline void WriteRaw(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

/// The UTF-8 text of a journal file or log.
inline std::string Slurp(const std::filesystem::path& file) { return ReadFile(file); }

/// Polls (real time, 20 ms steps) until the predicate holds or the limit passes.
template <class Predicate>
bool WaitFor(Predicate predicate, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

/// A kestrix program installed in a temporary program folder, started with a simulated
/// desktop whose journal it writes, its runtime folder and log-off recorder of its own.
class AgentProgram {
 public:
  explicit AgentProgram(const TempDir& root) : m_root(root.path()) {
    std::filesystem::create_directories(m_root / "prog");
    std::filesystem::create_directories(m_root / "run");
    ::chmod((m_root / "run").c_str(), 0700);
    const auto program = m_root / "prog" / "kestrix";
    std::error_code ec;
    std::filesystem::create_hard_link(KX_KESTRIX, program, ec);
    if (ec) std::filesystem::copy_file(KX_KESTRIX, program);
    WriteFile(m_root / "logoff.sh",
              "#!/bin/sh\necho \"logoff $*\" >> \"" + (m_root / "logoff-calls").string() + "\"\n");
    ::chmod((m_root / "logoff.sh").c_str(), 0700);
  }
  ~AgentProgram() { Stop(); }

  std::filesystem::path Folder(const std::string& workName) const {
    return m_root / "prog" / "work" / workName;
  }
  std::filesystem::path Channel(const std::string& workName) const {
    return Folder(workName) / "kestrix";
  }
  std::filesystem::path Journal() const { return m_root / "journal.txt"; }
  std::filesystem::path LogoffCalls() const { return m_root / "logoff-calls"; }
  const std::filesystem::path& Root() const { return m_root; }

  /// The desktop options of every later start, in place of the simulated desktop with its
  /// journal (e.g. {"--desktop", "x11"} under a test's own X server, named by $DISPLAY).
  void UseDesktop(std::vector<std::string> options) { m_desktop = std::move(options); }
  /// Environment entries ("NAME=VALUE") of every later start.
  void AddEnvironment(const std::string& entry) { m_env.push_back(entry); }
  /// The environment a start gets.
  std::vector<std::string> Environment() const {
    // Sanitizer options given to the start replace the inherited ones.
    const bool ownSanitizerOptions = std::any_of(m_env.begin(), m_env.end(), [](const std::string& entry) {
      return entry.rfind("ASAN_OPTIONS=", 0) == 0;
    });
    std::vector<std::string> env = ownSanitizerOptions
        ? EnvironmentWithout({"XDG_RUNTIME_DIR=", "KESTRIX_LOGOFFCOMMAND=", "ASAN_OPTIONS="})
        : EnvironmentWithout({"XDG_RUNTIME_DIR=", "KESTRIX_LOGOFFCOMMAND="});
    env.push_back("XDG_RUNTIME_DIR=" + (m_root / "run").string());
    env.push_back("KESTRIX_LOGOFFCOMMAND=" + (m_root / "logoff.sh").string() + " recorded");
    if (!ownSanitizerOptions) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    env.insert(env.end(), m_env.begin(), m_env.end());
    return env;
  }
  /// The log of the agent of that work name.
  std::filesystem::path Log(const std::string& workName) const {
    return m_root / "prog" / "work" / (workName + ".log");
  }

  /// Starts the program; extra arguments after the work name.
  pid_t Start(const std::vector<std::string>& args, const std::string& scene = "") {
    std::vector<std::string> argv = {(m_root / "prog" / "kestrix").string()};
    if (m_desktop.empty()) {
      argv.insert(argv.end(), {"--desktop", "sim", "--journal", Journal().string()});
      if (!scene.empty()) argv.insert(argv.end(), {"--scene", scene});
    } else {
      argv.insert(argv.end(), m_desktop.begin(), m_desktop.end());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    kxtest::SpawnSpec spec;
    spec.argv = argv;
    spec.env = Environment();
    const std::string out = (m_root / ("stdout-" + std::to_string(m_started++) + ".txt")).string();
    spec.stdoutFile = out;
    spec.appendStdout = true;
    spec.stderrFile = out + ".err";
    const pid_t pid = SpawnProcess(spec);
    EXPECT_GT(pid, 0) << "the agent could not be started";
    m_pids.push_back(pid);
    m_outputs[pid] = out;
    return pid;
  }

  /// Where the started program's standard output and standard error went.
  std::filesystem::path Output(pid_t pid) { return m_outputs[pid]; }
  std::filesystem::path Errors(pid_t pid) { return m_outputs[pid] + ".err"; }

  /// Starts the program for the work name and waits for its ready message.
  pid_t StartReady(const std::string& workName, const std::string& scene = "") {
    std::filesystem::remove(Channel(workName));
    const pid_t pid = Start({workName}, scene);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(Channel(workName)) == Ready(); }, 30000))
        << "no ready message from the agent";
    return pid;
  }

  /// Waits for the process to end by itself; its exit status, or nullopt after the limit.
  std::optional<int> WaitExit(pid_t pid, int limitMs = 20000) {
    int raw = 0;
    if (!WaitProcess(pid, limitMs, &raw)) return std::nullopt;
    std::erase(m_pids, pid);
    return raw;
  }

  /// Sends the signal and reaps the process, however long it takes to end.
  void Kill(pid_t pid, int signal) {
    ::kill(pid, signal);
    WaitProcess(pid, -1);
    std::erase(m_pids, pid);
  }

  void Stop() {
    for (pid_t pid : std::vector<pid_t>(m_pids)) Kill(pid, SIGTERM);
  }

  /// Writes the request and waits for the answer (a file that is neither the request nor
  /// PROCESSING); the answer's bytes.
  std::string Exchange(const std::string& workName, const std::string& request,
                       int limitMs = 20000) {
    WriteRaw(Channel(workName), request);
    std::string now;
    WaitFor([&] {
      now = ReadFile(Channel(workName));
      return now != request && now != Processing() && !now.empty();
    }, limitMs);
    return now;
  }

  /// The reset and the ready message after it.
  void Reset(const std::string& workName) {
    EXPECT_EQ(Exchange(workName, Message({L"BOT_TO_KRX", L"BOT_READY"})), Ready());
  }

 private:
  std::filesystem::path m_root;
  std::vector<std::string> m_desktop;
  std::vector<std::string> m_env;
  std::vector<pid_t> m_pids;
  std::map<pid_t, std::string> m_outputs;
  int m_started = 0;
};

/// The ids of the processes whose program file is named so (read from /proc).
inline std::vector<int> ProcessesOf(const std::string& name) {
  std::vector<int> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.filename() == name) ids.push_back(std::atoi(entry.path().filename().c_str()));
  }
  return ids;
}

}  // namespace kxtest
