// The balloon as a real X window: found among the root's children with its texts, shown at
// the asked place above the others without taking the focus, hidden on request; an ImgLib
// capture made for the player hides it (the capture shows what lies beneath) and shows it
// again afterwards, while a plain screen capture sees it.
#include "x11_fixture.h"

#include "core/desk/img_lib.h"
#include "core/script/rich_balloon.h"
#include "host/host_context.h"
#include "platform/desktop/balloon.h"
#include "platform/base/paths.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace {

using x11test::FindBalloon;
using x11test::Seen;
using x11test::WaitUntil;

class X11Balloon : public x11test::DesktopFixture<> {
 protected:
  void SetUp() override { StartDesktop(true); }
};

// The balloon's pale yellow, as a capture gives it (BGRA).
bool IsBalloonColour(const uint8_t* bgr) { return bgr[0] == 0xE1 && bgr[1] == 0xFF && bgr[2] == 0xFF; }

TEST_F(X11Balloon, IsAWindowAboveTheOthersThatCapturesForThePlayerLeaveOut) {
  std::unique_ptr<plat::Balloon> balloon = plat::CreateBalloon(L"x11");
  balloon->SetTexts(L"Type the name", L"Step 3", L"demo", false);
  balloon->ShowTopmostAt(100, 120, 300, 40);

  Seen seen = FindBalloon(m_server.display());
  ASSERT_NE(seen.window, 0u) << "no window of class KestrixBalloon under the root";
  EXPECT_TRUE(seen.viewable);
  EXPECT_TRUE(seen.overrideRedirect) << "the window manager would frame and focus it";
  EXPECT_EQ(seen.x, 100);
  EXPECT_EQ(seen.y, 120);
  EXPECT_EQ(seen.width, 300);
  EXPECT_EQ(seen.height, 40);
  EXPECT_EQ(seen.text, "Type the name\nStep 3\ndemo");
  EXPECT_NE(m_desktop->GetForegroundWindow(), seen.window) << "the balloon took the focus";

  // A plain capture sees it: its picture part (left of the texts) is its background.
  const int px = 110, py = 140;
  plat::Image screen;
  ASSERT_TRUE(WaitUntil(3000, [&] {
    return m_desktop->CaptureScreen(plat::Rect{px, py, px + 1, py + 1}, &screen) &&
           IsBalloonColour(screen.bgra.data());
  })) << "the balloon is not on the screen";

  // The player's capture hides it first and shows it again afterwards.
  HostContext host(stdout);
  RichBalloon rich;
  rich.m_hWnd = balloon.get();
  rich.m_pPictureControl = balloon.get();
  rich.m_WindowCreated = true;
  rich.m_Mode = 1;
  rich.m_AnchorX = 140;
  rich.m_AnchorY = 120;
  rich.m_TextWidth = 260;
  rich.m_WindowHeight = 40;
  host.m_pBalloon = &rich;
  host.m_BalloonMode = 0;
  ImgLibImage image;
  ASSERT_EQ(ImgLib::capturedesktop(&image, px, py, 1, 1, 0, &host, false), 1);
  EXPECT_FALSE(IsBalloonColour(image.pixels.get())) << "the player's capture shows the balloon";
  EXPECT_EQ(image.pixels[0], 0);  // the black root beneath
  seen = FindBalloon(m_server.display());
  EXPECT_TRUE(seen.viewable) << "the balloon was not shown again after the capture";
  EXPECT_EQ(seen.x, 100);  // anchor minus the picture part's width
  EXPECT_EQ(seen.width, 300);
  ImgLib::freebitmap(&image);

  balloon->Hide();
  EXPECT_FALSE(FindBalloon(m_server.display()).viewable);
  ASSERT_TRUE(m_desktop->CaptureScreen(plat::Rect{px, py, px + 1, py + 1}, &screen));
  EXPECT_FALSE(IsBalloonColour(screen.bgra.data()));
}

TEST_F(X11Balloon, ThePicturePartShowsTheLoadedImageScaledToFit) {
  // A BMP file of two halves, red over blue, 40 x 20: in the 38-pixel square of a 40-pixel
  // balloon it shows 38 x 19, centred.
  cv::Mat file(20, 40, CV_8UC3, cv::Scalar(0, 0, 255));
  file(cv::Rect(0, 10, 40, 10)).setTo(cv::Scalar(255, 0, 0));
  const std::string path = x11test::TempPath("balloon-picture.bmp");
  ASSERT_TRUE(cv::imwrite(path, file));
  ImgLibImage image;
  ASSERT_EQ(ImgLib::loadbitmap(&image, plat::FromNativePath(path).c_str(), 0), 1);
  const auto handle = reinterpret_cast<plat::PictureHandle>(image.bitmap);
  ASSERT_NE(handle, 0u);

  std::unique_ptr<plat::Balloon> balloon = plat::CreateBalloon(L"x11");
  balloon->SetTexts(L"Find the logo", L"Step 4", L"demo", false);
  balloon->ShowTopmostAt(100, 120, 300, 40);
  balloon->ShowImage(handle);
  // The picture part is the square at 100..140 x 120..160: the picture from y 130 to 149.
  const auto pixel = [&](int x, int y) {
    plat::Image one;
    return m_desktop->CaptureScreen(plat::Rect{x, y, x + 1, y + 1}, &one) ? one.Pixel(0, 0) : 0xDEADBEEF;
  };
  ASSERT_TRUE(WaitUntil(3000, [&] { return pixel(120, 135) == 0xFF0000u; })) << "no red half";
  EXPECT_EQ(pixel(120, 145), 0x0000FFu);
  EXPECT_EQ(pixel(102, 135), 0xFF0000u);
  EXPECT_EQ(pixel(120, 125), 0xFFFFE1u) << "above the picture lies the balloon's colour";
  EXPECT_EQ(pixel(120, 155), 0xFFFFE1u);

  // Handle 0, or one whose image is gone, leaves the picture part plain.
  balloon->ShowImage(0);
  ASSERT_TRUE(WaitUntil(3000, [&] { return pixel(120, 135) == 0xFFFFE1u; }));
  balloon->ShowImage(handle);
  ASSERT_TRUE(WaitUntil(3000, [&] { return pixel(120, 135) == 0xFF0000u; }));
  ImgLib::freebitmap(&image);
  EXPECT_EQ(plat::FindPicture(handle), nullptr);
  balloon->ShowImage(handle);
  ASSERT_TRUE(WaitUntil(3000, [&] { return pixel(120, 135) == 0xFFFFE1u; }));
  std::remove(path.c_str());
}

TEST(X11BalloonCreation, WithoutADisplayItSaysSo) {
  unsetenv("DISPLAY");
  EXPECT_THROW(plat::CreateBalloon(L"x11"), plat::BalloonError);
  // Any other backend has the simulated balloon.
  EXPECT_NE(dynamic_cast<plat::SimBalloonWindow*>(plat::CreateBalloon(L"sim").get()), nullptr);
}

TEST(X11BalloonCreation, TheSimulatedBalloonOfARunKeepsItsStateButNoJournal) {
  // The run's balloon is shown at every step: a journal nobody can read would grow with it.
  const std::unique_ptr<plat::Balloon> balloon = plat::CreateBalloon(L"sim");
  auto* window = dynamic_cast<plat::SimBalloonWindow*>(balloon.get());
  ASSERT_NE(window, nullptr);
  window->FailNext(plat::SimBalloonWindow::Op::kShow);
  EXPECT_THROW(window->ShowTopmostAt(1, 2, 3, 4), plat::BalloonError);  // failures still work
  for (int step = 1; step <= 3; ++step) {
    window->ShowTopmostAt(10, 20, 300, 40);
    window->SetTexts(L"Filler", L"Step " + std::to_wstring(step), L"scn", false);
  }
  EXPECT_TRUE(window->Journal().empty());
  const plat::SimBalloonWindow::State state = window->GetState();
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(state.left, 10);
  EXPECT_EQ(state.text2, L"Step 3");
}

}  // namespace
