/*
 * Exercises the process-wide file manager on a small project tree on disk: lookup of a file by its
 * extension, scoped changes of the current directory, and the rule for relative paths. The fixture
 * builds the tree in a temporary folder for each of its tests and makes the run folder current.
 * Because the current directory and the two folder settings outlive a test, teardown puts the
 * first back and empties the others. Expected paths are built from the same root, in the backslash
 * form that the manager returns.
 */
#include "core/base/file_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/base/qel_exception.h"
#include "platform/base/paths.h"
#include "../script/player_state_guard.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

namespace {

class FileManagerTest : public ::testing::Test {
 protected:
  // The old directory is read before the switch, as TearDown has no other way to know it. The run
  // folder lies beside P, so a hit there cannot be mistaken for one in the project.
  void SetUp() override {
    files = CFileManager::GetInstance();
    saved = files->GetMyCurrentDirectory();
    root = plat::FromNativePath(dir.str());
    // Project P: P\scenarios\sub\main.xml, P\images\logo.bmp, P\variables\data.csv.bak
    kxtest::WriteFile(dir.path() / "P/scenarios/sub/main.xml", "<x/>");
    kxtest::WriteFile(dir.path() / "P/images/logo.bmp", "BM");
    kxtest::WriteFile(dir.path() / "P/variables/data.csv.bak", "a");
    kxtest::WriteFile(dir.path() / "P/notes", "n");
    kxtest::WriteFile(dir.path() / "run/here.csv", "h");
    files->SetMyCurrentDirectory(root + L"\\run");
  }
  void TearDown() override {
    files->SetMyCurrentDirectory(saved);
    files->m_CurrentScenarioFolder.clear();
    g_projectFolder.clear();
  }

  // Takes the path by value because LocateFile writes its result into its argument; a table row
  // handed in stays as it was.
  std::wstring Locate(std::wstring path) {
    files->LocateFile(path);
    return path;
  }

  kxtest::PlayerStateGuard restoreState;
  kxtest::TempDir dir;
  CFileManager* files = nullptr;
  std::wstring saved, root;
};

// The scenario folder is P\scenarios\sub, so the lookup has to climb to P before it picks a
// subfolder. A folder in the given path is dropped, the name comes back in its case on disk, and
// data.csv.bak counts as a .csv.
TEST_F(FileManagerTest, LocatesByExtensionInTheProjectLayout) {
  files->m_CurrentScenarioFolder = root + L"\\P\\scenarios\\sub";
  struct Case {
    std::wstring given, found;
  } cases[] = {
      {L"LOGO.BMP", root + L"\\P\\images\\logo.bmp"},
      {L"x:\\elsewhere\\Logo.Bmp", root + L"\\P\\images\\logo.bmp"},
      {L"data.csv.bak", root + L"\\P\\variables\\data.csv.bak"},
      {L"notes", root + L"\\P\\notes"},
      {L"here.csv", L"here.csv"},  // the current directory wins, as a bare name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Locate(c.given), c.found) << plat::ToUtf8(c.given);
  }
}

// The scenario folder named here does not exist, so only the project folder can give the hit. It
// is stored with a closing backslash, and an empty name leaves the earlier one in force.
TEST_F(FileManagerTest, ProjectFolderReplacesTheScenarioFolder) {
  files->m_CurrentScenarioFolder = root + L"\\elsewhere";
  files->SetProjectFolder(root + L"\\P");
  EXPECT_EQ(g_projectFolder, root + L"\\P\\");
  EXPECT_EQ(Locate(L"logo.bmp"), root + L"\\P\\images\\logo.bmp");
  files->SetProjectFolder(L"");
  EXPECT_EQ(g_projectFolder, root + L"\\P\\");
}

TEST_F(FileManagerTest, MissingFileIsAResourceErrorShownAsItStands) {
  files->m_CurrentScenarioFolder = root + L"\\P\\scenarios";
  std::wstring path = L"Nope.CSV";
  if (auto error = kxtest::ExpectQelError([&] { files->LocateFile(path); }, 0,
                                          L"File not found: nope.csv within the folder: " +
                                              plat::FromUtf8(dir.str() + "/P/variables"))) {
    EXPECT_EQ(error->m_UseMessageAsIs, 1);
  }
  // The message shows the name in lower case, but a failed lookup leaves the caller's string as it
  // was.
  EXPECT_EQ(path, L"Nope.CSV");
}

// A bare name is taken under the base folder, not the current one. The scope leaves its folder on
// disk, hence the removal by hand.
TEST_F(FileManagerTest, ScopedDirectoryCreatesSwitchesAndRestores) {
  const std::wstring before = files->GetMyCurrentDirectory();
  {
    std::wstring name = L"scoped_run";
    CScopedDirectory scope(name, false);
    EXPECT_EQ(files->GetMyCurrentDirectory(), files->GetBaseFolder() + L"scoped_run");
  }
  EXPECT_EQ(files->GetMyCurrentDirectory(), before);
  std::filesystem::remove(plat::ToNativePath(files->GetBaseFolder() + L"scoped_run"));

  kxtest::ExpectQelError(
      [&] {
        std::wstring target = root + L"\\P";
        CScopedDirectory scope(target, false);
        // Thrown while the scope lives, so the unwinding has to restore the directory and let the
        // error through unchanged.
        throw new CQelException(1, L"passes through", 0, L"");
      },
      1, L"passes through");
  EXPECT_EQ(files->GetMyCurrentDirectory(), before);
}

// The folder a scoped directory enters is the one it made or found: a missing one is made
// for the user alone, and one that differs only in case is entered as it is.
TEST_F(FileManagerTest, ScopedDirectoryEntersTheFolderItMadeOrFound) {
  const std::wstring before = files->GetMyCurrentDirectory();
  std::filesystem::create_directory(dir.path() / "Cased");
  struct Case {
    std::wstring given, entered;
  } cases[] = {
      {root + L"\\made", root + L"\\made"},
      {root + L"\\CASED", root + L"\\Cased"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.given));
    std::wstring path = c.given;
    // Lives for one round of the loop, so the directory is restored before the next row is
    // entered.
    CScopedDirectory scope(path, false);
    EXPECT_EQ(files->GetMyCurrentDirectory(), c.entered);
  }
  EXPECT_EQ(std::filesystem::status(dir.path() / "made").permissions(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "CASED"));
  EXPECT_EQ(files->GetMyCurrentDirectory(), before);
}

// Entered directly or by a scoped directory (which cannot make a folder in a missing one).
TEST_F(FileManagerTest, RefusedDirectoryIsAnError) {
  const std::wstring before = files->GetMyCurrentDirectory();
  const std::function<void()> ways[] = {
      [&] { files->SetMyCurrentDirectory(root + L"\\no\\such"); },
      [&] {
        std::wstring path = root + L"\\no\\such";
        CScopedDirectory scope(path, false);
      },
  };
  for (const auto& enter : ways) {
    kxtest::ExpectQelError(
        enter, testing::_,
        L"ACTION: May need to resend the script -> CFileManager::SetMyCurrentDirectory error " +
            plat::FromUtf8(dir.str()) + L"/no/such");
    EXPECT_EQ(files->GetMyCurrentDirectory(), before);
  }
}

// The one rule of what counts as relative: a drive letter or a leading separator of either
// kind makes a path absolute; every other path, one with a folder of its own too, is taken in
// the current folder.
TEST_F(FileManagerTest, PathInCurrentFolderTakesEveryRelativePathInTheCurrentFolder) {
  const std::wstring current = files->GetMyCurrentDirectory();
  struct Case {
    const wchar_t* path;
    bool relative;
  } cases[] = {
      {L"pic.bmp", true},
      {L"sub\\pic.bmp", true},
      {L"sub/pic.bmp", true},
      {L"..\\pic.bmp", true},
      {L"", true},
      {L"C:\\images\\pic.bmp", false},
      {L"c:pic.bmp", false},
      {L"\\images\\pic.bmp", false},
      {L"\\\\server\\share\\pic.bmp", false},
      {L"/tmp/pic.bmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.path));
    // The parts are joined without tidying: "..\pic.bmp" keeps its dots after the current folder,
    // and an empty path gives the folder with a closing backslash.
    EXPECT_EQ(PathInCurrentFolder(c.path), c.relative ? current + L"\\" + c.path : std::wstring(c.path));
  }
}

TEST(PathHelpers, Table) {
  EXPECT_EQ(GetFileNameFromPath(L"C:\\a\\b.xml"), L"b.xml");
  EXPECT_EQ(GetFileNameFromPath(L"b.xml"), L"b.xml");
  EXPECT_EQ(GetFileBaseName(L"C:\\a\\login.xml"), L"login");
  // Cutting at the last dot leaves C:\v1, and only then is the folder removed, which gives v1.
  EXPECT_EQ(GetFileBaseName(L"C:\\v1.2\\run"), L"v1");  // the extension cut comes first
  EXPECT_EQ(GetFolderOfPath(L"C:\\a\\b.xml"), L"C:\\a");
  std::wstring text = L"kept";
  // An unknown code leaves the text alone, so a caller can fill in a default beforehand.
  GetErrorMessageText(999999, text);
  EXPECT_EQ(text, L"kept");
  GetErrorMessageText(5, text);
  EXPECT_EQ(text, L"Access is denied.");
}

}  // namespace
