// The two search engines on the simulated desktop with real pixels and the virtual clock.
#include "../image_fixture.h"

#include "core/script/rich_balloon.h"
#include "platform/desktop/balloon.h"
#include "recognition/find_image/find_bitmap_command.h"

#include <opencv2/imgproc.hpp>

#include <sys/inotify.h>
#include <unistd.h>

namespace kxtest {
namespace {

class SearchEngine : public ImageStage {
 protected:
  void SetUp() override {
    needle = Pattern(24, 18, 7);
    needlePath = WriteBmp(needle, "needle.bmp");
  }
  std::wstring Element(const std::wstring& attributes, const std::wstring& children = L"") {
    return L"<command type=\"findbitmap\" sleeptime=\"100\" " + attributes + L">" + children +
           L"<bitmapname xpos=\"0\" ypos=\"0\">" + needlePath + L"</bitmapname></command>";
  }
  plat::Image needle;
  std::wstring needlePath;
};

// The pixel engine picks its ImgLib search from the colour tolerance and the line percentage;
// a needle drawn a little brighter separates the exact search from the three tolerant ones.
TEST_F(SearchEngine, OperationFromToleranceAndPercentage) {
  struct Row {
    const char* name;
    int colorTolerance;
    int linePercent;
    bool brighter;
    bool found;
    const wchar_t* y = L"90";  // the percentage search reports the row above the needle
  };
  const Row rows[] = {
      {"exact, same pixels", 0, 0, false, true},
      {"exact, brighter", 0, 0, true, false},
      {"binary, brighter", 47, 0, true, true},
      {"binary, same", 47, 0, false, true},
      {"tolerance, brighter", 0, 12, true, true},
      {"percent, brighter", 47, 5, true, true, L"89"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Clear();
    Paint(row.brighter ? Brighter(needle, 24) : needle, 150, 90);
    Load(Element(L"timeout=\"300\" anchorx=\"left\" anchory=\"top\" colortolerance=\"" +
                 std::to_wstring(row.colorTolerance) + L"\" percentlinetolerance=\"" +
                 std::to_wstring(row.linePercent) + L"\""));
    auto error = Run();
    EXPECT_EQ(error == nullptr, row.found) << (error ? plat::ToUtf8(error->GetErrorText()) : "");
    if (row.found) {
      EXPECT_EQ(Var(L"img_x"), L"150");
      EXPECT_EQ(Var(L"img_y"), row.y);
    }
  }
}

// A light button (two light greys with a dark mark) becomes a white rectangle under a low
// threshold: it would match the first white area, off the button, so the search fails and says
// why; a threshold between its greys keeps it, and the exact search is never affected.
TEST_F(SearchEngine, PictureOfOneColourAfterTheThresholdFailsWithItsReason) {
  plat::Image button(30, 16, 0xE6E6E6);
  for (int x = 4; x < 26; ++x) button.SetPixel(x, 8, 0xA0A0A0);
  const std::wstring path = WriteBmp(button, "light.bmp");
  struct Row {
    int colorTolerance;
    bool oneColour;
  };
  for (const Row row : {Row{10, true}, Row{0, false}, Row{70, false}}) {
    SCOPED_TRACE(row.colorTolerance);
    Clear();
    Paint(plat::Image(60, 40, 0xFFFFFF), 10, 10);  // a white area before the button
    Paint(button, 150, 90);
    Load(L"<command type=\"findbitmap\" sleeptime=\"100\" timeout=\"300\" anchorx=\"left\" "
         L"anchory=\"top\" colortolerance=\"" +
         std::to_wstring(row.colorTolerance) + L"\"><bitmapname xpos=\"0\" ypos=\"0\">" + path +
         L"</bitmapname></command>");
    auto error = Run();
    if (row.oneColour) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->GetType(), CQelException::kExecution);
      EXPECT_EQ(error->GetErrorText(),
                L"Image " + (dir.path() / "light.bmp").wstring() + L" is one colour after the black-and-white threshold of "
                L"colortolerance=10, so it would match anywhere: choose another colortolerance, or "
                L"set usecv=\"1\" on the scenario");
      EXPECT_EQ(Var(L"img_x"), L"0");  // as every search leaves it before it finds
    } else {
      EXPECT_EQ(error, nullptr) << plat::ToUtf8(error->GetErrorText());
      EXPECT_EQ(Var(L"img_x"), L"150");
      EXPECT_EQ(Var(L"img_y"), L"90");
    }
  }
}

TEST_F(SearchEngine, StaticScreenIsSearchedOnceAndFailsWithTheNoChangeCode) {
  Load(Element(L"timeout=\"1000\""));
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetType(), CQelException::kExecution);
  EXPECT_EQ(error->GetErrorText(),
            L"Image did not appear because the desktop did not change. Consider setting the On "
            L"Failure GoTo -> Prev Action If No Change ");
  EXPECT_EQ(error->m_FailureCode, L"ZOLT-1000");
  EXPECT_EQ(LogCount(L"Done searching for image: 1"), 1);
  EXPECT_GE(LogCount(L"Skipping search because no changes happened to desktop."), 5);
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_result"), L"Image was not found");
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_timeout"), L"1");
}

TEST_F(SearchEngine, ChangingScreenIsSearchedEachPassUntilTheImageComes) {
  clock.onSleep = [&](int sleeps) {
    Paint(Pattern(10, 10, 100 + sleeps), 10, 10);  // something else changes every pass
    if (sleeps == 4) Paint(needle, 200, 30);
  };
  Load(Element(L"timeout=\"5000\" anchorx=\"center\" anchory=\"center\""));
  ASSERT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"img_x"), L"212");
  EXPECT_EQ(Var(L"img_y"), L"39");
  EXPECT_EQ(LogCount(L"Done searching for image: 1"), 5);
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_result"), L"Image was found");
}

TEST_F(SearchEngine, ChangingScreenWithoutTheImageFailsWithoutTheNoChangeCode) {
  clock.onSleep = [&](int sleeps) { Paint(Pattern(10, 10, 100 + sleeps), 10, 10); };
  Load(Element(L"timeout=\"1000\""));
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(), L"Image did not appear ");
  EXPECT_EQ(error->m_FailureCode, L"");
}

// After the time-out the scenario's default tolerance gets one more pass, which is searched
// even though the screen stayed the same.
TEST_F(SearchEngine, DefaultTolerancePassOnAStaticScreen) {
  scenario->m_ImageTolerance = 15;
  Paint(Brighter(needle, 24), 40, 50);
  Load(Element(L"timeout=\"500\" anchorx=\"left\" anchory=\"top\""));
  ASSERT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"img_x"), L"40");
  EXPECT_EQ(LogCount(L"Using scenario's default tolerance"), 1);
  EXPECT_EQ(LogCount(L"Done searching for image: 1"), 2);
  EXPECT_EQ(command->Details().rfind(L"Image was found using scenario default tolerance", 0), 0u)
      << plat::ToUtf8(command->Details().str());
}

// The template engine finds an image when the rounded best correlation reaches
// (100 - line percentage) / 100; OpenCV itself tells where that value lies.
TEST_F(SearchEngine, TemplateLinePercentageEitherSideOfTheThreshold) {
  host.m_UseOpenCv = 1;
  plat::Image noisy = needle;
  for (int y = 0; y < noisy.height; y += 2)
    for (int x = 0; x < noisy.width; x += 3) noisy.SetPixel(x, y, 0x808080);
  Paint(noisy, 100, 120);
  cv::Mat screenGrey, needleGrey, scores;
  cv::cvtColor(cv::Mat(screen.height, screen.width, CV_8UC4, screen.bgra.data()), screenGrey,
               cv::COLOR_BGRA2GRAY);
  cv::cvtColor(cv::Mat(needle.height, needle.width, CV_8UC4, needle.bgra.data()), needleGrey,
               cv::COLOR_BGRA2GRAY);
  cv::matchTemplate(screenGrey, needleGrey, scores, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::minMaxLoc(scores, nullptr, &best);
  const int percent = static_cast<int>(std::lround(std::round(best * 100)));  // e.g. 83
  ASSERT_GT(percent, 50);
  ASSERT_LT(percent, 99);
  struct Row {
    int linePercent;
    bool found;
  };
  for (const Row row : {Row{100 - percent, true}, Row{100 - percent - 1, false}}) {
    SCOPED_TRACE(row.linePercent);
    Load(Element(L"timeout=\"300\" anchorx=\"left\" anchory=\"top\" percentlinetolerance=\"" +
                 std::to_wstring(row.linePercent) + L"\""));
    auto error = Run();
    EXPECT_EQ(error == nullptr, row.found);
    if (row.found) {
      EXPECT_EQ(Var(L"img_x") + L"," + Var(L"img_y"), L"100,120");
    }
  }
}

// The balloon shows the searched picture; while it stays on the screen its rectangle takes
// no part in the match. With "balloon" 1 the captures hide it, and nothing is left out.
TEST_F(SearchEngine, BalloonOverTheNeedle) {
  plat::SimBalloonWindow window;
  RichBalloon balloon;
  balloon.m_hWnd = &window;
  balloon.m_WindowCreated = true;
  balloon.m_Mode = 2;
  balloon.m_AnchorX = 140;
  balloon.m_AnchorY = 100;
  balloon.m_WindowHeight = 40;
  balloon.m_TextWidth = 120;
  host.m_pBalloon = &balloon;
  host.m_BalloonMode = 0;
  Paint(needle, 110, 110);  // inside the balloon's rectangle (100..260, 100..140)
  for (int engine : {0, 1}) {
    SCOPED_TRACE(engine);
    host.m_UseOpenCv = engine;
    Load(Element(L"timeout=\"200\" anchorx=\"left\" anchory=\"top\""));
    auto shown = Run();
    EXPECT_NE(shown, nullptr);
    Load(Element(L"timeout=\"200\" anchorx=\"left\" anchory=\"top\" balloon=\"1\""));
    auto hidden = Run();
    EXPECT_EQ(hidden, nullptr) << plat::ToUtf8(hidden->GetErrorText());
    EXPECT_EQ(Var(L"img_x"), L"110");
  }
  host.m_pBalloon = nullptr;
  host.m_BalloonMode = 2;
}

// The template engine's needle is the picture ImgLib read: the file is opened once per
// execution (the kernel counts the opens), and the needle, rows turned top-down and of a
// width whose rows are padded in the file, is found where it was painted.
TEST_F(SearchEngine, TemplateEngineUsesThePictureReadOnce) {
  host.m_UseOpenCv = 1;
  needle = Pattern(23, 17, 9);
  needlePath = WriteBmp(needle, "odd.bmp");
  Paint(needle, 100, 120);
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  ASSERT_GE(inotify_add_watch(watcher, plat::ToNativePath(needlePath).c_str(), IN_OPEN), 0);
  Load(Element(L"timeout=\"300\" anchorx=\"left\" anchory=\"top\""));
  auto error = Run();
  EXPECT_EQ(error, nullptr) << plat::ToUtf8(error->GetErrorText());
  EXPECT_EQ(Var(L"img_x") + L"," + Var(L"img_y"), L"100,120");
  int opens = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(watcher, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      opens += (event->mask & IN_OPEN) != 0;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watcher);
  EXPECT_EQ(opens, 1);
}

TEST_F(SearchEngine, WindowModeWithoutAWindowCapturesTheAreaAfterTheTimeout) {
  Paint(needle, 20, 20);
  Load(Element(L"timeout=\"400\" useanchor=\"window\"",
               L"<window processname=\"nowhere.exe\" windowsname=\"Untitled\"/>"));
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_GE(LogCount(L"Window not found"), 4);
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_result"), L"Image was not found");
  EXPECT_EQ(error->m_Warning,
            L"Warning: searched in window (process:nowhere.exe, partial title: Untitled).");
}

TEST_F(SearchEngine, WaitToDisappearOfTwoImages) {
  const std::wstring second = WriteBmp(Pattern(16, 16, 9), "second.bmp");
  const std::wstring element =
      L"<command type=\"findbitmap\" waittodisappear=\"1\" timeout=\"300\" sleeptime=\"100\">"
      L"<bitmapname>" + needlePath + L"</bitmapname><bitmapname>" + second +
      L"</bitmapname></command>";
  Load(element);
  ASSERT_EQ(Run(), nullptr);
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_result"), L"All images have disappeared (were not found)");
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_images"), L"{{needle.bmp{{ {{second.bmp{{ ");

  Paint(Pattern(16, 16, 9), 60, 60);
  Load(element);
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(), L"Bitmap did not disappear");
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_result"), L"Image did not disappear");
}

}  // namespace
}  // namespace kxtest
