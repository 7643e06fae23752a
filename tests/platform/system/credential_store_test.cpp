// The store file of the credential store: entries survive a round trip byte for byte, the same
// target replaces its entry, a missing one is 1168, the file is private and replaced whole, a
// file not in the format is neither read nor overwritten, and writers in several processes at
// once lose no entry.
#include "platform/system/credential_store.h"

#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "../../test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using plat::Credential;
using plat::FileCredentialStore;

// The blob is copied from the string's own length, not up to a terminator, so a NUL inside it is
// kept when the string was built with an explicit length. An empty string gives an empty blob.
Credential Make(std::wstring target, std::wstring user, std::string blob) {
  return Credential{std::move(target), std::move(user), std::vector<uint8_t>(blob.begin(), blob.end())};
}

// The mask keeps the permission bits and drops the file type, so a result compares directly with a
// value such as 0600. When stat fails the test records a failure and the zeroed struct yields mode
// 0, which matches none of the expected modes either.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(CredentialStore, EveryByteAndAwkwardNamesSurviveARoundTrip) {
  kxtest::TempDir dir;
  FileCredentialStore store((dir.path() / "credentials").string());
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  // The names hold a tab, a line feed, a carriage return and percent signs, the characters a file
  // of tab-separated lines has to encode. The first blob runs through the byte values 0 to 255.
  // The second is built with length 3, because the plain literal would end at its NUL and lose the
  // third byte.
  const Credential entries[] = {
      Make(L"tab\there%41", L"line\nend\r%", everyByte),
      Make(L"caf\u00e9 \u4e2d", L"\u00fcser", std::string("pw\0", 3)),
      Make(L"empty", L"", ""),
  };
  // The three entries are written before the first is read, so a later write that damaged an
  // earlier entry would show.
  for (const Credential& entry : entries) ASSERT_EQ(store.Write(entry), 0u);
  for (const Credential& entry : entries) {
    Credential read;
    ASSERT_EQ(store.Read(entry.targetName, read), 0u);
    EXPECT_EQ(read.targetName, entry.targetName);
    EXPECT_EQ(read.userName, entry.userName);
    EXPECT_EQ(read.blob, entry.blob);
  }
}

TEST(CredentialStore, TheSameTargetReplacesItsEntryWhateverItsAsciiCase) {
  kxtest::TempDir dir;
  const auto path = dir.path() / "credentials";
  FileCredentialStore store(path.string());
  ASSERT_EQ(store.Write(Make(L"MyAccount", L"first", "one")), 0u);
  ASSERT_EQ(store.Write(Make(L"other", L"o", "keep")), 0u);
  // This write differs from the first one just in the case of its target. It has to take the place
  // of MyAccount and leave the entry of another target, which sits in the same file, as it was.
  ASSERT_EQ(store.Write(Make(L"myaccount", L"second", "two")), 0u);
  Credential read;
  ASSERT_EQ(store.Read(L"MYACCOUNT", read), 0u);
  EXPECT_EQ(read.userName, L"second");
  EXPECT_EQ(read.blob, std::vector<uint8_t>({'t', 'w', 'o'}));
  ASSERT_EQ(store.Read(L"other", read), 0u);
  EXPECT_EQ(read.userName, L"o");
  const std::string text = kxtest::ReadFile(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;  // header and two entries
}

TEST(CredentialStore, AMissingEntryIsNotFound) {
  kxtest::TempDir dir;
  FileCredentialStore store((dir.path() / "credentials").string());
  Credential read;
  EXPECT_EQ(store.Read(L"never", read), plat::winerr::kNotFound);  // no file yet
  ASSERT_EQ(store.Write(Make(L"some", L"u", "p")), 0u);
  EXPECT_EQ(store.Read(L"never", read), plat::winerr::kNotFound);
  // A target that is merely the beginning of a stored one does not match: the whole name is
  // compared.
  EXPECT_EQ(store.Read(L"som", read), plat::winerr::kNotFound);
}

TEST(CredentialStore, TheFileIsPrivateAndReplacedWhole) {
  kxtest::TempDir dir;
  const auto folder = dir.path() / "a" / "b";
  const auto path = folder / "credentials";
  // Neither a nor b exists yet. The first write has to create both levels, and the checks below
  // want both closed to other users, not just the inner one.
  FileCredentialStore store(path.string());
  ASSERT_EQ(store.Write(Make(L"t", L"u", "Secret123")), 0u);
  ASSERT_EQ(store.Write(Make(L"t2", L"u", "x")), 0u);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(dir.path() / "a"), 0700u);
  // Only the store and its lock file: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order, so the names are sorted before they are compared
  // with the list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"credentials", "credentials.lock"}));
  // A file another program left readable to others becomes private again at the next write.
  chmod(path.c_str(), 0644);
  ASSERT_EQ(store.Write(Make(L"t3", L"u", "y")), 0u);
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(CredentialStore, AFileNotInTheFormatIsNeitherReadNorOverwritten) {
  // The lines vary in shape: no tab at all, a third field of letters, one of three digits, two
  // fields, four fields, a percent sign with a single digit after it, and an empty first field.
  const char* texts[] = {"just some text\n", "a\tb\tXYZ\n", "a\tb\t123\n", "a\tb\n",
                         "a\tb\t00\tmore\n", "a%4\tb\t00\n", "\tuser\t00\n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    kxtest::TempDir dir;
    const auto path = dir.path() / "credentials";
    kxtest::WriteFile(path, text);
    FileCredentialStore store(path.string());
    Credential read;
    EXPECT_EQ(store.Read(L"a", read), plat::kCredentialStoreInvalid);
    // The new entry is valid in itself; the write is refused because of what the file already
    // holds. Comparing the bytes afterwards shows that the refusal comes before anything is
    // replaced.
    EXPECT_EQ(store.Write(Make(L"new", L"u", "p")), plat::kCredentialStoreInvalid);
    EXPECT_EQ(kxtest::ReadFile(path), text);
  }
}

TEST(CredentialStore, TheLimitsOfTheWindowsStoreAreKept) {
  kxtest::TempDir dir;
  FileCredentialStore store((dir.path() / "credentials").string());
  EXPECT_EQ(store.Write(Make(L"", L"u", "p")), plat::winerr::kInvalidParameter);
  // One byte above the limit is refused, and the last check of this test writes a blob of exactly
  // the limit, which fixes the bound as inclusive.
  EXPECT_EQ(store.Write(Make(L"t", L"u", std::string(plat::kMaxCredentialBlobSize + 1, 'x'))),
            plat::winerr::kInvalidParameter);
  EXPECT_EQ(store.Write(Make(L"t", std::wstring(plat::kMaxCredentialUserName + 1, L'u'), "p")),
            plat::winerr::kInvalidParameter);
  EXPECT_EQ(store.Write(Make(L"t", L"u", std::string(plat::kMaxCredentialBlobSize, 'x'))), 0u);
}

TEST(CredentialStore, AFolderThatCannotExistIsReported) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.path() / "file", "not a folder");
  FileCredentialStore store((dir.path() / "file" / "credentials").string());
  // The parent of the path is a regular file, so no folder can be made there. The write names the
  // error; for the read any error will do.
  EXPECT_EQ(store.Write(Make(L"t", L"u", "p")), plat::winerr::kPathNotFound);
  Credential read;
  EXPECT_NE(store.Read(L"t", read), 0u);
}

TEST(CredentialStore, WritersInSeveralProcessesLoseNoEntry) {
  kxtest::TempDir dir;
  const std::string path = (dir.path() / "credentials").string();
  constexpr int kProcesses = 4;
  constexpr int kEntries = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each child makes its own store after the fork, so the writers have nothing in common but
      // the path and must keep out of each other's way through the file system.
      FileCredentialStore store(path);
      int failures = 0;
      for (int i = 0; i < kEntries; ++i) {
        const std::wstring target = L"p" + std::to_wstring(p) + L"-" + std::to_wstring(i);
        failures += store.Write(Make(target, L"u", "pw" + std::to_string(i))) != 0;
      }
      // _exit leaves without running destructors or exit handlers. A child that returned instead
      // would destroy its copy of the temporary folder object and go on as a second test runner.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  // The children are all awaited before the first read, so the 4 x 25 = 100 entries must be there
  // by then. A child ended by a signal fails the WIFEXITED test and is not taken for a success.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  FileCredentialStore store(path);
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kEntries; ++i) {
      Credential read;
      const std::wstring target = L"p" + std::to_wstring(p) + L"-" + std::to_wstring(i);
      EXPECT_EQ(store.Read(target, read), 0u) << p << "-" << i;
    }
  }
}

TEST(CredentialStore, ThePathComesFromTheSettingElseTheUsersDataFolder) {
  kxtest::TempDir dir;
  auto& settings = plat::Settings::Instance();
  settings.Override(plat::setting::kCredentialStore, plat::FromUtf8((dir.path() / "mine").string()));
  EXPECT_EQ(plat::CredentialStorePath(), (dir.path() / "mine").string());
  settings.Override(plat::setting::kCredentialStore, L"");
  {
    kxtest::ScopedEnv data("XDG_DATA_HOME", dir.str());
    EXPECT_EQ(plat::CredentialStorePath(), dir.str() + "/kestrix/credentials");
  }
  kxtest::ScopedEnv noData("XDG_DATA_HOME", nullptr);
  const std::string fallback = plat::CredentialStorePath();
  const std::string tail = "/.local/share/kestrix/credentials";
  // The front of the path depends on the user's home, so just its end is compared. The size is
  // tested first because the subtraction would wrap round for a path shorter than the tail.
  EXPECT_TRUE(fallback.size() > tail.size() &&
              fallback.compare(fallback.size() - tail.size(), tail.size(), tail) == 0)
      << fallback;
}

}  // namespace
