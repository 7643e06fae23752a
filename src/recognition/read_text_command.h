// The read-text action ("readtext"): the text shown in a screen rectangle copied into a
// variable, by OCR of a capture or through the clipboard (a drag across the rectangle's middle
// line, Ctrl+C, the clipboard's text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/script/command_container.h"
#include "recognition/ocr_action_support.h"

class CReadTextCommand : public CCommandContainer {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"ReadText"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// The largest enlarged image, in pixels: a larger scale factor is reduced to fit.
  static constexpr int64_t kMaxEnlargedPixels = 40'000'000;
  /// The enlargement used for a width x height capture: the factor within 1..10, lowered
  /// until the enlarged image has at most kMaxEnlargedPixels.
  static int EffectiveScale(int scale, int width, int height);

  std::wstring m_Variable;
  std::wstring m_Way;
  OcrArea m_Area;
  std::wstring m_AnchorMode = L"none";
  int32_t m_ScaleFactor = 0;
  int32_t m_Contrast = 0;
  std::wstring m_Language, m_OcrType;
  std::wstring m_IncludedChars, m_ExcludedChars;
  int32_t m_OcrEngine = 3;
  int32_t m_Debug = 0;
  std::vector<std::wstring> m_Expressions;

 private:
  void ReadByOcr(CPlayerContext* player);
  void ReadByClipboard(CPlayerContext* player);
  std::wstring WithCharacterLists(std::wstring text) const;
};
