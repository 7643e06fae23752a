// The on-screen text search of the find-word action: candidate text rectangles of the
// gradient detector recognised one at a time after a local binarisation, then the rest of the
// capture; within one image a block is taken whole when it is the text give or take one
// character, else the words of the text are located inside it.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/log_manager.h"
#include "core/base/text_helpers.h"
#include "platform/ascii.h"
#include "platform/text_codec.h"
#include "recognition/find_word_command.h"
#include "recognition/image_utils.h"
#include "recognition/ocr_debug_files.h"
#include "recognition/ocr_engine.h"

namespace {

std::wstring Decoded(const std::string& utf8) { return plat::ToLowerAscii(plat::FromUtf8(utf8)); }

// The found rectangle's centre, halved back from the twofold enlargement.
cv::Point CentreOf(const cv::Rect& found) {
  return cv::Point(RoundHalfAway((found.width / 2 + found.x) * 0.5),
                   RoundHalfAway((found.height / 2 + found.y) * 0.5));
}

// The image without the lines of zeros along its edges (pure black in a grey capture, ink
// alone in a binary image).
cv::Rect WithoutZeroEdges(const cv::Mat& image) {
  cv::Rect inside(0, 0, image.cols, image.rows);
  auto zeros = [&image](const cv::Rect& line) { return cv::countNonZero(image(line)) == 0; };
  while (inside.height > 0 && zeros(cv::Rect(inside.x, inside.y, inside.width, 1))) {
    ++inside.y, --inside.height;
  }
  while (inside.height > 0 && zeros(cv::Rect(inside.x, inside.br().y - 1, inside.width, 1))) {
    --inside.height;
  }
  while (inside.width > 0 && zeros(cv::Rect(inside.x, inside.y, 1, inside.height))) {
    ++inside.x, --inside.width;
  }
  while (inside.width > 0 && zeros(cv::Rect(inside.br().x - 1, inside.y, 1, inside.height))) {
    --inside.width;
  }
  return inside;
}

}  // namespace

cv::Mat CFindWord::BinarizeRegion(const cv::Mat& colour) { return BinarizeGrey(GreyOf(colour)); }

cv::Mat CFindWord::BinarizeGrey(const cv::Mat& grey) {
  return BinarizeDarkOnLight(imgUtils_darkTextOnLight(grey));
}

cv::Mat CFindWord::BinarizeDarkOnLight(const cv::Mat& grey) {
  // The twofold enlargement comes before the threshold: thresholded first, the letters of
  // small text lose the shapes that tell them apart ("invaice" for "invoice" at 9 pixels),
  // and an enlarged black-and-white picture cannot give them back.
  cv::Mat enlarged;
  cv::resize(grey, enlarged, cv::Size(), 2, 2, cv::INTER_CUBIC);
  cv::Mat out(enlarged.size(), CV_8U);
  imgUtils_binarizeWolfJolion(enlarged, out, 0.05);
  return out;
}

bool CFindWord::FindTextOnScreen(const cv::Mat& capture, int& x, int& y,
                                 CPlayerContext* player) {
  x = 0;
  y = 0;
  if (m_SearchText.empty()) return false;
  OcrState& state = OcrStateOf(player);
  if (!ApplyOcrSettings(m_OcrObject.m_TessParams, state, m_Applied)) return false;

  Log(L"Info: Sobel Images path is " + state.timelineImageFolder, 1);
  // Debug images never land in the root or on a name another player writes.
  const DetectorDebugImages debugImages(state.timelineImageFolder, m_OcrObject.m_OcrParams);
  debugImages.Save(L"SearchSource.png", capture);

  // The capture is made grey once: the detector, each candidate and the masked capture use
  // that one grey plane. The grey of a region is the region of the grey, and a candidate
  // whitened in the colour capture is white (255) in its grey, so every step sees the
  // values it would compute from the colour capture itself. The gradient detector does not
  // depend on the polarity: it runs on the grey as it is.
  // Lines of pure black along the capture's edges are no screen: the default area reaches
  // one pixel beyond the screen, where the capture gives black. Left in, such a line would
  // set the extremes of the local threshold (its largest deviation and its darkest value) for
  // the whole capture, and the gradient detector would take its edge for text.
  const cv::Mat whole = GreyOf(capture);
  const cv::Rect screen = WithoutZeroEdges(whole);
  if (screen.area() == 0) return false;
  const cv::Mat grey = whole(screen);
  std::vector<cv::Rect> candidates;
  const cv::Mat detector = imgUtils_getSobelTextRects(grey, m_OcrObject.m_SobelParams, candidates);
  debugImages.Save(L"SobelImg.png", detector);

  // Each candidate takes the polarity of its own background; the rest of the capture that of
  // the whole capture, decided before any candidate is whitened, so that on a dark theme the
  // whitened candidates are paper like the rest.
  cv::Mat masked = imgUtils_darkTextOnLight(grey).clone();
  for (size_t i = 0; i < candidates.size(); ++i) {
    const cv::Rect& candidate = candidates[i];
    masked(candidate).setTo(cv::Scalar(255));
    const cv::Mat region = BinarizeGrey(grey(candidate));
    Log(L"the checking index is: " + std::to_wstring(i), 3);
    const cv::Rect found = SearchTextInImage(m_SearchText, region, player);
    if (found.area() > 0) {
      const cv::Point centre = CentreOf(found);
      x = screen.x + candidate.x + centre.x;
      y = screen.y + candidate.y + centre.y;
      Log(L"Find String in sobel rect", 3);
      return true;
    }
  }
  const cv::Rect found = SearchTextInInk(m_SearchText, BinarizeDarkOnLight(masked), player);
  if (found.area() > 0) {
    const cv::Point centre = CentreOf(found);
    x = screen.x + centre.x;
    y = screen.y + centre.y;
    Log(L"Find String in masked image", 3);
    return true;
  }
  return false;
}

cv::Rect CFindWord::InkBounds(const cv::Mat& binary) {
  // Tesseract reads text close to its image's edge worse than the same text inside a page,
  // so the text keeps a white margin around it.
  constexpr int kMargin = 16;
  const cv::Rect inside = WithoutZeroEdges(binary);
  cv::Rect ink;
  if (inside.area() > 0) {
    cv::Mat mask;
    cv::compare(binary(inside), cv::Scalar(255), mask, cv::CMP_LT);
    ink = cv::boundingRect(mask);
    ink.x += inside.x;
    ink.y += inside.y;
  }
  // Without ink there is no text: a blank corner stands for the image.
  if (ink.area() == 0) ink = cv::Rect(0, 0, 1, 1);
  const cv::Rect widened(ink.x - kMargin, ink.y - kMargin, ink.width + 2 * kMargin,
                         ink.height + 2 * kMargin);
  return widened & cv::Rect(0, 0, binary.cols, binary.rows);
}

cv::Rect CFindWord::SearchTextInInk(const std::wstring& searchText, const cv::Mat& binary,
                                    CPlayerContext* player) {
  // White paper carries no text: only the part with ink is enlarged and recognised, which on
  // a screen with margins is a fraction of the capture. The found rectangle goes back into
  // the whole image's enlarged pixels.
  const cv::Rect ink = InkBounds(binary);
  cv::Rect found = SearchTextInImage(searchText, binary(ink), player);
  if (found.area() > 0) {
    found.x += ink.x;
    found.y += ink.y;
  }
  return found;
}

cv::Rect CFindWord::SearchTextInImage(const std::wstring& searchText, const cv::Mat& enlarged,
                                      CPlayerContext* player) {
  tesseract::TessBaseAPI* engine = &OcrStateOf(player).engine;
  Log(L"STARTING Logic", 3);
  std::vector<OcrInfo> blocks;
  try {
    blocks = imgUtils_getOcrInfo(enlarged, 0, true, engine);
  } catch (const std::exception&) {
    Log(L"Error calling imgUtils_getOcrInfo", 1);
    return cv::Rect();
  }
  Log(L"tmpInfoVec size is: " + std::to_wstring(blocks.size()) + L" String to find is: " +
          searchText,
      3);
  const std::vector<std::wstring> wanted = SplitOnBlanksW(searchText);
  if (wanted.empty()) return cv::Rect();
  for (const OcrInfo& block : blocks) {
    const std::wstring text = Decoded(block.text);
    Log(L"The current checking string is: " + text, 1);
    if (text.find(searchText) == std::wstring::npos) continue;
    const int distance = imgUtils_editDistance(text, searchText);
    Log(L" the distance between the two is " + std::to_wstring(distance), 3);
    if (distance < 2) {
      Log(L"Found the string: " + searchText, 1);
      return block.rect;
    }
    std::vector<OcrInfo> words;
    try {
      const cv::Rect inside = block.rect & cv::Rect(0, 0, enlarged.cols, enlarged.rows);
      if (inside.area() == 0) continue;
      words = imgUtils_getOcrInfo(enlarged(inside).clone(), 3, true, engine);
    } catch (const std::exception&) {
      Log(L"Error calling imgUtils_getOcrInfo", 1);
      return cv::Rect();
    }
    cv::Point start(-1, -1), end(-1, -1);
    for (const OcrInfo& word : words) {
      const std::wstring w = Decoded(word.text);
      Log(L"now checking word = " + w, 1);
      if (w == wanted.front()) {
        start = cv::Point(block.rect.x + word.rect.x, block.rect.y + word.rect.y);
        Log(L"strFindVec[0] " + w, 1);
      }
      if (w == wanted.back()) {
        end = cv::Point(block.rect.x + word.rect.x + word.rect.width,
                        block.rect.y + word.rect.y + word.rect.height);
        Log(L"strFindVec[strFindSize - 1] " + w, 1);
      }
      Log(L"Found the seaching words at startX = " + std::to_wstring(start.x) +
              L" endX = " + std::to_wstring(end.x),
          1);
      if (start.x != -1 && end.x != -1) break;
    }
    if (start.x != -1 && end.x != -1) {
      const cv::Rect result(std::min(start.x, end.x), std::min(start.y, end.y),
                            std::abs(end.x - start.x), std::abs(end.y - start.y));
      Log(L"Found the seaching words", 1);
      if (result.area() > 0) {
        Log(L"Done Logic string to find", 3);
        return result;
      }
    }
  }
  Log(L"Done Logic string to find", 3);
  return cv::Rect();
}
