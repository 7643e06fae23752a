// The debug files of the OCR roads: where they go, when they are written, and that they are
// the user's alone (a picture of the screen may show anything the user sees).
#include "recognition/ocr_debug_files.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "platform/paths.h"
#include "platform/text_codec.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

bool WritePrivateFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // An existing file keeps its mode through open: it is made private here.
  bool written = fchmod(fd, 0600) == 0;
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && written;
}

bool WritePrivateImage(const std::string& path, const cv::Mat& image) {
  if (image.empty()) return false;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::vector<uint8_t> encoded;
  try {
    if (!cv::imencode(path.substr(dot), image, encoded)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  return WritePrivateFile(path, std::string(encoded.begin(), encoded.end()));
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
  return WritePrivateImage(plat::ToNativePath(m_Stem + L".bmp"), image);
}

bool InteractiveOcrFiles::SaveText(const std::string& utf8) const {
  if (!Active()) return false;
  return WritePrivateFile(plat::ToNativePath(m_Stem + L".html"), utf8);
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
  WritePrivateImage(m_Prefix.empty() ? plat::ToUtf8(path) : plat::ToNativePath(path), image);
}
