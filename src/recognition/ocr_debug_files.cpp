// The debug files of the OCR roads: where they go, when they are written, and that they are
// the user's alone (a picture of the screen may show anything the user sees).
#include "recognition/ocr_debug_files.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/text_codec.h"
#include "platform/system/image_codecs.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <vector>

bool SaveOwnedImage(const std::string& native, const cv::Mat& image) {
  if (image.empty()) return false;
  const size_t dot = native.rfind('.');
  if (dot == std::string::npos) return false;
  std::vector<uint8_t> bytes;
  try {
    if (!plat::EncodeImage(native.substr(dot), image, bytes)) return false;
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
}

void DetectorDebugImages::Save(const wchar_t* name, const cv::Mat& image) const {
  if (!m_Saving || image.empty()) return;
  // An empty prefix names the file alone: it lands in the current folder. A picture that
  // cannot be written never fails the search.
  const std::wstring path = m_Prefix + name;
  SaveOwnedImage(m_Prefix.empty() ? plat::ToUtf8(path) : plat::ToNativePath(path), image);
}
