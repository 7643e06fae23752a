/*
 * Checks the registry reads and the browser search against invented settings and a temporary
 * folder, so the outcome does not depend on the machine. Registry values are settings under the
 * prefix "registry.", put there by Set before the call that reads them. Programs are small
 * executable files that MakeProgram writes and PATH then points to. Both settings and PATH belong
 * to the whole process, so the fixture puts them back after each test.
 */
#include "core/base/system_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "../../test_support.h"

namespace {

class SystemHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path.emplace("PATH", std::getenv("PATH"));  // the tests' own PATH is undone after each
  }
  void TearDown() override {
    m_path.reset();
    // Drops the overrides made through Set, which would otherwise reach the next test.
    plat::Settings::Instance().Reload();
  }
  static void Set(const std::wstring& name, const std::wstring& value) {
    // The name is root, key and value name joined by backslashes; the part after the last one is
    // the value name.
    plat::Settings::Instance().Override(L"registry." + name, value);
  }
  void MakeProgram(const std::string& folder, const std::string& name) {
    kxtest::WriteFile(dir.path() / folder / name, "#!/bin/sh\n");
    // The search accepts executable files only, so the mode has to be set after the file is
    // written.
    chmod((dir.path() / folder / name).c_str(), 0755);
  }

  kxtest::TempDir dir;
  // Optional, so that the old PATH can be saved in SetUp and put back in TearDown by destroying
  // the object.
  std::optional<kxtest::ScopedEnv> m_path;
};

TEST_F(SystemHelpersTest, RegistryReads) {
  Set(L"hkcu\\Control Panel\\Desktop\\FontSmoothing", L"2");
  // The prefix "dword:" makes a value a number. "sz:" marks text, which lets a text begin with
  // "dword:" itself, as the Odd value does.
  Set(L"hkcu\\Control Panel\\Desktop\\FontSmoothingType", L"dword:0x2");
  Set(L"hklm\\Control Panel\\Desktop\\FontSmoothing", L"machine");
  // One character too many: 4095 characters and the closing zero fill the buffer of 4096, so 4096
  // characters fail as a whole and are not cut.
  Set(L"hklm\\Software\\Big\\Text", std::wstring(4096, L'x'));
  Set(L"hklm\\Software\\Big\\Fits", std::wstring(4095, L'x'));
  Set(L"hklm\\Software\\Odd\\Word", L"sz:dword:7");

  // Key and value names match in any case, but the root does not: "hkcu" is not recognised as the
  // user root and reads the machine value. A number read as text gives its raw bytes, so 2 becomes
  // the single character \x02.
  struct Case {
    const char* name;
    std::wstring root, key, value;
    bool ok;
    std::wstring text;
  } texts[] = {
      {"current user", L"HKCU", L"Control Panel\\Desktop", L"FontSmoothing", true, L"2"},
      {"long root name", L"HKEY_CURRENT_USER", L"control panel\\desktop", L"fontsmoothing", true, L"2"},
      {"lower-case root reads the machine", L"hkcu", L"Control Panel\\Desktop", L"FontSmoothing", true, L"machine"},
      {"number read as text", L"HKCU", L"Control Panel\\Desktop", L"FontSmoothingType", true, L"\x02"},
      {"empty key path", L"HKCU", L"", L"FontSmoothing", false, L""},
      {"empty value name", L"HKCU", L"Control Panel\\Desktop", L"", false, L""},
      {"missing value", L"HKCU", L"Control Panel\\Desktop", L"Nothing", false, L""},
      {"longer than the buffer", L"HKLM", L"Software\\Big", L"Text", false, L""},
      {"as long as the buffer", L"HKLM", L"Software\\Big", L"Fits", true, std::wstring(4095, L'x')},
      {"text marked as text", L"HKLM", L"Software\\Odd", L"Word", true, L"dword:7"},
  };
  for (const Case& c : texts) {
    SCOPED_TRACE(c.name);
    // A failed read must leave the caller's value as it was, which lets callers put a default
    // there first.
    std::wstring value = L"untouched";
    EXPECT_EQ(ReadRegistryString(c.root, c.key, c.value, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.text : L"untouched");
  }

  uint32_t number = 99;
  EXPECT_TRUE(ReadRegistryDword(L"HKCU", L"Control Panel\\Desktop", L"FontSmoothingType", number));
  EXPECT_EQ(number, 2u);
  number = 99;
  EXPECT_FALSE(ReadRegistryDword(L"HKCU", L"Control Panel\\Desktop", L"FontSmoothing", number))
      << "a number stored as text is no number";
  EXPECT_FALSE(ReadRegistryDword(L"HKLM", L"Software\\Odd", L"Word", number));
  EXPECT_FALSE(ReadRegistryDword(L"HKCU", L"Control Panel\\Desktop", L"Nothing", number));
  EXPECT_EQ(number, 99u);
}

TEST_F(SystemHelpersTest, BrowserFromTheTable) {
  const std::wstring appPaths = L"hklm\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  // The path is cut at the semicolon and loses its quotes before the program name is added and the
  // whole is quoted again.
  Set(appPaths + L"opera.exe\\Path", L"\"C:\\Program Files\\Opera\";C:\\other");
  Set(appPaths + L"chrome.exe\\Path", L"C:\\Chrome\\Application");
  // The name is both input and output: opera.exe is replaced by launcher.exe, the program that is
  // really started.
  std::wstring name = L"opera.exe";
  EXPECT_EQ(GetBrowserPath(name), L"\"C:\\Program Files\\Opera\\launcher.exe\"");
  EXPECT_EQ(name, L"launcher.exe");
  name = L"chrome.exe";
  EXPECT_EQ(GetBrowserPath(name), L"\"C:\\Chrome\\Application\\chrome.exe\"");

  // The folder is empty, so no program of the machine can be found in place of the registry
  // command.
  setenv("PATH", dir.str().c_str(), 1);
  // The closing backslash leaves the value name empty, which addresses the default value of the
  // key.
  const std::wstring command = L"hkcu\\Software\\Classes\\http\\shell\\open\\command\\";
  const std::wstring machineCommand = L"hklm\\Software\\Classes\\http\\shell\\open\\command\\";
  Set(machineCommand, L"\"C:\\B\\browser.exe\" -- \"%1\"");
  name = L"default.exe";
  EXPECT_EQ(GetBrowserPath(name), L"\"C:\\B\\browser.exe\" ") << "cut after the character past the quote";
  // The user's command now wins over the machine's, which is still set.
  Set(command, L"C:\\B\\plain.bat %1");
  EXPECT_EQ(GetBrowserPath(name), L"C:\\B\\plain.bat %1") << "no .exe\" : the whole command";
}

TEST_F(SystemHelpersTest, BrowserFromPath) {
  MakeProgram("first", "notes.txt");
  // Takes the execute bits away again, so the file is found by name but must be refused.
  chmod((dir.path() / "first" / "notes.txt").c_str(), 0644);
  MakeProgram("bin", "firefox");
  MakeProgram("bin", "xdg-open");
  MakeProgram("opera", "opera");
  MakeProgram("opera", "launcher");
  setenv("PATH", ((dir.path() / "first").string() + ":" + (dir.path() / "bin").string() + ":" +
                  (dir.path() / "opera").string()).c_str(), 1);
  const std::wstring bin = plat::FromNativePath((dir.path() / "bin").string());

  // The ending .exe is dropped for the search on PATH, while the caller's name keeps it.
  std::wstring name = L"firefox.exe";
  EXPECT_EQ(GetBrowserPath(name), L"\"" + bin + L"\\firefox\"");
  EXPECT_EQ(name, L"firefox.exe");
  // The folder holds both opera and launcher, so this shows that the replacement name is the one
  // looked up.
  name = L"opera.exe";
  EXPECT_EQ(GetBrowserPath(name),
            L"\"" + plat::FromNativePath((dir.path() / "opera").string()) + L"\\launcher\"");
  EXPECT_EQ(name, L"launcher.exe");
  name = L"default.exe";
  EXPECT_EQ(GetBrowserPath(name), L"\"" + bin + L"\\xdg-open\"");
  name = L"notes.txt";
  EXPECT_EQ(GetBrowserPath(name), L"") << "not executable";
  name = L"missing.exe";
  EXPECT_EQ(GetBrowserPath(name), L"");
}

}  // namespace
