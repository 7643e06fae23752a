// The on-screen text search of the find-word action: candidate text rectangles of the
// gradient detector recognised one at a time after a local binarisation, then the rest of the
// capture; within one image a block is taken whole when it is the text give or take one
// character, else the words of the text are located inside it.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>

#include "core/base/log_manager.h"
#include "core/base/text_helpers.h"
#include "core/script/step_secrets.h"
#include "platform/base/ascii.h"
#include "platform/base/text_codec.h"
#include "recognition/find_word.h"
#include "recognition/image_utils.h"
#include "recognition/ocr_debug_files.h"
#include "recognition/ocr_engine.h"

namespace {

// Characters that look alike on the screen, each folded to the one the engine reads for them:
// the multiplication sign reads "x"; the minus sign, the dashes and the hyphens "-"; the
// division sign its bar, "-" (CheckSign tells it from a minus by its dots); curly and prime
// quotes their straight forms. Both the searched text and what the engine reads are folded,
// so either spelling finds the label.
wchar_t FoldedChar(wchar_t c) {
  switch (c) {
    case 0x00D7:  // multiplication sign
      return L'x';
    case 0x00F7:  // division sign
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015:
    case 0x2212: case 0xFE58: case 0xFE63: case 0xFF0D:
      return L'-';
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032:
      return L'\'';
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033:
      return L'"';
    default:
      return c;
  }
}

std::wstring Folded(std::wstring text) {
  for (wchar_t& c : text) c = FoldedChar(c);
  return text;
}

std::wstring Decoded(const std::string& utf8) {
  return Folded(plat::ToLowerAscii(plat::FromUtf8(utf8)));
}

// What a one-character search for a sign asks of the glyph found: the division sign and a
// minus (or dash) both read "-", and only the division sign has a dot above and below its bar.
enum class Sign { kAny, kDivision, kBar };

Sign SignOf(const std::wstring& searchText) {
  if (searchText.size() != 1) return Sign::kAny;
  if (searchText[0] == 0x00F7) return Sign::kDivision;
  return FoldedChar(searchText[0]) == L'-' ? Sign::kBar : Sign::kAny;
}

// True when the ink around the found box (dark text on light) is a bar with a dot above and a
// dot below it, centred on it: the division sign.
bool HasDivisionDots(const cv::Mat& image, const cv::Rect& found) {
  const cv::Rect all(0, 0, image.cols, image.rows);
  const int reach = std::max(found.width, 2 * found.height);
  const cv::Rect around =
      cv::Rect(found.x, found.y - reach, found.width, found.height + 2 * reach) & all;
  if (around.area() == 0) return false;
  cv::Mat ink;
  cv::threshold(image(around), ink, 127, 255, cv::THRESH_BINARY_INV);
  cv::Mat labels, stats, centres;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centres, 8, CV_32S);
  auto box = [&stats](int i) {
    return cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                    stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
  };
  int bar = 0;
  for (int i = 1; i < count; ++i) {
    if (bar == 0 || box(i).width > box(bar).width) bar = i;
  }
  if (bar == 0) return false;
  const cv::Rect b = box(bar);
  bool above = false, below = false;
  for (int i = 1; i < count; ++i) {
    const cv::Rect dot = box(i);
    const int centre = dot.x + dot.width / 2;
    if (i == bar || 2 * dot.width > b.width || centre < b.x + b.width / 4 ||
        centre > b.br().x - b.width / 4 || dot.height > b.width) {
      continue;
    }
    above = above || (dot.br().y <= b.y && b.y - dot.br().y <= b.width);
    below = below || (dot.y >= b.br().y && dot.y - b.br().y <= b.width);
  }
  return above && below;
}

// An OCR word is the searched word also with punctuation attached ("report?", "name:",
// "(archive)"); the searched word keeps its own punctuation ("name:" still needs the colon).
bool SameWord(const std::wstring& read, const std::wstring& wanted) {
  if (read == wanted) return true;
  auto punctuation = [](wchar_t c) { return c < 128 && std::ispunct(static_cast<int>(c)) != 0; };
  size_t first = 0, last = read.size();
  while (first < last && punctuation(read[first])) ++first;
  while (last > first && punctuation(read[last - 1])) --last;
  return last - first == wanted.size() && read.compare(first, last - first, wanted) == 0;
}

// A word read beside a picture on its line (a file's icon before its name in a list) may
// come out with a letter changed or added ("prafts", "i1nvoices"): the picture's strokes take
// part in the recognition of the line. Read alone, the word reads as it stands. A read word
// whose distance to a searched word of four characters or more is at most a quarter of that
// word's length is such a suspect; it counts only when its second reading is the searched
// word itself.
bool NearWord(const std::wstring& read, const std::wstring& wanted) {
  auto punctuation = [](wchar_t c) { return c < 128 && std::ispunct(static_cast<int>(c)) != 0; };
  size_t first = 0, last = read.size();
  while (first < last && punctuation(read[first])) ++first;
  while (last > first && punctuation(read[last - 1])) --last;
  const int allowed = static_cast<int>(wanted.size() / 4);
  return allowed > 0 && !SameWord(read, wanted) &&
         imgUtils_editDistance(read.substr(first, last - first), wanted) <= allowed;
}

// The words of one recognition with each suspect of a searched word (NearWord) read again
// alone from its box of the image; empty when no second reading gave a searched word.
std::vector<OcrInfo> WordsReadAlone(const std::vector<OcrInfo>& words,
                                    const std::vector<std::wstring>& wanted,
                                    const cv::Mat& enlarged, tesseract::TessBaseAPI* engine) {
  std::vector<OcrInfo> result = words;
  bool changed = false;
  const cv::Rect all(0, 0, enlarged.cols, enlarged.rows);
  for (OcrInfo& word : result) {
    const std::wstring read = Decoded(word.text);
    for (const std::wstring& w : wanted) {
      const cv::Rect box = word.rect & all;
      if (!NearWord(read, w) || box.area() == 0) continue;
      std::string again;
      for (const OcrInfo& part : imgUtils_getOcrInfo(enlarged(box).clone(), 3, true, engine)) {
        again += (again.empty() ? "" : " ") + part.text;
      }
      Log(L"read alone: " + read + L" as " + Decoded(again), kLogUltra);
      if (SameWord(Decoded(again), w)) {
        word.text = again;
        changed = true;
        break;
      }
    }
  }
  return changed ? result : std::vector<OcrInfo>();
}

// The last look of a search in one image: the words of its recognition that nearly read as
// a searched word are read again alone (WordsReadAlone), and the blocks are matched again
// with what those readings gave; the rectangle in the image's pixels, or empty.
cv::Rect SearchWordsReadAlone(const std::wstring& searchText,
                              const std::vector<std::wstring>& wanted,
                              const std::vector<OcrInfo>& blocks,
                              const std::vector<OcrInfo>& pageWords, const cv::Mat& enlarged,
                              tesseract::TessBaseAPI* engine) {
  std::vector<OcrInfo> words;
  try {
    words = WordsReadAlone(pageWords, wanted, enlarged, engine);
  } catch (const std::exception&) {
    Log(L"Error calling imgUtils_getOcrInfo", kLogInfo);
    return cv::Rect();
  }
  // The blocks again with the words as read alone: a block holds the text when its words,
  // joined by blanks, hold it; the rectangle runs from the first to the last searched word.
  for (const OcrInfo& block : blocks) {
    std::vector<OcrInfo> inBlock;
    std::wstring text;
    for (const OcrInfo& word : words) {
      if ((word.rect & block.rect) != word.rect) continue;
      inBlock.push_back(word);
      text += (text.empty() ? L"" : L" ") + Decoded(word.text);
    }
    if (text.find(searchText) == std::wstring::npos) continue;
    cv::Point start(-1, -1), end(-1, -1);
    for (const OcrInfo& word : inBlock) {
      const std::wstring w = Decoded(word.text);
      if (SameWord(w, wanted.front())) start = word.rect.tl();
      if (SameWord(w, wanted.back())) end = word.rect.br();
      if (start.x != -1 && end.x != -1) break;
    }
    const cv::Rect found(std::min(start.x, end.x), std::min(start.y, end.y),
                         std::abs(end.x - start.x), std::abs(end.y - start.y));
    if (start.x != -1 && end.x != -1 && found.area() > 0) {
      Log(L"Found the seaching words read alone", kLogInfo);
      return found;
    }
  }
  return cv::Rect();
}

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

// A candidate whose local threshold gives this many times the ink of a global threshold has
// lines the global threshold leaves as paper: the frame of a button around its label takes
// three to six times the label's ink, a line of text alone about as much as its letters.
constexpr double kFaintLinesShare = 2.0;

// Panels whose background is clearly darker than the capture's paper (a title bar, a
// selected row, a coloured tool bar), in the pixels of the grey capture that shows dark text
// on light. Their light text takes the capture's polarity the wrong way round, and read with
// the rest of the capture it is lost: such a panel is read as a candidate of its own, with the
// polarity of its own background. Strokes of dark text are no panel: a panel holds a square
// of 7 pixels.
std::vector<cv::Rect> DarkPanels(const cv::Mat& darkOnLight) {
  constexpr int kCore = 7;
  constexpr double kDarker = 40;
  const double paper = imgUtils_median(darkOnLight);
  if (paper <= kDarker) return {};
  cv::Mat dark;
  cv::threshold(darkOnLight, dark, paper - kDarker, 255, cv::THRESH_BINARY_INV);
  cv::erode(dark, dark, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kCore, kCore)));
  cv::Mat labels, stats, centres;
  const int count = cv::connectedComponentsWithStats(dark, labels, stats, centres, 8, CV_32S);
  std::vector<cv::Rect> panels;
  const cv::Rect all(0, 0, darkOnLight.cols, darkOnLight.rows);
  for (int i = 1; i < count; ++i) {
    // Back to the panel's full size: the erosion took half a square off every side.
    const cv::Rect core(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                        stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    const cv::Rect panel =
        cv::Rect(core.x - kCore / 2, core.y - kCore / 2, core.width + kCore - 1,
                 core.height + kCore - 1) & all;
    if (panel.width >= 24 && panel.height >= 10) panels.push_back(panel);
  }
  return panels;
}

// Mnemonic underlines (Qt, Motif and GTK draw one under a letter of a menu or button label)
// are thin strokes a row or a few below a glyph and about as wide: thresholded and enlarged,
// the stroke joins the letter above it ("eile" for "File"). Such strokes are painted with the
// paper around them before the grey is read. A stroke is taken for an underline only under
// ink taller than a stroke (a glyph) that covers at least half its width, within a few rows:
// the bars of "=" and "÷", a minus, an underscore between letters stay.
cv::Mat WithoutUnderlines(const cv::Mat& darkOnLight) {
  constexpr int kThickest = 2;   // rows of an underline
  constexpr int kNarrowest = 4;  // its columns at least
  constexpr int kGap = 4;        // blank rows at most between the glyph and its underline
  constexpr int kLowestGlyph = 5;
  if (darkOnLight.rows < kLowestGlyph + 2 || darkOnLight.cols < kNarrowest) return darkOnLight;
  // Ink: darker than the mean of its surroundings by a clear margin, whatever the paper.
  cv::Mat ink;
  cv::adaptiveThreshold(darkOnLight, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                        15, 40);
  cv::Mat labels, stats, centres;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centres, 8, CV_32S);
  auto box = [&stats](int i) {
    return cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                    stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
  };
  cv::Mat out;
  for (int i = 1; i < count; ++i) {
    const cv::Rect stroke = box(i);
    if (stroke.height > kThickest || stroke.width < kNarrowest ||
        stroke.width < 3 * stroke.height) {
      continue;
    }
    std::vector<uint8_t> covered(static_cast<size_t>(stroke.width), 0);
    for (int j = 1; j < count; ++j) {
      const cv::Rect glyph = box(j);
      const int gap = stroke.y - glyph.br().y;
      if (j == i || gap < 1 || gap > kGap ||
          glyph.height < std::max(kLowestGlyph, 3 * stroke.height)) {
        continue;
      }
      const int from = std::max(glyph.x, stroke.x), to = std::min(glyph.br().x, stroke.br().x);
      for (int c = from; c < to; ++c) covered[static_cast<size_t>(c - stroke.x)] = 1;
    }
    if (2 * std::count(covered.begin(), covered.end(), 1) < stroke.width) continue;
    if (out.empty()) out = darkOnLight.clone();
    // The stroke's pixels and the blend of its edges into the rows above and below it.
    const cv::Rect around = cv::Rect(stroke.x, stroke.y - 1, stroke.width, stroke.height + 2) &
                            cv::Rect(0, 0, out.cols, out.rows);
    const cv::Rect ring =
        cv::Rect(around.x - 1, around.y - 1, around.width + 2, around.height + 2) &
        cv::Rect(0, 0, out.cols, out.rows);
    double paper = 0;
    cv::minMaxLoc(darkOnLight(ring), nullptr, &paper);
    for (int r = around.y; r < around.br().y; ++r) {
      for (int c = around.x; c < around.br().x; ++c) {
        const int label = labels.at<int>(r, c);
        if (label == i || label == 0) out.at<uint8_t>(r, c) = static_cast<uint8_t>(paper);
      }
    }
  }
  // An underline drawn right under the glyph (GTK) is one piece of ink with it: the glyph
  // reaches a row or two below the line's baseline (the bottom most glyphs beside it share),
  // and those rows are a stroke across the glyph. A glyph of its own below the baseline (a
  // descender) reaches further; a glyph's own bottom bar ("E", "L", "2") stays on the baseline.
  for (int i = 1; i < count; ++i) {
    const cv::Rect glyph = box(i);
    if (glyph.height < kLowestGlyph + 1 || glyph.width < kNarrowest) continue;
    std::map<int, int> bottoms;  // of the glyphs beside it on its line
    for (int j = 1; j < count; ++j) {
      const cv::Rect other = box(j);
      if (j == i || other.height < kLowestGlyph) continue;
      const int overlap = std::min(glyph.br().y, other.br().y) - std::max(glyph.y, other.y);
      const int apart = std::max(other.x - glyph.br().x, glyph.x - other.br().x);
      if (2 * overlap < std::min(glyph.height, other.height) || apart > 4 * glyph.height) continue;
      ++bottoms[other.br().y];
    }
    if (bottoms.empty()) continue;
    const int baseline =
        std::max_element(bottoms.begin(), bottoms.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        })->first;
    const int below = glyph.br().y - baseline;
    if (below < 1 || below > kThickest) continue;
    int widest = 0;
    for (int r = baseline; r < glyph.br().y; ++r) {
      widest =
          std::max(widest, cv::countNonZero(labels(cv::Rect(glyph.x, r, glyph.width, 1)) == i));
    }
    if (widest < kNarrowest || 10 * widest < 6 * glyph.width) continue;
    if (out.empty()) out = darkOnLight.clone();
    const cv::Rect under =
        cv::Rect(glyph.x, baseline, glyph.width, below + 1) & cv::Rect(0, 0, out.cols, out.rows);
    const cv::Rect ring = cv::Rect(under.x - 1, under.y, under.width + 2, under.height + 1) &
                          cv::Rect(0, 0, out.cols, out.rows);
    double paper = 0;
    cv::minMaxLoc(darkOnLight(ring), nullptr, &paper);
    for (int r = under.y; r < under.br().y; ++r) {
      for (int c = under.x; c < under.br().x; ++c) {
        const int label = labels.at<int>(r, c);
        if (label == i || label == 0) out.at<uint8_t>(r, c) = static_cast<uint8_t>(paper);
      }
    }
  }
  return out.empty() ? darkOnLight : out;
}

// The grey (dark text on light, its underlines painted out) enlarged twice, then thresholded.
// The twofold enlargement comes before the threshold: thresholded first, the letters of small
// text lose the shapes that tell them apart ("invaice" for "invoice" at 9 pixels), and an
// enlarged black-and-white picture cannot give them back.
cv::Mat EnlargedBinary(const cv::Mat& plain) {
  cv::Mat enlarged;
  cv::resize(plain, enlarged, cv::Size(), 2, 2, cv::INTER_CUBIC);
  cv::Mat out(enlarged.size(), CV_8U);
  imgUtils_binarizeWolfJolion(enlarged, out, 0.05);
  return out;
}

// Button faces: areas of one flat shade of the size of a button with a label inside (GTK 4
// draws its buttons so, with no frame line). Read with the rest, the faint edges of a row of
// faces outnumber a one-character label, and the engine finds no text in a line of a single
// glyph: each face is read alone, as the one line of text that a button's label is.
std::vector<cv::Rect> ButtonFaces(const cv::Mat& grey) {
  constexpr int kFlat = 2;  // grey levels a face varies by
  constexpr int kSmallest = 12, kTallest = 120, kWidest = 400;
  constexpr int kInset = 3;  // the face's rounded corners and edges
  cv::Mat high, low;
  const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::dilate(grey, high, square);
  cv::erode(grey, low, square);
  cv::Mat flat = (high - low) <= kFlat;
  cv::Mat labels, stats, centres;
  const int count = cv::connectedComponentsWithStats(flat, labels, stats, centres, 4, CV_32S);
  std::vector<cv::Rect> faces;
  for (int i = 1; i < count; ++i) {
    const cv::Rect face(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                        stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (face.width < kSmallest || face.height < kSmallest || face.height > kTallest ||
        face.width > kWidest || 10 * area < 6 * face.area()) {
      continue;
    }
    // A label: pixels of the face's inside that are not of its shade.
    const cv::Rect inside(face.x + kInset, face.y + kInset, face.width - 2 * kInset,
                          face.height - 2 * kInset);
    const cv::Mat own = labels(inside) == i;
    if (inside.area() - cv::countNonZero(own) < 8) continue;
    faces.push_back(inside);
  }
  return faces;
}

// Whether a black-and-white picture (0 ink) at the screen's own size holds small text: three
// or more pieces of ink 5 to 8 pixels tall (the small letters of text of 14 pixels or less,
// and its capitals and tall letters too below 12) centred on one line within eight times that
// height. Enlarged twice before it is thresholded, such text keeps the shapes that tell its
// letters apart; larger text reads as well as it stands (the engine scales every line to its
// own height), at two thirds of the engine's time. A stray row of marks only makes the
// picture read enlarged, as when in doubt.
bool HoldsSmallText(const cv::Mat& binary) {
  constexpr int kLowest = 5, kHighest = 8, kOnLine = 3, kSpan = 8 * kHighest;
  cv::Mat ink;
  cv::threshold(binary, ink, 127, 255, cv::THRESH_BINARY_INV);
  cv::Mat labels, stats, centres;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centres, 8, CV_32S);
  std::vector<cv::Rect> small;
  for (int i = 1; i < count; ++i) {
    const int height = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int width = stats.at<int>(i, cv::CC_STAT_WIDTH);
    if (height >= kLowest && height <= kHighest && width <= 2 * kHighest) {
      small.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                         width, height);
    }
  }
  std::sort(small.begin(), small.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return a.x < b.x;
  });
  for (size_t i = 0; i < small.size(); ++i) {
    const int middle = 2 * small[i].y + small[i].height;  // twice the centre line
    int onLine = 1;
    for (size_t j = i + 1; j < small.size() && small[j].x <= small[i].x + kSpan; ++j) {
      if (std::abs(2 * small[j].y + small[j].height - middle) > 3) continue;
      if (++onLine >= kOnLine) return true;
    }
  }
  return false;
}

// The box of the characters of a read word that are the searched word itself, without the
// punctuation read around it ("4" of ".4", "name" of "(name)"), whatever the page segmentation
// made of the word: the characters of the same recognition inside the word's box whose texts,
// joined, are the searched word. The word's own box when it is the searched word as it
// stands, or when its characters do not give it.
cv::Rect OwnCharacters(const OcrInfo& word, const std::wstring& wanted,
                       const std::vector<OcrInfo>& symbols) {
  if (Decoded(word.text) == wanted) return word.rect;
  std::vector<const OcrInfo*> inside;
  for (const OcrInfo& symbol : symbols) {
    if (symbol.rect.area() > 0 && (symbol.rect & word.rect) == symbol.rect) {
      inside.push_back(&symbol);
    }
  }
  for (size_t i = 0; i < inside.size(); ++i) {
    std::wstring joined;
    cv::Rect box = inside[i]->rect;
    for (size_t j = i; j < inside.size() && joined.size() < wanted.size(); ++j) {
      joined += Decoded(inside[j]->text);
      box |= inside[j]->rect;
    }
    if (joined == wanted) return box;
  }
  return word.rect;
}

// The rectangle from the first to the last searched word among the words (their rectangles
// and those of the characters relative to origin), each word's own characters only, or the
// empty rectangle.
cv::Rect LocateWords(const std::vector<std::wstring>& wanted, const std::vector<OcrInfo>& words,
                     const std::vector<OcrInfo>& symbols, cv::Point origin) {
  cv::Point start(-1, -1), end(-1, -1);
  for (const OcrInfo& word : words) {
    const std::wstring w = Decoded(word.text);
    Log(L"now checking word = " + w, kLogInfo);
    if (SameWord(w, wanted.front())) {
      start = OwnCharacters(word, wanted.front(), symbols).tl() + origin;
      Log(L"strFindVec[0] " + w, kLogInfo);
    }
    if (SameWord(w, wanted.back())) {
      end = OwnCharacters(word, wanted.back(), symbols).br() + origin;
      Log(L"strFindVec[strFindSize - 1] " + w, kLogInfo);
    }
    Log(L"Found the seaching words at startX = " + std::to_wstring(start.x) + L" endX = " +
            std::to_wstring(end.x),
        kLogInfo);
    if (start.x != -1 && end.x != -1) break;
  }
  if (start.x == -1 || end.x == -1) return cv::Rect();
  Log(L"Found the seaching words", kLogInfo);
  return cv::Rect(std::min(start.x, end.x), std::min(start.y, end.y), std::abs(end.x - start.x),
                  std::abs(end.y - start.y));
}

// The box of the searched text itself inside a block that reads as the text and one
// character more: the words that are the text, or for a text of one character the character
// that is that one, among the characters of the block's recognition, else read again alone
// from the block; an empty rectangle when neither is there.
cv::Rect OwnBox(const std::wstring& searchText, const std::vector<std::wstring>& wanted,
                const cv::Mat& enlarged, const OcrInfo& block, const std::vector<OcrInfo>& words,
                const std::vector<OcrInfo>& symbols, tesseract::TessBaseAPI* engine) {
  const cv::Rect byWords = LocateWords(wanted, words, symbols, cv::Point(0, 0));
  if (byWords.area() > 0 || searchText.size() != 1 || wanted.size() != 1) return byWords;
  for (const OcrInfo& symbol : symbols) {
    if ((symbol.rect & block.rect) == symbol.rect && symbol.rect.area() > 0 &&
        Decoded(symbol.text) == searchText) {
      return symbol.rect;
    }
  }
  const cv::Rect inside = block.rect & cv::Rect(0, 0, enlarged.cols, enlarged.rows);
  if (inside.area() == 0) return cv::Rect();
  std::vector<OcrInfo> glyphs;
  try {
    glyphs = imgUtils_getOcrInfo(enlarged(inside).clone(), 4, true, engine);
  } catch (const std::exception&) {
    Log(L"Error calling imgUtils_getOcrInfo", kLogInfo);
    return cv::Rect();
  }
  for (const OcrInfo& glyph : glyphs) {
    if (Decoded(glyph.text) == searchText) return glyph.rect + inside.tl();
  }
  return cv::Rect();
}

}  // namespace

cv::Mat CFindWord::BinarizeRegion(const cv::Mat& colour) { return BinarizeGrey(GreyOf(colour)); }

cv::Mat CFindWord::BinarizeGrey(const cv::Mat& grey) {
  return BinarizeDarkOnLight(imgUtils_darkTextOnLight(grey));
}

cv::Mat CFindWord::BinarizeDarkOnLight(const cv::Mat& grey) {
  return EnlargedBinary(WithoutUnderlines(grey));
}

cv::Mat CFindWord::BinarizeRest(const cv::Mat& darkOnLight, bool& enlarged) {
  const cv::Mat plain = WithoutUnderlines(darkOnLight);
  cv::Mat flat(plain.size(), CV_8U);
  imgUtils_binarizeWolfJolion(plain, flat, 0.05);
  enlarged = HoldsSmallText(flat);
  return enlarged ? EnlargedBinary(plain) : flat;
}

cv::Mat CFindWord::BinarizeGlobally(const cv::Mat& grey) {
  cv::Mat enlarged;
  cv::resize(WithoutUnderlines(grey), enlarged, cv::Size(), 2, 2, cv::INTER_CUBIC);
  cv::Mat out;
  cv::threshold(enlarged, out, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  return out;
}

bool CFindWord::FindTextOnScreen(const cv::Mat& capture, int& x, int& y,
                                 CPlayerContext* player) {
  x = 0;
  y = 0;
  if (m_SearchText.empty()) return false;
  OcrState& state = OcrStateOf(player);
  if (!ApplyOcrSettings(m_OcrObject.m_TessParams, state, m_Applied)) return false;
  // The action's OCR request set its own page segmentation on this execution; the search
  // reads with its settings' mode and resolution all the same.
  SetOcrObjectVariables(m_OcrObject.m_TessParams, &state.engine);

  Log(L"Info: Sobel Images path is " + state.timelineImageFolder, kLogInfo);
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
  const size_t detected = candidates.size();
  for (const cv::Rect& panel : DarkPanels(masked)) candidates.push_back(panel);
  const size_t panels = candidates.size();
  for (const cv::Rect& face : ButtonFaces(grey)) candidates.push_back(face);
  // The best reading of the text wins wherever it stands in the area (ReadingRank): a reading
  // that is not final is kept, the first of the best in the order read, until nothing is left
  // to read.
  struct Point {
    cv::Point at;
    const wchar_t* where;
    int rank;
  };
  std::optional<Point> best;
  std::optional<cv::Point> bestFace;  // the point in the best face whose label holds the text
  int faceRank = 0;
  const bool oneCharacter = Folded(m_SearchText).size() == 1;
  auto final = [oneCharacter](int rank) {
    return rank == kWholeReading || (rank == kWordReading && !oneCharacter);
  };
  auto keep = [&best](const Point& point) {
    if (!best || point.rank > best->rank) best = point;
  };
  auto found = [&](const Point& point) {
    x = point.at.x;
    y = point.at.y;
    Log(point.where, kLogUltra);
    return true;
  };
  for (size_t i = 0; i < candidates.size(); ++i) {
    const cv::Rect& candidate = candidates[i];
    const cv::Mat paper = imgUtils_darkTextOnLight(grey(candidate));
    // A face stays in the masked capture: read as one line, a face of more lines (a list, a
    // text field) may not give its text, which the masked capture then still holds.
    if (i >= panels) {
      // A face whose label is the text wins over a face whose label holds it ("x2" for "2"),
      // and a label read with the local threshold over one read with the engine's own.
      Log(L"the checking index is: " + std::to_wstring(i) + L" (button face at " +
              std::to_wstring(candidate.x) + L"," + std::to_wstring(candidate.y) + L")",
          kLogUltra);
      int rank = 0;
      const cv::Rect label = SearchButtonLabel(paper, player, rank);
      if (label.area() > 0 && rank > faceRank) {
        const cv::Point centre = CentreOf(label);
        bestFace = cv::Point(screen.x + candidate.x + centre.x, screen.y + candidate.y + centre.y);
        faceRank = rank;
        if (rank == kLocalWhole) break;
      }
      continue;
    }
    masked(candidate).setTo(cv::Scalar(255));
    const cv::Mat region = BinarizeDarkOnLight(paper);
    Log(L"the checking index is: " + std::to_wstring(i), kLogUltra);
    int rank = 0;
    cv::Rect text = SearchTextInImage(m_SearchText, region, player, nullptr, &rank);
    if (text.area() == 0 && i >= detected) {
      // A panel's icons (dark on it) may outnumber the pixels of its light text and give the
      // panel the polarity of a light one: it is read the other way round as well.
      cv::Mat inverted;
      cv::bitwise_not(paper, inverted);
      Log(L"the checking index is: " + std::to_wstring(i) + L" (inverted)", kLogUltra);
      text = SearchTextInImage(m_SearchText, BinarizeDarkOnLight(inverted), player, nullptr,
                               &rank);
    } else if (text.area() == 0) {
      // A button's label inside its frame: the local threshold turns the frame's faint lines
      // into solid black ones beside the few letters, and the engine reads the frame as
      // letters. A global threshold leaves such lines paper.
      const cv::Mat global = BinarizeGlobally(paper);
      const double localInk = static_cast<double>(region.total() - cv::countNonZero(region));
      const double globalInk = static_cast<double>(global.total() - cv::countNonZero(global));
      if (localInk > kFaintLinesShare * globalInk) {
        Log(L"the checking index is: " + std::to_wstring(i) + L" (global threshold)", kLogUltra);
        text = SearchTextInImage(m_SearchText, global, player, nullptr, &rank);
      }
    }
    if (text.area() > 0) {
      const cv::Point centre = CentreOf(text);
      const Point point{cv::Point(screen.x + candidate.x + centre.x, screen.y + candidate.y + centre.y),
                        L"Find String in sobel rect", rank};
      if (final(rank)) return found(point);
      keep(point);
    }
  }
  // A face whose label is the text is a whole reading; one whose label holds it a near one.
  if (bestFace) {
    const Point face{*bestFace, L"Find String in button face",
                     faceRank >= kEngineWhole ? kWholeReading : kNearReading};
    if (final(face.rank)) return found(face);
    keep(face);
  }
  // The rest of the area, the largest read of the search: enlarged only when it holds small
  // text; the rectangle in pixels of the area enlarged twice all the same.
  int rank = 0;
  bool enlarge = true;
  const cv::Mat rest = BinarizeRest(masked, enlarge);
  Log(std::wstring(L"the rest of the area is read ") + (enlarge ? L"enlarged" : L"as it stands"),
      kLogUltra);
  cv::Rect text = SearchTextInInk(m_SearchText, rest, player, &rank);
  if (!enlarge) text = cv::Rect(2 * text.x, 2 * text.y, 2 * text.width, 2 * text.height);
  if (text.area() > 0) {
    const cv::Point centre = CentreOf(text);
    const Point point{cv::Point(screen.x + centre.x, screen.y + centre.y),
                      L"Find String in masked image", rank};
    if (final(rank)) return found(point);
    keep(point);
  }
  return best ? found(*best) : false;
}

cv::Rect CFindWord::SearchButtonLabel(const cv::Mat& paper, CPlayerContext* player, int& rank) {
  rank = 0;
  // A face without ink holds no label (and the engine, asked for one line of it, makes up a
  // blob it never frees).
  const cv::Mat binary = BinarizeDarkOnLight(paper);
  if (cv::countNonZero(binary) == static_cast<int>(binary.total())) return cv::Rect();
  tesseract::TessBaseAPI& engine = OcrStateOf(player).engine;
  const tesseract::PageSegMode mode = engine.GetPageSegMode();
  engine.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  const std::wstring text = Folded(m_SearchText);
  std::wstring label, read;
  cv::Rect found = SearchTextInImage(m_SearchText, binary, player, &label, nullptr, &read);
  if (found.area() > 0) rank = SameWord(label, text) ? kLocalWhole : kHolds;
  // Thresholded locally, a lone glyph of a few strokes may lose what tells it apart ("0" read
  // as "D"): the face's grey enlarged is read again with the engine's own threshold, its shade
  // made white first so that the white margin around the image is face too. Only a label that
  // may be such a misreading is read again: one that read as nothing, or an edit or a quarter
  // of the text's length away from the text ("d" for "0", "x2" for "2"); a label that read as
  // another word ("cancel" for "ok") is that word.
  const int misread = std::max<int>(1, static_cast<int>(text.size() / 4));
  if (rank != kLocalWhole && (read.empty() || imgUtils_editDistance(read, text) <= misread)) {
    const double shade = std::max(1.0, imgUtils_median(paper));
    cv::Mat levelled, enlarged;
    paper.convertTo(levelled, CV_8U, 255.0 / shade);
    cv::resize(levelled, enlarged, cv::Size(), 2, 2, cv::INTER_CUBIC);
    const cv::Rect again = SearchTextInImage(m_SearchText, enlarged, player, &label);
    if (again.area() > 0 && SameWord(label, text)) {
      found = again;
      rank = kEngineWhole;
    } else if (again.area() > 0 && rank == 0) {
      found = again;
      rank = kHolds;
    }
  }
  engine.SetPageSegMode(mode);
  return found;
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
                                    CPlayerContext* player, int* rank) {
  // White paper carries no text: only the part with ink is enlarged and recognised, which on
  // a screen with margins is a fraction of the capture. The found rectangle goes back into
  // the whole image's enlarged pixels.
  const cv::Rect ink = InkBounds(binary);
  cv::Rect found = SearchTextInImage(searchText, binary(ink), player, nullptr, rank);
  if (found.area() > 0) {
    found.x += ink.x;
    found.y += ink.y;
  }
  return found;
}

cv::Rect CFindWord::SearchTextInImage(const std::wstring& searchText, const cv::Mat& enlarged,
                                      CPlayerContext* player, std::wstring* foundIn, int* rank,
                                      std::wstring* read) {
  tesseract::TessBaseAPI* engine = &OcrStateOf(player).engine;
  Log(L"STARTING Logic", kLogUltra);
  std::vector<OcrInfo> blocks;
  std::vector<OcrInfo> pageWords, pageSymbols;  // the words and characters of the same recognition
  try {
    blocks = imgUtils_getOcrInfo(enlarged, 0, true, engine, &pageWords, &pageSymbols);
  } catch (const std::exception&) {
    Log(L"Error calling imgUtils_getOcrInfo", kLogInfo);
    return cv::Rect();
  }
  Log(L"tmpInfoVec size is: " + std::to_wstring(blocks.size()) + L" String to find is: " +
          StepSecretsMasked(player, searchText),
      kLogUltra);
  if (read != nullptr) {
    read->clear();
    for (const OcrInfo& block : blocks) *read += (read->empty() ? L"" : L" ") + Decoded(block.text);
  }
  const std::wstring text = Folded(searchText);
  const std::vector<std::wstring> wanted = SplitOnBlanksW(text);
  if (wanted.empty()) return cv::Rect();
  const Sign sign = SignOf(searchText);
  auto fits = [&](const cv::Rect& found) {
    return sign == Sign::kAny || HasDivisionDots(enlarged, found) == (sign == Sign::kDivision);
  };
  auto answer = [&](const cv::Rect& found, const std::wstring& in, int reading) {
    if (foundIn != nullptr && !in.empty()) *foundIn = in;
    if (rank != nullptr) *rank = reading;
    Log(L"Done Logic string to find", kLogUltra);
    return found;
  };
  // The best reading of the blocks that hold the text (ReadingRank), the first of equals.
  cv::Rect best;
  std::wstring bestIn;
  int bestRank = 0;
  for (const OcrInfo& block : blocks) {
    const std::wstring t = Decoded(block.text);
    Log(L"The current checking string is: " + StepSecretsMasked(player, t), kLogInfo);
    if (t.find(text) == std::wstring::npos) continue;
    const int distance = imgUtils_editDistance(t, text);
    Log(L" the distance between the two is " + std::to_wstring(distance), kLogUltra);
    // The words of the recognition that read the block come first: read again alone, a
    // block of a short label between frame lines ("[ cancel ]") may read otherwise ("[ et ]").
    std::vector<OcrInfo> inBlock, inBlockSymbols;
    for (const OcrInfo& word : pageWords) {
      if ((word.rect & block.rect) == word.rect) inBlock.push_back(word);
    }
    for (const OcrInfo& symbol : pageSymbols) {
      if ((symbol.rect & block.rect) == symbol.rect) inBlockSymbols.push_back(symbol);
    }
    cv::Rect result;
    int reading = kWordReading;
    if (distance < 2) {
      Log(L"Found the string: " + StepSecretsMasked(player, searchText), kLogInfo);
      // The block is the text, or the text and one character more ("x2" for "2"): then the
      // point is the text's own, not one computed from the whole block's width.
      reading = distance == 0 || SameWord(t, text) ? kWholeReading : kNearReading;
      result = distance == 0 ? block.rect
                             : OwnBox(text, wanted, enlarged, block, inBlock, inBlockSymbols,
                                      engine);
      if (result.area() == 0) result = block.rect;
    } else {
      result = LocateWords(wanted, inBlock, inBlockSymbols, cv::Point(0, 0));
      if (result.area() == 0) {
        const cv::Rect inside = block.rect & cv::Rect(0, 0, enlarged.cols, enlarged.rows);
        if (inside.area() == 0) continue;
        std::vector<OcrInfo> words, symbols;
        try {
          words = imgUtils_getOcrInfo(enlarged(inside).clone(), 3, true, engine, nullptr, &symbols);
        } catch (const std::exception&) {
          Log(L"Error calling imgUtils_getOcrInfo", kLogInfo);
          return cv::Rect();
        }
        result = LocateWords(wanted, words, symbols, block.rect.tl());
      }
    }
    if (result.area() == 0 || !fits(result)) continue;
    if (reading == kWholeReading || (reading == kWordReading && text.size() > 1)) {
      return answer(result, t, reading);
    }
    if (reading > bestRank) best = result, bestIn = t, bestRank = reading;
  }
  if (bestRank > 0) return answer(best, bestIn, bestRank);
  const cv::Rect alone =
      SearchWordsReadAlone(text, wanted, blocks, pageWords, enlarged, engine);
  return alone.area() > 0 && fits(alone) ? answer(alone, L"", kWordReading)
                                         : answer(cv::Rect(), L"", 0);
}
