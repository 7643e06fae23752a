// The write-to-log action: appending and replacing, the single-byte text, the default folder,
// the lock it takes, parameter errors and failures to open.
#include "actions/write_to_log.h"

#include "action_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace kxtest {
namespace {

namespace fs = std::filesystem;

class WriteToLogTest : public SysActStage {
 protected:
  std::unique_ptr<CWriteToLog> Load(const std::wstring& attributes, const std::wstring& text) {
    return run.Load<CWriteToLog>(L"<command type='writetolog' directory='" + Win(dir.path()) +
                                 L"' " + attributes + L"><text>" + text + L"</text></command>");
  }
};

TEST_F(WriteToLogTest, AppendAndReplace) {
  WriteFile(dir.path() / "out.txt", "an older and longer text");
  struct Row {
    const char* name;
    const wchar_t* attributes;
    const wchar_t* text;
    std::string file;
  } rows[] = {
      {"append adds at the end", L"filename='out.txt' writetype='append'", L"-1",
       "an older and longer text-1"},
      {"write type is lower-cased", L"filename='out.txt' writetype='APPEND' newline='1'", L"abc",
       "an older and longer text-1\r\nabc"},
      {"overwrite leaves only the new text", L"filename='out.txt' writetype='overwrite'", L"new",
       "new"},
      {"any other type replaces too", L"filename='out.txt' writetype='x' newline='1'", L"z",
       "\r\nz"},
      {"a new file", L"filename='fresh.txt' writetype='append'", L"first", "first"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto action = Load(row.attributes, row.text);
    run.Run(*action);
    const fs::path file = dir.path() / (std::wstring(row.attributes).find(L"fresh") !=
                                                std::wstring::npos
                                            ? "fresh.txt"
                                            : "out.txt");
    EXPECT_EQ(ReadFile(file), row.file);
    EXPECT_TRUE(log.Contains(L"unlock the log file and close it."));
  }
}

// The bytes are Python's encoding of the text in that code page with '?' for what it cannot
// hold ("K\u00f6ln \u0141\u00f3d\u017a \u041f\u0440\u0438\u0432\u0435\u0442 \u6771\u4eac \u20ac".encode("cp125x", errors="replace")).
TEST_F(WriteToLogTest, TextIsWrittenInTheAnsiCodePage) {
  const struct {
    const wchar_t* codepage;
    std::string bytes;
  } rows[] = {
      {L"", "K\xF6ln ?\xF3" "d? ?????? ?? \x80"},
      {L"1250", "K\xF6ln \xA3\xF3" "d\x9F ?????? ?? \x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.codepage));
    ScopedSetting codepage(L"codepage", row.codepage);
    run.variables.SetStringVariable(L"who", L"K\u00f6ln", L"script");
    auto action = Load(L"filename='bytes.txt' writetype='overwrite'",
                       L"%who% \u0141\u00f3d\u017a \u041f\u0440\u0438\u0432\u0435\u0442 \u6771\u4eac \u20ac");
    run.Run(*action);
    EXPECT_EQ(ReadFile(dir.path() / "bytes.txt"), row.bytes);
  }
}

TEST_F(WriteToLogTest, DocumentsFolderWhenNoDirectory) {
  auto action = run.Load<CWriteToLog>(
      L"<command type='writetolog' filename='doc.log' writetype='append'><text>x</text>"
      L"</command>");
  run.Run(*action);
  EXPECT_EQ(ReadFile(documents.path() / "doc.log"), "x");
  EXPECT_EQ(action->GetLogDescription(),
            L"Write To File: " + plat::FromUtf8((documents.path() / "doc.log").string()));
  EXPECT_EQ(action->GetBalloonText(), L"Write To File: doc.log");
}

TEST_F(WriteToLogTest, ParametersAreCheckedFileNameFirst) {
  struct Row {
    const wchar_t* attributes;
    const wchar_t* error;
  } rows[] = {
      {L"", L"Filename parameter is empty"},
      {L"writetype='append'", L"Filename parameter is empty"},
      {L"filename='a.txt'", L"Writetype parameter is empty"},
      {L"filename='a.txt' writetype='%none%'", L"Writetype parameter is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.attributes));
    auto action = Load(row.attributes, L"t");
    ExpectQelError([&] { action->LoadParameters(&run.parser, action->m_pNode); },
                   CQelException::kParameterNotDefined, row.error);
  }
}

TEST_F(WriteToLogTest, FileThatCannotBeOpened) {
  const std::wstring base = plat::FromUtf8(dir.str());
  auto action = Load(L"filename='missing\\out.txt' writetype='append'", L"t");
  ExpectQelError([&] { run.Run(*action); }, CQelException::kExecution,
                 L"Error opening/creating the file: " + base + L"/missing/out.txt");
  EXPECT_TRUE(log.Contains(L"Error Code: 3"));

  // A folder of that name cannot be opened as a file, and is not removed to make room.
  fs::create_directories(dir.path() / "folder");
  action = Load(L"filename='folder' writetype='overwrite'", L"t");
  ExpectQelError([&] { run.Run(*action); }, CQelException::kExecution,
                 L"Error opening/creating the file: " + base + L"/folder (access was denied).");
  EXPECT_TRUE(log.Contains(L"Error Code: 5"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
}

TEST_F(WriteToLogTest, OverwritingAFileThatCannotBeReadLeavesOnlyTheNewText) {
  // A file its user may write but not read is not deleted first; it must still end up holding
  // the new text alone. Root reads every file, so as root the action runs in a child process
  // under an unprivileged user id.
  const fs::path file = dir.path() / "writeonly.log";
  WriteFile(file, "an older and longer text");
  auto action = Load(L"filename='writeonly.log' writetype='overwrite'", L"new");
  auto play = [&] { return CatchQelError([&] { run.Run(*action); }) == nullptr; };
  bool reported = false;
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool ok = ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                      ::setresuid(kNobody, kNobody, kNobody) == 0 && ::open(file.c_str(), O_RDONLY) < 0;
      ::_exit(!ok ? 2 : (play() ? 0 : 1));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "the child could not drop its privileges";
    reported = WEXITSTATUS(status) == 0;
  } else {
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    reported = play();
  }
  ::chmod(file.c_str(), 0600);
  const std::string left = ReadFile(file);
  // Either the file holds only the new text and the action succeeded, or it failed.
  if (reported) { EXPECT_EQ(left, "new"); }
  EXPECT_TRUE(reported) << "left: " << left;
}

TEST_F(WriteToLogTest, WaitsForAnotherWritersLockAndLeavesNoneBehind) {
  // Another writer holds the file locked: the action must wait until it lets go.
  const fs::path file = dir.path() / "shared.log";
  WriteFile(file, "");
  const int other = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
  auto action = Load(L"filename='shared.log' writetype='append'", L"late");
  std::thread writer([&] { run.Run(*action); });
  // A blocking fcntl cannot run on the virtual clock: a writer that did not wait would have
  // written within these 200 ms of real time.
  bool waited = true;
  for (int i = 0; i < 20 && waited; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waited = ReadFile(file).empty();
  }
  EXPECT_TRUE(waited) << "written while another writer held the lock";
  lock.l_type = F_UNLCK;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
  writer.join();
  EXPECT_EQ(ReadFile(file), "late");
  // Nothing stays locked: the whole range is free for another writer.
  lock.l_type = F_WRLCK;
  EXPECT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
  ::close(other);
}

}  // namespace
}  // namespace kxtest
