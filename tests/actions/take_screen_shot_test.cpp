// The screenshot action on the simulated desktop: picture names, where the picture goes, the
// upload mode, and failures; the pictures are decoded with OpenCV.
#include "actions/take_screen_shot.h"

#include "action_fixture.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace kxtest {
namespace {

namespace fs = std::filesystem;

// The name is kept when it is at least five characters long and its first "jpg" is also its end;
// otherwise ".jpg" is added. In "a.jpg" the match starts at 2 and 2 + 3 is the length 5, so it
// stays; in "a.jpg.jpg" the same match ends at 5 of 9, so the suffix is added again. The search
// minds letter case, and an empty name is built from the run name.
TEST(TakeScreenShotNames, PictureNameFollowsTheWorkingName) {
  struct Row {
    const wchar_t* working;
    const wchar_t* picture;
  } rows[] = {
      {L"shot", L"shot.jpg"},
      {L"shot.jpg", L"shot.jpg"},
      {L"jpgshot", L"jpgshot.jpg"},
      {L"shot.JPG", L"shot.JPG.jpg"},
      {L"a.jpg", L"a.jpg"},               // five characters are enough
      {L"xjpg", L"xjpg.jpg"},             // four are not
      {L"a.jpg.jpg", L"a.jpg.jpg.jpg"},   // the first "jpg" must be the end
      {L"shotjpg", L"shotjpg"},           // kept as the picture name
      {L"", L"takescreenshot_nightly.jpg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.working));
    EXPECT_EQ(CTakeScreenShot::PictureName(row.working, L"nightly"), row.picture);
  }
}

class TakeScreenShotTest : public SysActStage {
 protected:
  void SetUp() override {
    // The screen is two flat halves that meet at x = 160, with colours that differ in every
    // channel, so a mirrored picture or swapped red and blue would be noticed.
    desktop.SetScreen(plat::Image(320, 200, 0x2040C0));
    desktop.FillScreen(plat::Rect{160, 0, 320, 200}, 0xF0E010);
    run.host.m_RunName = L"nightly";
  }
  /// Decodes a JPEG file and checks its size and the two halves' colours (JPEG is lossy).
  static void ExpectScreenPicture(const fs::path& file) {
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string bytes = ReadFile(file);
    // The two bytes read next must exist. A failed ASSERT leaves only this helper, and the calling
    // test goes on with its own checks.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);  // a JPEG stream, whatever the name
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    const cv::Mat picture = cv::imread(file.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.cols, 320);
    EXPECT_EQ(picture.rows, 200);
    // OpenCV stores a pixel as blue, green, red, so index 2 is compared with red. Each channel may
    // be off by 8 for the JPEG loss.
    const auto near = [](const cv::Vec3b& got, int r, int g, int b) {
      return std::abs(got[2] - r) <= 8 && std::abs(got[1] - g) <= 8 && std::abs(got[0] - b) <= 8;
    };
    // at() takes the row first: y = 100, then x = 40 in the left half and x = 280 in the right.
    // Both points lie well away from the edge at 160, where compression mixes the colours.
    EXPECT_TRUE(near(picture.at<cv::Vec3b>(100, 40), 0x20, 0x40, 0xC0));
    EXPECT_TRUE(near(picture.at<cv::Vec3b>(100, 280), 0xF0, 0xE0, 0x10));
  }
};

TEST_F(TakeScreenShotTest, PictureInTheDirectory) {
  struct Row {
    const wchar_t* filename;
    const char* picture;
  } rows[] = {
      {L"shot", "shot.jpg"},
      {L"shot.jpg", "shot.jpg"},
      {L"jpgshot", "jpgshot.jpg"},
      {L"shot.JPG", "shot.JPG.jpg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.filename));
    // A new folder for each row, so the count of one file below cannot include the picture of an
    // earlier row.
    TempDir folder;
    auto action = run.Load<CTakeScreenShot>(L"<command type='takescreenshot' filename='" +
                                            std::wstring(row.filename) + L"' directory='" +
                                            Win(folder.path()) + L"'/>");
    run.Run(*action);
    ExpectScreenPicture(folder.path() / row.picture);
    // Only the picture is written: no bitmap file comes and goes beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    // After the run the working name is the full Windows-style path of the picture, with any
    // suffix that was added.
    EXPECT_EQ(action->m_WorkingFileName, Win(folder.path()) + L"\\" + plat::FromUtf8(row.picture));
    // The log description repeats the filename as the element gives it, while the balloon shows
    // the full path; for "shot" only the balloon ends in shot.jpg.
    EXPECT_EQ(action->GetLogDescription(),
              L"Save a screenshot to the file " + std::wstring(row.filename));
    EXPECT_EQ(action->GetBalloonText(),
              L"Save a screenshot to the file " + action->m_WorkingFileName);
    EXPECT_EQ(action->m_Threshold, 70);
  }
}

TEST_F(TakeScreenShotTest, WithoutNamesTheDocumentsFolderAndTheRunName) {
  auto action = run.Load<CTakeScreenShot>(L"<command type='takescreenshot'/>");
  run.Run(*action);
  // With no directory the picture goes to the Documents folder, which the stage points at a
  // temporary one, and the name comes from the host's run name.
  ExpectScreenPicture(documents.path() / "takescreenshot_nightly.jpg");
  EXPECT_TRUE(run.host.m_LastUploadedImage.empty());
}

TEST_F(TakeScreenShotTest, ExistingBitmapOfTheSameNameIsLeftAlone) {
  // A bitmap with the same base name holds text that is no picture, so any write to it or removal
  // of it would be seen.
  WriteFile(dir.path() / "shot.bmp", "mine");
  auto action = run.Load<CTakeScreenShot>(L"<command type='takescreenshot' filename='%n%' "
                                          L"directory='" + Win(dir.path()) + L"\\'/>");
  // Set after loading, so the file name is expanded when the action runs. The directory above ends
  // in a backslash, and joining must not add a second.
  run.variables.SetStringVariable(L"n", L"shot", L"script");
  run.Run(*action);
  ExpectScreenPicture(dir.path() / "shot.jpg");
  EXPECT_EQ(ReadFile(dir.path() / "shot.bmp"), "mine");
  EXPECT_EQ(action->m_WorkingFileName, Win(dir.path()) + L"\\shot.jpg");  // one backslash
}

TEST_F(TakeScreenShotTest, SendToBaseWritesOnlyTheUploadPicture) {
  TempDir upload;
  run.host.m_UploadFolder = Win(upload.path());
  auto action = run.Load<CTakeScreenShot>(L"<command type='takescreenshot' filename='shot' "
                                          L"directory='" + Win(dir.path()) + L"' sendtobase='1'/>");
  run.Run(*action);
  ExpectScreenPicture(upload.path() / "uploadimage_nightly.jpg");
  // The host is told the full path of the uploaded picture, named after the run and not after the
  // filename attribute.
  EXPECT_EQ(run.host.m_LastUploadedImage, Win(upload.path()) + L"\\uploadimage_nightly.jpg");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // The working name is still worked out from the element, although no file is written under it in
  // this mode.
  EXPECT_EQ(action->m_WorkingFileName, Win(dir.path()) + L"\\shot.jpg");

  // A host without upload folder gets the picture in the picture folder, not at the root.
  run.host.m_UploadFolder.clear();
  // The same action runs again and takes the changed host folder, so the target is chosen at each
  // execution.
  run.Run(*action);
  ExpectScreenPicture(dir.path() / "uploadimage_nightly.jpg");
  EXPECT_EQ(run.host.m_LastUploadedImage, Win(dir.path()) + L"\\uploadimage_nightly.jpg");
  fs::remove(dir.path() / "uploadimage_nightly.jpg");

  // Only exactly "1" sends.
  run.host.m_LastUploadedImage.clear();
  // The last uploaded path was cleared just before, so an empty one at the end shows that "yes"
  // did not send. The picture then goes to the directory under its ordinary name.
  action = run.Load<CTakeScreenShot>(L"<command type='takescreenshot' filename='shot' "
                                     L"directory='" + Win(dir.path()) + L"' sendtobase='yes'/>");
  run.Run(*action);
  ExpectScreenPicture(dir.path() / "shot.jpg");
  EXPECT_TRUE(run.host.m_LastUploadedImage.empty());
}

TEST_F(TakeScreenShotTest, Failures) {
  auto action = run.Load<CTakeScreenShot>(L"<command type='takescreenshot' filename='shot' "
                                          L"directory='" + Win(dir.path()) + L"'/>");
  // Only the first capture is made to fail. The second action below gets its picture, so its error
  // comes from the writing alone.
  desktop.FailNth(plat::DesktopOp::kCapture, 1, 5);
  ExpectQelError([&] { run.Run(*action); }, CQelException::kExecution,
                 L"Cannot capture the bitmap");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A picture that cannot be written is not a success.
  const std::wstring missing = Win(dir.path() / "no" / "such");
  action = run.Load<CTakeScreenShot>(L"<command type='takescreenshot' filename='shot' "
                                     L"directory='" + missing + L"'/>");
  // This message gives the path in its native form, unlike the Windows-style working name, so the
  // expected text is built from the file system path.
  ExpectQelError([&] { run.Run(*action); }, CQelException::kExecution,
                 L"Cannot save the screenshot to the file " +
                     plat::FromUtf8((dir.path() / "no" / "such" / "shot.jpg").string()));
  // Missing folders are not created on the way to the failure.
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

}  // namespace
}  // namespace kxtest
