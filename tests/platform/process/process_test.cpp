// Processes against real children: the image a running child shows, the kernel's cut short
// name once the program file can no longer be read (an unreaped child), and termination.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include "platform/base/win_error.h"
#include "../../test_support.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// `sleep 30` started under the program name given (a link to sleep when it is not "sleep");
// killed and reaped at the end of the test unless the test reaped it.
class SleepChild {
 public:
  explicit SleepChild(const std::string& program) {
    const char* argv[] = {program.c_str(), "30", nullptr};
    if (posix_spawnp(&m_pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                     environ) != 0)
      m_pid = 0;
  }
  ~SleepChild() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    Reap();
  }
  pid_t pid() const { return m_pid; }
  void Reap() {
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }

 private:
  pid_t m_pid = 0;
};

// Waits until the child has ended without reaping it, so that its id stays taken; true when
// a SIGKILL ended it.
bool EndedByKill(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return false;
  return info.si_code == CLD_KILLED && info.si_status == SIGKILL;
}

// The image name the process shows and whether the kernel cut it.
void ExpectImage(uint32_t id, const std::wstring& expected, bool expectedTruncated) {
  std::wstring name;
  bool truncated = !expectedTruncated;
  ASSERT_TRUE(plat::ReadProcessImage(id, name, truncated));
  EXPECT_EQ(name, expected);
  EXPECT_EQ(truncated, expectedTruncated);
}

TEST(Process, ARunningChildShowsItsProgramAndIsTerminated) {
  SleepChild child("sleep");
  const pid_t pid = child.pid();
  ASSERT_GT(pid, 0);
  const auto id = static_cast<uint32_t>(pid);
  EXPECT_TRUE(plat::CanOpenProcess(id));
  ExpectImage(id, L"sleep", false);
  struct Case {
    std::wstring image;
    bool runs;
  } cases[] = {
      {L"sleep", true}, {L"SLEEP.EXE", true}, {L"C:\\Tools\\Sleep.exe", true},
      {L"/usr/bin/sleep", true}, {L"sleeper.exe", false}, {L"slee", false}, {L"", false},
  };
  for (const Case& c : cases) {
    std::wstring running = L"stale";
    EXPECT_EQ(plat::ProcessRunsImage(id, c.image, running), c.runs) << c.image;
    EXPECT_EQ(running, L"sleep");
  }
  ASSERT_TRUE(plat::TerminateProcess(id));
  EXPECT_TRUE(EndedByKill(pid));
  child.Reap();
  EXPECT_FALSE(plat::CanOpenProcess(id));
  EXPECT_FALSE(plat::TerminateProcess(id));
  EXPECT_EQ(plat::LastWinError(), plat::WinErrorFromErrno(ESRCH));
}

TEST(Process, AnEndedChildIsKnownByItsCutShortName) {
  kxtest::TempDir dir;
  const std::string longName = "kestrix-long-program-name";  // the kernel keeps 15 bytes
  const auto link = dir.path() / longName;
  std::filesystem::create_symlink(kxtest::RunCommand("command -v sleep | tr -d '\\n'"), link);
  SleepChild child(link.string());
  const pid_t pid = child.pid();
  ASSERT_GT(pid, 0);
  const auto id = static_cast<uint32_t>(pid);
  ASSERT_TRUE(plat::TerminateProcess(id));
  ASSERT_TRUE(EndedByKill(pid));
  // Unreaped, the child still exists, but its program file is gone from /proc.
  EXPECT_TRUE(plat::CanOpenProcess(id));
  ExpectImage(id, L"kestrix-long-pr", true);
  std::wstring running;
  EXPECT_TRUE(plat::ProcessRunsImage(id, L"C:\\bin\\Kestrix-Long-Program-Name.exe", running));
  EXPECT_TRUE(plat::ProcessRunsImage(id, L"kestrix-long-pr", running));
  EXPECT_FALSE(plat::ProcessRunsImage(id, L"kestrix-long", running));
  EXPECT_FALSE(plat::ProcessRunsImage(id, L"other-long-program-name", running));
  child.Reap();
  std::wstring name;
  bool truncated = false;
  EXPECT_FALSE(plat::ReadProcessImage(id, name, truncated));
}

TEST(Process, GroupIdsAreNeverOpenedNorSignalled) {
  for (const uint32_t id : {0u, 0x80000000u, 0xffffffffu}) {
    EXPECT_FALSE(plat::CanOpenProcess(id)) << id;
    errno = 0;
    EXPECT_FALSE(plat::TerminateProcess(id)) << id;
    EXPECT_EQ(plat::LastWinError(), plat::winerr::kInvalidParameter) << id;
  }
}

}  // namespace
