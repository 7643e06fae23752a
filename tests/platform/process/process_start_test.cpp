// Command lines started for real: the Windows splitting rules (checked also against Python's
// own builder of such lines), program lookup and its Windows errors, batch files, the command
// interpreter's forms, process groups, the reaper, snapshots, the task killer and the opener.
#include "platform/process/command_line.h"
#include "platform/process/process.h"
#include "platform/process/process_snapshot.h"
#include "platform/process/process_start.h"
#include "platform/base/settings.h"
#include "platform/process/shell_open.h"

#include <gtest/gtest.h>

#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "../process_child.h"
#include "../../test_support.h"

#include <csignal>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kxtest::ChildLine;
using kxtest::RunCaptured;

// Runs the script through a shell and returns what it printed on standard output. The script
// stands between single quotes, so it must hold none itself; callers write their Python strings
// with double quotes. A failed run isn't reported: the output is then empty or short, and the
// caller's own checks have to notice.
std::string Python(const std::string& script) {
  const std::string command = "/usr/bin/python3 -c '" + script + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pipe) pclose(pipe);
  return out;
}

// The mode is set by a separate chmod after writing, so the umask can't take bits from it.
void MakeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  kxtest::WriteFile(path, text);
  chmod(path.c_str(), mode);
}

TEST(CommandLineSplit, WindowsRules) {
  struct Row {
    const wchar_t* line;
    std::vector<std::wstring> args;
  };
  // The literals are escaped once for C++, so halve the backslashes when reading them. In the row
  // marked "3 -> one and a quote" the splitter sees three backslashes and a quote: the first two
  // give one backslash, the third makes the quote literal.
  const Row rows[] = {
      {L"app a b", {L"app", L"a", L"b"}},
      {L"  app\t a   b  ", {L"app", L"a", L"b"}},
      {L"\"C:\\Program Files\\app.exe\" x", {L"C:\\Program Files\\app.exe", L"x"}},
      {L"C:\\dir\\app.exe \"two words\" last", {L"C:\\dir\\app.exe", L"two words", L"last"}},
      {L"app a\\\\b \\\\server", {L"app", L"a\\\\b", L"\\\\server"}},     // lone backslashes stay
      {L"app a\\\"b", {L"app", L"a\"b"}},                                  // 2n+1: literal quote
      {L"app \"a\\\\\" b", {L"app", L"a\\", L"b"}},                        // 2n: n, quote toggles
      {L"app \"a\\\\\\\"b\"", {L"app", L"a\\\"b"}},                        // 3 -> one and a quote
      {L"app \"\" x", {L"app", L"", L"x"}},                                // empty argument
      {L"app a\"b c\"d", {L"app", L"ab cd"}},                              // quotes inside a word
      {L"\"unclosed program", {L"unclosed program"}},
      {L"app \"open to end", {L"app", L"open to end"}},
      {L"pro\"gram\" x", {L"pro\"gram\"", L"x"}},  // the program token keeps its quotes
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.line));
    EXPECT_EQ(plat::SplitCommandLine(row.line), row.args);
  }
}

TEST(CommandLineSplit, UndoesPythonsWindowsCommandLines) {
  // Python builds Windows command lines from argument lists by the same rules.
  const std::string lines = Python(
      "import subprocess\n"
      "cases = [[\"a b\", \"c\"], [\"x\\\\\", \"y z\\\\\"], [\"q\\\"uote\"], [\"\"], "
      "[\"tab\\there\"], [\"\\\\\\\\srv\\\\share\", \"end\\\\\\\\\\\"\"]]\n"
      "for c in cases: print(subprocess.list2cmdline(c))");
  const std::vector<std::vector<std::wstring>> expected = {
      {L"a b", L"c"}, {L"x\\", L"y z\\"}, {L"q\"uote"}, {L""},
      {L"tab\there"}, {L"\\\\srv\\share", L"end\\\\\""}};
  std::istringstream in(lines);
  std::string line;
  size_t index = 0;
  while (std::getline(in, line) && index < expected.size()) {
    SCOPED_TRACE(line);
    // These lines start with a plain argument, not a program, so SplitArguments is the one to
    // call. In the third case the first word holds an escaped quote that must be unescaped, while
    // SplitCommandLine would read that word by the program token's rules.
    EXPECT_EQ(plat::SplitArguments(plat::FromUtf8(line)), expected[index++]);
  }
  // Catches a Python run that printed too little: with no output at all the loop body never runs
  // and nothing else would fail.
  EXPECT_EQ(index, expected.size());
}

TEST(ProgramLookup, FindsProgramsTheWindowsWay) {
  kxtest::TempDir dir;
  MakeFile(dir.path() / "app", "#!/bin/sh\n", 0755);
  MakeFile(dir.path() / "tool.exe", "#!/bin/sh\n", 0755);
  // The text file and the batch file have the same mode, without an execute bit, yet only the
  // batch file is expected to be found. The extension makes the difference; the text file gives
  // access denied.
  MakeFile(dir.path() / "doc.txt", "text", 0644);
  MakeFile(dir.path() / "run.bat", "echo\n", 0644);
  const std::wstring d = plat::FromUtf8(dir.str());
  struct Row {
    std::wstring token;
    std::string found;  // empty: not found
    // Compared only when the lookup is expected to fail; the 0 in the other rows is a filler.
    uint32_t error;
  };
  const Row rows[] = {
      {d + L"/app", dir.str() + "/app", 0},
      {d + L"\\tool", dir.str() + "/tool.exe", 0},  // ".exe" added, either separator
      {d + L"/run.bat", dir.str() + "/run.bat", 0},  // readable batch file
      {d + L"/doc.txt", "", plat::winerr::kAccessDenied},
      {d + L"/missing", "", plat::winerr::kFileNotFound},
      {d + L"/nofolder/x", "", plat::winerr::kPathNotFound},
      {L"tool", dir.str() + "/tool.exe", 0},  // the current folder
      {L"sh", "", 0},                         // PATH (checked below)
      {L"kx-no-such-program", "", plat::winerr::kFileNotFound},
  };
  // The bare name "tool" is found through the current folder, which belongs to the whole process
  // and so must be put back for later tests. The loop uses EXPECT only, because a failed ASSERT
  // would return before the restore.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.token));
    const plat::ProgramLookup found = plat::FindProgram(row.token);
    // The folder of sh differs between systems, so only the file name is checked. This row's empty
    // path doesn't mean "not found", which is why it must skip the checks below.
    if (row.token == L"sh") {
      EXPECT_EQ(std::filesystem::path(found.path).filename(), "sh");
      continue;
    }
    EXPECT_EQ(found.path, row.found);
    if (row.found.empty()) {
      EXPECT_EQ(found.error, row.error);
    }
  }
  std::filesystem::current_path(previous);
}

TEST(ProgramLookup, FolderSplitsOffOnlyForAnExistingProgram) {
  kxtest::TempDir dir;
  std::filesystem::create_directories(dir.path() / "My Apps");
  MakeFile(dir.path() / "My Apps" / "app.exe", "", 0755);
  MakeFile(dir.path() / "f.txt", "", 0644);
  const std::wstring d = plat::FromUtf8(dir.str());
  // The unquoted path has a blank in its folder name, so only the file on disk tells where the
  // program ends. In the last two lines f.txt exists, but it is a parameter: neither a bare
  // program name nor a missing program may yield its folder.
  EXPECT_EQ(plat::ProgramFolderOf(d + L"/My Apps/app.exe"), d + L"/My Apps");
  EXPECT_EQ(plat::ProgramFolderOf(L"\"" + d + L"/My Apps/app.exe\" " + d + L"/f.txt"), d + L"/My Apps");
  EXPECT_EQ(plat::ProgramFolderOf(L"notepad.exe " + d + L"/f.txt"), L"");
  EXPECT_EQ(plat::ProgramFolderOf(d + L"/gone/app.exe " + d + L"/f.txt"), L"");
}

TEST(StartCommandLine, ChildSeesArgvFolderAndOnlyStandardHandles) {
  kxtest::TempDir dir;
  plat::StartOptions options;
  options.workingFolder = plat::FromUtf8(dir.str());
  const kxtest::Captured run =
      RunCaptured(ChildLine(L"cwd fds argv a \"b c\" d\\\"e \"f\\\\\" \"\" \\\\srv"), options);
  ASSERT_TRUE(run.started) << run.error;
  // The folder is compared in canonical form, since the temporary folder may be reached through a
  // link. The arguments show the splitting from end to end: an escaped quote becomes a plain one,
  // the two backslashes before the closing quote of "f" become one, the empty pair stays as an
  // argument, and the two before srv are kept.
  EXPECT_EQ(run.out, std::filesystem::canonical(dir.path()).string() + "\nfds:\n[a]\n[b c]\n[d\"e]\n[f\\]\n[]\n[\\\\srv]\n");
  EXPECT_EQ(run.exitCode, 0);
}

TEST(StartCommandLine, FailuresGiveWindowsErrors) {
  kxtest::TempDir dir;
  struct Row {
    std::wstring line;
    std::wstring folder;
    uint32_t error;
    const wchar_t* text;
  };
  // A bare name that is found nowhere gives 2, while a full path whose folder is missing gives 3.
  // In the last row the program itself exists, so the error can only come from the working folder.
  const Row rows[] = {
      {L"kx-no-such-program arg", L"", 2, L"The system cannot find the file specified."},
      {L"\"" + plat::FromUtf8(dir.str()) + L"/none/x.exe\"", L"", 3,
       L"The system cannot find the path specified."},
      {ChildLine(L"out x"), plat::FromUtf8(dir.str()) + L"/missing", plat::kDirectoryInvalid,
       L"The directory name is invalid."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.line));
    plat::StartOptions options;
    options.workingFolder = row.folder;
    const plat::StartResult result = plat::StartCommandLine(row.line, options);
    EXPECT_FALSE(result.process);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(plat::StartErrorText(result.error), row.text);
  }
}

TEST(StartCommandLine, BatchFileGetsItsParametersAsArgv) {
  kxtest::TempDir dir;
  // Mode 0644 and the upper-case extension are deliberate parts of the case: a batch file needs
  // neither an execute bit nor a lower-case name to run.
  MakeFile(dir.path() / "Run.BAT", "printf '<%s>' \"$1\" \"$2\" \"$3\"\n", 0644);
  // The marker file would appear if a shell read a parameter as code: the second by command
  // substitution, the third by ending the command at the ampersand. Handed over as argv they stay
  // plain text, so the output repeats them unchanged and no marker exists.
  const std::string marker = dir.str() + "/marker";
  const std::wstring line = L"\"" + plat::FromUtf8(dir.str()) + L"/Run.BAT\" \"a b\" \"$(touch " +
                            plat::FromUtf8(marker) + L")\" \"x & touch " + plat::FromUtf8(marker) + L"\"";
  const kxtest::Captured run = RunCaptured(line);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.out, "<a b><$(touch " + marker + ")><x & touch " + marker + ">");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(StartCommandLine, InterpreterForms) {
  struct Row {
    const wchar_t* line;
    std::string out;
    int exitCode;
  };
  // The interpreter is recognised with or without a path or .exe and in either case, and its
  // switch too. The /k form and a bare cmd must also end by themselves with code 0, rather than
  // stay open for more input.
  const Row rows[] = {
      {L"cmd /c echo one && echo two", "one\ntwo\n", 0},
      {L"C:\\Windows\\System32\\CMD.EXE /C exit 3", "", 3},
      {L"cmd.exe /k printf '%s' \"quoted text\"", "quoted text", 0},
      {L"cmd", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.line));
    const kxtest::Captured run = RunCaptured(row.line);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.exitCode, row.exitCode);
  }
}

TEST(StartCommandLine, PowerShellWithoutPwshFailsClearly) {
  if (!plat::FindOnPath("pwsh").empty()) GTEST_SKIP() << "pwsh is installed here";
  // Both names must report the same text in the missing field, apart from the numeric error that
  // other failed starts give.
  for (const wchar_t* line : {L"powershell.exe -NoLogo -Command Get-Date", L"pwsh -File \"x.ps1\""}) {
    const plat::StartResult result = plat::StartCommandLine(line, {});
    EXPECT_FALSE(result.process);
    EXPECT_EQ(result.missing, plat::kPowerShellMissing);
  }
}

TEST(ProcessHandle, EndGroupReachesGrandchildrenThatIgnoreTerm) {
  kxtest::TempDir dir;
  plat::StartOptions options;
  // Makes the child lead a group of its own, so its process id is also the group id that
  // GroupHasMembers is asked about below.
  options.ownGroup = true;
  const std::wstring pidFile = plat::FromUtf8(dir.str() + "/pid");
  plat::StartResult started = plat::StartCommandLine(
      ChildLine(L"ignore-term grandchild 30000 pidfile \"" + pidFile + L"\" sleep 30000"), options);
  ASSERT_TRUE(started.process);
  // The pidfile step comes after ignore-term and grandchild, so once the file can be read both are
  // in place and EndGroup meets the hard case. The sleeps of 30 s outlast the 10 s waits below, so
  // the processes can't pass the test by ending on their own.
  const int pid = kxtest::ReadPidFile(dir.path() / "pid");
  ASSERT_EQ(pid, static_cast<int>(started.process->Id()));
  started.process->EndGroup(200);
  EXPECT_TRUE(started.process->Wait(10000));
  // GroupHasMembers skips zombies. It has to, because the leader itself stays in the group as one
  // until the handle is reset.
  EXPECT_TRUE(kxtest::Eventually([&] { return !kxtest::GroupHasMembers(pid); }));
  // Kept as a zombie while the handle lives; reaped when it goes.
  EXPECT_EQ(kxtest::ProcessState(pid), 'Z');
  started.process.reset();
  EXPECT_TRUE(kxtest::Eventually([&] { return kxtest::ProcessState(pid) == '\0'; }));
}

TEST(ProcessHandle, LetGoWhileRunningIsReapedWhenItEnds) {
  plat::StartResult started = plat::StartCommandLine(ChildLine(L"sleep 200"), {});
  ASSERT_TRUE(started.process);
  const int pid = static_cast<int>(started.process->Id());
  EXPECT_TRUE(started.process->Running());
  // Dropping the handle doesn't end the child; it sleeps on for the rest of its 200 ms. The state
  // turns to '\0' only when the /proc entry is gone, which needs the ended child to be reaped
  // although no handle is left to wait on it.
  started.process.reset();
  EXPECT_TRUE(kxtest::Eventually([&] { return kxtest::ProcessState(pid) == '\0'; }));

  plat::StartResult killed = plat::StartCommandLine(ChildLine(L"sleep 30000"), {});
  ASSERT_TRUE(killed.process);
  EXPECT_TRUE(killed.process->Terminate());
  int code = 0;
  EXPECT_TRUE(killed.process->Wait(10000, &code));
  // A death by signal is reported the way shells do it, as 128 plus the signal number: 137 for
  // SIGKILL. A second Terminate then finds nothing running and returns false.
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_FALSE(killed.process->Terminate());
}

// A start that ends with us: the program runs under a guard that leads its group, passes the
// program's exit code and output on, and ends the whole group (grandchildren too) when our end
// of it goes, here the last handle, as when this process ends.
plat::ProcessHandle SpawnGuarded(const std::vector<std::string>& steps, int stdoutFd, uint32_t& error) {
  plat::SpawnRequest request;
  request.program = kxtest::ChildPath();
  // The first argument is the program's own path by convention, so the steps start at index 1.
  request.argv = {kxtest::ChildPath()};
  request.argv.insert(request.argv.end(), steps.begin(), steps.end());
  request.stdoutFd = stdoutFd;
  request.endsWithUs = true;
  return plat::Spawn(request, error);
}

TEST(ProcessHandle, AGuardedStartPassesTheProgramsOutputAndExitCodeOn) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  uint32_t error = 0;
  plat::ProcessHandle process = SpawnGuarded({"out", "hello", "fds", "exit", "7"}, out[1], error);
  // Our copy of the write end must go before the read loop. While it is open the pipe never
  // reaches its end, and read would block after the child's last output.
  close(out[1]);
  ASSERT_TRUE(process) << error;
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  EXPECT_EQ(text, "hello\nfds:\n");  // only the standard handles reach the program
  int code = -1;
  ASSERT_TRUE(process->Wait(10000, &code));
  EXPECT_EQ(code, 7);

  // A program that cannot be started fails the start as a plain start does.
  plat::SpawnRequest missing;
  missing.program = "/nonexistent/program";
  missing.argv = {missing.program};
  uint32_t plain = 0;
  EXPECT_FALSE(plat::Spawn(missing, plain));
  missing.endsWithUs = true;
  EXPECT_FALSE(plat::Spawn(missing, error));
  // Without this check two starts that both left the error at 0 would count as equal.
  EXPECT_NE(plain, 0u);
  EXPECT_EQ(error, plain);
}

TEST(ProcessHandle, AGuardedStartsGroupEndsWithItsLastHandleOrATerminate) {
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "terminated" : "let go");
    // A new folder for each pass, so that the second pass can't read the pid file left by the
    // first.
    kxtest::TempDir dir;
    uint32_t error = 0;
    plat::ProcessHandle process = SpawnGuarded(
        {"ignore-term", "grandchild", "30000", "pidfile", dir.str() + "/pid", "sleep", "30000"}, -1, error);
    ASSERT_TRUE(process) << error;
    const int group = static_cast<int>(process->Id());
    const int program = kxtest::ReadPidFile(dir.path() / "pid");
    int programGroup = 0;
    // Also fills in the group. For a process that is gone ProcessState returns before setting it,
    // so the state must be checked first.
    ASSERT_NE(kxtest::ProcessState(program, &programGroup), '\0');
    EXPECT_EQ(programGroup, group);
    EXPECT_NE(program, group);  // the guard leads the group
    if (terminate) {
      EXPECT_TRUE(process->Terminate());
    } else {
      process.reset();
    }
    EXPECT_TRUE(kxtest::Eventually([&] { return !kxtest::GroupHasMembers(group); }));
  }
}

TEST(ProcessSnapshot, ShowsOurChildAndItsOwner) {
  plat::StartResult started = plat::StartCommandLine(ChildLine(L"sleep 30000"), {});
  ASSERT_TRUE(started.process);
  const uint32_t pid = started.process->Id();
  // Reads the expected values without the code under test. The program name in the stat line may
  // hold blanks or brackets, so the text is cut after the last closing bracket. What is left
  // starts at field 3, the state, so index 19 is field 22, the start time.
  const std::string python = Python(
      "import os, pwd; print(pwd.getpwuid(os.getuid()).pw_name); "
      "print(open(\"/proc/" + std::to_string(pid) + "/stat\").read().rsplit(\")\", 1)[1].split()[19])");
  std::istringstream lines(python);
  std::string user, startTime;
  lines >> user >> startTime;
  bool seen = false;
  for (const plat::ProcessEntry& entry : plat::TakeProcessSnapshot()) {
    if (entry.pid != pid) continue;
    seen = true;
    EXPECT_EQ(entry.imageName, L"kx_child");
    EXPECT_TRUE(plat::EntryRunsImage(entry, L"KX_CHILD.exe"));
    EXPECT_EQ(entry.realUid, getuid());
    EXPECT_EQ(std::to_string(entry.startTime), startTime);
    EXPECT_EQ(plat::ToUtf8(plat::UserNameOfUid(entry.realUid)), user);
  }
  // If the child were missing from the snapshot, the loop would check nothing and the test would
  // otherwise pass.
  EXPECT_TRUE(seen);
  started.process->Terminate();
}

TEST(TaskKill, EndsOurOwnProcessesOfTheImage) {
  kxtest::TempDir dir;
  // A copy under a name of its own, so that killing by image name can't hit children of other
  // tests, which run as kx_child.
  const auto victim = dir.path() / "kxvictim";
  std::filesystem::copy_file(kxtest::ChildPath(), victim);
  const std::wstring line = L"\"" + plat::FromUtf8(victim.string()) + L"\" sleep 30000";
  plat::StartResult first = plat::StartCommandLine(line, {});
  plat::StartResult second = plat::StartCommandLine(line, {});
  ASSERT_TRUE(first.process && second.process);
  const std::wstring me = plat::UserNameOfUid(getuid());

  // The filters apply together: the image matches but the user doesn't, so nothing is ended and
  // the result is 128, as when no process is found.
  EXPECT_EQ(plat::RunTaskKill({L"/FI", L"USERNAME eq someone-else", L"/FI", L"ImageName eq kxvictim.exe", L"/F"}), 128);
  EXPECT_TRUE(first.process->Running());
  // The form of the agent, then the one of the close-application action, through cmd.
  EXPECT_EQ(plat::RunTaskKill({L"/FI", L"USERNAME eq " + me, L"/FI", L"ImageName eq kxvictim.exe", L"/F"}), 0);
  int code = 0;
  EXPECT_TRUE(first.process->Wait(10000, &code));
  EXPECT_TRUE(second.process->Wait(10000));
  EXPECT_EQ(code, 128 + SIGKILL);
  // Both children have ended by now, so the same selection finds nothing. The last call names
  // neither an image nor a filter, which is a usage error and gives 1.
  const kxtest::Captured again = RunCaptured(L"taskkill /f /im kxvictim.exe /FI \"username eq " + me + L"\"");
  EXPECT_EQ(again.exitCode, 128);
  EXPECT_EQ(plat::RunTaskKill({L"/F"}), 1);
}

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script writes to a temporary name and renames it when done. A rename is atomic, so
    // Opened, which waits for the .log file to exist, can't read a half-written one.
    MakeFile(dir.path() / "opener", "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$(pwd)\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.log\"\n", 0755);
  }
  std::string Opened() {
    kxtest::Eventually([&] { return std::filesystem::exists(dir.path() / "opener.log"); });
    return kxtest::ReadFile(dir.path() / "opener.log");
  }
  // Must be declared before the setting, whose value is built from this folder's path: members are
  // initialised in the order of declaration.
  kxtest::TempDir dir;
  kxtest::ScopedSetting setting{plat::setting::kOpener, plat::FromUtf8(dir.str() + "/opener")};
};

TEST_F(Opener, UrlGoesToTheOpenerAsOneArgument) {
  const std::string marker = dir.str() + "/marker";
  const std::wstring url = L"http://example.test/?a=1&b=$(touch " + plat::FromUtf8(marker) + L")|x'\"";
  EXPECT_EQ(plat::OpenDocument(url, plat::FromUtf8(dir.str())), plat::kOpenSucceeded);
  // The opener logs only its first argument and its folder, so finding the whole address there
  // proves that it wasn't split at the ampersand, bar or quotes. The missing marker shows that the
  // substitution wasn't run.
  EXPECT_EQ(Opened(), plat::ToUtf8(url) + "|" + std::filesystem::canonical(dir.path()).string());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Opener, StartBuiltinOpensDocuments) {
  MakeFile(dir.path() / "report.txt", "r", 0644);
  const kxtest::Captured run =
      RunCaptured(L"cmd /c start \"A title\" /max \"" + plat::FromUtf8(dir.str()) + L"/report.txt\"");
  EXPECT_EQ(run.exitCode, 0);
  // The quoted title and the /max switch must not be taken for the document. The 11 is the length
  // of "/report.txt"; the comparison stops there because the folder logged after the bar isn't
  // part of this case.
  EXPECT_EQ(Opened().substr(0, dir.str().size() + 11), dir.str() + "/report.txt");
}

TEST_F(Opener, ResultNumbers) {
  MakeFile(dir.path() / "secret.txt", "s", 0000);
  const std::wstring d = plat::FromUtf8(dir.str());
  EXPECT_EQ(plat::OpenDocument(d + L"/absent.txt", L""), plat::kOpenFileNotFound);
  EXPECT_EQ(plat::OpenDocument(d + L"/nofolder/absent.txt", L""), plat::kOpenPathNotFound);
  // Root may read a file of mode 0000, so access is denied only to other users.
  if (getuid() != 0) {
    EXPECT_EQ(plat::OpenDocument(d + L"/secret.txt", L""), plat::kOpenAccessDenied);
  }
  EXPECT_EQ(plat::OpenResultText(2), L"The specified file was not found.");
  EXPECT_EQ(plat::OpenResultText(42), L"The reason for 'Execute Command' failure is unknown.");
  // Hides the fixture's opener with a path where no file exists. It is destroyed first, at the end
  // of the test body, and puts the fixture's value back before the fixture restores the original.
  kxtest::ScopedSetting none(plat::setting::kOpener, d + L"/no-opener");
  EXPECT_EQ(plat::OpenDocument(L"http://example.test/", L""), plat::kOpenNoAssociation);
}

TEST(StartCommandLine, StartBuiltinWaitsForAProgramWithWait) {
  // The program's code 4 has to come back through both start and cmd, which is possible only
  // because /wait holds them until it ends.
  const kxtest::Captured run = RunCaptured(L"cmd /c start /wait " + ChildLine(L"exit 4"));
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.out, "");  // a started program writes to no pipe of ours
}

}  // namespace
