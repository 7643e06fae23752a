#include "recognition/ocr_debug_files.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "platform/paths.h"
#include "platform/text_codec.h"

#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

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
  try {
    return cv::imwrite(plat::ToNativePath(m_Stem + L".bmp"), image);
  } catch (const cv::Exception&) {
    return false;
  }
}

bool InteractiveOcrFiles::SaveText(const std::string& utf8) const {
  if (!Active()) return false;
  std::FILE* file = std::fopen(plat::ToNativePath(m_Stem + L".html").c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
  return std::fclose(file) == 0 && written;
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
  try {
    cv::imwrite(plat::ToNativePath(m_Prefix + name), image);
  } catch (const cv::Exception&) {
    // A debug picture that cannot be written never fails the search.
  }
}
