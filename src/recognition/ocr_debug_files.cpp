#include "recognition/ocr_debug_files.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "platform/text_codec.h"

#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <filesystem>
#include <vector>

bool SaveOwnedImage(const std::string& native, const cv::Mat& image) {
  if (image.empty()) return false;
  const size_t dot = native.rfind('.');
  if (dot == std::string::npos) return false;
  std::vector<uint8_t> bytes;
  try {
    if (!cv::imencode(native.substr(dot), image, bytes)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  std::string why;
  return plat::WriteOwnedFile(native, std::string(bytes.begin(), bytes.end()), why);
}

int RunReportStepCounter() { return 0; }

InteractiveOcrFiles::InteractiveOcrFiles(CPlayerContext* player, int step) {
  if (player == nullptr || player->m_InteractiveRun != 1) return;
  const std::wstring scenario = player->CurrentScenarioFilePath();
  if (scenario.empty()) return;
  m_Stem = scenario + L"_ocr_step_" + std::to_wstring(step) + L"_" +
           std::to_wstring(RunReportStepCounter());
}

bool InteractiveOcrFiles::SaveImage(const cv::Mat& image) const {
  if (!Active() || image.empty()) return false;
  return SaveOwnedImage(plat::ToNativePath(m_Stem + L".bmp"), image);
}

bool InteractiveOcrFiles::SaveText(const std::string& utf8) const {
  if (!Active()) return false;
  std::string why;
  return plat::WriteOwnedFile(plat::ToNativePath(m_Stem + L".html"), utf8, why);
}

DetectorDebugImages::DetectorDebugImages(const std::wstring& prefix,
                                         const std::map<std::string, std::string>& ocrParams)
    : m_Prefix(prefix) {
  const auto save = ocrParams.find("p_saveDebugImgs");
  m_Saving = CLogManager::s_logLevel >= 2 ||
             (!prefix.empty() && save != ocrParams.end() && save->second == "1");
  if (m_Prefix.empty()) {
    m_Prefix = plat::FromUtf8(std::filesystem::temp_directory_path().string() + "/kestrix-ocr-" +
                              std::to_string(getpid()) + "-");
  }
}

void DetectorDebugImages::Save(const wchar_t* name, const cv::Mat& image) const {
  if (!m_Saving || image.empty()) return;
  // A debug picture that cannot be written never fails the search.
  SaveOwnedImage(plat::ToNativePath(m_Prefix + name), image);
}
