// The command-line runner on real children: capture whole and decoded, no capture, time-outs
// that end the child's group, a grandchild that keeps the pipe, the steady clock, and
// resources after many runs.
#include "core/base/command_line_executer.h"

#include <gtest/gtest.h>

#include "core/base/qel_exception.h"
#include "platform/base/clock.h"
#include "platform/process/command_line.h"
#include "platform/process/process_start.h"
#include "../../platform/process_child.h"
#include "../../test_support.h"

#include <thread>

namespace {

using kxtest::ChildLine;

// A real pause, shorter than the runner's own, so that tables of runs stay quick.
void ShortPause(uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

RunnerOptions Capture(int32_t timeoutMs = 20000) {
  RunnerOptions options;
  options.capture = true;
  options.timeoutMs = timeoutMs;
  options.pause = ShortPause;
  return options;
}

struct Failure {
  int type = -1;
  std::wstring text;
};

Failure RunFailing(std::wstring line, const RunnerOptions& options) {
  Failure failure;
  if (auto error = kxtest::CatchQelError([&] { RunCommandLineRunner(line, options); })) {
    failure = {error->GetType(), error->GetErrorText()};
  }
  return failure;
}

TEST(CommandLineRunner, CapturedOutputDecoded) {
  struct Row {
    const char* name;
    std::wstring steps;
    std::wstring expected;
  };
  const Row rows[] = {
      {"nothing", L"exit 0", L""},
      {"interleaved", L"out a err b out c", L"a\nb\nc\n"},
      {"utf-16le with mark", L"hex FFFE4100E4002000AC20", L"A\u00e4 \u20ac"},
      {"utf-8", L"hex 41C3A4E282AC", L"A\u00e4\u20ac"},
      {"windows-1252", L"hex 41E480", L"A\u00e4\u20ac"},
      {"nul characters dropped", L"hex 4100420043", L"ABC"},
      {"failing exit code", L"out x exit 7", L"x\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::wstring line = ChildLine(row.steps);
    EXPECT_EQ(RunCommandLineRunner(line, Capture()), row.expected);
  }
}

// Long UTF-8 output is decoded in parts: a part that would end inside a character (6-byte
// lines against parts of 65536 bytes) still gives every character whole.
TEST(CommandLineRunner, LongUtf8OutputDecodedWhole) {
  std::wstring line = L"cmd /c yes '\u00e4\u20ac' | head -c 600000";
  const std::wstring output = RunCommandLineRunner(line, Capture());
  std::wstring expected;
  for (int i = 0; i < 100000; ++i) expected += L"\u00e4\u20ac\n";
  EXPECT_TRUE(output == expected) << output.size() << " characters";
}

TEST(CommandLineRunner, TenMegabytesCollectedWhole) {
  std::wstring line = ChildLine(L"write 10000000");
  const std::wstring output = RunCommandLineRunner(line, Capture());
  ASSERT_EQ(output.size(), 10000000u);
  for (size_t i = 0; i < output.size(); i += 99991) ASSERT_EQ(output[i], L'0' + i % 10) << i;
}

TEST(CommandLineRunner, LeadingBlanksLeaveTheText) {
  std::wstring line = L"   " + ChildLine(L"out ok");
  EXPECT_EQ(RunCommandLineRunner(line, Capture()), L"ok\n");
  EXPECT_EQ(line, ChildLine(L"out ok"));
}

TEST(CommandLineRunner, WithoutCaptureTheChildNeverWaitsForAReader) {
  kxtest::TempDir dir;
  RunnerOptions options = Capture();
  options.capture = false;
  std::wstring line = ChildLine(L"write 2000000 pidfile \"" + plat::FromUtf8(dir.str()) + L"/pid\"");
  EXPECT_EQ(RunCommandLineRunner(line, options), L"");
  const int pid = kxtest::ReadPidFile(dir.path() / "pid");
  ASSERT_GT(pid, 0);  // written after its output: nothing blocked it
  EXPECT_TRUE(kxtest::Eventually([&] { return kxtest::ProcessState(pid) == '\0'; }));
}

TEST(CommandLineRunner, GrandchildHoldingThePipeKeepsTheRunGoing) {
  std::wstring line = ChildLine(L"out first grandchild 300");
  EXPECT_EQ(RunCommandLineRunner(line, Capture()), L"first\nlate\n");
}

TEST(CommandLineRunner, TimeOutEndsTheChildsWholeGroup) {
  kxtest::TempDir dir;
  std::wstring line = ChildLine(L"ignore-term grandchild 30000 pidfile \"" +
                                plat::FromUtf8(dir.str()) + L"/pid\" sleep 30000");
  const Failure failure = RunFailing(line, Capture(500));
  EXPECT_EQ(failure.type, CQelException::kExecution);
  EXPECT_EQ(failure.text, L"timeout");
  const int pid = kxtest::ReadPidFile(dir.path() / "pid");
  ASSERT_GT(pid, 0);
  // TERM is ignored by all of them: the KILL 2 s later ends the group.
  EXPECT_TRUE(kxtest::Eventually([&] { return !kxtest::GroupHasMembers(pid); }));
  EXPECT_TRUE(kxtest::Eventually([&] { return kxtest::ProcessState(pid) == '\0'; }));
}

TEST(CommandLineRunner, TimeOutOfOneMillisecondEndsBeforeThePause) {
  int pauses = 0;
  RunnerOptions options = Capture(1);
  options.pause = [&](uint32_t) { ++pauses; };
  EXPECT_EQ(RunFailing(ChildLine(L"sleep 30000"), options).text, L"timeout");
  EXPECT_EQ(pauses, 0);
}

TEST(CommandLineRunner, WallClockStepsNeitherEndNorStretchTheWait) {
  plat::VirtualClock clock;
  plat::ScopedClock installed(clock);
  RunnerOptions options = Capture(5000);
  options.pause = [&](uint32_t ms) {
    clock.SetWallMillis(clock.UnixMillis() + 3600 * 1000);  // an hour forward at every look
    clock.Advance(ms / 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::wstring line = ChildLine(L"sleep 200 out done");
  EXPECT_EQ(RunCommandLineRunner(line, options), L"done\n");
  // Steady time alone counts: 5000 ms of it (500 looks here) end a run that never finishes.
  EXPECT_EQ(RunFailing(ChildLine(L"sleep 30000"), options).text, L"timeout");
}

TEST(CommandLineRunner, StartFailuresComeBackWithTheirType) {
  kxtest::TempDir dir;
  const Failure missing = RunFailing(L"kx-no-such-program x", Capture());
  EXPECT_EQ(missing.type, CQelException::kSystem);
  EXPECT_EQ(missing.text, L"CreateProcess error: The system cannot find the file specified.");
  RunnerOptions options = Capture();
  options.workingFolder = plat::FromUtf8(dir.str() + "/missing");
  EXPECT_EQ(RunFailing(ChildLine(L"out x"), options).text,
            L"CreateProcess error: The directory name is invalid.");
  if (plat::FindOnPath("pwsh").empty()) {
    options = Capture();
    options.powerShell = true;
    const Failure ps = RunFailing(L"powershell.exe -NoLogo -Command Get-Date", options);
    EXPECT_EQ(ps.type, CQelException::kExecution);
    EXPECT_EQ(ps.text, plat::kPowerShellMissing);
  }
}

TEST(CommandLineRunner, ManyRunsAndTimeOutsLeaveThreadsAndDescriptors) {
  // A first time-out starts the reaper's thread and descriptors, which stay; its run is
  // freed by the next run once the late kill (after the grace) has let go of the child. On a
  // loaded machine that late kill can still be under way when the counts are taken, so the
  // end counts may fall below them but never grow past them.
  EXPECT_EQ(RunFailing(ChildLine(L"sleep 30000"), Capture(20)).text, L"timeout");
  std::this_thread::sleep_for(std::chrono::milliseconds(kEndGroupGraceMs + 500));
  std::wstring warm = ChildLine(L"out x");
  RunCommandLineRunner(warm, Capture());
  const size_t threads = kxtest::ThreadCount();
  const size_t fds = kxtest::OpenFdCount();
  for (int i = 0; i < 200; ++i) {
    if (i % 10 == 9) {
      EXPECT_EQ(RunFailing(ChildLine(L"sleep 30000"), Capture(20)).text, L"timeout");
    } else {
      std::wstring line = ChildLine(L"out x");
      EXPECT_EQ(RunCommandLineRunner(line, Capture()), L"x\n");
    }
  }
  std::wstring last = ChildLine(L"out x");
  RunCommandLineRunner(last, Capture());  // frees the runs the time-outs left
  EXPECT_TRUE(kxtest::Eventually([&] {
    RunCommandLineRunner(last, Capture());
    return kxtest::ThreadCount() <= threads && kxtest::OpenFdCount() <= fds;
  }, 15000)) << kxtest::ThreadCount() << " threads, " << kxtest::OpenFdCount() << " fds";
}

TEST(CommandLineRunner, TrailingLineEndsOfEitherPlatform) {
  struct Row {
    std::wstring in, out;
  };
  for (const Row& row : {Row{L"a\r\n\r\n", L"a"}, Row{L"a\r\nb\r\n", L"a\r\nb"}, Row{L"a\n", L"a"},
                         Row{L"a\nb\n\n", L"a\nb"}, Row{L"a\n\r\n", L"a"}, Row{L"a\r", L"a\r"},
                         Row{L"a\n\r", L"a\n\r"}, Row{L"\r\n", L""}, Row{L"\n", L""}}) {
    std::wstring text = row.in;
    StripTrailingCrLf(text);
    EXPECT_EQ(text, row.out);
  }
}

}  // namespace
