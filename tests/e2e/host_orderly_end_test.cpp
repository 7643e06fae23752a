// The ends of a kestrix-play run that do not come from the scenario: a code page setting that
// names no code page stops it at start, a stop signal ends it with one closing line, a killed
// run leaves every line it wrote in its log, and a run that decrypted a secret writes no core
// dump unless the settings ask for one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/spawn.h"
#include "play_runner.h"

namespace {

namespace fs = std::filesystem;

// A scenario whose first step sets a variable (from an encrypted value when asked) and whose
// second waits a minute: the run is ended from outside while the wait runs.
std::string WaitingScenario(const fs::path& folder, bool secret) {
  const fs::path file = folder / (secret ? "secret_wait.xml" : "wait.xml");
  std::ofstream(file) << "<scenario type=\"scenario\" name=\"wait\">\n"
                      << (secret ? "  <command type=\"setvariable\" step=\"1\" variable=\"pwd\" "
                                   "encrypted=\"1\" expression=\"2DCCC88E59DCEFFDE6C3BDE3254A8872\"/>\n"
                                 : "  <command type=\"setvariable\" step=\"1\" variable=\"pwd\" "
                                   "expression=\"plain\"/>\n")
                      << "  <command type=\"wait\" step=\"2\" millisecs=\"60000\"/>\n"
                      << "</scenario>\n";
  return file.string();
}

// The waiting scenario played by kestrix-play as a child of the test, its log in run.log.
class WaitingRun {
 public:
  WaitingRun(const kxtest::PlayRunner& runner, bool secret,
             std::vector<std::string> environment = {}) : m_folder(runner.folder()) {
    kxtest::SpawnSpec spec;
    spec.argv = {std::string(KX_BINARY_DIR) + "/src/kestrix-play", "--desktop", "sim", "--log",
                 (m_folder / "run.log").string(), WaitingScenario(m_folder, secret)};
    // The given entries replace those of the same names.
    std::vector<std::string> replaced = {"KESTRIX_"};
    for (const std::string& entry : environment) replaced.push_back(entry.substr(0, entry.find('=') + 1));
    std::vector<std::string> env = kxtest::EnvironmentWithout(replaced);
    env.insert(env.end(), environment.begin(), environment.end());
    spec.env = env;
    spec.stdoutFile = (m_folder / "stdout.txt").string();
    spec.stderrFile = (m_folder / "stderr.txt").string();
    m_pid = kxtest::SpawnProcess(spec);
  }
  ~WaitingRun() { kxtest::StopProcess(m_pid, 1000); }

  pid_t pid() const { return m_pid; }
  std::string Log() const { return kxtest::ReadFile(m_folder / "run.log"); }
  std::string Out() const { return kxtest::ReadFile(m_folder / "stdout.txt"); }

  /// True once the log file shows the wait step running (bounded).
  bool WaitForTheWait() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Log().find("Info: Executing Step 1") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  /// Sends the signal and returns the raw wait status (-1 when it did not end in time).
  int EndWith(int signal) {
    kill(m_pid, signal);
    int status = -1;
    if (kxtest::WaitProcess(m_pid, 20000, &status)) m_pid = -1;
    return status;
  }

 private:
  fs::path m_folder;
  pid_t m_pid = -1;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(HostOrderlyEnd, ACodePageSettingThatNamesNoCodePageStopsTheRunAtStart) {
  for (const char* value : {"utf-8", "99999", "1259"}) {
    SCOPED_TRACE(value);
    kxtest::PlayRunner runner;
    const kxtest::PlayRun run = runner.Run({"--desktop", "sim", kxtest::Fixture("simple.xml")},
                                           std::string("KESTRIX_CODEPAGE=") + value);
    EXPECT_EQ(run.code, 64);
    EXPECT_EQ(run.err, std::string("kestrix-play: invalid value '") + value +
                           "' for the setting 'codepage': the ANSI code page is one of 1250 to "
                           "1258 (Windows-125x)\n");
    EXPECT_EQ(run.out, "");
  }
  kxtest::PlayRunner runner;
  EXPECT_EQ(runner.Run({"--desktop", "sim", kxtest::Fixture("simple.xml")},
                       "KESTRIX_CODEPAGE=windows-1251").code, 0);
}

// The line of the step that is running is in the file while the step runs, and stays there
// when the process is killed.
TEST(HostOrderlyEnd, TheLogHoldsTheRunningStepAndKeepsItWhenTheRunIsKilled) {
  kxtest::PlayRunner runner;
  WaitingRun run(runner, false);
  ASSERT_GT(run.pid(), 0);
  ASSERT_TRUE(run.WaitForTheWait()) << run.Log();
  const int status = run.EndWith(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string log = run.Log();
  EXPECT_NE(log.find("Info: Executing Step 1\r\n"), std::string::npos) << log;
}

// SIGINT and SIGTERM end the run alike: the exit code tells the signal, and one closing line
// naming it goes to standard output and the log.
TEST(HostOrderlyEnd, AStopSignalEndsTheRunWithOneClosingLineNamingIt) {
  for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    kxtest::PlayRunner runner;
    WaitingRun run(runner, false);
    ASSERT_GT(run.pid(), 0);
    ASSERT_TRUE(run.WaitForTheWait()) << run.Log();
    const int status = run.EndWith(signal);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    const std::string closing = std::string("STOPPED by ") + name;
    const std::string out = run.Out();
    EXPECT_EQ(Count(out, closing), 1u) << out;
    EXPECT_NE(out.find("kestrix-play: "), std::string::npos) << out;
    EXPECT_EQ(Count(run.Log(), closing), 1u) << run.Log();
  }
}

// The core size limit of the running player, as the system shows it to other processes.
std::string CoreLimit(pid_t pid) {
  std::istringstream limits(kxtest::ReadFile("/proc/" + std::to_string(pid) + "/limits"));
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) == 0) {
      std::istringstream fields(line.substr(std::string("Max core file size").size()));
      std::string soft;
      fields >> soft;
      return soft;
    }
  }
  return "?";
}

TEST(HostOrderlyEnd, ARunThatDecryptedASecretWritesNoCoreDumpUnlessAsked) {
  rlimit core{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  if (core.rlim_max == 0) GTEST_SKIP() << "core dumps are off for this test already";
  // The player inherits a limit above 0, which only the secret may take away.
  core.rlim_cur = core.rlim_max == RLIM_INFINITY ? 4096 * 1024 : core.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
  const std::string inherited = CoreLimit(getpid());
  ASSERT_NE(inherited, "0");
  struct Row {
    const char* name;
    bool secret;
    std::vector<std::string> environment;
    std::string limit;
  };
  // The address sanitizer turns core dumps off on its own unless told not to.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string dumps = std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                            (sanitizer && *sanitizer ? ":" : "") + "disable_coredump=0";
  const Row rows[] = {
      {"no secret", false, {dumps}, inherited},
      {"a secret", true, {dumps}, "0"},
      {"a secret, dumps asked for", true, {dumps, "KESTRIX_COREDUMPS=1"}, inherited},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::PlayRunner runner;
    WaitingRun run(runner, row.secret, row.environment);
    ASSERT_GT(run.pid(), 0);
    ASSERT_TRUE(run.WaitForTheWait()) << run.Log();
    EXPECT_EQ(CoreLimit(run.pid()), row.limit);
  }
}

}  // namespace
