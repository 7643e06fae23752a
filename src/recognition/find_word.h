// The find-word action ("findtextinimage"): looks for a text on the screen by OCR within an
// area, retrying until a time limit and pressing a repeat key between attempts; when found it
// moves the cursor to the text's centre, sets the anchor and the coordinate variables and
// clicks there.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

#include "core/click/click_sequence.h"
#include "core/desk/ocr_object_params.h"
#include "core/script/command_container.h"
#include "recognition/ocr_action_support.h"
#include "recognition/ocr_engine.h"

class CFindWord : public CCommandContainer {
 public:
  /// Defaults, and the primary screen's size (asked again after 100 ms while it reads 0, at
  /// most 10 requests).
  CFindWord();
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"FindWord"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// The whole search on one capture of the area: candidates of the gradient text detector
  /// one by one, then the capture with every candidate whitened. (x, y) in capture pixels.
  bool FindTextOnScreen(const cv::Mat& capture, int& x, int& y, CPlayerContext* player);
  /// How a found text was read, from the least to the best: the block is the text and one
  /// character more ("sheet1" for "sheet", a near reading); the block holds the text as whole
  /// words; the block is the text (give or take punctuation around it). A better reading
  /// anywhere in the area wins over a worse one; a text of more than one character found as
  /// words is final at once, a one-character text (which a stray mark may read as inside a
  /// longer block) only as a whole block or label.
  enum ReadingRank { kNearReading = 1, kWordReading = 2, kWholeReading = 3 };
  /// The OCR matching in one binary image of a region enlarged twice (BinarizeGrey); the
  /// rectangle in that image's pixels, empty when the text is not there. Look-alike characters
  /// ("×" and "x", the dashes and "-", curly and straight quotes) are one on both sides; of the
  /// blocks that hold the text, the best reading (ReadingRank) wins, the first of equals.
  /// The decoded text of the block that held the text goes to foundIn when given; the rank of
  /// its reading to rank; the decoded text of every block read, joined by blanks, to read.
  cv::Rect SearchTextInImage(const std::wstring& searchText, const cv::Mat& enlarged,
                             CPlayerContext* player, std::wstring* foundIn = nullptr,
                             int* rank = nullptr, std::wstring* read = nullptr);
  /// How a button face's label holds the search text, from the least to the best.
  enum LabelRank { kHolds = 1, kEngineWhole = 2, kLocalWhole = 3 };
  /// The search text among the label of a button face (a grey region that shows dark text
  /// on light), read as one line of text: locally thresholded, then, unless the label is the
  /// text, with the engine's own threshold. The rectangle in pixels of the region enlarged
  /// twice; rank 0 when the text is not there, else how the label holds it (the label is the
  /// text when it equals it give or take punctuation around it).
  cv::Rect SearchButtonLabel(const cv::Mat& paper, CPlayerContext* player, int& rank);
  /// SearchTextInImage on the part of such an image that holds ink (InkBounds); the
  /// rectangle in pixels of the whole image.
  cv::Rect SearchTextInInk(const std::wstring& searchText, const cv::Mat& binary,
                           CPlayerContext* player, int* rank = nullptr);
  /// The part of a binary image (0 ink, 255 paper) that can hold text: the bounding box of
  /// its ink, leaving out rows and columns of ink only along the image's edges (the pixels
  /// beyond the screen's edge that the default area takes in), widened by a white margin.
  static cv::Rect InkBounds(const cv::Mat& binary);
  /// Grey, then BinarizeGrey.
  static cv::Mat BinarizeRegion(const cv::Mat& colour);
  /// The grey region as dark text on light (inverted when its background is dark),
  /// enlarged twice (bicubic), then Wolf-Jolion with k = 0.05: black text on white for both
  /// themes, twice the region's size.
  static cv::Mat BinarizeGrey(const cv::Mat& grey);
  /// The same for a grey region that already shows dark text on light.
  static cv::Mat BinarizeDarkOnLight(const cv::Mat& grey);
  /// The rest of the area (grey, dark text on light, its candidates whitened) as the search
  /// reads it last: thresholded as it stands (Wolf-Jolion, k = 0.05), or BinarizeDarkOnLight
  /// when it holds small text (rows of letters 5 to 8 pixels tall), which `enlarged` tells.
  /// Text larger than that reads as well unenlarged, at a third of the engine's time.
  static cv::Mat BinarizeRest(const cv::Mat& darkOnLight, bool& enlarged);
  /// A grey region that shows dark text on light enlarged twice (bicubic), then Otsu's global
  /// threshold: the second reading of a candidate whose local threshold drew faint lines.
  static cv::Mat BinarizeGlobally(const cv::Mat& grey);
  /// The search text of a display text: lower-cased, blank runs collapsed, " ||" and "|| "
  /// (first occurrence each) joined to "||".
  static std::wstring MakeSearchText(const std::wstring& displayText);

  std::wstring m_DisplayText;
  std::wstring m_SearchText;
  OcrArea m_Area;
  int32_t m_Dx = 0, m_Dy = 0;
  std::wstring m_XVar, m_YVar;
  std::wstring m_AnchorMode = L"none";
  int32_t m_UsePreviousOutput = 0;
  std::wstring m_Language, m_OcrType;
  std::wstring m_IncludedChars, m_ExcludedChars;
  int32_t m_OcrEngine = 3;
  int32_t m_Contrast = 0;
  std::wstring m_RepeatKey = L"enter";
  int32_t m_SleepTime = 1000;
  int32_t m_RepeatCount = 1;
  int32_t m_TimeLimit = 1000;
  int32_t m_RepeatWait = 1000;
  OcrObjectParams m_OcrObject;
  AppliedOcrSettings m_Applied;  //!< the detection settings last applied to the engine
  ClickSequence m_Click;  //!< clicks where the text was found
  int32_t m_ScreenWidth = 0;
  int32_t m_ScreenHeight = 0;

 private:
  void PressRepeatKey();
  bool Attempt(CPlayerContext* player, int& fx, int& fy);
};

