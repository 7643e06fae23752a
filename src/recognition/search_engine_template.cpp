// The template engine of the find-image family: grey captures of the search area matched
// against each image with OpenCV's normalised correlation coefficient, a pass over an
// unchanged screen skipped, and the player's balloon blanked out of the capture.
#include "recognition/search_engine_template.h"

#include "recognition/find_image_command.h"
#include "recognition/image_utils.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "platform/clock.h"
#include "platform/desktop.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

static void Log(const std::wstring& text, int level) {
  CLogManager::GetInstance()->WriteString(text, level);
}

// Scores every position of the template in the search image and judges the highest score alone.
// outX and outY are written only on a match; best is also written for a score below the threshold,
// but not when the sizes rule a match out.
bool MatchTemplateGrey(const cv::Mat& templateGrey, const cv::Mat& searchGrey, double threshold,
                       int32_t& outX, int32_t& outY, double* best) {
  // Checked first because OpenCV throws on an empty image or a template that does not fit.
  if (templateGrey.empty() || searchGrey.empty() || templateGrey.cols > searchGrey.cols ||
      templateGrey.rows > searchGrey.rows) {
    return false;
  }
  cv::Mat scores;
  cv::matchTemplate(searchGrey, templateGrey, scores, cv::TM_CCOEFF_NORMED);
  double maxValue = 0;
  cv::Point maxAt;
  cv::minMaxLoc(scores, nullptr, &maxValue, nullptr, &maxAt);
  // A flat template gives no correlation at all (NaN or infinity): never a match.
  if (!std::isfinite(maxValue)) maxValue = 0;
  // Rounding lets a near miss pass: at threshold 0.9 a score of 0.896 becomes 0.90 and matches,
  // 0.894 becomes 0.89 and does not.
  const double rounded = std::round(maxValue * 100.0) / 100.0;
  if (best != nullptr) *best = rounded;
  wchar_t line[96];
  std::swprintf(line, 96, L"**: maxval = %f Tolerance= %f", rounded, threshold);
  Log(line, 1);
  if (rounded < threshold) return false;
  // The position counts from the corner of the search image; the caller adds the area's offset.
  outX = maxAt.x;
  outY = maxAt.y;
  return true;
}

bool CaptureGrey(const SearchArea& area, CPlayerContext* balloonOwner, cv::Mat& grey) {
  // No balloon is touched without an owner or when its mode is 2.
  RichBalloon* balloon = balloonOwner != nullptr && balloonOwner->m_BalloonMode != 2
                             ? balloonOwner->m_pBalloon
                             : nullptr;
  if (balloon != nullptr) balloon->Hide();
  plat::Image image;
  const bool ok = plat::GetDesktop().CaptureScreen(
      plat::Rect{area.xStart, area.yStart, area.xEnd, area.yEnd}, &image);
  // Shown again before the result is looked at, so a failed capture does not leave it hidden.
  if (balloon != nullptr) balloon->Show();
  if (!ok || image.width <= 0 || image.height <= 0) return false;
  // Only a view of the captured bytes, valid while image lives; the conversion below writes the
  // grey pixels to memory of their own, which may outlive it.
  const cv::Mat bgra(image.height, image.width, CV_8UC4, image.bgra.data());
  cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
  return true;
}

// Compares row by row, since rows may be padded and the padding is not part of the picture; stops
// at the first row that differs.
bool SameGrey(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int row = 0; row < a.rows; ++row) {
    if (std::memcmp(a.ptr(row), b.ptr(row), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

// Captures and matches until an image is in the wanted state or the time is up. With lookFor true
// the first image found ends the search, with false the first one that is not there. Returns the
// image's index, or -1 on timeout; a negative imageIndex tries all images. outX and outY are set
// here only for a found image.
int CFindBitmapCommand::SearchByTemplate(const SearchArea& area, int32_t& outX, int32_t& outY,
                                         bool lookFor, CPlayerContext* player,
                                         int imageIndex) {
  plat::Clock& clock = plat::GetClock();
  // The tolerance in percent becomes the lowest accepted score: 10 gives 0.9.
  const double threshold = (100 - m_LinePercent) / 100.0;
  m_DesktopChanges = 0;
  const int64_t start = clock.SteadyMillis();
  // Converted once, before the loop, as the images stay the same from pass to pass.
  std::vector<cv::Mat> templates;
  templates.reserve(m_TemplateImages.size());
  for (const cv::Mat& colour : m_TemplateImages) templates.push_back(GreyOf(colour));
  cv::Mat previous;
  for (;;) {
    cv::Mat grey;
    if (!CaptureGrey(area, m_pBalloonOwner, grey)) {
      ReportAndThrow(L"Cannot capture the bitmap", L"Cannot capture the bitmap");
    }
    // An unchanged capture is not matched again; the pass goes straight to the time check.
    if (previous.empty() || !SameGrey(previous, grey)) {
      Log(L"DeskTop Changed", 1);
      // The first capture has nothing to differ from and is not counted.
      if (!previous.empty()) ++m_DesktopChanges;
      // A copy taken before the balloon is painted over: kept with the black rectangle, it would
      // differ from the next raw capture even on a still screen.
      previous = grey.clone();
      const SearchArea balloon = BalloonExclusion(player, area);
      // An xStart of -1 means there is nothing to blank out. The rectangle is used directly on the
      // capture, so it counts from the capture's corner.
      if (balloon.xStart != -1) {
        grey(cv::Rect(balloon.xStart, balloon.yStart, balloon.xEnd - balloon.xStart,
                      balloon.yEnd - balloon.yStart))
            .setTo(0);
      }
      for (size_t i = 0; i < templates.size(); ++i) {
        if (imageIndex >= 0 && i != static_cast<size_t>(imageIndex)) continue;
        int32_t x = 0, y = 0;
        const bool found = MatchTemplateGrey(templates[i], grey, threshold, x, y, nullptr);
        Log(L"Done searching for image: " + std::to_wstring(i + 1), 3);
        // Noted before the lookFor test, so an image that is still there while its disappearance
        // is awaited is recorded too. Later finds do not replace it.
        if (found && m_FirstFoundIndex == -1) m_FirstFoundIndex = static_cast<int>(i);
        if (found != lookFor) continue;
        if (found) {
          // From the capture back to the screen: x = 12 in an area starting at 300 is 312.
          outX = x + area.xStart;
          outY = y + area.yStart;
        }
        ReportFoundImage(static_cast<int>(i), lookFor, outX, outY);
        return static_cast<int>(i);
      }
    }
    // At least 1, so a timeout of 0 or 1 ends after a single pass even when that took no
    // measurable time.
    const int64_t elapsed = std::max<int64_t>(1, clock.SteadyMillis() - start);
    // Tested after the matching, so at least one pass is made whatever the timeout.
    if (elapsed >= m_Timeout) {
      WriteAttribute(L"e_result", lookFor ? L"Image was not found" : L"Image did not disappear");
      return -1;
    }
    // A negative time becomes 0; cast to unsigned, -1 would be a wait of weeks. The sleep is not
    // cut to the time left: with a timeout of 1000 and a sleep of 400, passes start at about 0,
    // 400, 800 and 1200.
    player->Sleep(static_cast<uint32_t>(std::max(0, m_SleepTime)));
  }
}
