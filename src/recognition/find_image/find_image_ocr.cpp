// The OCR-text fall-back of the find-image family: when the pixel engine searched a pass in
// vain and the action carries a text to find, the text is looked for in that pass's capture,
// either in the boxes of the gradient text detector (a field with its label, a button with
// its caption, a box with words in it) or anywhere in the capture through Tesseract's hOCR
// words. Positions are given in the capture's pixels; the engine adds the area's origin.
#include "recognition/find_image/find_bitmap_command.h"

#include "recognition/hocr_search.h"
#include "recognition/image_utils.h"
#include "recognition/ocr_debug_files.h"
#include "recognition/ocr_engine.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/desk/img_lib.h"
#include "core/script/step_secrets.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/base/text_codec.h"
#include "platform/xml/xml.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

// A key that is absent and a key stored with an empty value both come back as an empty string, so
// callers cannot tell them apart and treat both as not set.
std::string Setting(const std::map<std::string, std::string>& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

int SettingInt(const std::map<std::string, std::string>& map, const char* key, int fallback) {
  const std::string text = Setting(map, key);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol leaves end at the start of the text when it reads no digits, which tells unreadable
  // text from a real 0: "12px" gives 12, "0" gives 0 and "px" gives the fallback.
  return end == text.c_str() ? fallback : static_cast<int>(value);
}

std::wstring Lower(const std::wstring& text) { return plat::ToLowerAscii(text); }

// The text search over the OCR engine that the find-image family uses by default.
class OcrImageTextSearch : public ImageTextSearch {
 public:
  // FindImageByOcrText calls this through the ImageTextSearch interface. m_ObjectSearch, set
  // earlier by SearchByOcrText, chooses the road: detected boxes or the whole capture. Either way
  // outX and outY count from the capture's corner, and the area is only logged by the second road.
  bool FindText(CFindBitmapCommand& action, CPlayerContext* player, const ImgLibImage& capture,
                const SearchArea& area, int32_t& outX, int32_t& outY) override {
    if (capture.mat.empty()) {
      // FindImageByOcrText compares the error text with exactly these words and passes this one
      // error on, while it turns the others into "not found"; the two strings have to change
      // together.
      qel::Throw(CQelException::kExecution, L"Cannot capture the screenshot for OCR");
    }
    cv::Mat colour;
    cv::cvtColor(capture.mat, colour, cv::COLOR_BGRA2BGR);
    if (action.m_ObjectSearch) {
      Log(L"m_ImgType is " + action.m_ImageType, kLogInfo);
      const bool found = action.FindTextObject(colour, outX, outY, player);
      Log(L"bestX/bestY are " + std::to_wstring(outX) + L"  " + std::to_wstring(outY), kLogInfo);
      return found;
    }
    return action.FindTextInCapture(colour, area, outX, outY, player);
  }
};

// The object has static storage and no state of its own, so the bare pointer handed to
// SetImageTextSearch stays valid while searches run.
OcrImageTextSearch g_ocrTextSearch;

}  // namespace

// Only the first call has an effect; later ones return without touching the installed search, even
// if it has been exchanged in the meantime.
void InstallOcrImageTextSearch() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A search installed before (a test's own) stays.
    if (ImageTextSearch* previous = SetImageTextSearch(&g_ocrTextSearch)) {
      SetImageTextSearch(previous);
    }
  });
}

// ---- the hOCR road ------------------------------------------------------------------------

bool CFindBitmapCommand::FindTextInCapture(const cv::Mat& colour, const SearchArea& area,
                                           int32_t& outX, int32_t& outY,
                                           CPlayerContext* player) {
  // The engine and its language belong to the player's state. A language loaded by an earlier step
  // is kept as it is, and this action's own settings are requested only when none is loaded yet.
  OcrState& state = OcrStateOf(player);
  const auto& tess = m_Detection.m_TessParams;
  if (state.loadedLanguage.empty()) {
    const std::map<std::wstring, std::wstring> request{
        {L"language", plat::FromUtf8(Setting(tess, "p_tessLang"))},
        {L"engine", plat::FromUtf8(Setting(tess, "p_tessEngine"))},
        {L"dpi", plat::FromUtf8(Setting(tess, "p_tessDPI"))},
        {L"type", plat::FromUtf8(Setting(tess, "p_tessPSMode"))}};
    bool loaded = false;
    try {
      loaded = LoadOcrEngine(player, request);
    } catch (CQelException* error) {
      // The exception is thrown as a pointer, so the handler has to release it. A failed load then
      // ends as a warning and "not found", not as an error of the step.
      DeleteQelException(error);
    }
    if (!loaded) {
      Log(L"[WARNING]: Failed to update OCR object.", kLogInfo);
      return false;
    }
  } else {
    Log(L"The loaded language is " + state.loadedLanguage, kLogInfo);
  }
  Log(L"OCR Search Area:" + std::to_wstring(area.xStart) + L" " + std::to_wstring(area.yStart) +
          L" " + std::to_wstring(area.Width()) + L" " + std::to_wstring(area.Height()),
      kLogInfo);
  const int scale = imgUtils_getOcrScaleFactor(colour);
  m_OcrScaleFactor = scale;
  Log(L"Calculated OCR Scale-factor = " + std::to_wstring(scale), kLogZoltDebug);
  cv::Mat image = colour;
  // Without enlarging, image shares its pixels with colour. With it, resize allocates new memory
  // because the size differs, so colour is never written to.
  if (scale > 1) cv::resize(colour, image, cv::Size(), scale, scale, cv::INTER_CUBIC);
  cv::Mat grey = GreyOf(image), binary;
  // Otsu's method works out the threshold itself and the 0 passed here is ignored; afterwards the
  // image holds nothing but 0 and 255.
  cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  // White pixels in the minority mean light text on a dark ground, so the image is turned round to
  // dark on light. Of 1000 pixels, 300 white ones are fewer than the 700 black and cause the
  // inversion; 500 against 500 does not.
  if (cv::countNonZero(binary) < static_cast<int>(binary.total()) - cv::countNonZero(binary)) {
    Log(L"Invert colors in Black & White image", kLogZoltDebug);
    cv::bitwise_not(binary, binary);
  }
  cv::Rect box;
  try {
    if (!FindTextInHocr(binary, box, player)) return false;
  } catch (...) {
    // Whatever goes wrong while the words are read counts as not found.
    return false;
  }
  // The matched word's own place, back in the capture's pixels.
  outX = RoundHalfAway(box.x / static_cast<double>(std::max(1, scale)));
  // With a factor of 3, a word at y 200 in the enlarged image gives 66.67 and so row 67. The lower
  // bound of 1 prevents a division by zero and fits the image, which is not resized for factors
  // below 2.
  outY = RoundHalfAway(box.y / static_cast<double>(std::max(1, scale)));
  return true;
}

// Recognises the image as hOCR and looks for m_TextAlternatives among its words. The box is in the
// pixels of the image passed in, which FindTextInCapture may have enlarged, and it is left
// untouched when nothing is found.
bool CFindBitmapCommand::FindTextInHocr(const cv::Mat& image, cv::Rect& box,
                                        CPlayerContext* player) {
  OcrState& state = OcrStateOf(player);
  const InteractiveOcrFiles files(player, m_Step);
  files.SaveImage(image);
  Log(L"Before OCR execution", kLogZoltDebug);
  // Both times logged below count from here on the steady clock, so they are elapsed time, and the
  // second includes the recognition as well as the word search.
  const int64_t start = plat::GetClock().SteadyMillis();
  const std::string hocr = RecognizeHocr(state.engine, image);
  Log(L"After OCR execution", kLogZoltDebug);
  Log(L"OCREXEC ->>", kLogZoltDebug);
  Log(L"OCREXEC exec cpu time is " + std::to_wstring(plat::GetClock().SteadyMillis() - start) +
          L"ms", kLogZoltDebug);
  files.SaveText(hocr);
  // The words are read from memory: no file of a fixed name that two players would share.
  CXmlParser parser;
  const HocrSearchResult found = SearchHocrText(parser, hocr, m_TextAlternatives);
  Log(L"OCREXEC With file ->>", kLogZoltDebug);
  Log(L"OCR File EXE exec cpu time is " +
          std::to_wstring(plat::GetClock().SteadyMillis() - start) + L"ms",
      kLogZoltDebug);
  if (!found.found) return false;
  // The engine read the image padded: its boxes go back into the image's own pixels.
  const int left = std::clamp(found.left - kOcrPadding, 0, image.cols);
  // A top edge inside the padding would come out negative and becomes 0; a bottom edge past the
  // last row becomes image.rows. The box therefore never reaches outside the image.
  const int top = std::clamp(found.top - kOcrPadding, 0, image.rows);
  const int right = std::clamp(found.right - kOcrPadding, 0, image.cols);
  const int bottom = std::clamp(found.bottom - kOcrPadding, 0, image.rows);
  box = cv::Rect(left, top, right - left, bottom - top);
  return true;
}

// ---- the text-object road ---------------------------------------------------------------------

bool CFindBitmapCommand::FindTextObject(const cv::Mat& capture, int32_t& outX, int32_t& outY,
                                        CPlayerContext* player) {
  OcrState& state = OcrStateOf(player);
  // When the settings cannot be applied the method leaves before outX and outY are reset, so they
  // keep the caller's values; on later failures they are 0.
  if (!ApplyOcrSettings(m_Detection.m_TessParams, state, m_Applied)) return false;
  outX = 0;
  outY = 0;
  // Only the first alternative is looked for on this road, whereas the hOCR road hands over the
  // whole list.
  const std::wstring target = m_TextAlternatives.empty() ? L"" : m_TextAlternatives.front();
  const std::wstring& prefix = state.timelineImageFolder;
  Log(L"Info: Sobel Images path is " + prefix, kLogUltra);
  const DetectorDebugImages debugImages(prefix, m_Detection.m_OcrParams);
  debugImages.Save(L"SearchSource.png", capture);
  std::vector<cv::Rect> candidates;
  // The detector works on a copy, so the capture keeps its pixels for the crops that
  // FindLabelOrText takes from it afterwards.
  const cv::Mat detector =
      imgUtils_getSobelTextRects(capture.clone(), m_Detection.m_SobelParams, candidates);
  debugImages.Save(L"SobelImg.png", detector);
  Log(L"filterRects size is " + std::to_wstring(candidates.size()), kLogUltra);
  Log(L"finding rect Index is " + std::to_wstring(m_ObjectIndex), kLogUltra);
  const auto& ocr = m_Detection.m_OcrParams;
  cv::Rect box;
  // With this setting the boxes are filtered by size and one is chosen by its index; without it
  // the boxes are tried in the detector's order until one yields the text.
  if (Setting(ocr, "p_findWithIndex") == "1") {
    Log(L"finding rect width is " + std::to_wstring(m_ObjectWidth) + L"  finding rect Height is " +
            std::to_wstring(m_ObjectHeight), kLogInfo);
    const float threshold = static_cast<float>(SettingInt(ocr, "p_rectThresh", 10));
    // The threshold is a percentage of the expected size, with fractions cut off. A width of 200
    // at 10 percent allows 20, so boxes from 180 to 220 wide are kept, both ends included; a width
    // of 55 allows 5.
    const int allowedW = static_cast<int>(m_ObjectWidth * threshold / 100.0f);
    const int allowedH = static_cast<int>(m_ObjectHeight * threshold / 100.0f);
    std::vector<cv::Rect> kept;
    for (const cv::Rect& c : candidates) {
      if (std::abs(c.width - m_ObjectWidth) <= allowedW &&
          std::abs(c.height - m_ObjectHeight) <= allowedH) {
        kept.push_back(c);
      }
    }
    // The index counts from 0 among the kept boxes, not among all candidates. PickIndexedObject
    // uses it without a check of its own, so this test must come first.
    if (m_ObjectIndex >= 0 && static_cast<size_t>(m_ObjectIndex) < kept.size()) {
      box = PickIndexedObject(capture, kept, target, player);
    } else {
      Log(L"Warning: finding rect Index is bigger than filterRects size. Try adjusting the "
          L"p_rectThresh parameter.", kLogInfo);
    }
  } else {
    for (const cv::Rect& candidate : candidates) {
      if (m_ImageType == L"leftLabel") {
        box = FindLabelOrText(capture, target, candidate, TextPlace::kLeftLabel, player);
      } else if (m_ImageType == L"topLabel") {
        Log(L"m_ImgType =  " + m_ImageType, kLogInfo);
        box = FindLabelOrText(capture, target, candidate, TextPlace::kTopLabel, player);
      } else if (m_ImageType == L"button" || m_ImageType == L"wordsIn") {
        // Both types read the inside of the box; FindLabelOrText tells them apart again when it
        // chooses what to return. A type that matches none of the branches leaves the box empty,
        // and the loop ends without a result.
        box = FindLabelOrText(capture, target, candidate, TextPlace::kInside, player);
      }
      if (box.area() > 0) break;
    }
  }
  if (box.area() <= 0) return false;
  outX = box.x;
  outY = box.y;
  return true;
}

// The boxes are taken by value because they are sorted here, and the caller's list keeps its
// order. The index must already lie within the list.
cv::Rect CFindBitmapCommand::PickIndexedObject(const cv::Mat& capture, std::vector<cv::Rect> boxes,
                                               const std::wstring& text,
                                               CPlayerContext* player) {
  auto logBoxes = [&](const wchar_t* kind) {
    for (const cv::Rect& b : boxes) {
      Log(std::wstring(L"the ") + kind + L" rect top-left point is : " + std::to_wstring(b.x) +
              L" " + std::to_wstring(b.y), kLogZoltDebug);
      Log(std::wstring(L"the ") + kind + L" rect width/height point is : " +
              std::to_wstring(b.width) + L" " + std::to_wstring(b.height), kLogZoltDebug);
    }
  };
  logBoxes(L"current");
  // The index follows reading order, by top edge and then by left edge. Points (50,10), (5,20) and
  // (20,10) become (20,10), (50,10) and (5,20), so index 1 means (50,10). A single pixel of
  // difference in y outweighs x.
  std::stable_sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return a.y < b.y || (a.y == b.y && a.x < b.x);
  });
  logBoxes(L"sorted");
  const cv::Rect picked = boxes[static_cast<size_t>(m_ObjectIndex)];
  if (m_ImageType == L"leftLabel") {
    return FindLabelOrText(capture, text, picked, TextPlace::kLeftLabel, player);
  }
  if (m_ImageType == L"topLabel") {
    return FindLabelOrText(capture, text, picked, TextPlace::kTopLabel, player);
  }
  // For the other types the index alone decides: the box is returned without its text being read.
  // The two label types above still need their text to be found.
  return picked;
}

// Derives a region from the box and the place, crops it, chooses an enlargement from the height of
// its text and searches it with FindStringInImage. The result is in the capture's pixels; an empty
// rectangle means not found.
cv::Rect CFindBitmapCommand::FindLabelOrText(const cv::Mat& capture, const std::wstring& text,
                                             const cv::Rect& box, TextPlace place,
                                             CPlayerContext* player) {
  const auto& ocr = m_Detection.m_OcrParams;
  cv::Rect region = box;
  if (place == TextPlace::kLeftLabel) {
    // The strip runs from the capture's left edge to just before the box. A box at x 120 with the
    // default gap of 5 gives columns 0 to 115; a box at x 5 or less leaves no width and is refused
    // below.
    region = cv::Rect(0, box.y, box.x - SettingInt(ocr, "p_leftMin", 5), box.height);
  } else if (place == TextPlace::kTopLabel) {
    const int topMin = SettingInt(ocr, "p_topMin", 3);
    // The region lies directly above the box and ends at its top edge. A box at (100,80) of 150 by
    // 20 with the default 3 gives (98,57) and 150 by 23, which ends at row 80.
    region = cv::Rect(std::max(0, box.x - 2), box.y - box.height - topMin, box.width,
                      box.height + topMin);
  }
  // A region that leaves the capture is refused, not cut to fit, because OpenCV throws on a crop
  // outside the matrix. A box 20 high at y 15 thus has no top label: its region would start at row
  // -8.
  if (region.width <= 0 || region.height <= 0 || region.x < 0 || region.y < 0 ||
      region.x + region.width > capture.cols || region.y + region.height > capture.rows) {
    return {};
  }
  const cv::Mat part = capture(region).clone();
  const std::vector<cv::Rect> textBoxes = imgUtils_getTextBoxes(part, m_TextBoxWay);
  if (place == TextPlace::kTopLabel) {
    Log(L"textBoxes.size() =  " + std::to_wstring(textBoxes.size()), kLogUltra);
  }
  if (textBoxes.empty()) return {};
  const int desired = SettingInt(m_Detection.m_TessParams, "p_tessDesiredH", 40);
  int smallest = desired;
  for (const cv::Rect& t : textBoxes) {
    // Heights of 5 or less are ignored so that specks do not drive the enlargement up. As the
    // search starts from the desired height, taller text never leads to shrinking.
    if (t.height > 5 && t.height < smallest) smallest = t.height;
  }
  // With a desired height of 40 and boxes 12, 18 and 4 high, the smallest that counts is 12, and
  // 40 / 12 = 3.33 gives a factor of 3.
  const int scale = std::clamp(RoundHalfAway(desired / static_cast<double>(smallest)), 1, 10);
  Log(L"the scaleFactor of current processing image is: " + std::to_wstring(scale),
      place == TextPlace::kTopLabel ? 3 : 1);
  const cv::Rect found = FindStringInImage(text, part, scale, player);
  if (found.area() <= 0) return {};
  // A button is reported by its whole box, while "wordsIn" and the labels are reported by the
  // place of the words themselves.
  if (m_ImageType == L"button" && place == TextPlace::kInside) return box;
  return cv::Rect(region.x + RoundHalfAway(found.x / static_cast<double>(scale)),
                  region.y + RoundHalfAway(found.y / static_cast<double>(scale)),
                  RoundHalfAway(found.width / static_cast<double>(scale)),
                  RoundHalfAway(found.height / static_cast<double>(scale)));
}

// Reads the image up to twice, with the binary flag off and then on; the second reading is made
// only when the first finds nothing. The rectangle is in the enlarged image's pixels, and
// FindLabelOrText divides it by the scale.
cv::Rect CFindBitmapCommand::FindStringInImage(const std::wstring& text, const cv::Mat& image,
                                               int scale, CPlayerContext* player) {
  cv::Rect found = FindStringRect(text, image, scale, false, player);
  Log(L"Checked string to find", kLogUltra);
  if (found.area() > 0) {
    Log(L"Found string from the b-w Image", kLogUltra);
    return found;
  }
  found = FindStringRect(text, image, scale, true, player);
  Log(found.area() > 0 ? L"Found string from the source Image"
                       : L"Did not Find string from the b-w Image and source Image", kLogUltra);
  return found;
}

// Looks first for a block that is nearly equal to the text, then for a block that contains it,
// whose words are read again to find the exact place. The first such block decides in both stages.
cv::Rect CFindBitmapCommand::FindStringRect(const std::wstring& text, const cv::Mat& source,
                                            int scale, bool alreadyBinary,
                                            CPlayerContext* player) {
  tesseract::TessBaseAPI* engine = &OcrStateOf(player).engine;
  Log(L"Before  ImgUtils", kLogUltra);
  cv::Mat image = source;
  if (scale > 1) cv::resize(source, image, cv::Size(), scale, scale, cv::INTER_CUBIC);
  std::vector<OcrInfo> blocks = imgUtils_getOcrInfo(image.clone(), 0, alreadyBinary, engine);
  Log(L"After calling ImgUtils", kLogUltra);
  // Lowers the letters, turns each run of blanks into one space and drops blanks at both ends: "
  // User \n Name\n" becomes "user name". The text to find is compared as given, so it must already
  // have this form.
  auto decoded = [](const std::string& utf8) {
    std::wstring out;
    for (wchar_t c : Lower(plat::FromUtf8(utf8))) {
      const bool blank = c == L' ' || c == L'\n' || c == L'\t' || c == L'\r';
      if (blank && (out.empty() || out.back() == L' ')) continue;
      out += blank ? L' ' : c;
    }
    while (!out.empty() && out.back() == L' ') out.pop_back();
    return out;
  };
  const std::wstring shownText = StepSecretsMasked(player, text);
  for (const OcrInfo& block : blocks) {
    const std::wstring s = decoded(block.text);
    const int distance = imgUtils_editDistance(s, text);
    Log(L"The current checking string is: " + StepSecretsMasked(player, s) +
            L" String to find is: " + shownText + L" the distance between the two is " +
            std::to_wstring(distance),
        kLogUltra);
    // One wrong, missing or extra character is forgiven: "user nane" matches "user name", but
    // "user narne" is two edits away and does not.
    if (distance < 2) {
      Log(L"Found the string: " + shownText, kLogInfo);
      return block.rect;
    }
  }
  // A text of blanks alone gives no words, and the loop below relies on there being a first and a
  // last one.
  const std::vector<std::wstring> words = SplitOnBlanksW(text);
  if (words.empty()) return {};
  for (const OcrInfo& block : blocks) {
    if (decoded(block.text).find(text) == std::wstring::npos) continue;
    // The block is cut to the image before the crop, since a rectangle reaching outside it would
    // make OpenCV throw.
    const cv::Rect inside = block.rect & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.area() <= 0) return {};
    cv::Point start(-1, -1), end(-1, -1);
    for (const OcrInfo& word : imgUtils_getOcrInfo(image(inside).clone(), 3, alreadyBinary, engine)) {
      const std::wstring w = decoded(word.text);
      Log(L"now checking word = " + w, kLogUltra);
      // The first word gives the top-left corner and the last word the bottom-right one; words
      // between them are not compared. For a single-word text both tests match the same word. Word
      // positions count from the crop, hence the added inside.x and inside.y.
      if (w == words.front()) {
        start = cv::Point(inside.x + word.rect.x, inside.y + word.rect.y);
        Log(L"strFindVec[0] " + w, kLogUltra);
      }
      if (w == words.back()) {
        end = cv::Point(inside.x + word.rect.x + word.rect.width,
                        inside.y + word.rect.y + word.rect.height);
        Log(L"strFindVec[strFindSize - 1] " + w, kLogUltra);
      }
      Log(L"Found the seaching words at startX = " + std::to_wstring(start.x) + L" endX = " +
              std::to_wstring(end.x), kLogUltra);
      if (start.x != -1 && end.x != -1) {
        Log(L"Found the seached words", kLogInfo);
        return cv::Rect(cv::Point(std::min(start.x, end.x), std::min(start.y, end.y)),
                        cv::Point(std::max(start.x, end.x), std::max(start.y, end.y)));
      }
    }
    return {};  // later blocks are not examined
  }
  return {};
}
