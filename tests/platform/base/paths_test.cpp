/*
 * Checks the conversion of Windows paths to native ones and back, the normalising and splitting of
 * paths, and the reading of settings from a file and the environment. The path tests share a
 * fixture that maps drive D: onto a temporary folder through the process-wide settings object, so
 * each conversion there depends on that map. The settings tests either parse a text directly or
 * prepare a file and variables first and then reload the same process-wide object, which is why
 * both groups put back what they changed.
 */
#include "platform/base/paths.h"

#include <gtest/gtest.h>

#include "platform/base/scope_exit.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

class Paths : public ::testing::Test {
 protected:
  // The mixed-case names must exist on disk before a conversion, as the case-insensitive rows look
  // them up there. C: stays mapped to the root and D: goes to the temporary folder, so a path
  // inside it can be reached through either drive.
  void SetUp() override {
    kxtest::WriteFile(dir.path() / "Scenarios" / "Login.XML", "x");
    plat::Settings::Instance().Override(plat::setting::kDriveMap,
                                        L"C:=/;D:=" + plat::FromUtf8(dir.str()));
  }
  // The settings object outlives the fixture, so without this a later test would still see D:
  // pointing at this test's folder.
  void TearDown() override { plat::Settings::Instance().Override(plat::setting::kDriveMap, L"C:=/"); }
  kxtest::TempDir dir;
};

TEST_F(Paths, ConvertsSeparatorsDrivesAndLetterCase) {
  const std::string root = dir.str();
  const std::wstring wroot = plat::FromUtf8(root);
  // Each part is matched against the disk in turn. In the missing.xml row the folder SCENARIOS
  // becomes Scenarios, while the last part has no match and stays as typed. Under "nowhere" there
  // is no folder to search, so Login.xml does not become Login.XML. The row built from wroot has
  // no drive letter and a doubled backslash, which collapses to one slash.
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
  // Both C:=/ and the D: mapping cover this path; the longer root wins, giving D:\Scenarios and
  // not a long path under C:.
  EXPECT_EQ(plat::FromNativePath(dir.str() + "/Scenarios"), L"D:\\Scenarios");
  EXPECT_EQ(plat::FromNativePath("/usr/bin"), L"C:\\usr\\bin");
  EXPECT_EQ(plat::FromNativePath("/"), L"C:\\");
  // A drive letter alone is enough to count as absolute here, even with no backslash after the
  // colon, and so is a leading backslash with no drive.
  EXPECT_TRUE(plat::IsAbsoluteWindowsPath(L"c:x"));
  EXPECT_TRUE(plat::IsAbsoluteWindowsPath(L"\\x"));
  EXPECT_FALSE(plat::IsAbsoluteWindowsPath(L"x\\y"));
}

TEST_F(Paths, AbsoluteNativeIsAgainstTheCurrentFolderAndNormalised) {
  const std::filesystem::path here = std::filesystem::current_path();
  struct Case {
    std::string given;
    std::string absolute;
  };
  const Case cases[] = {
      {"run.xml", (here / "run.xml").string()},
      {"a/../b/./run.xml", (here / "b" / "run.xml").string()},
      {"/x/a/../b//run.xml", "/x/b/run.xml"},
      {"/x/b/", "/x/b/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(plat::AbsoluteNative(c.given), c.absolute);
  }
}

TEST_F(Paths, AbsoluteNativeKeepsThePathWithoutACurrentFolder) {
  const std::filesystem::path here = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is restored however the test ends; the
  // guard is set before the folder changes.
  const plat::ScopeExit back([&here] { std::filesystem::current_path(here); });
  {
    // The temporary folder goes away at the closing brace while the process still stands in it,
    // which leaves no current folder to resolve against.
    kxtest::TempDir gone;
    std::filesystem::current_path(gone.path());
  }
  // A relative path comes back untouched, its a/.. included, whereas an absolute one needs no
  // current folder and is still normalised.
  EXPECT_EQ(plat::AbsoluteNative("a/../run.xml"), "a/../run.xml");
  EXPECT_EQ(plat::AbsoluteNative("/x/a/../run.xml"), "/x/run.xml");
}

TEST_F(Paths, SplitsAtTheLastBackslashOnly) {
  // A forward slash is ordinary text to the split: C:\prog\work/bot1 is cut after prog and leaves
  // work/bot1. A backslash at the very end gives an empty second half, which differs from no cut
  // at all.
  struct Case {
    std::wstring text;
    bool cut;
    std::wstring before, after;
  };
  const Case cases[] = {
      {L"C:\\prog\\work\\bot1", true, L"C:\\prog\\work", L"bot1"},
      {L"C:\\prog\\work/bot1", true, L"C:\\prog", L"work/bot1"},
      {L"\\\\TSCLIENT\\C\\", true, L"\\\\TSCLIENT\\C", L""},
      {L"\\bot1", true, L"", L"bot1"},
      {L"prog/work/bot1", false, L"", L""},
      {L"", false, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.text));
    const std::optional<plat::BackslashSplit> split = plat::SplitAtLastBackslash(c.text);
    ASSERT_EQ(split.has_value(), c.cut);
    // With no backslash the whole text is returned, where the split itself reports an empty
    // optional.
    EXPECT_EQ(plat::AfterLastBackslash(c.text), c.cut ? c.after : c.text);
    // The optional is empty in these rows and must not be dereferenced below.
    if (!c.cut) continue;
    EXPECT_EQ(split->before, c.before);
    EXPECT_EQ(split->after, c.after);
  }
}

TEST(Settings, FileLinesAndComments) {
  // Only the DriveMap line counts: its name is trimmed and lowered, and the cut is at the first
  // equals sign, so the value keeps its own one in C:=/x. A line without an equals sign or with an
  // empty name is dropped.
  auto values = plat::Settings::ParseFile("# comment\n[section]\n DriveMap = C:=/x \nbad line\n=v\n");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[L"drivemap"], L"C:=/x");
}

// A name of an earlier release is read as its new name, in its own layer (the environment
// still wins over the file), the new name winning within a layer; each reading warns once.
TEST(Settings, OldNamesAreReadAsTheirNewNames) {
  struct Case {
    const char* file;
    std::vector<std::pair<const char*, const char*>> environment;
    const wchar_t* name;
    const wchar_t* value;
    const char* warning;  // empty: none
  };
  const Case cases[] = {
      {"play_pauses = 2\n", {}, L"playpauses", L"2", "play_pauses (in the settings file) is now named playpauses"},
      {"", {{"KESTRIX_OCR_LANGS", "/langs"}}, L"ocrlangs", L"/langs", "ocr_langs (as KESTRIX_ variable) is now named ocrlangs"},
      {"playpauses = 5\n", {{"KESTRIX_PLAY_PAUSES", "7"}}, L"playpauses", L"7", "is now named playpauses"},
      {"", {{"KESTRIX_PLAYPAUSES", "1"}, {"KESTRIX_PLAY_PAUSES", "9"}}, L"playpauses", L"1", "is now named playpauses"},
      {"playpauses = 3\n", {}, L"playpauses", L"3", ""},
  };
  kxtest::TempDir dir;
  plat::Settings::Instance();  // read once already: the capture below sees one reading
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    kxtest::WriteFile(dir.path() / "kestrix.ini", c.file);
    kxtest::ScopedEnv file("KESTRIX_SETTINGS", (dir.path() / "kestrix.ini").string());
    // These hold the variables for one row, so values from outside cannot leak in and the plain
    // setenv calls below are undone when the row ends. They must come before those calls.
    kxtest::ScopedEnv a("KESTRIX_PLAY_PAUSES", nullptr), b("KESTRIX_PLAYPAUSES", nullptr),
        d("KESTRIX_OCR_LANGS", nullptr), e("KESTRIX_OCRLANGS", nullptr);
    for (const auto& [name, value] : c.environment) setenv(name, value, 1);
    testing::internal::CaptureStderr();
    plat::Settings::Instance().Reload();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(plat::Settings::Instance().Get(c.name), c.value);
    EXPECT_TRUE(plat::Settings::Instance().IsConfigured(c.name));
    if (*c.warning) {
      EXPECT_NE(said.find(std::string("kestrix: warning: the setting ")), std::string::npos) << said;
      EXPECT_NE(said.find(c.warning), std::string::npos) << said;
      // The first line break must be the last character, which proves exactly one warning line.
      // The row with both variables set expects it too, although the old name loses there.
      EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
  // The last row's file and variables are out of scope by now, so this reading drops their values
  // from the shared object.
  plat::Settings::Instance().Reload();
}

}  // namespace
