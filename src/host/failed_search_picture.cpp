#include "host/failed_search_picture.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/text_codec.h"
#include "platform/desktop/desktop.h"
#include "platform/system/image_codecs.h"
#include "recognition/find_image/find_bitmap_command.h"

namespace {

// The screen of the moment as blue, green, red; empty when it cannot be captured.
cv::Mat ScreenNow() {
  plat::Desktop& desktop = plat::GetDesktop();
  plat::Image screen;
  if (!desktop.CaptureScreen({0, 0, desktop.ScreenWidth(), desktop.ScreenHeight()}, &screen) ||
      screen.Empty()) {
    return {};
  }
  cv::Mat bgr(screen.height, screen.width, CV_8UC3);
  for (int y = 0; y < screen.height; ++y) {
    const uint8_t* from = screen.bgra.data() + static_cast<size_t>(y) * screen.width * 4;
    uint8_t* to = bgr.ptr<uint8_t>(y);
    for (int x = 0; x < screen.width; ++x) {
      to[3 * x] = from[4 * x];
      to[3 * x + 1] = from[4 * x + 1];
      to[3 * x + 2] = from[4 * x + 2];
    }
  }
  return bgr;
}

// A red frame two pixels wide just outside the area, so that every searched pixel shows; where
// that lies off the picture (a search of the whole screen), on the picture's edge instead.
void Frame(cv::Mat& picture, const plat::Rect& area) {
  const cv::Vec3b red(0, 0, 255);
  const int left = std::max(0, area.left - 2), top = std::max(0, area.top - 2);
  const int right = std::min(picture.cols, area.right + 2);
  const int bottom = std::min(picture.rows, area.bottom + 2);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (x >= left + 2 && x < right - 2 && y >= top + 2 && y < bottom - 2) continue;
      picture.at<cv::Vec3b>(y, x) = red;
    }
  }
}

}  // namespace

std::string SaveFailedSearchPicture(CPlayerContext& player, const std::wstring& folder,
                                    int& count, int* step) {
  FailedSearchCapture failed = TakeFailedSearchCapture();
  if (step != nullptr) *step = failed.step;
  if (failed.picture.empty() || !player.m_SaveFailedImages || folder.empty()) return {};
  cv::Mat picture = ScreenNow();
  const plat::Rect& area = failed.area;
  if (picture.empty()) {
    picture = failed.picture.clone();
    Frame(picture, {0, 0, picture.cols, picture.rows});
  } else {
    // The capture goes back where it was taken, as far as it lies on the screen.
    const cv::Rect on(area.left, area.top, failed.picture.cols, failed.picture.rows);
    const cv::Rect clipped = on & cv::Rect(0, 0, picture.cols, picture.rows);
    if (clipped.area() > 0) {
      failed.picture(cv::Rect(clipped.x - on.x, clipped.y - on.y, clipped.width, clipped.height))
          .copyTo(picture(clipped));
    }
    Frame(picture, area);
  }
  std::vector<uint8_t> bytes;
  std::string why = "the picture cannot be encoded";
  const std::string native =
      plat::ToNativePath(folder + L"\\failed_image_" + std::to_wstring(++count) + L"_step" +
                         std::to_wstring(failed.step) + L".png");
  try {
    if (plat::EncodeImage(".png", picture, bytes) &&
        plat::WriteOwnedFile(native, std::string(bytes.begin(), bytes.end()), why)) {
      return native;
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  CLogManager::GetInstance()->WriteString(
      L"[WARNING]: The failed image search of step " + std::to_wstring(failed.step) +
          L" left no picture: " + plat::FromUtf8(native) + L": " + plat::FromUtf8(why),
      kLogAlways);
  return {};
}
