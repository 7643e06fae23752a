// ImgLib captures on the simulated desktop: the screen, the print-screen picture on the
// clipboard (a new one, in time, cropped) and one window.
#include "core/desk/img_lib.h"

#include "core/base/qel_exception.h"
#include "../desk/img_lib_test_support.h"
#include "../base/log_capture.h"
#include "platform/base/clock.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/base/win_error.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using kxtest::LogCapture;
using plat::Image;

// A screen where every pixel has its own colour.
Image PatternScreen(int w, int h) {
  Image screen(w, h);
  for (int y = 0; y < h; ++y) {
    // Red steps by 7 per column and green by 5 per row, so a capture shifted by one pixel shows up
    // as wrong bytes. Pixel (2, 3) has red 14, green 15 and blue 5.
    for (int x = 0; x < w; ++x) screen.SetPixel(x, y, static_cast<uint32_t>((x * 7) << 16 | (y * 5) << 8 | ((x + y) & 0xFF)));
  }
  return screen;
}

// Checks the pixel buffer and grey plane of a capture against the area of a picture.
void ExpectArea(const ImgLibImage& image, const Image& picture, int x0, int y0) {
  // The buffers hold the bottom row first, so picture row y lies at buffer row height - 1 - y: in
  // a capture of 15 rows the top one is row 14. Rows are a stride apart, which can be more than
  // three bytes per pixel.
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t rgb = picture.Pixel(x0 + static_cast<int>(x), y0 + static_cast<int>(y));
      const uint8_t* p = image.pixels.get() + size_t{image.height - 1 - y} * image.pixelStride + 3 * x;
      // Bytes lie in the order blue, green, red, while the picture's value has blue in its lowest
      // byte.
      ASSERT_EQ(p[0], rgb & 0xFF) << x << "," << y;
      ASSERT_EQ(p[1], (rgb >> 8) & 0xFF) << x << "," << y;
      ASSERT_EQ(p[2], rgb >> 16) << x << "," << y;
      ASSERT_EQ(image.grey[size_t{image.height - 1 - y} * image.greyStride + x], ImgLib::GreyValue(p[0], p[1], p[2]));
    }
  }
}

class ImgLibCapture : public testing::Test {
 protected:
  // The body runs after all members are built, so m_screen can be used here although it is
  // declared last.
  ImgLibCapture() : m_clockScope(m_clock), m_deskScope(m_desk) { m_desk.SetScreen(m_screen); }

  plat::VirtualClock m_clock;
  // Declared after the clock it is given, so it is destroyed first; the desktop and its scope
  // below keep the same order.
  plat::ScopedClock m_clockScope;
  plat::sim::SimDesktop m_desk;
  plat::ScopedDesktop m_deskScope;
  Image m_screen = PatternScreen(64, 48);
};

TEST_F(ImgLibCapture, DesktopAreaPlanesOriginAndMatrixFromOneCapture) {
  ImgLibImage image;
  ASSERT_EQ(ImgLib::capturedesktop(&image, 10, 20, 30, 15, 0, nullptr, false), 1);
  ASSERT_EQ(image.width, 30u);
  ASSERT_EQ(image.height, 15u);
  EXPECT_EQ(image.bitsPerPixel, 24);
  ExpectArea(image, m_screen, 10, 20);
  EXPECT_FALSE(image.bw) << "threshold 0 makes no black-and-white plane";
  EXPECT_EQ(image.originX, 10);
  // The vertical origin counts from the bottom edge of the screen: below an area of 15 rows
  // starting at row 20 of 48 there remain 13 rows.
  EXPECT_EQ(image.originY, 48 - 15 - 20);
  ASSERT_EQ(image.mat.rows, 15);
  ASSERT_EQ(image.mat.cols, 30);
  ASSERT_EQ(image.mat.type(), CV_8UC4);
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 30; ++x) {
      // The matrix runs from the top row down with four bytes per pixel, so its row y is compared
      // with buffer row 14 - y. The fourth byte is not checked.
      const cv::Vec4b m = image.mat.at<cv::Vec4b>(y, x);
      const uint8_t* p = image.pixels.get() + size_t(14 - y) * image.pixelStride + 3 * x;
      ASSERT_TRUE(m[0] == p[0] && m[1] == p[1] && m[2] == p[2]) << x << "," << y;
    }
  }
  // Captured into again: the old buffers go, the new size and a black-and-white plane come.
  ASSERT_EQ(ImgLib::capturedesktop(&image, 0, 0, 5, 3, 100, nullptr, false), 1);
  EXPECT_EQ(image.width, 5u);
  // Five pixels take 15 bytes, and the row is padded to 16.
  EXPECT_EQ(image.pixelStride, 16u);
  ASSERT_TRUE(image.bw);
  // A grey value equal to the threshold counts as white: 99 gives 0 and 100 gives 255. Only the
  // first stored row, the bottom one, is looked at.
  for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(image.bw[x], image.grey[x] < 100 ? 0 : 255);
}

TEST_F(ImgLibCapture, SameSizeCaptureWritesOverItsBuffersButNotAMatrixHeldElsewhere) {
  ImgLibImage image;
  ASSERT_EQ(ImgLib::capturedesktop(&image, 0, 0, 64, 48, 0, nullptr, false), 1);
  const uint8_t* pixels = image.pixels.get();
  const cv::Mat held = image.mat;  // a user of the first capture keeps its matrix
  // Copying a cv::Mat shares its data, so held alone could not show an overwrite. The clone has
  // its own bytes to compare with.
  const cv::Mat before = held.clone();
  Image changed = m_screen;
  // Every colour byte v becomes 255 - v, which can never equal v because 255 is odd. A pixel left
  // over from the first capture is therefore noticed.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) changed.SetPixel(x, y, 0xFFFFFF - m_screen.Pixel(x, y));
  m_desk.SetScreen(changed);
  ASSERT_EQ(ImgLib::capturedesktop(&image, 0, 0, 64, 48, 0, nullptr, false), 1);
  EXPECT_EQ(image.pixels.get(), pixels) << "the planes of the same size are reused";
  ExpectArea(image, changed, 0, 0);
  EXPECT_EQ(std::memcmp(held.data, before.data, held.total() * held.elemSize()), 0)
      << "the held matrix keeps the first picture";
  // The second capture has to take new matrix memory, since writing into the shared one would
  // change what the holder sees.
  EXPECT_NE(image.mat.data, held.data);
  const cv::Vec4b m = image.mat.at<cv::Vec4b>(5, 7);
  const uint32_t rgb = changed.Pixel(7, 5);
  EXPECT_TRUE(m[0] == (rgb & 0xFF) && m[1] == ((rgb >> 8) & 0xFF) && m[2] == (rgb >> 16));
}

// The captures for a search fill less than capturedesktop, from the same screen: the planes
// without the matrix, or the grey plane alone. Whatever they fill must be byte for byte what
// capturedesktop gives, at areas whose rows leave tails to the wide conversions, and captured
// into again at the same size.
TEST_F(ImgLibCapture, CapturesForASearchFillTheSamePlanesAsTheFullCapture) {
  const struct {
    // Rows of 61 and 37 pixels are not multiples of 4, 8 or 16. The second area ends at the right
    // edge of the screen, and the last one also asks for a black-and-white plane.
    int32_t x, y, width, height, threshold;
  } areas[] = {{0, 0, 64, 48, 0}, {3, 5, 61, 40, 0}, {1, 2, 37, 9, 120}};
  for (const auto& a : areas) {
    SCOPED_TRACE(testing::Message() << a.x << "," << a.y << " " << a.width << "x" << a.height);
    ImgLibImage full, planes, grey;
    ASSERT_EQ(ImgLib::capturedesktop(&full, a.x, a.y, a.width, a.height, a.threshold, nullptr, false), 1);
    // The second round writes into buffers that the first one filled, so the comparisons below see
    // the reused state.
    for (int again = 0; again < 2; ++again) {
      ASSERT_EQ(ImgLib::capturesearch(&planes, a.x, a.y, a.width, a.height, a.threshold, nullptr, false), 1);
      ASSERT_EQ(ImgLib::capturegrey(&grey, a.x, a.y, a.width, a.height), 1);
    }
    // The count includes the padding at the end of each row, so those bytes have to agree as well.
    // It serves the grey and the black-and-white plane alike.
    const size_t planeBytes = size_t{full.greyStride} * full.height;
    EXPECT_TRUE(planes.mat.empty());
    // Equal strides are asserted first, because the byte comparisons below use the sizes of the
    // full capture for both buffers.
    ASSERT_EQ(planes.pixelStride, full.pixelStride);
    ASSERT_EQ(planes.greyStride, full.greyStride);
    EXPECT_EQ(std::memcmp(planes.pixels.get(), full.pixels.get(), size_t{full.pixelStride} * full.height), 0);
    EXPECT_EQ(std::memcmp(planes.grey.get(), full.grey.get(), planeBytes), 0);
    ASSERT_EQ(planes.bw != nullptr, a.threshold != 0);
    if (planes.bw) { EXPECT_EQ(std::memcmp(planes.bw.get(), full.bw.get(), planeBytes), 0); }
    EXPECT_EQ(planes.originY, full.originY);

    EXPECT_FALSE(grey.pixels);
    EXPECT_FALSE(grey.bw);
    EXPECT_TRUE(grey.mat.empty());
    ASSERT_EQ(grey.width, full.width);
    ASSERT_EQ(grey.height, full.height);
    ASSERT_EQ(grey.greyStride, full.greyStride);
    EXPECT_EQ(std::memcmp(grey.grey.get(), full.grey.get(), planeBytes), 0);
    EXPECT_EQ(grey.originX, full.originX);
    EXPECT_EQ(grey.originY, full.originY);
    // Ties the full capture to the screen itself; otherwise all three captures could agree on the
    // same wrong picture.
    ExpectArea(full, m_screen, a.x, a.y);
  }
}

TEST_F(ImgLibCapture, FailuresOfTheDesktopAndEmptyAreas) {
  ImgLibImage image;
  // Makes the first capture fail. The caller learns of it by the result 0 and a log line, not by
  // an exception as for an area without pixels.
  m_desk.FailNth(plat::DesktopOp::kCapture, 1, plat::winerr::kAccessDenied);
  {
    LogCapture log;
    EXPECT_EQ(ImgLib::capturedesktop(&image, 0, 0, 8, 8, 0, nullptr, false), 0);
    EXPECT_NE(log.Text().find(" Cound not capture the desktop"), std::string::npos);
  }
  EXPECT_FALSE(image.pixels);
  // An area without pixels raises.
  kxtest::ExpectQelError([&] { ImgLib::capturedesktop(&image, 0, 0, 0, 8, 0, nullptr, false); },
                         CQelException::kExecution, testing::HasSubstr(L"hbm in ImgLib is empty"));
}

TEST_F(ImgLibCapture, PrintScreenWaitsForNewBitmapAndCropsIt) {
  // An old picture is already on the clipboard; the key's picture arrives 300 ms later.
  ASSERT_TRUE(m_desk.OpenClipboard(plat::kNullWindow));
  // The old picture has the size of the screen but a single colour, so only its content tells it
  // from the new one. Taking it too early would fail in ExpectArea.
  ASSERT_TRUE(m_desk.SetClipboardBitmap(Image(64, 48, 0x123456)));
  ASSERT_TRUE(m_desk.CloseClipboard());
  m_desk.SetPrintScreenDelayMs(300);
  ImgLibImage image;
  // Drops earlier sleeps, so that the count below covers this capture alone.
  m_clock.ClearSleeps();
  ASSERT_EQ(ImgLib::capturedesktop(&image, 5, 7, 20, 10, 0, nullptr, true), 1);
  ExpectArea(image, m_screen, 5, 7);
  EXPECT_EQ(image.originX, 5);
  EXPECT_EQ(image.originY, 48 - 10 - 7);
  ASSERT_TRUE(image.bw) << "print screen always makes the black-and-white plane";
  // The threshold passed is 0, yet the plane is cut at 190: grey 189 becomes 0 and 190 becomes
  // 255.
  for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(image.bw[x], image.grey[x] < 190 ? 0 : 255) << x;
  EXPECT_TRUE(image.mat.empty());
  const auto sleeps = m_clock.Sleeps();
  ASSERT_EQ(sleeps.size(), 3u) << "polls every 100 ms until the picture is there";
  for (int64_t s : sleeps) EXPECT_EQ(s, 100);
  // The key went down and up as the extended print-screen key.
  const auto keys = m_desk.JournalOf(L"key");
  // With fewer than two entries the unsigned size() - 2 below would wrap round, so the test has to
  // stop here.
  ASSERT_GE(keys.size(), 2u);
  EXPECT_NE(keys[keys.size() - 2].find(L"vk=0x2C"), std::wstring::npos) << keys[keys.size() - 2];
}

TEST_F(ImgLibCapture, PrintScreenGivesUpAfterTimeLimit) {
  // The delay is far beyond the limit. The sleeps are recorded by the virtual clock, and their sum
  // is what gets compared with the limit.
  m_desk.SetPrintScreenDelayMs(60000);
  LogCapture log;
  ImgLibImage image;
  EXPECT_EQ(ImgLib::capturedesktop(&image, 0, 0, 8, 8, 0, nullptr, true), 0);
  EXPECT_FALSE(image.pixels);
  int64_t waited = 0;
  for (int64_t s : m_clock.Sleeps()) waited += s;
  EXPECT_EQ(waited, ImgLib::kPrintScreenWaitMs);
  EXPECT_NE(log.Text().find("no new bitmap came to the clipboard within 5000 ms"), std::string::npos);
}

TEST_F(ImgLibCapture, AreaBeyondPrintScreenPictureIsBlack) {
  ImgLibImage image;
  // The area spans columns 60 to 69 and rows 40 to 49, while the picture ends at column 63 and row
  // 47.
  ASSERT_EQ(ImgLib::capturedesktop(&image, 60, 40, 10, 10, 0, nullptr, true), 1);
  // The buffer begins with the bottom row, so byte 27 belongs to pixel (69, 49), which is outside
  // both to the right and below.
  const uint8_t* outside = image.pixels.get() + 3 * 9;  // bottom row, right pixel
  EXPECT_EQ(outside[0] | outside[1] | outside[2], 0);
}

TEST_F(ImgLibCapture, WindowPictureTopLeftAndOrigin) {
  plat::sim::WindowSpec spec;
  spec.title = L"Editor";
  spec.rect = {100 - 90, 5, 50, 45};
  spec.pixels = PatternScreen(40, 40);
  const plat::Hwnd window = m_desk.AddWindow(spec);
  Image own;
  // The desktop's own picture of the window serves as the reference for the pixels.
  ASSERT_TRUE(m_desk.CaptureWindow(window, &own));
  LogCapture log;
  ImgLibImage image;
  ASSERT_EQ(ImgLib::capturewindow(&image, 12, 9, 16, 8, 0, nullptr, window, 10, 5), 1);
  // The start 12, 9 does not shift the picture, which is taken from the window's top left corner.
  // It only goes into the origin, where 48 - 8 - 9 gives 31.
  ExpectArea(image, own, 0, 0);
  EXPECT_EQ(image.originX, 12);
  EXPECT_EQ(image.originY, 48 - 8 - 9);
  EXPECT_FALSE(image.bw);
  EXPECT_TRUE(image.mat.empty());
  EXPECT_NE(log.Text().find(" window top(Y)= 5 Left(X)= 10 WIDTH=  16 HEIGHT=  8"), std::string::npos);
  EXPECT_NE(log.Text().find(" SA top(Y) = 9 SA(X) = 12"), std::string::npos);
  // No window was added under this handle, so the capture returns 0 and adds its message to the
  // same log.
  EXPECT_EQ(ImgLib::capturewindow(&image, 0, 0, 4, 4, 0, nullptr, 0xDEAD, 0, 0), 0);
  EXPECT_NE(log.Text().find(" Cound not capture the window image"), std::string::npos);
}

}  // namespace
