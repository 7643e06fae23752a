// The files that the OCR roads leave for the user who looks into a recognition: in an
// interactive run the prepared image and the engine's text beside the scenario, and the
// pictures of the gradient text detector under the timeline image prefix.
#pragma once

#include <opencv2/core/mat.hpp>

#include <map>
#include <string>

class CPlayerContext;

/// Encodes the image by the extension of `native` and writes it as the user's own file (mode
/// 0600, never through a link or into another user's file); false when nothing was written.
bool SaveOwnedImage(const std::string& native, const cv::Mat& image);

/// The run report's step counter, part of the interactive OCR file names. Only the run-report
/// writer raises it, and no run report is written, so it stays 0.
int RunReportStepCounter();

/// The interactive run's files of one OCR read: scenario path (the innermost running
/// scenario's file) + "_ocr_step_" + step number + "_" + the run report's step counter, with
/// ".bmp" for the prepared image and ".html" for the engine's text. Nothing is written outside
/// an interactive run or without a scenario file. The name holds no script value.
class InteractiveOcrFiles {
 public:
  InteractiveOcrFiles(CPlayerContext* player, int step);
  bool Active() const { return !m_Stem.empty(); }
  /// The name without its extension (empty when not active).
  const std::wstring& Stem() const { return m_Stem; }
  /// Writes a non-empty image as stem + ".bmp"; false when nothing was written.
  bool SaveImage(const cv::Mat& image) const;
  /// Writes the bytes as they are as stem + ".html"; false when nothing was written.
  bool SaveText(const std::string& utf8) const;

 private:
  std::wstring m_Stem;
};

/// The debug pictures of the gradient text detector: saved when the log level is 2 or more,
/// or when the prefix is not empty and the detection setting "p_saveDebugImgs" is "1". The
/// prefix is the timeline image folder; an empty one means the run's current folder. Each
/// name is fixed, so a later search replaces the pictures of an earlier one; the files are
/// the user's alone (0600).
class DetectorDebugImages {
 public:
  DetectorDebugImages(const std::wstring& prefix, const std::map<std::string, std::string>& ocrParams);
  bool Saving() const { return m_Saving; }
  /// Writes the image as prefix + name (a fixed name such as "SearchSource.png") when saving.
  void Save(const wchar_t* name, const cv::Mat& image) const;

 private:
  bool m_Saving = false;
  std::wstring m_Prefix;
};
