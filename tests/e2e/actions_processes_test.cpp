// The execute and external-program actions played from scenario files by kestrix-play:
// command lines, the interpreter, a shell script, a batch file with parameters, a named block,
// output cut into variables, PowerShell without pwsh, time-outs, and injected text in
// parameters and URLs that never runs (the marker file is never made).
#include "play_runner.h"
#include "../platform/process_child.h"
#include "platform/process/command_line.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

// Plays process-starting scenarios through kestrix-play and judges each run by the variables it
// ends with, its exit code, its log, and the files and processes it leaves behind. Each test gets
// its own temporary folder from the fixture class, and Sets passes that folder into the scenario
// as a variable. Started programs leave their pids in files there, so a test can still look at
// them once the play has ended. Payloads full of shell syntax try to create the marker file; its
// absence afterwards shows that they travelled as plain text.
std::string Fixtures() { return std::string(KX_FIXTURES) + "/processes"; }

// Every kestrix-play of a test opens documents and URLs with a recording opener.
class ProcessPlay : public ::testing::Test {
 protected:
  // The script has to exist and be executable before the setting names it, which is why m_opener
  // is an optional filled last and not a plain member initialised earlier.
  ProcessPlay() {
    // The script writes to a temporary name and renames it, so opener.log appears only once it is
    // complete and a test may read it as soon as it exists. printf '%s' adds no line end, which
    // lets the content be compared with the URL exactly.
    kxtest::WriteFile(dir.path() / "opener",
                      "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.log\"\n");
    std::filesystem::permissions(dir.path() / "opener", std::filesystem::perms::owner_all);
    m_opener.emplace("KESTRIX_OPENER", dir.str() + "/opener");
  }
  // A test's own variables come first and the three common ones are appended to the by-value copy,
  // so Sets() alone serves scenarios that need nothing else.
  std::vector<std::pair<std::string, std::string>> Sets(std::vector<std::pair<std::string, std::string>> more = {}) {
    more.push_back({"child", kxtest::ChildPath()});
    more.push_back({"fixtures", Fixtures()});
    more.push_back({"dir", dir.str()});
    return more;
  }
  std::string Marker() const { return dir.str() + "/marker"; }

  // Declared before m_opener and therefore destroyed after it: the environment setting goes away
  // before the folder it points into.
  kxtest::TempDir dir;

 private:
  std::optional<kxtest::ScopedEnv> m_opener;
};

TEST_F(ProcessPlay, ScenarioTable) {
  using Vars = std::map<std::string, std::string>;
  // All rows share one folder. Rows that expect a failure give kAnyLoaded in place of an exact
  // exit code and are judged by the log and by the variables that must be missing. In the batch
  // row each argument comes back in its own brackets, so [a b] shows that a space did not split
  // it. In the line-end row only the final line end is dropped: "one\ntwo" keeps the inner one.
  kxtest::CheckScenarioRows(
      Fixtures(),
      {
          {"command lines, interpreter and shell script", "command_line.xml",
           Sets({{"payload", "a&b|c$(touch%20" + Marker() + ")'"}}),
           Vars{{"name", "Kestrix"},
                {"count", "42"},
                {"arg1", "a&b|c$(touch%20" + Marker() + ")'"},
                {"sum", "42"},
                {"two", "ok"},
                {"who", "World"},
                {"after", "ran"}},
           {}, 0},
          {"batch file with parameters", "batch.xml", Sets({{"payload", "$(touch " + Marker() + ") & x | y"}}),
           Vars{{"out", "[-x][a b][$(touch " + Marker() + ") & x | y]"}, {"first", "a b"}, {"after", "ran"}},
           {}, 0, {}, kxtest::LogHolds({}, {"never"})},
          {"batch parameter with a double quote", "batch_quote.xml", Sets(), Vars{}, {"after", "out"}, kxtest::kAnyLoaded,
           {}, kxtest::LogHolds({"Parameter contains a double quote: param2"})},
          {"named block", "block.xml", Sets(), Vars{{"inblock", "yes"}, {"after", "ran"}}, {"never"}, kxtest::kAnyLoaded, {},
           kxtest::LogHolds({"Cannot find block nosuchblock"})},
          {"captured output without its last line end", "line_end.xml", Sets(),
           Vars{{"name", "me"}, {"branch", "then"}, {"batch", "one\ntwo"}}, {}, 0},
          {"time-out", "timeout.xml", Sets(), Vars{}, {"after", "never"}, kxtest::kAnyLoaded, {},
           kxtest::LogHolds({"timeout"})},
      });
  // One check after the table covers both payload rows, since they name the same marker path.
  EXPECT_FALSE(std::filesystem::exists(Marker()));
  // The timed-out child was ended with its group.
  const int pid = kxtest::ReadPidFile(dir.path() / "pid");
  ASSERT_GT(pid, 0);
  // A zombie (state 'Z') does not pass here, unlike in the tests below: the timed-out child must
  // be reaped as well as ended.
  EXPECT_TRUE(kxtest::Eventually([&] { return kxtest::ProcessState(pid) == '\0'; }));
}

TEST_F(ProcessPlay, ScenarioEndClosesTheProgramsItStartedOnlyWhenAsked) {
  struct Row {
    const char* scenario;
    bool closed;
  } const rows[] = {{"close_started", true}, {"keep_started", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    const kxtest::VarsRun result = kxtest::PlayForVars(Fixtures() + "/" + row.scenario + ".xml", Sets());
    EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err;
    const int pid = kxtest::ReadPidFile(dir.path() / (std::string(row.scenario) + ".pid"));
    ASSERT_GT(pid, 0);
    // A zombie counts as gone because the play has exited by now, and a dead orphan keeps its
    // entry until whichever process adopted it collects it.
    const auto gone = [pid] {
      const char state = kxtest::ProcessState(pid);
      return state == '\0' || state == 'Z';
    };
    if (row.closed) {
      EXPECT_TRUE(kxtest::Eventually(gone)) << result.log;
      continue;
    }
    // One look is enough, with no waiting: the play has already returned its exit code, so
    // whatever it closes at its end is closed. The kill below keeps the survivor from outliving
    // the test, and the last check confirms that it worked.
    EXPECT_FALSE(gone()) << "the program must outlive a scenario that keeps what it opened";
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(kxtest::Eventually(gone));
  }
}

// A launcher that starts its program in a session of its own and a helper, and ends at once: the
// scenario's end (donotcloseopenedprocesses="0") and closeapplication of what openapplication
// started end both, and the log names what was ended.
TEST_F(ProcessPlay, WhatALauncherStartedEndsWithItEvenInASessionOfItsOwn) {
  for (const char* scenario : {"launcher_end", "launcher_close"}) {
    SCOPED_TRACE(scenario);
    // Both scenarios write the same pid files into the same folder. Without the removal, the
    // second round could read the pids of the first and pass on processes that ended long ago.
    for (const char* file : {"session.pid", "group.pid", "launcher.pid"}) std::filesystem::remove(dir.path() / file);
    const kxtest::VarsRun result = kxtest::PlayForVars(Fixtures() + "/" + scenario + ".xml", Sets());
    EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err << result.log;
    EXPECT_EQ(result.vars.count("after"), 1u) << result.log;
    const int session = kxtest::ReadPidFile(dir.path() / "session.pid");
    const int group = kxtest::ReadPidFile(dir.path() / "group.pid");
    ASSERT_GT(session, 0);
    ASSERT_GT(group, 0);
    for (const int pid : {session, group}) {
      SCOPED_TRACE(pid);
      EXPECT_TRUE(kxtest::Eventually([pid] {
        const char state = kxtest::ProcessState(pid);
        return state == '\0' || state == 'Z';
      })) << result.log;
      // The expectation above does not stop the test, so a program that was wrongly left running
      // is still killed here.
      if (kxtest::ProcessState(pid) != '\0') ::kill(pid, SIGKILL);
      // The log must give the pid together with the program name: for pid 4711 the text looked for
      // is "4711 sleep".
      EXPECT_NE(result.log.find(std::to_string(pid) + " sleep"), std::string::npos) << result.log;
    }
    EXPECT_NE(result.log.find("launcher.sh"), std::string::npos);
  }
}

TEST_F(ProcessPlay, PowerShellWithoutPwshFailsWithItsMessage) {
  // The row expects the message for a missing interpreter, which cannot appear where pwsh is on
  // the path.
  if (!plat::FindOnPath("pwsh").empty()) GTEST_SKIP() << "pwsh is installed here";
  kxtest::CheckScenarioRows(Fixtures(), {{"powershell", "powershell.xml", Sets(), {}, {"after"},
                                          kxtest::kAnyLoaded, {},
                                          kxtest::LogHolds({"PS command is: powershell.exe -NoLogo -ExecutionPolicy Bypass Get-Date",
                                                            plat::ToUtf8(plat::kPowerShellMissing)})}});
}

TEST_F(ProcessPlay, OpenHandsTheUrlToTheOpenerUnchanged) {
  // Holds a space, a command substitution, a pipe, both kinds of quotes and backticks, so passing
  // through a shell at any point would change the text or run the touch.
  const std::string url = "http://example.test/?q=1&x=$(touch " + Marker() + ")|y'\"`id`";
  kxtest::CheckScenarioRows(
      Fixtures(), {{"open", "open_url.xml", Sets({{"url", url}}), {{"after", "ran"}}, {"never"}, kxtest::kAnyLoaded, {},
                    kxtest::LogHolds({"The specified file was not found."})}});
  // The opener may still be at work when the play ends, so the test waits for the log to appear
  // before reading it.
  ASSERT_TRUE(kxtest::Eventually([&] { return std::filesystem::exists(dir.path() / "opener.log"); }));
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "opener.log"), url);
  EXPECT_FALSE(std::filesystem::exists(Marker()));
}

}  // namespace
