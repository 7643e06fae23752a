// Renewing the stored images of the find-image family: the retake request, through which the
// host takes a new picture of an image that was not found, and the learning capture, a
// full-screen picture kept in a zip archive after a find with the scenario's default
// tolerance.
#include "recognition/find_image/find_bitmap_command.h"

#include "recognition/image_into_variable_command.h"

#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/img_lib.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

static fs::path Native(const std::wstring& path) { return fs::path(plat::ToNativePath(path)); }

int CFindBitmapCommand::SearchWithRetake(const SearchArea& area, int32_t& outX, int32_t& outY,
                                         int32_t timeoutMs, bool lookFor, int imageIndex,
                                         CPlayerContext* player) {
  const int result = SearchByPixels(area, outX, outY, timeoutMs, lookFor, imageIndex, player);
  if (result >= 0 && static_cast<size_t>(result) < m_ImageNames.size()) {
    m_FoundImageName = GetFileNameFromPath(m_ImageNames[result]);
  }
  if (!player->CanRetakeImage() || result >= 0) return result;
  const size_t index = imageIndex < 0 ? 0 : static_cast<size_t>(imageIndex);
  if (index >= m_ImageNames.size() || index >= m_PixelImages.size()) return result;
  const std::wstring picture = PathInCurrentFolder(m_ImageNames[index]);
  const std::wstring scr = picture + L".scr";
  std::error_code ignored;
  fs::remove(Native(scr), ignored);
  wchar_t request[8192];
  std::swprintf(request, 8192, L"filename=%ls&found=0&index=%d&step=%d&command=retakeimage",
                scr.c_str(), static_cast<int>(index), static_cast<int>(m_Step));
  player->RequestImageRetake(request, L"Bitmap not found!", m_ImageNames[index]);
  if (!fs::exists(Native(scr), ignored)) return result;

  // The old picture stays beside the new one as ".old"; the new one comes in through a
  // temporary file renamed over the bitmap, so a failed copy leaves the bitmap as it was.
  const fs::path old = Native(picture + L".old");
  fs::remove(old, ignored);
  std::error_code failed;
  if (!fs::copy_file(Native(picture), old, fs::copy_options::none, failed) || failed) {
    ReportAndThrow(L"Cannot rename file " + picture + L" while retaking images",
                   L"Cannot rename file " + picture + L" while retaking images");
  }
  const fs::path fresh = Native(picture + L".new");
  fs::remove(fresh, ignored);
  failed.clear();
  bool replaced = fs::copy_file(Native(scr), fresh, fs::copy_options::none, failed) && !failed;
  if (replaced) {
    fs::rename(fresh, Native(picture), failed);
    replaced = !failed;
  }
  if (!replaced) {
    fs::remove(fresh, ignored);
    ReportAndThrow(L"Cannot rename file: " + scr + L" while retaking images",
                   L"Cannot rename file: " + scr + L" while retaking images");
  }
  fs::remove(Native(scr), ignored);

  // The new picture replaces the old one in the list only once it has loaded: a failed load
  // leaves the list holding the old, valid image.
  ImgLibImage* reloaded = LoadPixelImage(picture);
  if (reloaded == nullptr) {
    ReportAndThrow(L"Failed to load the bitmap: " + m_ImageNames[index],
                   L"Failed to load the bitmap: " L" " + m_ImageNames[index]);
  }
  m_PixelImages[index].reset(reloaded);
  return SearchByPixels(area, outX, outY, timeoutMs, lookFor, imageIndex, player);
}

// Month'day'year followed by hours'minutes'seconds, two digits each, in UTC.
static std::wstring LearningStamp() {
  const int64_t millis = plat::GetClock().UnixMillis();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  wchar_t text[64];
  std::swprintf(text, 64, L"%02d'%02d'%02d%02d'%02d'%02d", utc.tm_mon + 1, utc.tm_mday,
                utc.tm_year % 100, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

void CFindBitmapCommand::CaptureForLearning(CPlayerContext* player) {
  std::wstring folder = player->m_LearningFolder;
  if (folder.empty() || m_IdText.empty() || m_IdText == L"0") return;
  if (!plat::IsPathSeparator(folder.back())) folder += L'\\';
  CFileManager* files = CFileManager::GetInstance();
  files->CreateFolder(folder);
  const std::wstring idFolder = folder + SafeFileNamePart(m_IdText);
  files->CreateFolder(idFolder);
  const std::wstring base = idFolder + L"\\" + SafeFileNamePart(m_UserName) + L"_" + LearningStamp();
  std::wstring entry = base;
  if (m_WindowLeft < m_WindowRight && m_WindowTop < m_WindowBottom) {
    entry = L"SearchWindow_" + std::to_wstring(m_WindowLeft) + L"_" +
            std::to_wstring(m_WindowRight) + L"_" + std::to_wstring(m_WindowTop) + L"_" +
            std::to_wstring(m_WindowBottom);
  }
  Log(L"learn image path: " + entry, kLogUltra);
  Log(L"learn image zip file path: " + base, kLogUltra);
  if (player->m_BalloonMode != 2 && player->m_pBalloon != nullptr) player->m_pBalloon->Close();
  ImgLibImage capture;
  plat::Desktop& desktop = plat::GetDesktop();
  if (ImgLib::capturedesktop(&capture, 0, 0, desktop.ScreenWidth(), desktop.ScreenHeight(), 0,
                             m_pBalloonOwner, false) == 0) {
    Log(L"ERROR: Cannot capture learn image from screenshot ", kLogInfo);
    ImgLib::freebitmap(&capture);
    return;
  }
  if (ImgLib::savebitmapaszip(&capture, base.c_str(), entry.c_str())) {
    Log(L"learn image BMP file " + base + L" has been saved.", kLogInfo);
  } else {
    Log(L"ERROR: Cannot Save zip screenshot for learning " + base, kLogInfo);
  }
  ImgLib::freebitmap(&capture);
}
