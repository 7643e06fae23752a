// The linked-images action, the image-into-variable action feeding a find-image action, and
// the find-image action's fall-back to the OCR text when its bitmap is not on the screen.
#include "image_fixture.h"

#include "core/base/file_manager.h"
#include "recognition_fixture.h"

#include "recognition/find_image/find_bitmap_command.h"
#include "recognition/image_into_variable_command.h"
#include "recognition/ocr_engine.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace kxtest {
namespace {

class ImageActions : public ImageStage {
 protected:
  void SetUp() override {
    first = Pattern(20, 16, 5);
    second = Pattern(12, 10, 6);
    firstPath = WriteBmp(first, "first.bmp");
    secondPath = WriteBmp(second, "second.bmp");
    unseenPath = WriteBmp(Pattern(14, 14, 7), "unseen.bmp");
  }
  plat::Point Cursor() {
    plat::Point cursor;
    desktop.GetCursorPos(&cursor);
    return cursor;
  }
  // A move-mouse child that goes to the anchor that the action sets.
  static constexpr const wchar_t* kMoveToAnchor =
      L"<command type=\"movemouse\" useanchor=\"parent\"><coords dx=\"0\" dy=\"0\"/></command>";

  plat::Image first, second;
  std::wstring firstPath, secondPath, unseenPath;
};

// ---- linked images ---------------------------------------------------------------------------

// The second image is searched only where the listing puts it relative to the first; the
// anchor is set at the image marked "hasanchor" (the first without a mark) and the children
// see it.
TEST_F(ImageActions, LinkedImagesAnchorAtTheMarkedImage) {
  Paint(first, 100, 50);
  Paint(second, 160, 90);  // 60 right of and 40 below the first, as listed
  struct Row {
    const char* name;
    const wchar_t* firstMark;
    const wchar_t* secondMark;
    int x, y;
  };
  const Row rows[] = {{"no mark: the first", L"", L"", 100 + 10, 50 + 8},
                      {"the second marked", L"", L" hasanchor=\"1\"", 160 + 6, 90 + 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Load(std::wstring(L"<command type=\"findlinkedbitmaps\" timeout=\"200\" sleeptime=\"100\" "
                      L"anchorx=\"center\" anchory=\"center\">"
                      L"<bitmapname xpos=\"10\" ypos=\"20\"") + row.firstMark + L">" + firstPath +
         L"</bitmapname><bitmapname xpos=\"70\" ypos=\"60\"" + row.secondMark + L">" +
         secondPath + L"</bitmapname>" + kMoveToAnchor + L"</command>");
    ASSERT_EQ(Run(), nullptr);
    EXPECT_EQ(Cursor().x, row.x + 1);
    EXPECT_EQ(Cursor().y, row.y + 1);
  }
  // After the action its anchor is gone again.
  EXPECT_TRUE(scenario->m_Anchors.empty());
}

TEST_F(ImageActions, LinkedImagesErrors) {
  Paint(first, 100, 50);
  Paint(second, 200, 90);  // 100 right of the first; the listing says 60
  const std::wstring missing = plat::FromNativePath((dir.path() / "missing.bmp").string());
  struct Row {
    const char* name;
    std::wstring children;
    int type;
    std::wstring text;
    size_t handedOver;
  };
  const Row rows[] = {
      {"second image out of place",
       L"<bitmapname xpos=\"10\" ypos=\"20\">" + firstPath +
           L"</bitmapname><bitmapname xpos=\"70\" ypos=\"60\">" + secondPath + L"</bitmapname>",
       CQelException::kExecution, L"Cannot find bitmap: " + secondPath, 2},
      {"first image missing",
       L"<bitmapname>" + unseenPath + L"</bitmapname><bitmapname>" + firstPath + L"</bitmapname>",
       CQelException::kExecution, L"Cannot find bitmap: " + unseenPath, 2},
      {"two anchors",
       L"<bitmapname hasanchor=\"1\">" + firstPath + L"</bitmapname><bitmapname hasanchor=\"1\">" +
           secondPath + L"</bitmapname>",
       CQelException::kResource, L"Found more than 1 has anchor image", 0},
      {"no such file", L"<bitmapname>" + missing + L"</bitmapname>", CQelException::kExecution,
       L"", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.ResetFoundImages();
    Load(L"<command type=\"findlinkedbitmaps\" timeout=\"200\" sleeptime=\"100\">" +
         row.children + L"</command>");
    auto error = Run();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetType(), row.type);
    if (!row.text.empty()) {
      EXPECT_EQ(error->GetErrorText(), row.text);
    } else {
      EXPECT_NE(error->GetErrorText().find(L"File not found:"), std::wstring::npos)
          << plat::ToUtf8(error->GetErrorText());
    }
    EXPECT_EQ(host.m_FoundImages.m_Images.size(), row.handedOver);
    EXPECT_TRUE(scenario->m_Anchors.empty());
  }
}

TEST_F(ImageActions, Issue38LinkedImagesNameTheMissingImageAsListed) {
  // Listed by its name alone, the image is located in the project's images folder; the
  // failure names it as the listing does.
  std::filesystem::create_directories(dir.path() / "images");
  std::filesystem::copy_file(dir.path() / "unseen.bmp", dir.path() / "images" / "linkb.bmp");
  CFileManager* files = CFileManager::GetInstance();
  const std::wstring kept = files->m_CurrentScenarioFolder;
  files->m_CurrentScenarioFolder = plat::FromNativePath((dir.path() / "scenarios").string());
  Paint(first, 100, 50);
  Load(L"<command type=\"findlinkedbitmaps\" timeout=\"200\" sleeptime=\"100\">"
       L"<bitmapname>" + firstPath + L"</bitmapname><bitmapname xpos=\"50\">linkb.bmp</bitmapname>"
       L"</command>");
  auto error = Run();
  files->m_CurrentScenarioFolder = kept;
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(), L"Cannot find bitmap: linkb.bmp");
  ASSERT_EQ(host.m_FoundImages.m_ImageNames.size(), 2u);
  EXPECT_NE(host.m_FoundImages.m_ImageNames[1].find(L"images"), std::wstring::npos)
      << "the located path is handed over";
}

// ---- image into a variable -----------------------------------------------------------------

// A captured rectangle is found again by a find-image action that names the variable, also
// after the picture moved; its temporary file is gone after the search.
TEST_F(ImageActions, CapturedVariableIsFoundByFindImage) {
  CLogManager* logs = CLogManager::GetInstance();
  const std::wstring oldFolder = logs->GetLogFolder();
  logs->SetLogFolder(plat::FromNativePath(dir.str()));
  Paint(first, 40, 30);
  std::unique_ptr<IQelCommand> capture(parser.CreateCommand([&] {
    EXPECT_TRUE(parser.GetDocument().LoadXml(
        L"<command type=\"imageintovariable\" variable=\"Logo\"><textarea xstart=\"40\" "
        L"xend=\"60\" ystart=\"30\" yend=\"46\"/></command>"));
    return parser.GetDocument().DocumentElement();
  }()));
  ASSERT_EQ(Run(capture.get()), nullptr);
  EXPECT_EQ(Var(L"Logo"), L"Logo");  // an image variable's value is its own name
  Clear();
  Paint(first, 150, 120);
  Load(L"<command type=\"findbitmap\" timeout=\"200\" sleeptime=\"100\" anchorx=\"left\" "
       L"anchory=\"top\"><bitmapname>%Logo%</bitmapname></command>");
  ASSERT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"img_x") + L"," + Var(L"img_y"), L"150,120");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("_VAR_"), std::string::npos) << entry.path();
  }
  logs->SetLogFolder(oldFolder);
}

TEST_F(ImageActions, ImageIntoVariableParameterErrors) {
  struct Row {
    const char* name;
    const wchar_t* element;
    int type;
    const wchar_t* text;
  };
  const Row rows[] = {
      {"no variable", L"<command type=\"imageintovariable\"><textarea xend=\"10\" yend=\"10\"/></command>",
       CQelException::kParameterNotDefined, L"variable parameter is empty"},
      {"all four 0", L"<command type=\"imageintovariable\" variable=\"v\"><textarea xstart=\"0\" "
                     L"xend=\"0\" ystart=\"0\" yend=\"0\"/></command>",
       CQelException::kParameterNotDefined, L"textarea parameter is empty"},
      {"no height: passes the check, fails the capture",
       L"<command type=\"imageintovariable\" variable=\"v\"><textarea xend=\"100\"/></command>",
       -1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Load(row.element);
    auto error = Run();
    ASSERT_NE(error, nullptr);
    if (row.text == nullptr) {
      // The capture's own error; the variable has no image.
      EXPECT_FALSE(static_cast<CImageIntoVariableCommand*>(command.get())->m_HasImage);
      continue;
    }
    EXPECT_EQ(error->GetType(), row.type);
    EXPECT_EQ(error->GetErrorText(), row.text);
  }
  EXPECT_NE(parser.FindImageVariable(L"v"), nullptr);  // the third one was registered
}

// ---- the OCR-text fall-back --------------------------------------------------------------------

// A needle that is nowhere on the screen, and a text to find that is: the action reports the
// word's own place on the screen, shifted by the search area, and says it used OCR.
TEST_F(ImageActions, FallsBackToTheTextOnTheScreen) {
  ScopedLangs langs{ProvisionedLangs()};
  cv::Mat picture = WhiteScreen(320, 240);
  DrawDejaVu(picture, "Submit", 150, 150, 28);
  DrawDejaVu(picture, "Save changes", 40, 70, 28);
  plat::Image image(picture.cols, picture.rows);
  std::memcpy(image.bgra.data(), picture.data, image.bgra.size());
  screen = image;
  desktop.SetScreen(screen);
  // Only the hOCR road: the detector's minimum sizes are 0.
  const std::wstring config =
      L"1 8 65 32 16 512 128 4 5 50 3 20 0 0 0.85 0 5 15 eng 3 40 300 11 1 1 10 1 0";
  struct Row {
    const char* name;
    const wchar_t* text;
    const wchar_t* area;
    int x, y;  // where the word's top-left corner lies on the screen
  };
  const Row rows[] = {
      {"a word, in an area", L"SUBMIT",
       L"<searcharea xstart=\"100\" xend=\"300\" ystart=\"100\" yend=\"200\"/>", 150, 130},
      {"two words among alternatives: the line's first word", L"cancel || save   changes", L"",
       40, 50},
  };
  int found = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Load(std::wstring(L"<command type=\"findbitmap\" timeout=\"200\" sleeptime=\"100\" "
                      L"anchorx=\"left\" anchory=\"top\" imagetype=\"wordsIn\" ocrconfig=\"") +
         config + L"\" stringtofind=\"" + row.text + L"\">" + row.area +
         L"<bitmapname>" + firstPath + L"</bitmapname></command>");
    ASSERT_EQ(Run(), nullptr);
    const int x = std::stoi(Var(L"img_x")), y = std::stoi(Var(L"img_y"));
    EXPECT_NEAR(x, row.x, 3);
    EXPECT_NEAR(y, row.y, 8);
    EXPECT_TRUE(static_cast<CFindBitmapCommand*>(command.get())->m_UsedOcr);
    EXPECT_EQ(LogCount(L"Found Image using OCR."), ++found);
  }
  // The area of the first row as the hOCR road logs it, and the road's timing lines.
  EXPECT_EQ(LogCount(L"OCR Search Area:100 100 200 100"), 1);
  for (const wchar_t* line : {L"OCREXEC ->>", L"OCREXEC With file ->>", L"OCR File EXE exec cpu time is "}) {
    EXPECT_EQ(LogCount(line), 2) << plat::ToUtf8(line);
  }
  Load(L"<command type=\"findbitmap\" timeout=\"200\" sleeptime=\"100\" imagetype=\"wordsIn\" "
       L"ocrconfig=\"" + config + L"\" stringtofind=\"nowhere\"><bitmapname>" + firstPath +
       L"</bitmapname></command>");
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_GE(LogCount(L"Could not find Image using OCR."), 1);
}

// An interactive run leaves the prepared image and the hOCR page of the fall-back beside the
// scenario, named after the step; other runs leave nothing.
TEST_F(ImageActions, InteractiveRunLeavesTheOcrImageAndPageBesideTheScenario) {
  ScopedLangs langs{ProvisionedLangs()};
  cv::Mat picture = WhiteScreen(320, 240);
  DrawDejaVu(picture, "Submit", 150, 150, 28);
  plat::Image image(picture.cols, picture.rows);
  std::memcpy(image.bgra.data(), picture.data, image.bgra.size());
  screen = image;
  desktop.SetScreen(screen);
  scenario->m_FilePath = plat::FromNativePath((dir.path() / "flow.xml").string());
  const std::filesystem::path bmp = dir.path() / "flow.xml_ocr_step_4_0.bmp";
  const std::filesystem::path html = dir.path() / "flow.xml_ocr_step_4_0.html";
  for (const int interactive : {0, 1}) {
    SCOPED_TRACE(interactive);
    host.m_InteractiveRun = interactive;
    Load(L"<command type=\"findbitmap\" timeout=\"200\" sleeptime=\"100\" imagetype=\"wordsIn\" "
         L"ocrconfig=\"1 8 65 32 16 512 128 4 5 50 3 20 0 0 0.85 0 5 15 eng 3 40 300 11 1 1 10 1 0\" "
         L"stringtofind=\"submit\"><bitmapname>" + firstPath + L"</bitmapname></command>");
    command->m_Step = 4;
    ASSERT_EQ(Run(), nullptr);
    EXPECT_EQ(std::filesystem::exists(bmp), interactive == 1);
    EXPECT_EQ(std::filesystem::exists(html), interactive == 1);
  }
  // The prepared image: black and white, at least the screen's size (it may be enlarged).
  const cv::Mat written = cv::imread(bmp.string(), cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(written.empty());
  EXPECT_GE(written.cols, 320);
  EXPECT_GE(written.rows, 240);
  EXPECT_EQ(cv::countNonZero(written == 0) + cv::countNonZero(written == 255),
            static_cast<int>(written.total()));
  const std::string page = ReadFile(html.string());
  EXPECT_NE(page.find("ocrx_word"), std::string::npos);
  EXPECT_NE(page.find("Submit"), std::string::npos);
}

// The detector's pictures of the text-object road: saved under the timeline image prefix when
// the detection settings ask for it or the log level is 2 or more; never without a prefix
// below level 2.
TEST_F(ImageActions, DetectorDebugImagesUnderTheTimelinePrefix) {
  ScopedLangs langs{ProvisionedLangs()};
  Paint(Pattern(40, 30, 11), 60, 50);
  struct Row {
    const char* name;
    const char* save;  // p_saveDebugImgs
    bool prefix;
    int level;
    bool saved;
  };
  const Row rows[] = {{"asked for", "1", true, 1, true},
                      {"not asked for", "0", true, 1, false},
                      {"log level 2", "0", true, 2, true},
                      {"asked for, no prefix", "1", false, 1, false},
                      // Without a prefix the pictures go to the run's current folder.
                      {"log level 2, no prefix", "0", false, 2, true}};
  // The run's current folder; an older picture there is replaced and made private.
  const std::filesystem::path run = dir.path() / "run";
  std::filesystem::create_directories(run);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(run);
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{before};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path source =
        row.prefix ? dir.path() / "dbg-SearchSource.png" : run / "SearchSource.png";
    const std::filesystem::path sobel =
        row.prefix ? dir.path() / "dbg-SobelImg.png" : run / "SobelImg.png";
    std::filesystem::remove(source);
    WriteFile(sobel, "older");
    std::filesystem::permissions(sobel, std::filesystem::perms::all);
    if (!row.saved) std::filesystem::remove(sobel);
    OcrStateOf(&host).timelineImageFolder =
        row.prefix ? plat::FromNativePath((dir.path() / "dbg-").string()) : L"";
    // Label mode over boxes of at least 15 x 10 pixels.
    Load(std::wstring(L"<command type=\"findbitmap\" timeout=\"200\" sleeptime=\"100\" "
                      L"imagetype=\"wordsIn\" ocrconfig=\"") +
         plat::FromUtf8(row.save) +
         L" 8 65 32 16 512 128 4 5 50 3 20 15 10 0.85 0 5 15 eng 3 40 300 11 1 0 10 1 0\" "
         L"stringtofind=\"nowhere\"><bitmapname>" + unseenPath + L"</bitmapname></command>");
    CLogManager::s_logLevel = row.level;
    auto error = Run();
    CLogManager::s_logLevel = 5;
    EXPECT_NE(error, nullptr);
    ASSERT_EQ(std::filesystem::exists(source), row.saved);
    EXPECT_EQ(std::filesystem::exists(sobel), row.saved);
    if (!row.saved) continue;
    const auto owner = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    EXPECT_EQ(std::filesystem::status(source).permissions(), owner);
    EXPECT_EQ(std::filesystem::status(sobel).permissions(), owner);
    EXPECT_NE(ReadFile(sobel), "older");
    // The searched capture as it was: the whole screen.
    const cv::Mat written = cv::imread(source.string(), cv::IMREAD_COLOR);
    cv::Mat expected;
    cv::cvtColor(cv::Mat(screen.height, screen.width, CV_8UC4, screen.bgra.data()), expected,
                 cv::COLOR_BGRA2BGR);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0);
  }
  OcrStateOf(&host).timelineImageFolder.clear();
}

}  // namespace
}  // namespace kxtest
