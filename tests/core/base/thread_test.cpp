/*
 * Starts real threads through CThread and checks how often the runnable is called, what gets
 * logged and when a start is refused. ScriptedRun supplies a failure by call number, and its gate
 * can hold a run open while the test looks at the running state. ThreadTest sends the log to a
 * file in a temporary directory, from which LogTexts picks the messages to compare. Once a thread
 * has started, WaitForEnd must come before the results are read or the runnable, a local object,
 * goes out of scope.
 */
#include "core/base/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/paths.h"
#include "platform/base/win_error.h"
#include "../../test_support.h"

namespace {

// A runnable whose calls are counted; each call fails as the script says, the last one may
// wait for a gate.
class ScriptedRun : public IRunnable {
 public:
  enum class Outcome { Fault, Error, QelError, Done };
  explicit ScriptedRun(std::vector<Outcome> outcomes, bool waitAtGate = false)
      : m_outcomes(std::move(outcomes)), m_waitAtGate(waitAtGate) {}

  void Run() override {
    // Counted before the gate, so a run that is still waiting already shows in Calls().
    const size_t call = m_calls++;
    if (m_waitAtGate) {
      std::unique_lock<std::mutex> lock(m_lock);
      // m_open is never reset: after Open() later runs pass straight through, and an Open() that
      // comes before the wait is not lost.
      m_gate.wait(lock, [this] { return m_open; });
    }
    // Calls past the end of the script succeed: with {Fault}, call 0 throws and call 1 returns
    // normally.
    switch (call < m_outcomes.size() ? m_outcomes[call] : Outcome::Done) {
      case Outcome::Fault: throw SE_Exception(0xC0000005);
      case Outcome::Error: throw std::runtime_error("broken");
      // Thrown as a pointer, so a handler that takes the exception by reference would not match
      // it.
      case Outcome::QelError: throw new CQelException(1, L"failed", 0, L"");
      case Outcome::Done: return;
    }
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    m_gate.notify_all();
  }
  size_t Calls() const { return m_calls; }

 private:
  std::vector<Outcome> m_outcomes;
  bool m_waitAtGate;
  std::atomic<size_t> m_calls{0};
  std::mutex m_lock;
  std::condition_variable m_gate;
  bool m_open = false;
};

using Outcome = ScriptedRun::Outcome;

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log level is static and outlives the test, which is why TearDown sets it again.
    CLogManager::s_logLevel = 3;
    CLogManager::GetInstance()->Open(plat::FromNativePath((dir.path() / "run.log").string()));
  }
  void TearDown() override {
    CLogManager::GetInstance()->Close();
    CLogManager::s_logLevel = 1;
  }

  // Waits for the run to end (a real thread: no clock can stand in for it), bounded.
  static void WaitForEnd(CThread& thread) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (thread.m_Running && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_FALSE(thread.m_Running) << "the run did not end";
  }
  // The wrapper's log texts, without time stamp and thread id.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    std::istringstream in(kxtest::ReadFile(dir.path() / "run.log"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Lines too short to reach column 25 give npos and are skipped.
      size_t at = line.find_first_not_of(' ', 25);  // after "yyyy-mm-dd hh:mm:ss.mmm  "
      if (at == std::string::npos) continue;
      // Steps over the digits of the thread id and the two characters behind them.
      at = line.find_first_not_of("0123456789", at) + 2;
      if (at > line.size()) continue;
      const std::string text = line.substr(at);
      // Drops other messages, "Cannot create a Thread" among them: it has no upper-case THREAD and
      // does not begin with Thread.
      if (text.find("THREAD") != std::string::npos || text.rfind("Thread", 0) == 0) texts.push_back(text);
    }
    return texts;
  }

  kxtest::TempDir dir;
};

// Compared as a whole with the logged text, so the spelling here must match it letter for letter.
std::string FaultLine(int left) {
  return "FATAL ERROR: THREAD Cannot start process - Check System resources. Will rety " +
         std::to_string(left) + " more times";
}

// Only SE_Exception leads to another run. Four faults are scripted but three calls expected, with
// 2, 1 and 0 tries left in the log; the fourth entry is never reached.
TEST_F(ThreadTest, FaultsAreRunAgainAtMostThreeTimes) {
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    size_t calls;
    std::vector<std::string> log;
  } cases[] = {
      {"always faulting", {Outcome::Fault, Outcome::Fault, Outcome::Fault, Outcome::Fault}, 3,
       {FaultLine(2), FaultLine(1), FaultLine(0)}},
      {"second run works", {Outcome::Fault}, 2, {FaultLine(2)}},
      {"ordinary error", {Outcome::Error}, 1, {"Thread ERROR ignored"}},
      {"error type of the player", {Outcome::QelError}, 1, {"Thread ERROR ignored"}},
      {"error after a fault", {Outcome::Fault, Outcome::Error}, 2, {FaultLine(2), "Thread ERROR ignored"}},
      {"success", {}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one log file; emptying it leaves LogTexts with this case's lines only.
    std::filesystem::resize_file(dir.path() / "run.log", 0);
    ScriptedRun run(c.outcomes);
    CThread thread(&run);
    thread.m_CatchErrors = true;
    thread.Start();
    WaitForEnd(thread);
    EXPECT_EQ(run.Calls(), c.calls);
    EXPECT_EQ(LogTexts(), c.log);
  }
}

TEST_F(ThreadTest, RunningWhileTheRunGoesOn) {
  // The closed gate keeps the run from ending, so the checks before Open() do not depend on
  // timing.
  ScriptedRun run({}, /*waitAtGate=*/true);
  CThread thread(&run);
  thread.m_CatchErrors = true;
  thread.Start();
  EXPECT_TRUE(thread.m_Running);
  try {
    thread.Start();
    ADD_FAILURE() << "second start accepted";
  } catch (const ThreadException& e) {
    EXPECT_EQ(e.GetMessage(), L"Thread already started.");
  }
  run.Open();
  WaitForEnd(thread);
  EXPECT_EQ(run.Calls(), 1u);

  // A finished thread can be started again.
  thread.Start();
  WaitForEnd(thread);
  EXPECT_EQ(run.Calls(), 2u);
}

TEST_F(ThreadTest, StartFailures) {
  CThread empty;
  try {
    empty.Start();
    ADD_FAILURE() << "started without a runnable";
  } catch (const ThreadException& e) {
    EXPECT_EQ(e.GetMessage(), L"An object implementing the IRunnable interface required.");
  }
  EXPECT_FALSE(empty.m_Running);

  // A stack no system can give: the thread cannot be created.
  ScriptedRun run({});
  CThread thread(&run);
  thread.m_StackSize = size_t{1} << 56;
  try {
    thread.Start();
    ADD_FAILURE() << "started with an impossible stack";
  } catch (const ThreadException& e) {
    EXPECT_FALSE(thread.m_Running);
    const std::string log = kxtest::ReadFile(dir.path() / "run.log");
    const size_t at = log.find("Cannot create a Thread");
    ASSERT_NE(at, std::string::npos) << log;
    // 22 is the length of "Cannot create a Thread"; stoi skips blanks and reads the error number
    // logged behind it.
    const int err = std::stoi(log.substr(at + 22));
    EXPECT_EQ(e.GetMessage(), plat::WinErrorText(plat::WinErrorFromErrno(err)));
  }
  EXPECT_EQ(run.Calls(), 0u);
}

// The 4096 bytes the callers ask for are below what the platform accepts: the worker gets at
// least the platform's minimum and room for real work.
TEST_F(ThreadTest, StackIsAtLeastThePlatformMinimum) {
  EXPECT_GE(CThread::EffectiveStackSize(4096), static_cast<size_t>(PTHREAD_STACK_MIN));
  EXPECT_GE(CThread::EffectiveStackSize(4096), CThread::kStackFloor);
  EXPECT_EQ(CThread::EffectiveStackSize(8 << 20), size_t{8 << 20});
  // One byte above the floor must be rounded to whole pages.
  EXPECT_EQ(CThread::EffectiveStackSize(CThread::kStackFloor + 1) % sysconf(_SC_PAGESIZE), 0u);

  class StackProbe : public IRunnable {
   public:
    void Run() override {
      pthread_attr_t attributes;
      // If the query fails, size stays 0 and the check against kStackFloor fails.
      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
      }
      // Work that needs far more than 4096 bytes of stack.
      volatile char buffer[256 * 1024];
      // Writes one byte in every 4096 across 256 KiB; volatile keeps the writes from being
      // dropped. At i = 4096 the cast to char gives 0, so used turns from -1 to 0 only if the loop
      // ran.
      for (size_t i = 0; i < sizeof buffer; i += 4096) buffer[i] = static_cast<char>(i);
      used = buffer[4096];
    }
    size_t size = 0;
    int used = -1;
  } probe;
  CThread thread(&probe);
  thread.m_CatchErrors = true;
  thread.Start();
  WaitForEnd(thread);
  EXPECT_GE(probe.size, CThread::kStackFloor);
  EXPECT_EQ(probe.used, 0);
}

}  // namespace
