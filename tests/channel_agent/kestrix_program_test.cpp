// The real kestrix program, installed in a temporary program folder and talked to through the
// channel file by the test's raw writer; the simulated desktop's journal shows what it typed.
#include <gtest/gtest.h>

#include "../support/channel_writer.h"

#include "platform/base/text_codec.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kxtest::AgentProgram;
using kxtest::Answer;
using kxtest::Message;
using kxtest::Processing;
using kxtest::Ready;
using kxtest::Request;

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

std::wstring plat_path(const std::filesystem::path& path) {
  std::wstring out;
  for (unsigned char c : path.string()) out.push_back(static_cast<wchar_t>(c));
  return out;
}

TEST(KestrixProgram, StartsOncePerUserServesItsWorkFolderAndTypesWholeText) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  const std::string work = "Zoë_Кот";
  const pid_t pid = agent.StartReady(work);
  struct stat info {};
  ASSERT_EQ(::stat(agent.Folder(work).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(agent.Folder(work).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string log = kxtest::ReadFile(agent.Root() / "prog" / "work" / (work + ".log"));
  EXPECT_NE(log.find("Starting: 22.12.10"), std::string::npos);
  EXPECT_NE(log.find("Intialized Zolt Communication folder: "), std::string::npos);

  // A second agent of the same user and program file name, whatever its work name.
  const pid_t second = agent.Start({"other"});
  const auto status = agent.WaitExit(second);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 255);
  EXPECT_EQ(kxtest::ReadFile(agent.Output(second)), " The Bot is already running.");
  EXPECT_FALSE(std::filesystem::exists(agent.Folder("other")));

  EXPECT_EQ(agent.Exchange(work, Request(L"PING", L"NO_PARAMS")), Answer(L"SUCCESS"));
  agent.Reset(work);
  EXPECT_EQ(agent.Exchange(work, Request(L"TYPE_TEXT", L"Кот 😀 \u041A!", L"delay=2")), Answer(L""));
  agent.Reset(work);
  const std::string journal = kxtest::ReadFile(agent.Journal());
  EXPECT_NE(journal.find("\"Кот 😀 К!\""), std::string::npos) << journal;
  // The text to type may be a secret: it never reaches the log.
  EXPECT_EQ(kxtest::ReadFile(agent.Root() / "prog" / "work" / (work + ".log")).find("Кот 😀"),
            std::string::npos);
  EXPECT_TRUE(Alive(pid));
}

TEST(KestrixProgram, ExecuteOpenAppAndLogoff) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  const pid_t pid = agent.StartReady("u1");
  // A command line with its output, and without "expression" no output part.
  std::string answer = agent.Exchange(
      "u1", Request(L"EXECUTE", L"cmd", L"commandline=cmd /c echo one&& echo two||expression=x"));
  const std::string prefix = kxtest::Utf16(L"KRX_TO_BOT\nSUCCESS|");
  ASSERT_EQ(answer.substr(0, prefix.size()), prefix) << kxtest::Slurp(agent.Root() / "prog/work/u1.log");
  EXPECT_NE(answer.find(kxtest::Utf16(L"|one")), std::string::npos);
  // The output's own last line end is not kept: only the channel's line end follows it.
  EXPECT_EQ(answer.substr(answer.size() - kxtest::Utf16(L"|one\ntwo\n").size()), kxtest::Utf16(L"|one\ntwo\n"));
  agent.Reset("u1");
  answer = agent.Exchange("u1", Request(L"EXECUTE", L"cmd", L"commandline=cmd /c echo hidden"));
  EXPECT_EQ(answer.find(kxtest::Utf16(L"hidden")), std::string::npos);
  EXPECT_EQ(answer.substr(0, prefix.size()), prefix);
  agent.Reset("u1");
  // Open of a missing file: the opener's error number is the output.
  answer = agent.Exchange("u1", Request(L"EXECUTE", L"open", L"app=C:\\no\\such\\file.txt"));
  EXPECT_EQ(answer.substr(answer.size() - kxtest::Utf16(L"|3\n").size()), kxtest::Utf16(L"|3\n"));
  agent.Reset("u1");
  // A program that cannot start is a failure after its three attempts... one attempt's wait
  // is real time, so only the system command form is tried here.
  EXPECT_EQ(agent.Exchange("u1", Request(L"OPEN_APP", L"openapplication", L"sys_app=exit 3")),
            Answer(L"FAILURE"));
  agent.Reset("u1");
  answer = agent.Exchange("u1", Request(L"OPEN_APP", L"openapplication", L"sys_app=true"));
  EXPECT_EQ(answer.substr(0, prefix.size()), prefix);
  agent.Reset("u1");

  // The log-off runs the recorder of the setting and ends the agent.
  EXPECT_EQ(agent.Exchange("u1", Request(L"LOGOFF_SESSION", L"NO_PARAMS")), Answer(L""));
  const auto status = agent.WaitExit(pid);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(kxtest::ReadFile(agent.LogoffCalls()), "logoff recorded\n");
}

// Faults injected against the running agent: nothing is carried out twice, nothing is lost.
TEST(KestrixProgram, FaultTable) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  pid_t pid = agent.StartReady("f");
  const auto channel = agent.Channel("f");
  auto journalCount = [&](const std::string& text) {
    const std::string journal = kxtest::ReadFile(agent.Journal());
    size_t count = 0;
    for (size_t at = journal.find(text); at != std::string::npos; at = journal.find(text, at + 1)) ++count;
    return count;
  };

  // 1. A request written in two halves, the second long after the first.
  {
    const std::string whole = Request(L"TYPE_TEXT", L"halves");
    kxtest::WriteRaw(channel, whole.substr(0, kxtest::Utf16(L"BOT_TO_KRX\nTYPE_TEXT\nhal").size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(agent.Exchange("f", whole), Answer(L""));
    agent.Reset("f");
    EXPECT_NE(kxtest::ReadFile(agent.Journal()).find("halves"), std::string::npos);
  }
  // 2. An odd byte count, a byte-order mark, invalid UTF-16.
  {
    EXPECT_EQ(agent.Exchange("f", Request(L"PING", L"odd") + "\x7F"), Answer(L"SUCCESS"));
    agent.Reset("f");
    const std::string bom = std::string("\xFF\xFE") + Request(L"PING", L"bom");
    kxtest::WriteRaw(channel, bom);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(kxtest::ReadFile(channel), bom);  // no request: left as written
    const std::string broken = kxtest::Utf16(L"BOT_TO_KRX\nTYPE_TEXT\nab") + std::string("\x00\xD8", 2) +
                               kxtest::Utf16(L"c\n\nBOT_END_MSG\n");
    EXPECT_EQ(agent.Exchange("f", broken), Answer(L""));
    agent.Reset("f");
    EXPECT_NE(kxtest::ReadFile(agent.Journal()).find("ab\xEF\xBF\xBD" "c"), std::string::npos);
  }
  // 3. The file deleted, replaced by a folder, and made unreadable while the agent runs.
  {
    std::filesystem::remove(channel);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(agent.Exchange("f", Request(L"PING", L"after delete")), Answer(L"SUCCESS"));
    agent.Reset("f");
    std::filesystem::remove(channel);
    std::filesystem::create_directory(channel);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::filesystem::remove(channel);
    EXPECT_EQ(agent.Exchange("f", Request(L"PING", L"after folder")), Answer(L"SUCCESS"));
    agent.Reset("f");
    kxtest::WriteRaw(channel, Request(L"TYPE_TEXT", L"locked"));
    ::chmod(channel.c_str(), 0000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ::chmod(channel.c_str(), 0600);
    kxtest::WaitFor([&] { return kxtest::ReadFile(channel) == Answer(L""); });
    agent.Reset("f");
    EXPECT_LE(journalCount("locked"), 1u);  // an administrator still reads it: once at most
  }
  // 4. A clock step back: a file whose time lies in the past is still served.
  {
    kxtest::WriteRaw(channel, Request(L"TYPE_TEXT", L"past"));
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, channel.c_str(), old, 0);
    EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ReadFile(channel) == Answer(L""); }));
    agent.Reset("f");
  }
  // 5. A channel file writable by others is not served until that is mended.
  {
    const std::string request = Request(L"PING", L"open to all");
    kxtest::WriteRaw(channel, request);
    ::chmod(channel.c_str(), 0666);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(kxtest::ReadFile(channel), request);
    ::chmod(channel.c_str(), 0600);
    EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ReadFile(channel) == Answer(L"SUCCESS"); }));
    agent.Reset("f");
  }
  // 6. An injected STOP_PROCESS image name: no marker, no process of the test ended.
  {
    const auto marker = root.path() / "marker";
    EXPECT_EQ(agent.Exchange("f", Request(L"STOP_PROCESS",
                                          L"test_agent\" & touch " + plat_path(marker) + L" & \"")),
              Answer(L""));
    agent.Reset("f");
    EXPECT_EQ(agent.Exchange("f", Request(L"STOP_PROCESS", L"x\u0122 & touch " + plat_path(marker))),
              Answer(L""));
    agent.Reset("f");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(Alive(pid));
  }
  // 7. A second agent for the same user leaves the channel alone.
  {
    const pid_t second = agent.Start({"f"});
    ASSERT_TRUE(agent.WaitExit(second).has_value());
    EXPECT_EQ(kxtest::ReadFile(channel), Ready());
  }
  EXPECT_EQ(journalCount("halves"), 1u);
  EXPECT_EQ(journalCount("past"), 1u);
  EXPECT_EQ(journalCount("hal"), 1u);
  // 8. The agent killed while a request is PROCESSING, and started again: the request is not
  // carried out a second time.
  {
    kxtest::WriteRaw(channel, Request(L"WINDOWS_ACTIONS", L"focus", L"windowname=None||timeout=4000"));
    ASSERT_TRUE(kxtest::WaitFor([&] { return kxtest::ReadFile(channel) == Processing(); }));
    agent.Kill(pid, SIGKILL);
    pid = agent.StartReady("f");
    EXPECT_EQ(agent.Exchange("f", Request(L"TYPE_TEXT", L"again")), Answer(L""));
    agent.Reset("f");
    // The new agent's journal: no window action of the killed request, only the new text.
    const std::string journal = kxtest::ReadFile(agent.Journal());
    EXPECT_EQ(journal.find("window foreground"), std::string::npos) << journal;
    EXPECT_EQ(journalCount("again"), 1u);
  }
}

}  // namespace

namespace {

int ExitCode(const std::optional<int>& status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1000;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

/// A field of /proc/PID/status or /proc/PID/io ("VmHWM:", "rchar:"), as a number.
long long ProcField(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + field.size());
  }
  return -1;
}

TEST(KestrixProgram, Issue34ArgumentTable) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // in standard output
    const char* err;  // in standard error
  };
  const Case cases[] = {
      {{"-h"}, 0, "usage: kestrix", ""},
      {{"--help", "w"}, 0, "usage: kestrix", ""},
      {{"-x"}, 64, "", "kestrix: unknown option -x"},
      {{"--nosuch"}, 64, "", "kestrix: unknown option --nosuch"},
      {{"w", "-"}, 64, "", "kestrix: unknown option -"},
      {{"--scene", (root.path() / "no-such.scene").string(), "w"}, 1, "", "kestrix: the desktop cannot start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const pid_t pid = agent.Start(c.args);
    EXPECT_EQ(ExitCode(agent.WaitExit(pid)), c.code);
    EXPECT_NE(kxtest::ReadFile(agent.Output(pid)).find(c.out), std::string::npos);
    EXPECT_NE(kxtest::ReadFile(agent.Errors(pid)).find(c.err), std::string::npos)
        << kxtest::ReadFile(agent.Errors(pid));
  }
  // No work folder for an option taken as a name.
  for (const char* name : {"-h", "--help", "-x", "-"})
    EXPECT_FALSE(std::filesystem::exists(agent.Folder(name))) << name;
}

// A code page setting that names no Windows code page stops the agent at start with one line
// that names the value and the accepted ones, before its log or work folder is made.
TEST(KestrixProgram, BadCodePageSettingIsAUsageErrorOfOneLine) {
  for (const char* value : {"utf-8", "99999"}) {
    SCOPED_TRACE(value);
    kxtest::TempDir root;
    AgentProgram agent(root);
    agent.AddEnvironment(std::string("KESTRIX_CODEPAGE=") + value);
    const pid_t pid = agent.Start({"w"});
    EXPECT_EQ(ExitCode(agent.WaitExit(pid)), 64);
    EXPECT_EQ(kxtest::ReadFile(agent.Errors(pid)),
              std::string("kestrix: invalid value '") + value +
                  "' for the setting 'codepage': the ANSI code page is one of 1250 to 1258 "
                  "(Windows-125x)\n");
    EXPECT_FALSE(std::filesystem::exists(agent.Folder("w")));
  }
}

// A backend name the list does not hold is a usage error whether the option or the desktop
// setting's variable gave it (the option's with the usage text, the setting's in one line that
// names the setting), and no work folder is made for it.
TEST(KestrixProgram, UnknownDesktopBackendIsAUsageErrorOnEveryRoad) {
  kxtest::TempDir root;
  AgentProgram byOption(root);
  const pid_t option = byOption.Start({"--desktop", "wayland", "w"});
  EXPECT_EQ(ExitCode(byOption.WaitExit(option)), 64);
  kxtest::TempDir other;
  AgentProgram byVariable(other);
  byVariable.UseDesktop({"--journal", byVariable.Journal().string()});
  byVariable.AddEnvironment("KESTRIX_DESKTOP=wayland");
  const pid_t variable = byVariable.Start({"w"});
  EXPECT_EQ(ExitCode(byVariable.WaitExit(variable)), 64);

  const std::string shown = kxtest::ReadFile(byOption.Errors(option));
  EXPECT_EQ(shown.rfind("kestrix: unknown desktop backend \"wayland\" (known: sim, x11)\nusage: kestrix", 0), 0u)
      << shown;
  EXPECT_EQ(kxtest::ReadFile(byVariable.Errors(variable)),
            "kestrix: invalid value 'wayland' for the setting 'desktop': the desktop backend is one "
            "of sim, x11\n");
  EXPECT_FALSE(std::filesystem::exists(byOption.Folder("w")));
  EXPECT_FALSE(std::filesystem::exists(byVariable.Folder("w")));
}

// Links, a FIFO and a folder open to others: nothing outside the agent's own folder is read,
// created or served, and the refusal is said once on standard error.
TEST(KestrixProgram, Issue34ServesOnlyItsOwnPlace) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  const pid_t pid = agent.StartReady("p");
  const auto channel = agent.Channel("p");
  const auto outside = root.path() / "outside";
  std::filesystem::create_directories(outside);
  const auto marker = outside / "ran";
  const std::string planted = Request(L"EXECUTE", L"cmd", L"commandline=cmd /c id -un > " +
                                                          plat_path(marker) + L"||expression=x");
  kxtest::WriteFile(outside / "request", planted);
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1300)); };

  // The channel file a link to a request elsewhere.
  std::filesystem::remove(channel);
  std::filesystem::create_symlink(outside / "request", channel);
  settle();
  EXPECT_EQ(kxtest::ReadFile(outside / "request"), planted);
  std::filesystem::remove(channel);
  // The lock file a link: nothing is created where it points, nothing is taken.
  const auto lock = agent.Folder("p") / "kestrix.lock";
  std::filesystem::remove(lock);
  std::filesystem::create_symlink(outside / "made", lock);
  const std::string ping = Request(L"PING", L"behind a linked lock");
  kxtest::WriteRaw(channel, ping);
  settle();
  EXPECT_FALSE(std::filesystem::exists(outside / "made"));
  EXPECT_EQ(kxtest::ReadFile(channel), ping);
  std::filesystem::remove(lock);
  EXPECT_EQ(agent.Exchange("p", Request(L"PING", L"after")), Answer(L"SUCCESS"));
  agent.Reset("p");
  // A FIFO never blocks the agent, also after it is gone.
  std::filesystem::remove(channel);
  ASSERT_EQ(::mkfifo(channel.c_str(), 0600), 0);
  settle();
  std::filesystem::remove(channel);
  EXPECT_EQ(agent.Exchange("p", Request(L"PING", L"after the fifo")), Answer(L"SUCCESS"));
  agent.Reset("p");
  // A folder open to the group: not served, said once on standard error, served once mended.
  ::chmod(agent.Folder("p").c_str(), 0770);
  kxtest::WriteRaw(channel, Request(L"PING", L"open"));
  settle();
  settle();
  EXPECT_EQ(kxtest::ReadFile(channel), Request(L"PING", L"open"));
  ::chmod(agent.Folder("p").c_str(), 0700);
  EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ReadFile(channel) == Answer(L"SUCCESS"); }));
  const std::string errors = kxtest::ReadFile(agent.Errors(pid));
  EXPECT_EQ(Count(errors, "is writable by group or others (mode 0770): the channel is not served"), 1u)
      << errors;
  EXPECT_EQ(Count(errors, "/kestrix is a symbolic link: the channel is not served"), 1u) << errors;
  EXPECT_EQ(Count(errors, "/kestrix.lock is a symbolic link: the channel is not served"), 1u) << errors;
  EXPECT_EQ(Count(errors, "is not a regular file: the channel is not served"), 1u) << errors;
  EXPECT_NE(kxtest::ReadFile(agent.Log("p")).find("is writable by group or others"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A work folder that is a link to a folder elsewhere is not served either.
  kxtest::TempDir root2;
  AgentProgram linked(root2);
  std::filesystem::create_directories(root2.path() / "prog" / "work");
  ::chmod((root2.path() / "prog" / "work").c_str(), 0700);
  kxtest::WriteFile(outside / "kestrix", planted);
  ::chmod(outside.c_str(), 0700);
  std::filesystem::create_directory_symlink(outside, linked.Folder("l"));
  const pid_t second = linked.Start({"l"});
  EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ReadFile(linked.Errors(second)).find("is a symbolic link") != std::string::npos; }));
  settle();
  EXPECT_EQ(kxtest::ReadFile(outside / "kestrix"), planted);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Another user plants the work folder in a "work" folder open to all: the root agent refuses
// it and runs nothing.
TEST(KestrixProgram, Issue34ASecondUsersPlantedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away second user";
  const std::string user = "kxplant" + std::to_string(::getpid() % 100000);
  ASSERT_EQ(std::system(("useradd -M -s /usr/sbin/nologin " + user + " 2>/dev/null").c_str()), 0);
  struct Remove {
    std::string user;
    ~Remove() { std::system(("userdel " + user + " 2>/dev/null").c_str()); }
  } remove{user};
  kxtest::TempDir root;
  ::chmod(root.path().c_str(), 0755);
  AgentProgram agent(root);
  const auto work = root.path() / "prog" / "work";
  std::filesystem::create_directories(work);
  ::chmod((root.path() / "prog").c_str(), 0755);
  ::chmod(work.c_str(), 01777);
  const auto marker = root.path() / "ran";
  const std::string request = Request(L"EXECUTE", L"cmd", L"commandline=cmd /c id -un > " +
                                                          plat_path(marker) + L"||expression=x");
  kxtest::WriteFile(root.path() / "request", request);
  ::chmod((root.path() / "request").c_str(), 0644);
  const std::string plant = "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups sh -c " +
                            "'mkdir -m 700 " + (work / "w").string() + " && cp " +
                            (root.path() / "request").string() + " " + (work / "w" / "kestrix").string() + "'";
  ASSERT_EQ(std::system(plant.c_str()), 0) << plant;
  const pid_t pid = agent.Start({"w"});
  EXPECT_TRUE(kxtest::WaitFor([&] {
    return kxtest::ReadFile(agent.Errors(pid)).find("belongs to another user (uid ") != std::string::npos;
  })) << kxtest::ReadFile(agent.Errors(pid));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_NE(kxtest::ReadFile(agent.Log("w")).find("belongs to another user"), std::string::npos);
  agent.Stop();
  std::filesystem::remove_all(work / "w");
}

// A huge channel file and a command with huge output: the agent's peak memory stays near its
// start, and its own long answer is not read again and again.
TEST(KestrixProgram, Issue34BoundedMemoryAndReads) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  agent.AddEnvironment("KESTRIX_OUTPUTMAXBYTES=1048576");
  const pid_t pid = agent.StartReady("b");
  const auto channel = agent.Channel("b");
  const long long startPeak = ProcField(pid, "status", "VmHWM:");
  ASSERT_GT(startPeak, 0);

  // 200 MB that begin as a request (sparse: the test itself holds no such file in memory).
  {
    kxtest::WriteRaw(channel, kxtest::Utf16(L"BOT_TO_KRX\nPING\n"));
    ASSERT_EQ(::truncate(channel.c_str(), 200'000'000), 0);
  }
  EXPECT_TRUE(kxtest::WaitFor([&] { return std::filesystem::file_size(channel) < 1000; }));
  const std::string refused = kxtest::ReadFile(channel);
  EXPECT_EQ(refused, Answer(L"FAILUREthe channel file holds 200000000 bytes, more than the limit of "
                            L"1048576 (setting channelmaxbytes): the request is refused"));
  agent.Reset("b");

  // 100 MB of output: 1 MiB of it kept, and a last line saying what was dropped.
  const std::string answer = agent.Exchange(
      "b", Request(L"EXECUTE", L"cmd",
                   L"commandline=cmd /c head -c 100000000 /dev/zero | tr '\\000' a||expression=x"),
      60000);
  const std::string tail = kxtest::Utf16(L"\n[the output was cut at 1048576 bytes (setting outputmaxbytes): "
                                         L"98951424 more bytes were dropped]\n");
  ASSERT_GT(answer.size(), tail.size());
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
  EXPECT_EQ(Count(answer.substr(0, answer.size() - tail.size()), kxtest::Utf16(L"a")), 1048576u);
  const long long peak = ProcField(pid, "status", "VmHWM:");
  EXPECT_LT(peak - startPeak, 96 * 1024) << "peak " << peak << " kB, at start " << startPeak << " kB";

  // The answer (2 MiB in the file) stays unread while it is unchanged.
  const long long before = ProcField(pid, "io", "rchar:");
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_LT(ProcField(pid, "io", "rchar:") - before, 64 * 1024);
  agent.Reset("b");
}

// Four times more output than the agent keeps: capped in address space at its size when
// ready plus eight times the limit (what it keeps, as text and as the answer's bytes, with the
// captured bytes), the agent answers with the part it keeps and its last line.
TEST(KestrixProgram, OutputIsHeldWithinAFewTimesItsLimit) {
  constexpr long long kLimit = 16ll << 20;
  kxtest::TempDir root;
  AgentProgram agent(root);
  agent.AddEnvironment("KESTRIX_OUTPUTMAXBYTES=" + std::to_string(kLimit));
  // Freed memory goes back at once, so that the address space shows what is held.
  agent.AddEnvironment("ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0");
  const pid_t pid = agent.StartReady("m");
  const long long startKb = ProcField(pid, "status", "VmSize:");
  ASSERT_GT(startKb, 0);
  const rlimit cap{static_cast<rlim_t>(startKb * 1024 + 8 * kLimit),
                   static_cast<rlim_t>(startKb * 1024 + 8 * kLimit)};
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &cap, nullptr), 0);
  const std::string answer = agent.Exchange(
      "m", Request(L"EXECUTE", L"cmd",
                   L"commandline=cmd /c head -c 67108864 /dev/zero | tr '\\000' a||expression=x"),
      120000);
  const std::string tail = kxtest::Utf16(L"\n[the output was cut at 16777216 bytes (setting outputmaxbytes): "
                                         L"50331648 more bytes were dropped]\n");
  ASSERT_GT(answer.size(), tail.size()) << kxtest::ReadFile(agent.Errors(pid)).substr(0, 2000);
  EXPECT_EQ(answer.substr(answer.size() - tail.size()), tail);
  EXPECT_EQ(Count(answer.substr(0, answer.size() - tail.size()), kxtest::Utf16(L"a")), 16777216u);
  const long long peakKb = ProcField(pid, "status", "VmPeak:");
  EXPECT_LT((peakKb - startKb) * 1024, 8 * kLimit) << "peak " << peakKb << " kB, when ready " << startKb << " kB";
  EXPECT_EQ(::kill(pid, 0), 0) << "the agent has ended";
  agent.Reset("m");
}

// The request's values never reach the agent's log: names and lengths only, "*****" for the
// text to type; the channel file keeps no copy once answered.
TEST(KestrixProgram, Issue35TheAgentLogsNoRequestValues) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  agent.StartReady("s");
  const std::wstring secret = L"Zq7secretXv";
  const std::string requests[] = {
      Request(L"EXECUTE", L"cmd", L"commandline=cmd /c echo got-" + secret + L"-end||expression=x"),
      Request(L"EXECUTE", L"ps", L"powershellcommand=" + secret + L"||powershellfile=||expression=x"),
      Request(L"OPEN_APP", L"openapplication", L"sys_app=true " + secret),
      Request(L"OPEN_APP", L"openapplication", L"app=/no/" + secret + L"||openurl=1"),
      Request(L"WINDOWS_ACTIONS", L"focus", L"windowname=" + secret + L"||timeout=1"),
      Request(L"TYPE_TEXT", secret),
      Request(L"FUNCTION_KEYS", L"press|" + secret),
      Request(L"STOP_PROCESS", secret),
      Request(L"EXECUTE", L"cmd", L"commandline=" + secret + L"||expression=x"),
  };
  for (const std::string& request : requests) {
    const std::string answer = agent.Exchange("s", request);
    EXPECT_NE(answer, request);
    agent.Reset("s");
  }
  const std::string log = kxtest::ReadFile(agent.Log("s"));
  EXPECT_EQ(log.find(plat::ToUtf8(secret)), std::string::npos) << log;
  EXPECT_NE(log.find("command line3: commandline (31 characters), expression (1 character)"),
            std::string::npos) << log;
  EXPECT_NE(log.find("command line2: *****"), std::string::npos);
  // Only the reset is left in the folder: no temporary file, no old answer.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(agent.Folder("s")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kestrix", "kestrix.lock"}));
  struct stat info {};
  ASSERT_EQ(::stat(agent.Channel("s").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(agent.Folder("s").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A restart by full path ends nothing and starts the program; an unquoted program path with
// blanks starts the program it names.
TEST(KestrixProgram, Issue34RestartByFullPathAndAnUnquotedPathWithBlanks) {
  kxtest::TempDir root;
  AgentProgram agent(root);
  agent.StartReady("x");
  const auto folder = root.path() / "my tools";
  std::filesystem::create_directories(folder);
  const std::string image = "kxrestart" + std::to_string(::getpid());
  std::filesystem::copy_file(KX_CHILD, folder / image);
  kxtest::WriteFile(folder / "run.sh", "#!/bin/sh\nexec \"$(dirname \"$0\")/" + image + "\" sleep 30000\n");
  ::chmod((folder / "run.sh").c_str(), 0700);
  const std::wstring script = plat_path(folder / "run.sh");
  EXPECT_EQ(agent.Exchange("x", Request(L"START_PROCESS", script)), Answer(L""));
  agent.Reset("x");
  ASSERT_TRUE(kxtest::WaitFor([&] { return kxtest::ProcessesOf(image).size() == 1; }));
  const int first = kxtest::ProcessesOf(image).front();
  EXPECT_EQ(agent.Exchange("x", Request(L"RESTART_PROCESS", script)), Answer(L""));
  agent.Reset("x");
  EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ProcessesOf(image).size() == 2; }));
  const auto now = kxtest::ProcessesOf(image);
  EXPECT_NE(std::find(now.begin(), now.end(), first), now.end()) << "the running one was ended";
  EXPECT_EQ(agent.Exchange("x", Request(L"STOP_PROCESS", plat::FromUtf8(image))), Answer(L""));
  agent.Reset("x");
  EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ProcessesOf(image).empty(); }));

  // OPEN_APP with the browser's whole command line, its program path unquoted.
  const auto args = root.path() / "args.txt";
  kxtest::WriteFile(folder / "browser", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + args.string() + "'\n");
  ::chmod((folder / "browser").c_str(), 0700);
  const std::string answer = agent.Exchange(
      "x", Request(L"OPEN_APP", L"openapplication",
                   L"app=" + plat_path(folder / "browser") + L" http://example.test/a b||openurl=1"));
  EXPECT_EQ(answer.substr(0, kxtest::Utf16(L"KRX_TO_BOT\nSUCCESS|").size()), kxtest::Utf16(L"KRX_TO_BOT\nSUCCESS|"));
  EXPECT_TRUE(kxtest::WaitFor([&] { return kxtest::ReadFile(args) == "http://example.test/a|b|"; }))
      << kxtest::ReadFile(args);
}

}  // namespace
