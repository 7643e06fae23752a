// The program token of an unquoted command line whose path holds blanks: the longer readings
// are tried in turn, as Windows does.
#include <gtest/gtest.h>

#include "platform/process/command_line.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

#include <filesystem>

#include <sys/stat.h>

namespace {

TEST(CommandLine, Issue34UnquotedPathsWithBlanksTryTheLongerReadings) {
  kxtest::TempDir dir;
  const std::wstring base = plat::FromNativePath(dir.str());
  struct Case {
    const char* name;
    std::vector<std::string> programs;  // made under the folder, executable
    std::wstring line;                  // after the folder's own path
    std::wstring token;
    std::wstring rest;
  };
  const Case cases[] = {
      {"the first word", {"a"}, L"\\a b\\c d", L"\\a", L"b\\c d"},
      {"the middle reading", {"a b/c"}, L"\\a b\\c d", L"\\a b\\c", L"d"},
      {"the whole", {"a b/c d"}, L"\\a b\\c d", L"\\a b\\c d", L""},
      {"the shortest first", {"a", "a b/c d"}, L"\\a b\\c d", L"\\a", L"b\\c d"},
      {"none: the first word", {}, L"\\a b\\c d", L"\\a", L"b\\c d"},
      {"with .exe appended", {"my tool.exe"}, L"\\my tool --x  y", L"\\my tool", L"--x  y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path() / "a");
    std::filesystem::remove_all(dir.path() / "a b");
    std::filesystem::remove_all(dir.path() / "my tool.exe");
    for (const std::string& program : c.programs) {
      const auto path = dir.path() / program;
      std::filesystem::create_directories(path.parent_path());
      kxtest::WriteFile(path, "#!/bin/sh\n");
      ::chmod(path.c_str(), 0700);
    }
    std::wstring rest;
    EXPECT_EQ(plat::SplitProgramToken(base + c.line, &rest), base + c.token);
    EXPECT_EQ(rest, c.rest);
  }
  // Quoted, and the interpreters, are taken as they stand.
  std::wstring rest;
  EXPECT_EQ(plat::SplitProgramToken(L"\"" + base + L"\\a b\\c d\" e", &rest), base + L"\\a b\\c d");
  EXPECT_EQ(rest, L"e");
  EXPECT_EQ(plat::SplitProgramToken(L"cmd /c echo a b", &rest), L"cmd");
  EXPECT_EQ(rest, L"/c echo a b");
}

}  // namespace
