// The lockable file: opening, writing at the start or the end, and byte-range locks checked
// by another process (Python's fcntl.lockf, a POSIX record lock, which open-file-description
// locks exclude).
#include "platform/files/file_lock.h"

#include "platform/base/paths.h"
#include "platform/base/win_error.h"
#include "../../test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using kxtest::ReadFile;
using kxtest::TempDir;
using kxtest::WriteFile;

// Whether another process can take an exclusive lock of one byte at the offset, without
// waiting.
bool OtherProcessCanLock(const std::string& path, unsigned long long offset) {
  // The system's interpreter starts in a tenth of the time a version manager's shim takes.
  const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string command =
      python + " -c 'import fcntl,os,sys; f=open(sys.argv[1],\"r+\"); "
      "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, int(sys.argv[2]), os.SEEK_SET)' '" +
      path + "' " + std::to_string(offset) + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::wstring Win(const std::filesystem::path& native) {
  return plat::FromNativePath(native.string());
}

TEST(LockableFile, ExclusiveRangeExcludesOtherProcessesUntilUnlocked) {
  TempDir dir;
  const auto path = dir.path() / "locked.log";
  plat::LockableFile file;
  ASSERT_TRUE(file.Open(Win(path)));
  ASSERT_TRUE(OtherProcessCanLock(path.string(), 0));
  constexpr uint64_t kWhole = 0x7FFFFFFF7FFFFFFFull;
  ASSERT_TRUE(file.LockRange(0, kWhole, true));
  EXPECT_FALSE(OtherProcessCanLock(path.string(), 0));
  EXPECT_FALSE(OtherProcessCanLock(path.string(), 0x7FFFFFFF7FFFFFFEull));  // last byte
  EXPECT_TRUE(OtherProcessCanLock(path.string(), 0x7FFFFFFF7FFFFFFFull));   // past the range
  ASSERT_TRUE(file.UnlockRange(0, kWhole));
  EXPECT_TRUE(OtherProcessCanLock(path.string(), 0));

  // A range running past the largest offset is cut there, and closing releases the lock.
  ASSERT_TRUE(file.LockRange(16, UINT64_MAX, true));
  EXPECT_TRUE(OtherProcessCanLock(path.string(), 15));
  EXPECT_FALSE(OtherProcessCanLock(path.string(), 16));
  file.Close();
  EXPECT_TRUE(OtherProcessCanLock(path.string(), 16));
}

TEST(LockableFile, WritesAtTheStartOrTheEndAndKeepsTheContents) {
  TempDir dir;
  const auto path = dir.path() / "text.log";
  WriteFile(path, "abcdef");
  plat::LockableFile file;
  ASSERT_TRUE(file.Open(Win(path)));
  EXPECT_EQ(ReadFile(path), "abcdef");
  ASSERT_TRUE(file.SeekToStart());
  ASSERT_TRUE(file.Write("XY"));
  ASSERT_TRUE(file.SeekToEnd());
  ASSERT_TRUE(file.Write("!"));
  file.Close();
  EXPECT_EQ(ReadFile(path), "XYcdef!");
}

TEST(LockableFile, FailuresKeepTheWindowsNumbers) {
  TempDir dir;
  plat::LockableFile file;
  EXPECT_FALSE(file.Open(Win(dir.path() / "missing" / "a.log")));
  EXPECT_EQ(file.Error(), plat::winerr::kPathNotFound);
  EXPECT_FALSE(file.Open(Win(dir.path())));
  EXPECT_EQ(file.Error(), plat::winerr::kAccessDenied);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Write("x"));
  EXPECT_EQ(file.Error(), plat::winerr::kInvalidHandle);
  EXPECT_FALSE(file.LockRange(0, 1, true));
}

}  // namespace
