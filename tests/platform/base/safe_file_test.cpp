// The safe-file road: temporaries a killed run left behind, whole-file writes whatever the
// umask, and inputs read in parts within their limit.
#include "platform/base/safe_file.h"

#include "../../test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using kxtest::ReadFile;
using kxtest::WriteFile;

// Sets a file's change time an hour back: left by a run that ended before this one began.
void MakeOld(const fs::path& path) {
  timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(SafeFile, CreatingATemporaryRemovesOnlyStaleOnesOfItsOwnPattern) {
  struct Row {
    const char* name;
    bool old;
    bool link;
    bool removed;
  };
  const Row rows[] = {
      {"book.xlsx.Ab12Xz", true, false, true},     // a killed run's temporary
      {"book.xlsx.Ab12Xy", false, false, false},   // one being written now
      {"book.xlsx.Ab12X", true, false, false},     // not six characters
      {"book.xlsx.Ab1-Xz", true, false, false},    // not mkstemp's characters
      {"book.xlsx.tmp", true, false, false},       // another pattern
      {"other.xlsx.Ab12Xz", true, false, false},   // another file's temporary
      {"book.xlsx.Link12", true, true, false},     // a link is never taken for a temporary
      {"book.xlsx", true, false, false},           // the file itself
  };
  kxtest::TempDir dir;
  WriteFile(dir.path() / "target", "kept");
  for (const Row& row : rows) {
    if (row.link) {
      fs::create_symlink("target", dir.path() / row.name);
    } else {
      WriteFile(dir.path() / row.name, "x");
    }
    if (row.old) MakeOld(dir.path() / row.name);
  }
  std::string temporary, why;
  const int fd = plat::CreateTemporaryBeside((dir.path() / "book.xlsx").string(), temporary, why);
  ASSERT_GE(fd, 0) << why;
  close(fd);
  EXPECT_TRUE(fs::exists(temporary));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(!fs::exists(fs::symlink_status(dir.path() / row.name)), row.removed);
  }
  EXPECT_EQ(ReadFile(dir.path() / "target"), "kept");
}

TEST(SafeFile, WrittenFilesAreTheUsersAloneWhateverTheUmask) {
  kxtest::TempDir dir;
  const mode_t old = umask(0);
  std::string why;
  const bool written = plat::WriteOwnedFile((dir.path() / "a").string(), "one", why);
  const bool replaced = plat::ReplaceOwnedFile((dir.path() / "b").string(), "two", why);
  umask(old);
  ASSERT_TRUE(written && replaced) << why;
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((dir.path() / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(dir.path() / "b"), "two");
  // A link in the place of either is refused and its target keeps its text.
  WriteFile(dir.path() / "victim", "precious");
  fs::create_symlink("victim", dir.path() / "link");
  EXPECT_FALSE(plat::WriteOwnedFile((dir.path() / "link").string(), "x", why));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_FALSE(plat::ReplaceOwnedFile((dir.path() / "link").string(), "x", why));
  EXPECT_EQ(ReadFile(dir.path() / "victim"), "precious");
}

TEST(SafeFile, InputsAreReadInPartsWithinTheirLimit) {
  kxtest::TempDir dir;
  WriteFile(dir.path() / "f", "0123456789");
  plat::RegularInput input;
  std::string bytes, why;
  ASSERT_TRUE(input.Open((dir.path() / "f").string(), why, 10)) << why;
  ASSERT_TRUE(input.Read(bytes, 4, why)) << why;
  EXPECT_EQ(bytes, "0123");
  ASSERT_TRUE(input.Read(bytes, SIZE_MAX, why)) << why;
  EXPECT_EQ(bytes, "0123456789");

  struct Row {
    const char* name;
    std::string path;
    int64_t limit;
    int err;
  };
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const Row rows[] = {
      {"missing", (dir.path() / "none").string(), 0, ENOENT},
      {"FIFO", (dir.path() / "fifo").string(), 0, EINVAL},
      {"device", "/dev/zero", 0, EINVAL},
      {"folder", dir.str(), 0, EISDIR},
      {"above the limit", (dir.path() / "f").string(), 9, EFBIG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plat::RegularInput refused;
    errno = 0;
    EXPECT_FALSE(refused.Open(row.path, why, row.limit));
    EXPECT_EQ(errno, row.err) << why;
  }
}

// A whole file is read once at its size, after a part read before, and what the file gained
// after the open is read too; an empty file reads as nothing.
TEST(SafeFile, WholeInputsAreReadAtTheirSize) {
  kxtest::TempDir dir;
  std::string large;
  for (int i = 0; large.size() < 300000; ++i) large += "line " + std::to_string(i) + "\n";
  WriteFile(dir.path() / "large", large);
  WriteFile(dir.path() / "empty", "");
  std::string bytes, why;
  ASSERT_TRUE(plat::ReadRegularInput((dir.path() / "large").string(), bytes, why)) << why;
  EXPECT_EQ(bytes, large);
  EXPECT_EQ(bytes.capacity(), large.size());  // no room grown past it
  ASSERT_TRUE(plat::ReadRegularInput((dir.path() / "empty").string(), bytes, why)) << why;
  EXPECT_EQ(bytes, "");

  plat::RegularInput input;
  bytes.clear();
  ASSERT_TRUE(input.Open((dir.path() / "large").string(), why)) << why;
  ASSERT_TRUE(input.Read(bytes, 7, why)) << why;
  {
    std::ofstream more(dir.path() / "large", std::ios::app | std::ios::binary);
    more << "grown";
  }
  ASSERT_TRUE(input.ReadAll(bytes, why)) << why;
  EXPECT_EQ(bytes, large + "grown");

  // The limit holds for a file that grew past it after the open.
  WriteFile(dir.path() / "small", "0123456789");
  plat::RegularInput limited;
  ASSERT_TRUE(limited.Open((dir.path() / "small").string(), why, 12)) << why;
  {
    std::ofstream more(dir.path() / "small", std::ios::app | std::ios::binary);
    more << "abc";
  }
  bytes.clear();
  errno = 0;
  EXPECT_FALSE(limited.ReadAll(bytes, why));
  EXPECT_EQ(errno, EFBIG) << why;
}

}  // namespace
