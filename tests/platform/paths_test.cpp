/*
 * Checks path translation between Windows and native form in both directions, and the parsing of
 * settings text. The path tests map D: to a temporary folder holding one mixed-case file, so
 * results depend on both the map and the disk. The map sits in a shared settings instance, hence
 * the set-up and restore around each path test.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/settings.h"
#include "platform/text_codec.h"
#include "../test_support.h"

namespace {

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    kxtest::WriteFile(dir.path() / "Scenarios" / "Login.XML", "x");
    plat::Settings::Instance().Override(plat::setting::kDriveMap,
                                        L"C:=/;D:=" + plat::FromUtf8(dir.str()));
  }
  // Runs before dir is destroyed, so no later test sees D: mapped to a deleted folder.
  void TearDown() override { plat::Settings::Instance().Override(plat::setting::kDriveMap, L"C:=/"); }
  kxtest::TempDir dir;
};

TEST_F(Paths, ConvertsSeparatorsDrivesAndLetterCase) {
  const std::string root = dir.str();
  const std::wstring wroot = plat::FromUtf8(root);
  // Existing parts take their case from disk; from the first missing part on, the given spelling
  // stays.
  struct Case {
    std::wstring windows;
    std::string native;
  } cases[] = {
      {L"D:\\Scenarios\\Login.XML", root + "/Scenarios/Login.XML"},
      {L"d:/scenarios/login.xml", root + "/Scenarios/Login.XML"},   // case-insensitive match
      {L"D:\\SCENARIOS\\missing.xml", root + "/Scenarios/missing.xml"},  // a missing file keeps its name
      {L"D:\\nowhere\\Login.xml", root + "/nowhere/Login.xml"},
      {L"C:\\tmp", "/tmp"},
      {wroot + L"\\scenarios\\\\login.xml", root + "/Scenarios/Login.XML"},
      {L"E:\\x", "E:/x"},  // unmapped drive stays as text
      {L"\\\\server\\share\\f", "//server/share/f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::ToNativePath(c.windows), c.native) << plat::ToUtf8(c.windows);
  }
}

TEST_F(Paths, NativePathsComeBackWindowsStyle) {
  // The folder also lies under C:'s root "/", yet the longer D: mapping must win.
  EXPECT_EQ(plat::FromNativePath(dir.str() + "/Scenarios"), L"D:\\Scenarios");
  EXPECT_EQ(plat::FromNativePath("/usr/bin"), L"C:\\usr\\bin");
  EXPECT_EQ(plat::FromNativePath("/"), L"C:\\");
  // A drive letter suffices, even without a separator after it.
  EXPECT_TRUE(plat::IsAbsoluteWindowsPath(L"c:x"));
  EXPECT_TRUE(plat::IsAbsoluteWindowsPath(L"\\x"));
  EXPECT_FALSE(plat::IsAbsoluteWindowsPath(L"x\\y"));
}

TEST(Settings, FileLinesAndComments) {
  // Only the first "=" splits, so the value keeps "C:=/x"; the key is trimmed and lowercased, and
  // a line with an empty key is dropped.
  auto values = plat::Settings::ParseFile("# comment\n[section]\n DriveMap = C:=/x \nbad line\n=v\n");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[L"drivemap"], L"C:=/x");
}

}  // namespace
