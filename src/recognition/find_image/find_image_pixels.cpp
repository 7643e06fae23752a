// The pixel engine of the find-image family: capture and search passes over ImgLib's four
// bitmap searches until the decision or the time-out, passes over an unchanged screen skipped,
// the player's balloon kept out of the match, the search inside a named window, the fall-back
// to the scenario's default tolerance and the OCR-text fall-back.
#include "recognition/find_image/find_bitmap_command.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/img_lib.h"
#include "core/desk/windows_utils.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "core/script/scenario_command_container.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

// Held but not owned. While it is null, FindImageByOcrText reports that the text was not found.
static ImageTextSearch* g_textSearch = nullptr;

// Handing back the previous search lets a caller undo the exchange, which
// InstallOcrImageTextSearch does when one was already set.
ImageTextSearch* SetImageTextSearch(ImageTextSearch* search) {
  ImageTextSearch* previous = g_textSearch;
  g_textSearch = search;
  return previous;
}

namespace {

// Sizes and strides are compared first, so memcmp reads the same number of bytes from both
// buffers. Missing pixels count as a difference, which makes PassChanged search the capture and
// not skip it.
bool SamePixels(const ImgLibImage& a, const ImgLibImage& b) {
  if (a.width != b.width || a.height != b.height || a.pixelStride != b.pixelStride) return false;
  if (!a.pixels || !b.pixels) return false;
  return std::memcmp(a.pixels.get(), b.pixels.get(), size_t{a.pixelStride} * a.height) == 0;
}

}  // namespace

// Gives the balloon's rectangle counted from the capture's top-left corner, or -1 in all four
// fields when there is nothing to keep out. SearchPass tests only xStart for that.
SearchArea CFindBitmapCommand::BalloonExclusion(CPlayerContext* player,
                                                const SearchArea& capture) const {
  const SearchArea none{-1, -1, -1, -1};
  if (!m_KeepBalloon || player == nullptr || player->m_BalloonMode == 2) return none;
  RichBalloon* balloon = player->m_pBalloon;
  if (balloon == nullptr) return none;
  // Held while the flags and the position are read, so that they describe one state of the
  // balloon.
  std::lock_guard<std::recursive_mutex> lock(*balloon->m_pLock);
  if (!balloon->m_WindowCreated || balloon->m_hWnd == nullptr || balloon->m_Hidden ||
      balloon->m_Mode == 0) {
    return none;
  }
  // The rectangle reaches one window height to the left of the anchor and one text width to the
  // right. Anchor 500, height 60, width 200 and a capture from 480 to 1000 give 480 to 700,
  // returned as 0 to 220.
  const int32_t left = std::max(balloon->m_AnchorX - balloon->m_WindowHeight, capture.xStart);
  const int32_t right = std::min(balloon->m_AnchorX + balloon->m_TextWidth, capture.xEnd);
  const int32_t top = std::max(balloon->m_AnchorY, capture.yStart);
  const int32_t bottom = std::min(balloon->m_AnchorY + balloon->m_WindowHeight, capture.yEnd);
  // A balloon wholly outside the capture gives crossed edges here and needs no exclusion.
  if (left >= right || top >= bottom) return none;
  return {left - capture.xStart, right - capture.xStart, top - capture.yStart,
          bottom - capture.yStart};
}

// The state of one pixel search from pass to pass: the tolerances, the records of the last
// two captures (a pass captures into the older one, so passes over a whole screen reuse two
// sets of buffers), and what the present pass found of the searched window.
struct CFindBitmapCommand::PixelPass {
  // Kept apart from the results of SearchByPixels, where -1 means failure and 0 or more is an
  // image index.
  static constexpr int kUndecided = -2;
  SearchArea area;
  bool lookFor = true;
  // A negative value searches all the images; any other value searches that one alone.
  int imageIndex = -1;
  int32_t tolerance = 0;
  int32_t lineRequirement = 0;
  // Set once by UseDefaultTolerance and never cleared within a search, so the wider tolerance is
  // granted a single time.
  bool defaultToleranceUsed = false;
  bool forceSearch = false;
  // The capture's colour matrix is read only by the OCR fall-back; without a text to find the
  // passes capture the planes alone.
  decltype(&ImgLib::capturesearch) captureScreen = &ImgLib::capturesearch;
  // previous is the last capture that succeeded and is empty before the first; spare is the one
  // before it, whose buffers the next capture may overwrite.
  OwnedBitmap previous, spare;
  SearchArea captured;  // screen rectangle of this pass's capture
  // Also set when the window exists but its capture fails, so the loop treats both cases alike.
  bool windowMissing = false;
  int32_t windowLeft = 0, windowTop = 0;

  OwnedBitmap Record() { return spare ? std::move(spare) : OwnedBitmap(new ImgLibImage()); }
};

// Captures the pass's area in screen positions. A return of 0 from the capture function means
// failure, which ends the whole search with an exception; a failed window capture is only tried
// again in the next pass.
OwnedBitmap CFindBitmapCommand::CaptureArea(PixelPass& pass) {
  OwnedBitmap capture = pass.Record();
  if (pass.captureScreen(capture.get(), pass.area.xStart, pass.area.yStart, pass.area.Width(),
                         pass.area.Height(), pass.tolerance, m_pBalloonOwner, m_PrintScreen) == 0) {
    ReportAndThrow(L"Cannot capture the bitmap", L"Cannot capture the bitmap");
  }
  return capture;
}

// Makes the capture of one pass and records in pass.captured which part of the screen it shows.
// The window is looked up anew each time, so one that opens late or moves is followed. An empty
// result means the window is missing.
OwnedBitmap CFindBitmapCommand::CapturePass(PixelPass& pass) {
  pass.windowMissing = false;
  pass.windowLeft = pass.windowTop = 0;
  pass.captured = pass.area;
  if (!HasWindowSetting()) return CaptureArea(pass);
  // Cleared before the lookup so that a vanished window does not leave its old edges behind;
  // FindImageByOcrText copies these members into the player's result.
  m_WindowLeft = m_WindowRight = m_WindowTop = m_WindowBottom = 0;
  const plat::Hwnd window = SearchedWindow();
  plat::Rect rect;
  OwnedBitmap capture;
  if (window != plat::kNullWindow && plat::GetDesktop().GetWindowRect(window, &rect)) {
    m_WindowLeft = rect.left;
    m_WindowRight = rect.right;
    m_WindowTop = rect.top;
    m_WindowBottom = rect.bottom;
    pass.windowLeft = rect.left;
    pass.windowTop = rect.top;
    const SearchArea& area = pass.area;
    SearchArea& captured = pass.captured;
    // An area that differs from the screen in size counts from the window's corner: with the
    // window at 300, columns 10 to 110 become 310 to 410. An area as large as the screen is taken
    // to mean the whole window.
    if (area.Width() != m_ScreenWidth || area.Height() != m_ScreenHeight) {
      captured = {rect.left + area.xStart, rect.left + area.xEnd, rect.top + area.yStart,
                  rect.top + area.yEnd};
      Log(L"Bitmap search area parameters: xstart = " + std::to_wstring(captured.xStart) +
              L", width = " + std::to_wstring(area.Width()) + L", ystart = " +
              std::to_wstring(captured.yStart) + L", height = " + std::to_wstring(area.Height()),
          kLogUltra);
    } else {
      captured = {rect.left, rect.right, rect.top, rect.bottom};
    }
    capture = pass.Record();
    int ok = 0;
    if (m_MultiScreens == 0) {
      ok = pass.captureScreen(capture.get(), captured.xStart, captured.yStart, captured.Width(),
                              captured.Height(), pass.tolerance, m_pBalloonOwner, m_PrintScreen);
    } else {
      // This branch captures through the window handle, so neither the choice held in
      // captureScreen nor m_PrintScreen plays a part in it.
      ok = ImgLib::capturewindow(capture.get(), captured.xStart, captured.yStart,
                                 captured.Width(), captured.Height(), pass.tolerance,
                                 m_pBalloonOwner, window, rect.left, rect.top);
    }
    if (ok == 0) capture.reset();
  }
  if (!capture) {
    Log(L"Window not found", kLogUltra);
    pass.windowMissing = true;
  }
  return capture;
}

// Compares the capture with pass.previous, so SearchByPixels may move the records on only after
// this call and the search that follows it.
bool CFindBitmapCommand::PassChanged(PixelPass& pass, const ImgLibImage& capture) {
  // Only a capture that differs from the previous one is searched; the first always is, and
  // so is the one right after the switch to the scenario's default tolerance.
  bool search = false;
  if (!pass.previous) {
    search = true;
  } else if (SamePixels(*pass.previous, capture)) {
    Log(L"Skipping search because no changes happened to desktop.", kLogZoltDebug);
  } else {
    // The first capture has nothing to differ from and is not counted as a change.
    ++m_DesktopChanges;
    search = true;
  }
  search = search || pass.forceSearch;
  // Cleared even when the search was due anyway, so the request lasts for one pass.
  pass.forceSearch = false;
  return search;
}

// Tries the images in order and then the OCR text. It returns the index of the deciding image, 0
// for an OCR match, or kUndecided when another pass is needed. With lookFor false, success means
// that every image in the range is absent.
int CFindBitmapCommand::SearchPass(PixelPass& pass, ImgLibImage& capture, CPlayerContext* player,
                                   int32_t& outX, int32_t& outY) {
  plat::Clock& clock = plat::GetClock();
  const int64_t passStart = clock.SteadyMillis();
  const SearchArea& captured = pass.captured;
  const SearchArea balloon = BalloonExclusion(player, captured);
  // ImgLib takes the exclusion in screen positions, rows counted up from the bottom.
  int32_t exLeft = -1, exTop = -1, exRight = -1, exBottom = -1;
  if (balloon.xStart != -1) {
    const int32_t originY = capture.originY;
    const int32_t rows = static_cast<int32_t>(capture.height);
    exLeft = capture.originX + balloon.xStart;
    exRight = capture.originX + balloon.xEnd;
    // With originY 0, 1080 rows and a balloon from row 100 to 160, exTop is 980 and exBottom 920:
    // the top edge has the larger number.
    exTop = originY + (rows - balloon.yStart);
    exBottom = originY + (rows - balloon.yEnd);
  }
  const bool lookFor = pass.lookFor;
  // A single image makes a range of one. The loop also checks the size of m_PixelImages, so an
  // index beyond the list searches nothing and does not read past its end.
  const size_t first = pass.imageIndex < 0 ? 0 : static_cast<size_t>(pass.imageIndex);
  const size_t last = pass.imageIndex < 0 ? m_PixelImages.size() : first + 1;
  for (size_t i = first; i < last && i < m_PixelImages.size(); ++i) {
    const ImgLibImage* needle = m_PixelImages[i].get();
    // The recorded position is a screen position; the searches count from the capture.
    const int32_t hintX = (i < m_XPositions.size() ? m_XPositions[i] : 0) - captured.xStart;
    // An image without a recorded position counts as being at 0, so its hint is negative when the
    // capture starts further in: 0 - 800 gives -800.
    const int32_t hintY = (i < m_YPositions.size() ? m_YPositions[i] : 0) - captured.yStart;
    int32_t x = 0, y = 0;
    const bool found = SearchNeedle(needle, &capture, x, y, hintX, hintY, pass.tolerance,
                                    pass.lineRequirement, {exLeft, exRight, exTop, exBottom});
    Log(L"Done searching for image: " + std::to_wstring(i + 1), kLogUltra);
    Log(L"IMGSearch exec cpu time is " + std::to_wstring(clock.SteadyMillis() - passStart) +
            L"ms", kLogZoltDebug);
    // Keeps the first image ever found, also across passes, because this search does not reset it.
    if (found && m_FirstFoundIndex == -1) m_FirstFoundIndex = static_cast<int>(i);
    if (found == lookFor) {
      if (found) {
        // The match counts from the capture, so the area's start and the window's corner are
        // added: x 5 in an area from 10 in a window at 300 gives 315. Without a window setting the
        // corner is 0.
        outX = x + pass.area.xStart + pass.windowLeft;
        outY = y + pass.area.yStart + pass.windowTop;
      }
      Log(L"found Image xPos=" + std::to_wstring(outX) + L" yPos=" + std::to_wstring(outY) +
              L"wx=" + std::to_wstring(pass.windowLeft) + L"wy=" + std::to_wstring(pass.windowTop),
          kLogDebug);
      ReportFoundImage(static_cast<int>(i), lookFor, outX, outY);
      if (!lookFor) {
        // One absent image is not enough while others remain in the range; the index returned in
        // the end is that of the last one.
        if (i + 1 < last && i + 1 < m_PixelImages.size()) {
          Log(L"Looking for other images disappearance", kLogInfo);
          continue;
        }
        if (last - first >= 2) Log(L"All images have disappeared", kLogInfo);
        return static_cast<int>(i);
      }
      if (pass.defaultToleranceUsed) {
        CaptureForLearning(player);
        WriteResultTexts(L"Image was found using scenario default tolerance", false);
        Log(L"Image was found using scenario default tolerance", kLogInfo);
      }
      return static_cast<int>(i);
    }
    // Here the image is still visible, so this pass cannot succeed and the remaining images are
    // left out. The next searched pass starts again from the first.
    if (!lookFor) {
      outX = x + pass.area.xStart;
      outY = y + pass.area.yStart;
      ReportFoundImage(static_cast<int>(i), true, outX, outY);
      break;
    }
  }
  // The OCR fall-back reads only a capture that was searched in this pass.
  if (!m_TextToFind.empty() && SearchByOcrText(player, capture, captured, lookFor, outX, outY))
    return 0;
  return PixelPass::kUndecided;
}

// Called when the time is up, and grants one more pass by returning true. That needs a search for
// an appearance and a scenario tolerance wider than the action's own.
bool CFindBitmapCommand::UseDefaultTolerance(PixelPass& pass, CPlayerContext* player) {
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  const int32_t defaultTolerance = scenario != nullptr ? scenario->m_ImageTolerance : 0;
  if (!pass.lookFor || pass.defaultToleranceUsed || defaultTolerance <= m_LinePercent) return false;
  Log(L"Using scenario's default tolerance", kLogInfo);
  // An action at 5 percent required 95; a scenario default of 20 lowers that to 80.
  pass.lineRequirement = 100 - defaultTolerance;
  pass.defaultToleranceUsed = true;
  // Without this, PassChanged would skip an unchanged screen and the wider tolerance would never
  // be tried.
  pass.forceSearch = true;
  return true;
}

// Repeats capture, comparison and search until a pass decides or the time is up, with at least one
// pass whatever the time-out. It returns an image index, 0 when the window of an awaited
// disappearance is gone, or -1.
int CFindBitmapCommand::SearchByPixels(const SearchArea& area, int32_t& outX, int32_t& outY,
                                       int32_t timeoutMs, bool lookFor, int imageIndex,
                                       CPlayerContext* player) {
  plat::Clock& clock = plat::GetClock();
  m_DesktopChanges = 0;
  const int64_t start = clock.SteadyMillis();
  PixelPass pass;
  pass.area = area;
  pass.lookFor = lookFor;
  pass.imageIndex = imageIndex;
  pass.tolerance = Threshold();
  pass.lineRequirement = 100 - m_LinePercent;
  if (!m_TextToFind.empty()) pass.captureScreen = &ImgLib::capturedesktop;
  for (;;) {
    OwnedBitmap capture = CapturePass(pass);
    if (capture && PassChanged(pass, *capture)) {
      const int decided = SearchPass(pass, *capture, player, outX, outY);
      if (decided != PixelPass::kUndecided) return decided;
    }
    // A missing window cannot show the image, so waiting for a disappearance succeeds at once; a
    // search for an appearance goes on waiting for the window.
    if (!lookFor && pass.windowMissing) {
      Log(L"Did not find windowd [ " + m_WindowTitle + L" ] of the app ( " + m_ProcessName +
              L" ). Image did not appear.", kLogInfo);
      return 0;
    }
    if (capture) {
      // The older record must move to spare before the new capture takes its place, or its buffers
      // would be freed. When the window was missing nothing moves, and the next capture is
      // compared with the last good one.
      pass.spare = std::move(pass.previous);
      pass.previous = std::move(capture);
    }
    // Counting at least 1 ms makes a time-out of 1 or less end after the first pass, however fast
    // that was.
    const int64_t elapsed = std::max<int64_t>(1, clock.SteadyMillis() - start);
    // The default tolerance is asked for only once the time has run out, and not while the window
    // is missing, since that would use up the single extra pass on nothing.
    if (elapsed < timeoutMs || (!pass.windowMissing && UseDefaultTolerance(pass, player))) {
      // A negative sleep time would turn into a huge unsigned one, so it becomes 0.
      player->Sleep(static_cast<uint32_t>(std::max(0, m_SleepTime)));
      continue;
    }
    if (pass.windowMissing) CaptureArea(pass);
    if (pass.previous) KeepLastCapture(*pass.previous);
    WriteAttribute(L"e_result", lookFor ? L"Image was not found" : L"Image did not disappear");
    return -1;
  }
}

// Keeps a top-down copy of the capture and its place on the screen. A capture without pixels
// leaves the earlier m_LastCapture as it was.
void CFindBitmapCommand::KeepLastCapture(const ImgLibImage& capture) {
  if (!capture.pixels || capture.width == 0 || capture.height == 0) return;
  const int w = static_cast<int>(capture.width), h = static_cast<int>(capture.height);
  // The capture's rows run bottom-up; its bottom edge is counted up from the screen's.
  const cv::Mat bottomUp(h, w, CV_8UC3, capture.pixels.get(), capture.pixelStride);
  // The matrix above only points into the capture's buffer; flip writes to the picture's own
  // memory, which therefore outlives the capture.
  cv::flip(bottomUp, m_LastCapture.picture, 0);
  // On a screen 1080 high, a capture 300 high whose bottom edge is 200 up starts at 1080 - 200 -
  // 300 = 580 from the top and ends at 880.
  const int top = m_ScreenHeight - capture.originY - h;
  m_LastCapture.area = {capture.originX, top, capture.originX + w, top + h};
}

// The settings have a fixed precedence: the current window wins over a process name, and a process
// name over the window class. The title is passed along in the last two cases.
plat::Hwnd CFindBitmapCommand::SearchedWindow() const {
  if (m_UseCurrentWindow != 0) return plat::GetDesktop().GetForegroundWindow();
  if (!m_ProcessName.empty())
    return CWindowsUtils::FindWindowByProcessName(m_ProcessName, m_WindowTitle, false, true);
  // Without a process name the window is known by its class and title.
  return CWindowsUtils::FindWindowByClassAndName(m_WindowClass, m_WindowTitle, false, 4, true,
                                                 true);
}

// Two values choose among the four searches: whether tolerance is below 1, and whether
// lineRequirement is below 100. m_Exclusion reaches only the two searches used for a tolerance
// below 1.
bool CFindBitmapCommand::SearchNeedle(const ImgLibImage* needle, ImgLibImage* capture, int32_t& x,
                                      int32_t& y, int32_t hintX, int32_t hintY, int32_t tolerance,
                                      int32_t lineRequirement, const SearchArea& balloon) {
  const int32_t exLeft = balloon.xStart, exRight = balloon.xEnd;
  const int32_t exTop = balloon.yStart, exBottom = balloon.yEnd;
  const SearchArea& mask = m_Exclusion;
  if (tolerance < 1 && lineRequirement < 100) {
    // The two rectangles go in different orders: the balloon as left, top, right, bottom, the mask
    // as both x values and then both y values. All are plain integers, so the compiler would not
    // notice a swap.
    return ImgLib::searchtolerance(needle, capture, x, y, hintX, hintY, lineRequirement,
                                   m_SuggestedTolerance, exLeft, exTop, exRight, exBottom,
                                   mask.xStart, mask.xEnd, mask.yStart, mask.yEnd);
  }
  if (tolerance < 1) {
    if (exLeft != -1) {
      Log(L"**exclude balloon: eXup " + std::to_wstring(exLeft) + L" eXdn " +
              std::to_wstring(exRight) + L" eYup " + std::to_wstring(exTop) + L" eYdn " +
              std::to_wstring(exBottom), kLogZoltDebug);
      Log(L"**resolution: " + std::to_wstring(m_ScreenWidth) + L" X " +
              std::to_wstring(m_ScreenHeight), kLogZoltDebug);
    }
    return ImgLib::searchexact(needle, capture, x, y, hintX, hintY, exLeft, exTop, exRight,
                               exBottom, mask.xStart, mask.xEnd, mask.yStart, mask.yEnd);
  }
  if (lineRequirement >= 100) {
    return ImgLib::searchbinary(needle, capture, x, y, hintX, hintY, exLeft, exTop, exRight,
                                exBottom);
  }
  return ImgLib::searchpercent(needle, capture, x, y, hintX, hintY, lineRequirement, exLeft,
                               exTop, exRight, exBottom);
}

bool CFindBitmapCommand::SearchByOcrText(CPlayerContext* player, const ImgLibImage& capture,
                                         const SearchArea& captured, bool lookFor, int32_t& outX,
                                         int32_t& outY) {
  Log(L"Try to Find Image using OCR.", kLogInfo);
  // The minimum sizes are read only when an image type is set, because the && stops before them
  // otherwise. Both must be at least 1 for the search among detected boxes.
  m_ObjectSearch = !m_ImageType.empty() &&
                   std::stoi(m_Detection.m_SobelParams["p_widthMin"]) >= 1 &&
                   std::stoi(m_Detection.m_SobelParams["p_heightMin"]) >= 1;
  // Text that OCR fails to read is no proof that an image has gone, so the fall-back serves
  // appearances only.
  if (!lookFor) return false;
  int32_t x = 0, y = 0;
  if (!FindImageByOcrText(player, capture, captured, x, y)) {
    Log(L"Could not find Image using OCR.", kLogUltra);
    return false;
  }
  outX = x;
  outY = y;
  m_UsedOcr = true;
  Log(L"Found Image using OCR.", kLogInfo);
  ReportFoundImage(0, true, outX, outY);
  // Agrees with the index 0 that SearchPass returns for an OCR match, whichever image was found
  // before.
  m_FirstFoundIndex = 0;
  return true;
}

// Writes the searched area and the window's edges into the player's result before searching, so
// they are there after a failure too. outX and outY change only on a match.
bool CFindBitmapCommand::FindImageByOcrText(CPlayerContext* player, const ImgLibImage& capture,
                                            const SearchArea& area, int32_t& outX,
                                            int32_t& outY) {
  const int64_t start = plat::GetClock().SteadyMillis();
  Log(L"Try Find Image using OCR text: \"" + m_TextToFind + L"\"", kLogInfo);
  ImageSearchResult& result = player->m_FoundImages;
  result.m_SearchXStart = area.xStart;
  result.m_SearchXEnd = area.xEnd;
  result.m_SearchYStart = area.yStart;
  result.m_SearchYEnd = area.yEnd;
  result.m_WindowLeft = m_WindowLeft;
  result.m_WindowRight = m_WindowRight;
  result.m_WindowTop = m_WindowTop;
  result.m_WindowBottom = m_WindowBottom;
  bool found = false;
  if (m_ObjectSearch && m_ImageType.empty()) {
    Log(L"There is no valid m_ImgType.", kLogInfo);
  } else if (g_textSearch != nullptr) {
    int32_t x = 0, y = 0;
    try {
      found = g_textSearch->FindText(*this, player, capture, area, x, y);
    } catch (CQelException* error) {
      // Only this error, thrown for an empty capture, ends the step; the others are released and
      // count as not found. The rethrow passes on the same pointer, so it must come before the
      // deletion.
      if (error->GetErrorText() == L"Cannot capture the screenshot for OCR") throw;
      DeleteQelException(error);
      found = false;
    }
    // The text search gives the capture's pixels; both modes report screen positions.
    if (found) {
      // A word at x 40 in a capture that starts at screen column 310 is reported at 350. The area
      // passed in is the captured rectangle, which already includes the window's corner.
      outX = x + area.xStart;
      outY = y + area.yStart;
    }
  }
  Log(L"OCRLogic exec cpu time is " + std::to_wstring(plat::GetClock().SteadyMillis() - start) +
          L"ms", kLogZoltDebug);
  return found;
}
