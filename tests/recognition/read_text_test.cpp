// The read-text action: the OCR road on text drawn at three sizes with Hershey and DejaVu,
// its empty-text and parameter errors and enlargement bounds; the clipboard road's drag,
// copy and clean-up, and the left button released when the drag fails.
#include "recognition_fixture.h"

#include "platform/base/system_info.h"
#include "recognition/ocr_action_support.h"
#include "recognition/read_text_command.h"

namespace kxtest {
namespace {

// Runs the read-text action on a simulated desktop along its two roads, chosen by the exact text
// of the choice attribute. The OCR road takes a picture of the area and recognises it; the
// clipboard road drags the mouse over the area, copies, and cleans what was copied. Tests load a
// command from XML, run it, and then check the variable "got", the step's e_text attribute, the
// log or the journal of mouse inputs. The bounds and error cases stop at LoadParameters or call
// EffectiveScale directly.
class ReadTextTest : public RecognitionStage {
 protected:
  // Each command writes to the variable "got". The attributes are pasted into the tag as they are,
  // so they bring their own quotes, and further child elements follow the text area.
  std::unique_ptr<CReadTextCommand> Load(const std::wstring& attributes, int xs, int xe,
                                         int ys, int ye, const std::wstring& more = L"") {
    return run.Load<CReadTextCommand>(
        L"<command type='readtext' variable='got' " + attributes + L"><textarea xstart='" +
        std::to_wstring(xs) + L"' xend='" + std::to_wstring(xe) + L"' ystart='" +
        std::to_wstring(ys) + L"' yend='" + std::to_wstring(ye) + L"'/>" + more +
        L"</command>");
  }
};

TEST_F(ReadTextTest, OcrReadsTextDrawnAtThreeSizes) {
  struct Case {
    const char* font;
    double size;  // Hershey scale or DejaVu pixels
    int height;   // the area's height
  };
  const Case cases[] = {{"hershey", 0.6, 30}, {"dejavu", 13, 26}, {"dejavu", 34, 60}};
  // The debug image goes to the log folder under the user's name.
  CLogManager::GetInstance()->SetLogFolder(plat::FromNativePath(dir.str()));
  for (const Case& c : cases) {
    cv::Mat screen = WhiteScreen(800, 200);
    // Two thirds down an area that starts at y 20: a height of 26 gives 20 + 17 = 37 in whole
    // numbers.
    const int baseline = 20 + c.height * 2 / 3;
    if (std::string(c.font) == "hershey") {
      DrawHershey(screen, "Profile settings file", 30, baseline, c.size);
    } else {
      DrawDejaVu(screen, "Profile settings file", 30, baseline, static_cast<int>(c.size));
    }
    ShowOnScreen(desktop, screen);
    // The include list holds each distinct character of the drawn text, the blank between words
    // among them.
    auto action = Load(L"choice='OCR' debugocr='1' language='english fast' incchars='Profilestng '", 20,
                       760, 20, 20 + c.height);
    run.Run(*action);
    EXPECT_EQ(run.Value(L"got"), L"Profile settings file") << c.font << " " << c.size;
    EXPECT_EQ(kxtest::StepAttribute(run.parser, *action, L"e_text"),
              L"%got% = Profile settings file; Include Characters: 'Profilestng '");
  }
  // The log manager is shared by the whole process, so the folder is reset before later tests can
  // write into this test's directory.
  CLogManager::GetInstance()->SetLogFolder(L"");
  // Builds the file name from the user name made fit for a file name, as the action is expected to
  // do.
  const std::string user = plat::ToUtf8(SafeFileComponent(plat::GetUserName()));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / (user + "_ocr_input.bmp")));
  EXPECT_EQ(std::filesystem::status(dir.path() / (user + "_ocr_input.bmp")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "a picture of the screen is the user's alone";
  // Each read uses a new action object, so a single load shows that the engine belongs to the host
  // and not to the action.
  int loads = 0;
  for (const std::wstring& line : log.Lines()) {
    loads += line.find(L"Loading OCR Language Data for: english fast") != std::wstring::npos;
  }
  EXPECT_EQ(loads, 1) << "three reads, one load";
}

TEST_F(ReadTextTest, OcrErrorsAndBounds) {
  ShowOnScreen(desktop, WhiteScreen(400, 200));
  auto blank = Load(L"choice='OCR' language='english fast'", 10, 200, 10, 60);
  ExpectQelError([&] { run.Run(*blank); }, 1,
                 L"Read empty text. Try adjusting the area property for the Read Text Into a "
                 L"Variable action.");
  // Only 2 pixels wide, and refused while the parameters load, before anything is read from the
  // screen.
  auto small = Load(L"choice='OCR'", 10, 12, 10, 60);
  ExpectQelError([&] { small->LoadParameters(&run.parser, small->m_pNode); }, 1,
                 L"Selected Text area is too small to find a word");
  auto unnamed = run.Load<CReadTextCommand>(L"<command type='readtext' choice='OCR'/>");
  ExpectQelError([&] { unnamed->LoadParameters(&run.parser, unnamed->m_pNode); }, 9,
                 L"Variable parameter is empty");
  // A request of 50 is cut to the maximum of 10, and 0 is raised to 1. Between these the enlarged
  // area must stay within 40 million pixels: for 1000 by 1000, factor 6 gives 36 million but 7
  // would give 49.
  EXPECT_EQ(CReadTextCommand::EffectiveScale(50, 100, 40), 10);
  EXPECT_EQ(CReadTextCommand::EffectiveScale(0, 100, 40), 1);
  EXPECT_EQ(CReadTextCommand::EffectiveScale(10, 1000, 1000), 6) << "36 of 40 million pixels";
  // The area has 64 million pixels before any enlargement; the factor still does not drop below 1.
  EXPECT_EQ(CReadTextCommand::EffectiveScale(4, 8000, 8000), 1);
  auto contrast = Load(L"choice='OCR' colortolerance='100'", 0, 10, 0, 10);
  contrast->LoadParameters(&run.parser, contrast->m_pNode);
  EXPECT_EQ(contrast->m_Contrast, 0);
  EXPECT_EQ(contrast->GetLogDescription(), L"Read Text Into Variable 'got'");
}

TEST_F(ReadTextTest, ClipboardDragsCopiesAndCleansTheText) {
  // Cleaning drops the tab and the line break without putting a blank in their place; the
  // semicolon goes because exchars lists it.
  desktop.selection = L"Profile\tsettings\r\nfile;";
  // "ocr" in lower case takes the clipboard road.
  auto action = Load(L"choice='ocr' exchars=';'", 100, 300, 40, 61,
                     L"<expression expression='#never#'/>");
  run.Run(*action);
  EXPECT_EQ(run.Value(L"got"), L"Profilesettingsfile");
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *action, L"e_text"), L"%got% = Profilesettingsfile");
  std::vector<std::wstring> mouse = desktop.JournalOf(L"mouse");
  // The least the journal can hold: the first move, the press, 201 drag moves and the release.
  ASSERT_GE(mouse.size(), 204u);
  size_t down = 0;
  while (down < mouse.size() && mouse[down].rfind(L"leftdown", 0) != 0) ++down;
  ASSERT_LT(down, mouse.size());
  // The drag runs along the middle of the area: (40 + 61) / 2 is 50 in whole numbers. rfind from
  // position 0 tests only the start of the entry.
  EXPECT_EQ(mouse[0].rfind(L"move x=100 y=50", 0), 0u) << plat::ToUtf8(mouse[0]);
  size_t moves = 0;
  // Stops at the first entry that is not a move, so the release must follow the drag directly.
  for (size_t i = down + 1; i < mouse.size() && mouse[i].rfind(L"move", 0) == 0; ++i) ++moves;
  EXPECT_EQ(moves, 201u) << "xstart 100 to xend 300, one pixel at a time";
  EXPECT_EQ(mouse[down + 1 + moves].rfind(L"leftup x=300 y=50", 0), 0u)
      << plat::ToUtf8(mouse[down + 1 + moves]);
  const std::vector<int64_t> sleeps = clock.Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000), 4);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 100), 1);
}

// An error in the middle of the drag must not leave the button held, or later mouse moves would go
// on dragging.
TEST_F(ReadTextTest, AFailedDragReleasesTheButton) {
  auto action = Load(L"choice='clipboard'", 100, 140, 40, 60);
  // Inputs: the first move, the press, then the drag's moves: the third move fails.
  desktop.FailNth(plat::DesktopOp::kInput, 5, 5);
  ExpectQelError([&] { run.Run(*action); }, 1, L"Mouse move was not executed");
  const std::vector<std::wstring> mouse = desktop.JournalOf(L"mouse");
  ASSERT_FALSE(mouse.empty());
  EXPECT_EQ(mouse.back().rfind(L"leftup", 0), 0u) << plat::ToUtf8(mouse.back());
  // Key 0x01 is the left mouse button, and the 0x8000 bit is set while it is down.
  EXPECT_EQ(desktop.GetAsyncKeyState(0x01) & 0x8000, 0) << "left button up";
}

// A pair of dots becomes a single underscore here, as does each slash, backslash or colon, so two
// "..\" steps give four underscores.
TEST(SafeFileComponent, ScriptValuesStayInTheirFolder) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"step_7", L"step_7"},
      {L"a/b", L"a_b"},
      {L"..\\..\\etc", L"____etc"},
      {L"C:\\x", L"C__x"},
      {L"name..bmp", L"name_bmp"},
  };
  for (const auto& [value, safe] : cases) EXPECT_EQ(SafeFileComponent(value), safe);
}

}  // namespace
}  // namespace kxtest
