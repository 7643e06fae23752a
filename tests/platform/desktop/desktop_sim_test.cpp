// The simulated desktop: screen and window captures, clipboard, windows, keyboard and the
// typed text, journal, scene files and injected failures.
#include "platform/desktop/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/base/win_error.h"

namespace {

using plat::Hwnd;
using plat::Image;
using plat::Rect;
using plat::sim::SimDesktop;
using plat::sim::WindowSpec;

// Adds a window in one call. Windows added earlier lie above later ones, so the order of calls in
// a test sets what covers what. The rectangle is left, top, right, bottom.
Hwnd AddWin(SimDesktop& d, const wchar_t* cls, const wchar_t* title, Rect r, uint32_t color,
            Hwnd parent = plat::kNullWindow) {
  WindowSpec s;
  s.className = cls;
  s.title = title;
  s.rect = r;
  s.color = color;
  s.parent = parent;
  return d.AddWindow(s);
}

TEST(Image, AFilledPictureHoldsTheColourInEveryPixelAndIsOpaque) {
  // Sizes whose byte counts are and are not powers of two, one pixel and none.
  const struct {
    // The sizes include an empty and a negative width, which must give a picture without pixels
    // and not a huge allocation.
    int width, height;
  } sizes[] = {{1, 1}, {3, 2}, {7, 5}, {64, 1}, {33, 17}, {0, 4}, {-2, 3}};
  for (const auto& size : sizes) {
    const Image picture(size.width, size.height, 0xA1B2C3);
    // The width is clamped before the cast, as -2 would otherwise become an enormous unsigned
    // number.
    const size_t pixels = static_cast<size_t>(std::max(size.width, 0)) * std::max(size.height, 0);
    ASSERT_EQ(picture.bgra.size(), pixels * 4) << size.width << "x" << size.height;
    for (size_t i = 0; i < pixels; ++i) {
      // The colour is written as 0xRRGGBB but stored blue first: 0xA1B2C3 becomes C3, B2, A1, and
      // then FF for opaque.
      ASSERT_EQ(picture.bgra[i * 4], 0xC3) << i;
      ASSERT_EQ(picture.bgra[i * 4 + 1], 0xB2) << i;
      ASSERT_EQ(picture.bgra[i * 4 + 2], 0xA1) << i;
      ASSERT_EQ(picture.bgra[i * 4 + 3], 0xFF) << i;
    }
  }
}

TEST(SimDesktop, CaptureScreenShowsWindowsInZOrderAndBlackOutside) {
  SimDesktop d;
  d.SetScreen(Image(100, 80, 0x102030));
  AddWin(d, L"Top", L"top", Rect{10, 10, 30, 30}, 0xFF0000);
  AddWin(d, L"Below", L"below", Rect{20, 20, 50, 50}, 0x00FF00);
  Image shot;
  // The area starts five pixels left of the screen, so screen column x is found at x + 5 in the
  // capture.
  ASSERT_TRUE(d.CaptureScreen(Rect{-5, 0, 95, 80}, &shot));
  ASSERT_EQ(shot.width, 100);
  ASSERT_EQ(shot.height, 80);
  EXPECT_EQ(shot.Pixel(0, 0), 0x000000u);           // left of the screen
  EXPECT_EQ(shot.Pixel(5, 0), 0x102030u);           // background
  // Screen point (25, 25) lies in both windows, while (40, 40) below lies in the second one alone.
  EXPECT_EQ(shot.Pixel(25 + 5, 25), 0xFF0000u);     // the top window covers the other
  EXPECT_EQ(shot.Pixel(40 + 5, 40), 0x00FF00u);
  // This is the alpha of the first pixel, which is off the screen: black filler is opaque too.
  EXPECT_EQ(shot.bgra[3], 255);

  Image below;
  // A window capture has its own origin, so (5, 5) here is screen point (25, 25), the spot the top
  // window hides in the screen capture.
  ASSERT_TRUE(d.CaptureWindow(d.WindowByTitle(L"below"), &below));
  EXPECT_EQ(below.width, 30);
  EXPECT_EQ(below.Pixel(5, 5), 0x00FF00u);  // covered part included
}

TEST(SimDesktop, AFreshScreenIsItsBackgroundColourWithFillsOverIt) {
  // Its size at once; its pixels first made by a fill or by a capture.
  SimDesktop filled(64, 48), captured(64, 48);
  EXPECT_EQ(captured.ScreenWidth(), 64);
  EXPECT_EQ(captured.ScreenHeight(), 48);
  // One desktop is filled before its first capture and the other is captured untouched, so both
  // ways of first making the pixels are compared.
  filled.FillScreen(Rect{8, 4, 16, 12}, 0xF0E010);
  for (SimDesktop* d : {&filled, &captured}) {
    Image shot;
    ASSERT_TRUE(d->CaptureScreen(Rect{0, 0, 64, 48}, &shot));
    ASSERT_EQ(shot.bgra.size(), 64u * 48u * 4u);
    const bool fills = d == &filled;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Right and bottom edges are exclusive: the fill covers columns 8 to 15 and rows 4 to 11.
        // Elsewhere the default background 0x008080 must show.
        const bool inFill = fills && x >= 8 && x < 16 && y >= 4 && y < 12;
        ASSERT_EQ(shot.Pixel(x, y), inFill ? 0xF0E010u : 0x008080u) << x << "," << y;
      }
    }
  }
}

TEST(SimDesktop, CaptureRejectsEmptyArea) {
  SimDesktop d;
  Image shot;
  // Left equals right, so the width is 0; one empty side is enough to refuse the area even with a
  // height of 10.
  EXPECT_FALSE(d.CaptureScreen(Rect{0, 0, 0, 10}, &shot));
  EXPECT_EQ(plat::Desktop::LastError(), plat::winerr::kInvalidParameter);
}

TEST(SimDesktop, ClipboardTextBitmapAndSequence) {
  SimDesktop d;
  // Writing needs the clipboard opened first, and the refusal has its own error code.
  EXPECT_FALSE(d.SetClipboardText(plat::cf::kUnicodeText, L"x"));
  EXPECT_EQ(plat::Desktop::LastError(), plat::deskerr::kClipboardNotOpen);
  const uint32_t seq0 = d.GetClipboardSequenceNumber();
  ASSERT_TRUE(d.OpenClipboard(plat::kNullWindow));
  ASSERT_TRUE(d.EmptyClipboard());
  // Storing as kText passes through the code page, so the Greek letter is already lost when the
  // text is read back as Unicode.
  ASSERT_TRUE(d.SetClipboardText(plat::cf::kText, L"caf\u00E9 \u0394"));
  std::wstring text;
  ASSERT_TRUE(d.GetClipboardText(plat::cf::kUnicodeText, &text));
  EXPECT_EQ(text, L"caf\u00E9 ?");  // single-byte text keeps what the code page has
  Image bmp;
  EXPECT_FALSE(d.GetClipboardBitmap(&bmp));
  // Added without emptying the clipboard again, so the picture joins the text in the same open
  // session.
  ASSERT_TRUE(d.SetClipboardBitmap(Image(3, 2, 0xABCDEF)));
  ASSERT_TRUE(d.CloseClipboard());
  EXPECT_GT(d.GetClipboardSequenceNumber(), seq0);
  EXPECT_TRUE(d.IsClipboardFormatAvailable(plat::cf::kBitmap));
  // Stands for another program having the clipboard open, which makes the next attempt to open it
  // fail with access denied.
  d.HoldClipboardElsewhere(true);
  EXPECT_FALSE(d.OpenClipboard(plat::kNullWindow));
  EXPECT_EQ(plat::Desktop::LastError(), plat::winerr::kAccessDenied);
}

TEST(SimDesktop, AFailedCloseOfTheClipboardStillLetsItGo) {
  SimDesktop d;
  ASSERT_TRUE(d.OpenClipboard(plat::kNullWindow));
  // Armed after the open, so the first clipboard operation counted is the close below.
  d.FailNth(plat::DesktopOp::kClipboard, 1, plat::winerr::kAccessDenied);
  EXPECT_FALSE(d.CloseClipboard());
  EXPECT_EQ(plat::Desktop::LastError(), plat::winerr::kAccessDenied);
  EXPECT_FALSE(d.ClipboardOpen()) << "nobody could close it afterwards";
  // Not open: the close fails as ever.
  EXPECT_FALSE(d.CloseClipboard());
  EXPECT_EQ(plat::Desktop::LastError(), plat::deskerr::kClipboardNotOpen);
}

TEST(SimDesktop, AGenericModifierHeldIsItsLeftKey) {
  SimDesktop d;
  for (const uint8_t generic : {plat::vk::kShift, plat::vk::kControl, plat::vk::kMenu}) {
    SCOPED_TRACE(static_cast<int>(generic));
    // The check further down relies on each right key's code being the left one's plus one.
    const uint8_t left = generic == plat::vk::kShift     ? plat::vk::kLShift
                         : generic == plat::vk::kControl ? plat::vk::kLControl
                                                         : plat::vk::kLMenu;
    d.KeyEvent(generic, 0, 0);
    // The 0x8000 bit tells whether the key is down at the moment of the call.
    EXPECT_TRUE(d.GetAsyncKeyState(left) & 0x8000);
    EXPECT_FALSE(d.GetAsyncKeyState(left + 1) & 0x8000) << "the right one stays up";
    d.KeyEvent(generic, 0, plat::keyflag::kKeyUp);
    EXPECT_FALSE(d.GetAsyncKeyState(left) & 0x8000);
  }
}

TEST(SimDesktop, PrintScreenKeyPutsTheScreenOnTheClipboardAfterItsDelay) {
  // Simulated time lets the delay pass without waiting. The clock is declared before the desktop,
  // so it outlives it.
  plat::VirtualClock clock;
  plat::ScopedClock useClock(clock);
  SimDesktop d;
  d.SetScreen(Image(40, 30, 0x112233));
  d.SetPrintScreenDelayMs(200);
  const uint32_t seq = d.GetClipboardSequenceNumber();
  // The key goes down and up again before the delay has passed, and the picture must still arrive
  // later.
  d.KeyEvent(plat::vk::kSnapshot, 0x54, plat::keyflag::kExtended);
  d.KeyEvent(plat::vk::kSnapshot, 0x54, plat::keyflag::kExtended | plat::keyflag::kKeyUp);
  EXPECT_FALSE(d.IsClipboardFormatAvailable(plat::cf::kBitmap));
  // Advancing by exactly the delay is enough; the picture is there at 200 ms, with no further key
  // event needed.
  clock.Advance(200);
  EXPECT_TRUE(d.IsClipboardFormatAvailable(plat::cf::kBitmap));
  EXPECT_NE(d.GetClipboardSequenceNumber(), seq);
  ASSERT_TRUE(d.OpenClipboard(plat::kNullWindow));
  Image bmp;
  ASSERT_TRUE(d.GetClipboardBitmap(&bmp));
  d.CloseClipboard();
  EXPECT_EQ(bmp.width, 40);
  // The last pixel of a 40 by 30 screen shows that the copy reaches the far corner.
  EXPECT_EQ(bmp.Pixel(39, 29), 0x112233u);
}

}  // namespace

TEST(SimDesktop, SceneCommentsAreFreeTextAndQuotesStillWorkElsewhere) {
  SimDesktop d;
  // The first comment holds an apostrophe and an odd number of double quotes. If quoting were
  // handled before comments, the open quote would run on into the lines that follow.
  d.LoadSceneText(
      "# the user's \"notepad\" with an apostrophe and an open quote\n"
      "  # an indented comment: it's free text too\n"
      "process 4242 'C:\\Windows\\notepad.exe'\n"
      "window id=np class=Notepad title=\"It's open\" pid=4242 rect=10,10,100,100\n");
  // Finding the window proves that the lines after the comments were read, and that an apostrophe
  // inside double quotes is plain text.
  EXPECT_NE(d.WindowByTitle(L"It's open"), Hwnd{});
  // Outside a comment, a quote left open is an error and not text running to the end of the line.
  EXPECT_THROW(d.LoadSceneText("window id=x title='unclosed\n"), std::runtime_error);
}
