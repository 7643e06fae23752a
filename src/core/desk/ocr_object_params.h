// The OCR and text-detection settings that the find-word, window and find-image actions carry:
// three maps of text values with fixed keys and defaults, replaceable from one settings text of
// 28 blank-separated values (the "ocrconfig" attribute).
#pragma once

#include <map>
#include <string>

struct OcrObjectParams {
  /// The OCR set-up last loaded into the engine: language, engine mode, DPI and
  /// page-segmentation mode separated by blanks.
  std::string m_OcrConfig = "eng 3 300 11";
  std::map<std::string, std::string> m_TessParams;   //!< OCR engine settings
  std::map<std::string, std::string> m_SobelParams;  //!< gradient text-detection settings
  std::map<std::string, std::string> m_OcrParams;    //!< OCR search settings

  /// Every key with its default value.
  OcrObjectParams();
};

/// Replaces the three maps from a settings text of exactly 28 values (the 28th is read and
/// ignored), split at single blanks; each character is kept as its low byte. Returns false and
/// leaves the maps as they were when the text has another number of values. Values are kept as
/// text, unchecked. The log shows `shown` for the text (the text with what came from secrets
/// masked); empty: the text itself.
bool ParseOcrObjectParams(std::wstring text, std::map<std::string, std::string>& tessParams,
                          std::map<std::string, std::string>& sobelParams,
                          std::map<std::string, std::string>& ocrParams,
                          const std::wstring& shown = {});
