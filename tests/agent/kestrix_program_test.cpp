// The real kestrix program, installed in a temporary program folder and talked to through the
// channel file by the test's raw writer; the simulated desktop's journal shows what it typed.
#include <gtest/gtest.h>

#include "channel_writer.h"

#include <csignal>

#include <sys/stat.h>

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
  EXPECT_EQ(answer.substr(answer.size() - kxtest::Utf16(L"|one\ntwo\n\n").size()), kxtest::Utf16(L"|one\ntwo\n\n"));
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
