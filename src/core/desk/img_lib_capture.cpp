// ImgLib captures of the screen, of the print-screen picture on the clipboard and of one
// window, through the desktop interface.
#include "core/desk/img_lib.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/context_balloon.h"
#include "core/desk/img_lib_private.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"

#include <fmt/xchar.h>

#include <cstring>
#include <vector>

namespace ImgLib {


namespace {

constexpr uint8_t kPrintScreenScanCode = 69;
constexpr int64_t kClipboardPollMs = 100;

// A capture area that cannot be a bitmap is the error the platform reports when it cannot
// make the compatible bitmap.
void RequireArea(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) qel::Throw(CQelException::kExecution, L"hbm in ImgLib is empty");
}

// Hides the context's balloon for the lifetime of the object, when the context uses one.
class BalloonHidden {
 public:
  explicit BalloonHidden(CPlayerContext* context)
      : m_context(HideContextBalloon(context) ? context : nullptr) {}
  ~BalloonHidden() { Show(); }
  void Show() {
    if (m_context != nullptr) ShowContextBalloon(m_context);
    m_context = nullptr;
  }
  BalloonHidden(const BalloonHidden&) = delete;
  BalloonHidden& operator=(const BalloonHidden&) = delete;

 private:
  CPlayerContext* m_context;
};

// The area (x, y, width, height) of a picture as blue, green, red rows, top-down; black where
// the area leaves the picture.
std::vector<uint8_t> CropToBgr(const plat::Image& picture, int32_t x, int32_t y, int32_t width,
                               int32_t height) {
  std::vector<uint8_t> bgr(size_t(width) * size_t(height) * 3, 0);
  for (int32_t row = 0; row < height; ++row) {
    const int64_t sy = int64_t{y} + row;
    if (sy < 0 || sy >= picture.height) continue;
    for (int32_t column = 0; column < width; ++column) {
      const int64_t sx = int64_t{x} + column;
      if (sx < 0 || sx >= picture.width) continue;
      const uint8_t* src = picture.bgra.data() + (size_t(sy) * size_t(picture.width) + size_t(sx)) * 4;
      std::memcpy(bgr.data() + (size_t(row) * size_t(width) + size_t(column)) * 3, src, 3);
    }
  }
  return bgr;
}

bool Fill(ImgLibImage* image, const std::vector<uint8_t>& bgr, int32_t width, int32_t height,
          bool makeBw, int32_t threshold) {
  return FillFromBgr(image, bgr.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                     size_t(width) * 3, false, makeBw, threshold);
}

void SetOrigin(ImgLibImage* image, int32_t x, int32_t y, int32_t height) {
  image->originX = x;
  image->originY = plat::GetDesktop().ScreenHeight() - height - y;
}

// The print-screen capture, waiting for a clipboard change after the given sequence number.
int CapturePrintScreenAfter(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                            int32_t threshold, CPlayerContext* context, uint32_t sequenceBefore) {
  RequireArea(width, height);
  plat::Desktop& desktop = plat::GetDesktop();
  freebitmap(image);
  SetOrigin(image, x, y, height);
  BalloonHidden balloon(context);

  plat::Clock& clock = plat::GetClock();
  const int64_t deadline = clock.SteadyMillis() + kPrintScreenWaitMs;
  plat::Image picture;
  bool taken = false;
  while (!taken) {
    // A bitmap that was there before the key was pressed is an old picture, not this one.
    if (desktop.IsClipboardFormatAvailable(plat::cf::kBitmap) &&
        desktop.GetClipboardSequenceNumber() != sequenceBefore && desktop.OpenClipboard(plat::kNullWindow)) {
      taken = desktop.GetClipboardBitmap(&picture);
      desktop.CloseClipboard();
      if (taken) break;
    }
    if (clock.SteadyMillis() >= deadline) break;
    clock.SleepMs(kClipboardPollMs);
  }
  balloon.Show();
  if (!taken) {
    Log(fmt::format(L"ERROR: ImgLib::captureprintscreen: no new bitmap came to the clipboard within {} ms",
                    kPrintScreenWaitMs), kLogInfo);
    return 0;
  }
  const int32_t origin = image->originY;
  if (!Fill(image, CropToBgr(picture, x, y, width, height), width, height, true, threshold == 0 ? 190 : threshold)) {
    return 0;
  }
  image->originX = x;
  image->originY = origin;
  return 1;
}

}  // namespace

namespace {

// What a capture of the screen fills: everything capturedesktop gives, the planes without the
// matrix, or the grey plane alone.
enum class Fills { kAll, kPlanes, kGrey };

// The capture of capturedesktop without the print-screen key, filling what `fills` says.
int CaptureArea(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                int32_t threshold, CPlayerContext* context, Fills fills) {
  RequireArea(width, height);
  // The screen comes into a buffer kept by the thread, and a record captured into again at
  // the same size keeps its planes and matrix: a capture repeated in a loop allocates
  // nothing and touches no fresh pages.
  thread_local plat::Image picture;
  bool captured = false;
  {
    BalloonHidden balloon(context);
    captured = plat::GetDesktop().CaptureScreen(plat::Rect{x, y, x + width, y + height}, &picture);
  }
  if (!captured || picture.width != width || picture.height != height) {
    Log(L" Cound not capture the desktop", kLogInfo);
    freebitmap(image);
    return 0;
  }
  // Reused only while nobody else holds a reference to it.
  cv::Mat mat = std::move(image->mat);
  if (mat.u == nullptr || mat.u->refcount != 1) mat.release();
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  const size_t stride = size_t(width) * 4;
  const bool filled = fills == Fills::kGrey
                          ? FillGreyFromBgra(image, picture.bgra.data(), w, h, stride)
                          : FillFromBgra(image, picture.bgra.data(), w, h, stride, threshold != 0, threshold);
  if (!filled) return 0;
  SetOrigin(image, x, y, height);
  if (fills != Fills::kAll) return 1;
  // The matrix is made from the same picture as the planes, so both show one moment.
  mat.create(height, width, CV_8UC4);
  std::memcpy(mat.data, picture.bgra.data(), picture.bgra.size());
  image->mat = std::move(mat);
  return 1;
}

// capturedesktop filling what `fills` says when the print-screen key is not used.
int CaptureDesktop(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                   int32_t threshold, CPlayerContext* context, bool printScreen, Fills fills) {
  if (image == nullptr) return 0;
  if (printScreen) {
    plat::Desktop& desktop = plat::GetDesktop();
    const uint32_t sequenceBefore = desktop.GetClipboardSequenceNumber();
    desktop.KeyEvent(plat::vk::kSnapshot, kPrintScreenScanCode, plat::keyflag::kExtended);
    desktop.KeyEvent(plat::vk::kSnapshot, kPrintScreenScanCode, plat::keyflag::kExtended | plat::keyflag::kKeyUp);
    return CapturePrintScreenAfter(image, x, y, width, height, threshold, context, sequenceBefore);
  }
  return CaptureArea(image, x, y, width, height, threshold, context, fills);
}

}  // namespace

int capturedesktop(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                   int32_t threshold, CPlayerContext* context, bool printScreen) {
  return CaptureDesktop(image, x, y, width, height, threshold, context, printScreen, Fills::kAll);
}

int capturesearch(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                  int32_t threshold, CPlayerContext* context, bool printScreen) {
  return CaptureDesktop(image, x, y, width, height, threshold, context, printScreen, Fills::kPlanes);
}

int capturegrey(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (image == nullptr) return 0;
  return CaptureArea(image, x, y, width, height, 0, nullptr, Fills::kGrey);
}

int captureprintscreen(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t threshold, CPlayerContext* context) {
  if (image == nullptr) return 0;
  return CapturePrintScreenAfter(image, x, y, width, height, threshold, context,
                                 plat::GetDesktop().GetClipboardSequenceNumber());
}

int capturewindow(ImgLibImage* image, int32_t areaX, int32_t areaY, int32_t width, int32_t height,
                  int32_t threshold, CPlayerContext* context, plat::Hwnd window, int32_t windowLeft,
                  int32_t windowTop) {
  if (image == nullptr) return 0;
  Log(fmt::format(L" window top(Y)= {} Left(X)= {} WIDTH=  {} HEIGHT=  {}", windowTop, windowLeft, width, height), kLogUltra);
  Log(fmt::format(L" SA top(Y) = {} SA(X) = {}", areaY, areaX), kLogUltra);
  RequireArea(width, height);
  freebitmap(image);
  plat::Image picture;
  bool screenArea = false;
  if (!plat::GetDesktop().CaptureWindow(window, &picture, &screenArea)) {
    Log(L" Cound not capture the window image", kLogInfo);
    return 0;
  }
  if (screenArea) {
    Log(L"[WARNING]: the window's own picture cannot be read on this desktop: its area of the "
        L"screen is captured, covered parts show what covers them",
        kLogInfo);
  }
  if (!Fill(image, CropToBgr(picture, 0, 0, width, height), width, height, threshold != 0, threshold)) return 0;
  SetOrigin(image, areaX, areaY, height);
  return 1;
}

}  // namespace ImgLib
