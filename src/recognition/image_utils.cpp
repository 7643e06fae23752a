// Image operations of screen recognition; constants and orders as the OCR searches rely on.
#include "recognition/image_utils.h"


#include <leptonica/allheaders.h>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "platform/desktop/desktop.h"
#include "platform/base/standard_error_file.h"
#include "platform/base/text_codec.h"

namespace {

constexpr int kWindow = 18;  // Wolf-Jolion window (18 x 18, half size 9)
constexpr int kHalf = kWindow / 2;

}  // namespace

cv::Mat GreyOf(const cv::Mat& image) {
  cv::Mat grey;
  if (image.channels() == 4) {
    cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
  } else if (image.channels() == 3) {
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  } else {
    grey = image.clone();
  }
  return grey;
}

namespace {

int ParseInt(const std::map<std::string, std::string>& map, const char* key) {
  return std::stoi(map.at(key));
}
float ParseFloat(const std::map<std::string, std::string>& map, const char* key) {
  return std::stof(map.at(key));
}

const cv::Mat& ClosingKernel() {
  static const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(17, 2));
  return kernel;
}

// Bounding rectangles of the polygon approximations of contours with more than minPoints.
std::vector<cv::Rect> ContourBoxes(const cv::Mat& binary, size_t minPoints) {
  cv::Mat closed;
  cv::morphologyEx(binary, closed, cv::MORPH_CLOSE, ClosingKernel(), cv::Point(-1, -1), 1,
                   cv::BORDER_CONSTANT);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  std::vector<cv::Rect> boxes;
  for (const auto& contour : contours) {
    if (contour.size() <= minPoints) continue;
    std::vector<cv::Point> polygon;
    cv::approxPolyDP(contour, polygon, 3.0, true);
    boxes.push_back(cv::boundingRect(polygon));
  }
  return boxes;
}

cv::Mat HorizontalSobelOtsu(const cv::Mat& image) {
  cv::Mat sobel;
  cv::Sobel(GreyOf(image), sobel, CV_8U, 1, 0, 3, 1, 0, cv::BORDER_DEFAULT);
  cv::Mat binary;
  cv::threshold(sobel, binary, 0, 255, cv::THRESH_OTSU | cv::THRESH_BINARY);
  return binary;
}

// Extent test: area / bounding area above the ratio, or any extent when the ratio is ~0.
bool ExtentPasses(const std::vector<cv::Point>& contour, const cv::Rect& box, float ratio) {
  if (ratio <= 0.001f) return true;
  if (box.area() == 0) return false;
  const float extent =
      static_cast<float>(cv::contourArea(contour)) / static_cast<float>(box.width * box.height);
  return extent > ratio;
}

std::string CollapseBlanks(const char* text) {
  std::string out;
  bool blank = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ' ') {
      if (!blank) out.push_back(' ');
      blank = true;
    } else {
      out.push_back(*p);
      blank = false;
    }
  }
  return out;
}

}  // namespace

cv::Mat imgUtils_captureScreen(int x, int y, int width, int height, CPlayerContext* context) {
  if (width <= 0 || height <= 0) return cv::Mat();
  cv::Mat result(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const bool hideBalloon = context != nullptr && context->m_BalloonMode != 2 &&
                           context->m_pBalloon != nullptr;
  if (hideBalloon) context->m_pBalloon->Hide();
  plat::Image image;
  // The copy is not checked: a failed copy leaves the pixels black.
  if (plat::GetDesktop().CaptureScreen(plat::Rect{x, y, x + width, y + height}, &image) &&
      image.width == width && image.height == height) {
    std::memcpy(result.data, image.bgra.data(), image.bgra.size());
  }
  if (hideBalloon) context->m_pBalloon->Show();
  return result;
}

void imgUtils_blankRect(cv::Mat& image, int x, int y, int width, int height) {
  char line[160];
  std::snprintf(line, sizeof line, "eX= %d eY=%d w=%d h=%d bm2W= %d, bm2H=%d", x, y, width,
                height, image.cols, image.rows);
  Log(plat::FromUtf8(line), kLogInfo);
  if (x < 0 || y < 0 || width < 0 || height < 0) return;
  if (x + width <= image.cols && y + height <= image.rows) {
    image(cv::Rect(x, y, width, height)).setTo(cv::Scalar::all(0));
  }
}

bool imgUtils_matchTemplate(const cv::Mat& templ, cv::Mat& search, double threshold, int& outX,
                            int& outY, int exclX, int exclY, int exclW, int exclH) {
  const cv::Mat greyTemplate = GreyOf(templ);
  if (exclH > 0) imgUtils_blankRect(search, exclX, exclY, exclW, exclH);
  cv::Mat scores;
  cv::matchTemplate(search, greyTemplate, scores, cv::TM_CCOEFF_NORMED);
  double maxValue = 0;
  cv::Point maxLocation;
  cv::minMaxLoc(scores, nullptr, &maxValue, nullptr, &maxLocation);
  const double rounded = std::round(maxValue * 100.0) / 100.0;
  char line[160];
  std::snprintf(line, sizeof line, "**: maxval = %f Tolerance= %f", rounded, threshold);
  Log(plat::FromUtf8(line), kLogInfo);
  if (rounded < threshold) return false;
  outX = maxLocation.x;
  outY = maxLocation.y;
  return true;
}

std::vector<cv::Rect>& imgUtils_findTextRegions(const cv::Mat& image,
                                               std::vector<cv::Rect>& out) {
  out.clear();
  for (const cv::Rect& box : ContourBoxes(HorizontalSobelOtsu(image), 100)) {
    if (box.width > box.height) out.push_back(box);
  }
  return out;
}

int imgUtils_getOcrScaleFactor(const cv::Mat& image) {
  if (image.empty()) return 2;
  std::vector<cv::Rect> regions;
  imgUtils_findTextRegions(image, regions);
  if (regions.empty()) return 2;
  int h = 40;
  for (const cv::Rect& region : regions) {
    if (region.height < h && region.height > 5) h = region.height;
  }
  const float f = 40.0f / static_cast<float>(h);
  return std::clamp(static_cast<int>(std::round(f)), 1, 10);
}

int imgUtils_editDistance(const std::wstring& a, const std::wstring& b) {
  auto narrow = [](const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
      const char low = static_cast<char>(static_cast<uint32_t>(c) & 0xFF);
      if (low == '\0') break;
      out.push_back(low);
    }
    return out;
  };
  const std::string s = narrow(a);
  const std::string t = narrow(b);
  if (s.empty()) return static_cast<int>(t.size());
  if (t.empty()) return static_cast<int>(s.size());
  std::vector<std::vector<int>> d(s.size() + 1, std::vector<int>(t.size() + 1));
  for (size_t i = 0; i <= s.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= t.size(); ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= s.size(); ++i) {
    for (size_t j = 1; j <= t.size(); ++j) {
      const int cost = s[i - 1] == t[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
    }
  }
  return d[s.size()][t.size()];
}

double imgUtils_median(const cv::Mat& image) {
  CV_Assert(image.channels() == 1);
  if (image.depth() == CV_8U) {
    // Of 256 values the element of index n / 2 of the sorted values is the value at which the
    // count of the values up to it first exceeds n / 2: one pass, no copy of the image.
    CV_Assert(!image.empty());
    size_t counts[256] = {};
    for (int y = 0; y < image.rows; ++y) {
      const uint8_t* row = image.ptr<uint8_t>(y);
      for (int x = 0; x < image.cols; ++x) ++counts[row[x]];
    }
    const size_t middle = image.total() / 2;
    size_t below = 0;
    for (int v = 0; v < 256; ++v) {
      below += counts[v];
      if (below > middle) return v;
    }
  }
  cv::Mat values;
  image.clone().reshape(1, 1).convertTo(values, CV_64F);
  std::vector<double> sorted(values.begin<double>(), values.end<double>());
  CV_Assert(!sorted.empty());
  const size_t middle = sorted.size() / 2;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(middle), sorted.end());
  return sorted[middle];
}

cv::Mat imgUtils_binarizeForOcr(cv::Mat image) {
  cv::Mat binary;
  cv::threshold(GreyOf(image), binary, 0, 255, cv::THRESH_OTSU | cv::THRESH_BINARY_INV);
  image.release();
  const int white = cv::countNonZero(binary);
  if (white < static_cast<int>(binary.total()) - white) cv::bitwise_not(binary, binary);
  return binary;
}

std::vector<cv::Rect> imgUtils_getTextBoxes(const cv::Mat& image, bool useCanny) {
  std::vector<cv::Rect> boxes;
  if (image.empty()) return boxes;
  cv::Mat edges;
  if (useCanny) {
    cv::Mat blurred;
    cv::GaussianBlur(GreyOf(image), blurred, cv::Size(3, 3), 0, 0, cv::BORDER_DEFAULT);
    const double m = imgUtils_median(blurred);
    const int lower = static_cast<int>(std::max(0.0, static_cast<double>(0.67f) * m));
    const int upper = static_cast<int>(std::min(255.0, static_cast<double>(1.33f) * m));
    cv::Canny(blurred, edges, lower, upper, 3, false);
  } else {
    edges = HorizontalSobelOtsu(image);
    const int white = cv::countNonZero(edges);
    if (white < static_cast<int>(edges.total()) - white) cv::bitwise_not(edges, edges);
  }
  for (const cv::Rect& box : ContourBoxes(edges, 30)) {
    if (box.width > 5 && box.height > 5 && box.width > box.height) boxes.push_back(box);
  }
  return boxes;
}

cv::Mat imgUtils_getSobelTextRects(const cv::Mat& image,
                                   const std::map<std::string, std::string>& sobelParams,
                                   std::vector<cv::Rect>& out) {
  const float gradFraction = ParseFloat(sobelParams, "p_sGradTh");
  const int angle = ParseInt(sobelParams, "p_sAngleTh");
  const int minRun = ParseInt(sobelParams, "p_sLenTh");
  const int minWidth = ParseInt(sobelParams, "p_widthMin");
  const int minHeight = ParseInt(sobelParams, "p_heightMin");
  const float extentRatio = ParseFloat(sobelParams, "p_extentRatio");

  // A grey input is used as it is (the derivatives do not change it).
  const cv::Mat grey = image.channels() == 1 ? image : GreyOf(image);
  cv::Mat dx, dy, magnitude, direction;
  cv::Sobel(grey, dx, CV_32F, 1, 0, 1, 1, 0, cv::BORDER_DEFAULT);
  cv::Sobel(grey, dy, CV_32F, 0, 1, 1, 1, 0, cv::BORDER_DEFAULT);
  cv::cartToPolar(dx, dy, magnitude, direction, true);
  double maxMagnitude = 0;
  cv::minMaxLoc(magnitude, nullptr, &maxMagnitude);
  const double t = static_cast<int>(gradFraction * maxMagnitude);
  cv::Mat edges32;
  cv::threshold(magnitude, edges32, t, 0, cv::THRESH_TOZERO);
  cv::threshold(edges32, edges32, t, 255, cv::THRESH_BINARY);
  cv::Mat edges;
  edges32.convertTo(edges, CV_8U);
  std::vector<std::vector<cv::Point>> list1;
  cv::findContours(edges, list1, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

  const int rows = grey.rows;
  const int cols = grey.cols;
  // Each pixel's part in a stroke, one byte: an edge pixel, and whether its direction (in
  // whole degrees) continues a vertical stroke (a horizontal gradient: 0, 180, 360) or a
  // horizontal one (90, 270).
  constexpr uint8_t kEdge = 1, kVertical = 2, kHorizontal = 4;
  uint8_t directionClass[361];
  for (int d = 0; d <= 360; ++d) {
    auto near = [&](int centre) { return std::abs(centre - d) < angle; };
    directionClass[d] = static_cast<uint8_t>(
        kEdge | (near(360) || near(180) || near(0) ? kVertical : 0) |
        (near(270) || near(90) ? kHorizontal : 0));
  }
  cv::Mat strokes(rows, cols, CV_8U);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* edge = edges.ptr<uint8_t>(y);
    const float* dir = direction.ptr<float>(y);
    uint8_t* out = strokes.ptr<uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      // cartToPolar gives 0 up to 360 degrees; the clamp only guards the table.
      out[x] = edge[x] == 0 ? 0
                            : directionClass[std::clamp(static_cast<int>(dir[x]), 0, 360)];
    }
  }
  struct Segment {
    cv::Point from, to;
  };
  std::vector<Segment> vertical, horizontal;
  // One scan line of a row-major class map: a run grows over edge pixels of the stroke
  // direction, an edge pixel of another direction ends it after joining it, a non-edge pixel
  // ends it without joining. Runs are contiguous, so a start and a length describe them.
  // A run still open at the end of the line is dropped.
  auto scan = [minRun](const cv::Mat& classes, uint8_t stroke, auto&& record) {
    for (int line = 0; line < classes.rows; ++line) {
      const uint8_t* c = classes.ptr<uint8_t>(line);
      int first = 0, length = 0;
      auto end = [&]() {
        if (length > minRun) record(line, first, first + length - 1);
        length = 0;
      };
      for (int pos = 0; pos < classes.cols; ++pos) {
        if (c[pos] == 0) {
          if (length > 0) end();
          continue;
        }
        if (length == 0) first = pos;
        ++length;
        if ((c[pos] & stroke) == 0) end();
      }
    }
  };
  // Columns are scanned as the rows of the transposed map, top to bottom.
  cv::Mat transposed;
  cv::transpose(strokes, transposed);
  scan(transposed, kVertical, [&vertical](int x, int y1, int y2) {
    vertical.push_back({cv::Point(x, y1), cv::Point(x, y2)});
  });
  scan(strokes, kHorizontal, [&horizontal](int y, int x1, int x2) {
    horizontal.push_back({cv::Point(x1, y), cv::Point(x2, y)});
  });

  cv::Mat mask1 = cv::Mat::zeros(rows, cols, CV_8U);
  for (const Segment& s : vertical) {
    cv::line(mask1, cv::Point(s.from.x, std::max(0, s.from.y - 2)),
             cv::Point(s.to.x, std::min(s.to.y + 2, rows)), cv::Scalar(255), 1, cv::LINE_4);
  }
  for (const Segment& s : horizontal) {
    cv::line(mask1, cv::Point(std::max(0, s.from.x - 2), s.from.y),
             cv::Point(std::min(s.to.x + 2, cols), s.to.y), cv::Scalar(255), 1, cv::LINE_4);
  }
  for (const auto& contour : list1) {
    const cv::Rect box = cv::boundingRect(contour);
    if (ExtentPasses(contour, box, extentRatio)) {
      cv::rectangle(mask1, box, cv::Scalar(255), 1, cv::LINE_8);
    }
  }
  std::vector<std::vector<cv::Point>> list2;
  cv::findContours(mask1, list2, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  cv::Mat mask2 = cv::Mat::zeros(rows, cols, CV_8U);
  for (const auto& contour : list2) {
    const cv::Rect box = cv::boundingRect(contour);
    if (box.width > minWidth && box.height > minHeight &&
        ExtentPasses(contour, box, extentRatio)) {
      cv::rectangle(mask2, box, cv::Scalar(255), 1, cv::LINE_8);
    }
  }
  std::vector<std::vector<cv::Point>> list3;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(mask2, list3, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  cv::Mat drawn = cv::Mat::zeros(mask2.size(), CV_8U);
  std::vector<cv::Rect> result;
  for (size_t i = 0; i < list3.size(); ++i) {
    if (hierarchy[i][2] >= 0) continue;  // has a child contour
    const cv::Rect box = cv::boundingRect(list3[i]);
    if (box.width > minWidth && box.height > minHeight &&
        ExtentPasses(list3[i], box, extentRatio)) {
      result.push_back(box);
      cv::rectangle(drawn, box, cv::Scalar(255), 1, cv::LINE_8);
    }
  }
  out = std::move(result);
  return drawn;
}

namespace {

// The window statistics of one row j (kHalf .. rows - kHalf - 1) at a time: the mean and the
// deviation of the 18 x 18 window over rows j - 9 .. j + 8 and columns i .. i + 17, stored at
// column i + 9 of the two row buffers (their other columns are left as they are). Column sums
// slide down the rows and window sums along them, in integers: the sums are exact, as those of
// integral images are, so mean and deviation are the same doubles that four integral lookups
// give, at O(1) per pixel.
class WindowRows {
 public:
  explicit WindowRows(const cv::Mat& grey)
      : m_grey(grey), m_sums(grey.cols, 0), m_squares(grey.cols, 0) {
    for (int y = 0; y < kWindow; ++y) AddRow(y, 1);
  }
  /// Fits at least one window.
  static bool Fits(const cv::Mat& grey) { return grey.rows >= kWindow + 1 && grey.cols >= kWindow; }
  int FirstRow() const { return kHalf; }
  int LastRow() const { return m_grey.rows - kHalf - 1; }
  /// Moves the window to the rows of row j (rows are asked for in order, from FirstRow())
  /// and calls visit(the window's centre column, sum, sum of squares) for each window of it.
  template <typename Visit>
  void ForEachWindow(int j, Visit&& visit) {
    if (j > kHalf) {
      AddRow(j - kHalf - 1, -1);
      AddRow(j + kHalf - 1, 1);
    }
    const int cols = m_grey.cols;
    int32_t s = 0, q = 0;
    for (int i = 0; i < kWindow; ++i) s += m_sums[i], q += m_squares[i];
    for (int i = 0;; ++i) {
      visit(i + kHalf, static_cast<double>(s), static_cast<double>(q));
      if (i + kWindow >= cols) break;
      s += m_sums[i + kWindow] - m_sums[i];
      q += m_squares[i + kWindow] - m_squares[i];
    }
  }
  static constexpr double kArea = kWindow * kWindow;
  /// The variance of a window: (sum of squares - mean x sum) / area, never below 0.
  static double Variance(double sum, double squares) {
    const double m = sum / kArea;
    return std::max(0.0, (squares - m * sum) / kArea);
  }
  /// The statistics of row j into the row buffers, at the windows' centre columns.
  void Compute(int j, float* mean, float* deviation) {
    ForEachWindow(j, [&](int centre, double sum, double squares) {
      const double d = std::sqrt(Variance(sum, squares));
      mean[centre] = static_cast<float>(sum / kArea);
      deviation[centre] = static_cast<float>(d);
      m_largest = std::max(m_largest, d);
    });
  }
  /// The largest deviation of the rows computed so far.
  double Largest() const { return m_largest; }

 private:
  void AddRow(int y, int sign) {
    const uint8_t* row = m_grey.ptr<uint8_t>(y);
    for (int i = 0; i < m_grey.cols; ++i) {
      const int32_t v = row[i];
      m_sums[i] += sign * v;
      m_squares[i] += sign * v * v;
    }
  }
  const cv::Mat& m_grey;
  std::vector<int32_t> m_sums, m_squares;  // per column, over the window's 18 rows
  double m_largest = 0;
};

}  // namespace

double imgUtils_localMeanDeviation(const cv::Mat& grey, cv::Mat& mean, cv::Mat& deviation) {
  mean = cv::Mat::zeros(grey.size(), CV_32F);
  deviation = cv::Mat::zeros(grey.size(), CV_32F);
  if (!WindowRows::Fits(grey)) return 0;
  WindowRows windows(grey);
  for (int j = windows.FirstRow(); j <= windows.LastRow(); ++j) {
    windows.Compute(j, mean.ptr<float>(j), deviation.ptr<float>(j));
  }
  return windows.Largest();
}

void imgUtils_binarizeWolfJolion(const cv::Mat& greyIn, cv::Mat& out, double k) {
  // A region smaller than the window would give no statistics at all (and divide by a zero
  // largest deviation): replicate its border up to the window, threshold, crop back.
  const int padBottom = std::max(0, kWindow + 1 - greyIn.rows);
  const int padRight = std::max(0, kWindow - greyIn.cols);
  cv::Mat grey = greyIn;
  if (padBottom > 0 || padRight > 0) {
    cv::copyMakeBorder(greyIn, grey, 0, padBottom, 0, padRight, cv::BORDER_REPLICATE);
  }
  const int rows = grey.rows;
  const int cols = grey.cols;
  // The threshold surface needs the largest deviation of the whole image first: a first pass
  // finds it, the second computes each row's statistics again and thresholds the rows that
  // take their surface from it. Two row buffers instead of four image-sized maps.
  // The square root rises with its argument, so the largest deviation is the root of the
  // largest variance: the first pass takes no roots.
  std::vector<float> mean(cols, 0.0f), deviation(cols, 0.0f), surface(cols, 0.0f);
  double largestVariance = 0;
  {
    WindowRows windows(grey);
    for (int j = windows.FirstRow(); j <= windows.LastRow(); ++j) {
      windows.ForEachWindow(j, [&largestVariance](int, double sum, double squares) {
        largestVariance = std::max(largestVariance, WindowRows::Variance(sum, squares));
      });
    }
  }
  const double largest = std::sqrt(largestVariance);
  double smallest = 0;
  cv::minMaxLoc(grey, &smallest);
  // The rows are written straight into out unless it must be cropped or is the input itself
  // (later windows still read rows that are already written).
  const bool direct =
      padBottom == 0 && padRight == 0 && (out.empty() || out.datastart != greyIn.datastart);
  if (!direct || out.size() != greyIn.size() || out.type() != CV_8U) {
    out.create(greyIn.size(), CV_8U);
  }
  cv::Mat padded;
  cv::Mat& result = direct ? out : padded;
  if (!direct) padded.create(rows, cols, CV_8U);
  const int firstCol = kHalf, lastCol = cols - kHalf;
  WindowRows windows(grey);
  for (int j = windows.FirstRow(); j <= windows.LastRow(); ++j) {
    windows.Compute(j, mean.data(), deviation.data());
    for (int i = firstCol; i <= lastCol; ++i) {
      const double m = mean[i];
      const double s = deviation[i];
      const double ratio = largest > 0 ? s / largest : 0;  // a zero deviation gives 0
      surface[i] = static_cast<float>(m + k * (ratio - 1) * (m - smallest));
    }
    // Border columns copy the nearest computed value: the first up to column 9, the last
    // from column cols - 10 on; border rows copy the first or the last computed row.
    const float first = surface[firstCol];
    const float last = surface[lastCol];
    for (int i = 0; i <= firstCol; ++i) surface[i] = first;
    for (int i = cols - kHalf - 1; i < cols; ++i) surface[i] = last;
    const int from = j == windows.FirstRow() ? 0 : j;
    const int to = j == windows.LastRow() ? rows - 1 : j;
    for (int y = from; y <= to; ++y) {
      const uint8_t* in = grey.ptr<uint8_t>(y);
      uint8_t* row = result.ptr<uint8_t>(y);
      for (int i = 0; i < cols; ++i) row[i] = in[i] >= surface[i] ? 255 : 0;
    }
  }
  if (!direct) result(cv::Rect(0, 0, greyIn.cols, greyIn.rows)).copyTo(out);
}

int SetOcrObjectParams(const std::map<std::string, std::string>& tessParams,
                       tesseract::TessBaseAPI* engine, const std::string& dataFolder) {
  int mode = 3;
  if (auto it = tessParams.find("p_tessEngine"); it != tessParams.end()) {
    const unsigned value = static_cast<unsigned>(std::stoi(it->second));
    if (value <= 3) mode = static_cast<int>(value);
  }
  std::string language = "eng";
  if (auto it = tessParams.find("p_tessLang"); it != tessParams.end()) language = it->second;
  const std::string dataPath = dataFolder + language + "/";
  TesseractMessagesToLog messages;
  if (engine->Init(dataPath.c_str(), language.c_str(),
                   static_cast<tesseract::OcrEngineMode>(mode)) == -1) {
    return 1;
  }
  return SetOcrObjectVariables(tessParams, engine);
}

int SetOcrObjectVariables(const std::map<std::string, std::string>& tessParams,
                          tesseract::TessBaseAPI* engine) {
  int result = 0;
  if (auto it = tessParams.find("p_tessDPI"); it != tessParams.end()) {
    if (std::stoi(it->second) >= 300 &&
        !engine->SetVariable("user_defined_dpi", it->second.c_str())) {
      result |= 2;
    }
  }
  if (auto it = tessParams.find("p_tessPSMode"); it != tessParams.end()) {
    const int value = std::stoi(it->second);
    engine->SetPageSegMode(static_cast<tesseract::PageSegMode>(value >= 0 && value <= 13 ? value
                                                                                        : 6));
  }
  if (auto it = tessParams.find("char_whitelist"); it != tessParams.end()) {
    if (!engine->SetVariable("tessedit_char_whitelist", it->second.c_str())) result |= 4;
  }
  if (auto it = tessParams.find("char_blacklist"); it != tessParams.end()) {
    if (!engine->SetVariable("tessedit_char_blacklist", it->second.c_str())) result |= 8;
  }
  return result;
}

cv::Mat imgUtils_padForOcr(const cv::Mat& image) {
  cv::Scalar background = cv::Scalar::all(255);
  if (image.channels() > 1 && !image.empty()) {
    // The edge of a crop is mostly the background around its text.
    std::vector<cv::Mat> edges = {image.row(0), image.row(image.rows - 1), image.col(0).t(),
                                  image.col(image.cols - 1).t()};
    cv::Mat edge;
    cv::hconcat(edges, edge);
    std::vector<cv::Mat> channels;
    cv::split(edge, channels);
    for (size_t c = 0; c < channels.size() && c < 4; ++c) {
      background[static_cast<int>(c)] = imgUtils_median(channels[c]);
    }
  }
  cv::Mat padded;
  cv::copyMakeBorder(image, padded, kOcrPadding, kOcrPadding, kOcrPadding, kOcrPadding,
                     cv::BORDER_CONSTANT, background);
  return padded;
}

bool imgUtils_isLightOnDark(const cv::Mat& grey) {
  if (grey.empty()) return false;
  // Anti-aliased edges and noise stay within the margin; only ink counts.
  constexpr int kInk = 48;
  const int background = static_cast<int>(imgUtils_median(grey));
  cv::Mat brighter, darker;
  cv::compare(grey, cv::Scalar(background + kInk), brighter, cv::CMP_GT);
  cv::compare(grey, cv::Scalar(background - kInk), darker, cv::CMP_LT);
  return cv::countNonZero(brighter) > cv::countNonZero(darker);
}

cv::Mat imgUtils_darkTextOnLight(const cv::Mat& grey) {
  if (!imgUtils_isLightOnDark(grey)) return grey;
  cv::Mat inverted;
  cv::bitwise_not(grey, inverted);
  return inverted;
}

namespace {

std::atomic<int64_t> g_engineNanos{0};

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

OcrEngineTimer::OcrEngineTimer() : m_start(NowNanos()) {}

OcrEngineTimer::~OcrEngineTimer() { g_engineNanos += NowNanos() - m_start; }

double OcrEngineSeconds() { return static_cast<double>(g_engineNanos.load()) / 1e9; }

namespace {

// Standard error is one for the whole process: the first scope to begin sends it to the
// file, the last to end takes it back and logs what was written. The file is made once and
// emptied after every use.
struct EngineMessages {
  std::mutex lock;
  int depth = 0;
  bool sent = false;  // standard error went to the file
  plat::StandardErrorFile file;
};
EngineMessages& Messages() {
  static auto* messages = new EngineMessages();
  return *messages;
}

}  // namespace

TesseractMessagesToLog::TesseractMessagesToLog() {
  EngineMessages& m = Messages();
  std::lock_guard<std::mutex> guard(m.lock);
  if (m.depth++ > 0) return;
  m.sent = m.file.Begin();
}

TesseractMessagesToLog::~TesseractMessagesToLog() {
  EngineMessages& m = Messages();
  std::string written;
  {
    std::lock_guard<std::mutex> guard(m.lock);
    if (--m.depth > 0 || !m.sent) return;
    m.sent = false;
    written = m.file.End();
  }
  size_t start = 0;
  while (start < written.size()) {
    size_t end = written.find('\n', start);
    if (end == std::string::npos) end = written.size();
    std::string line = written.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) Log(L"Tesseract: " + plat::FromUtf8(line), kLogDebug);
    start = end + 1;
  }
}

namespace {

// The black-and-white matrix (0 ink, 255 paper) as a picture of one bit a pixel (1 ink); none
// when the matrix holds any other value.
struct PixFree {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
std::unique_ptr<Pix, PixFree> OneBitPicture(const cv::Mat& image) {
  if (image.type() != CV_8UC1 || image.empty()) return nullptr;
  std::unique_ptr<Pix, PixFree> pix(pixCreate(image.cols, image.rows, 1));
  if (!pix) return nullptr;
  l_uint32* data = pixGetData(pix.get());
  const int wordsPerLine = pixGetWpl(pix.get());
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* in = image.ptr<uint8_t>(y);
    l_uint32* line = data + static_cast<ptrdiff_t>(y) * wordsPerLine;
    for (int x0 = 0; x0 < image.cols; x0 += 32) {
      const int end = std::min(image.cols, x0 + 32);
      l_uint32 word = 0;
      uint8_t seen = 0;
      for (int x = x0; x < end; ++x) {
        const uint8_t v = in[x];
        seen |= static_cast<uint8_t>(v != 0 && v != 255);
        word |= static_cast<l_uint32>(v == 0) << (31 - (x - x0));
      }
      if (seen != 0) return nullptr;
      line[x0 / 32] = word;
    }
  }
  return pix;
}

}  // namespace

std::vector<OcrInfo> imgUtils_getOcrInfo(cv::Mat image, int level, bool binarised,
                                         tesseract::TessBaseAPI* engine,
                                         std::vector<OcrInfo>* words,
                                         std::vector<OcrInfo>* symbols) {
  if (!binarised) image = imgUtils_binarizeForOcr(image);
  const cv::Size size = image.size();
  image = imgUtils_padForOcr(image);
  std::vector<OcrInfo> result;
  TesseractMessagesToLog messages;
  OcrEngineTimer engineTime;
  const std::unique_ptr<Pix, PixFree> oneBit = OneBitPicture(image);
  if (oneBit) {
    engine->SetImage(oneBit.get());
  } else {
    engine->SetImage(image.data, image.cols, image.rows, static_cast<int>(image.elemSize()),
                     static_cast<int>(image.step));
  }
  engine->Recognize(nullptr);
  auto walk = [&](tesseract::PageIteratorLevel pageLevel, std::vector<OcrInfo>& out) {
    std::unique_ptr<tesseract::ResultIterator> iterator(engine->GetIterator());
    if (!iterator) return;
    do {
      if (iterator->Empty(pageLevel)) continue;
      std::unique_ptr<char[]> text(iterator->GetUTF8Text(pageLevel));
      if (!text) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      iterator->BoundingBox(pageLevel, &left, &top, &right, &bottom);
      std::string collapsed = CollapseBlanks(text.get());
      if (collapsed.empty()) continue;
      while (!collapsed.empty() && collapsed.back() == '\n') collapsed.pop_back();
      // Back from the padded image into the matrix's own pixels.
      const int x0 = std::clamp(std::min(left, right) - kOcrPadding, 0, size.width);
      const int y0 = std::clamp(std::min(top, bottom) - kOcrPadding, 0, size.height);
      const int x1 = std::clamp(std::max(left, right) - kOcrPadding, 0, size.width);
      const int y1 = std::clamp(std::max(top, bottom) - kOcrPadding, 0, size.height);
      out.push_back({collapsed, cv::Rect(x0, y0, x1 - x0, y1 - y0)});
    } while (iterator->Next(pageLevel));
  };
  walk(level >= 0 && level <= 4 ? static_cast<tesseract::PageIteratorLevel>(level)
                                : tesseract::RIL_PARA,
       result);
  if (words != nullptr) walk(tesseract::RIL_WORD, *words);
  if (symbols != nullptr) walk(tesseract::RIL_SYMBOL, *symbols);
  engine->Clear();
  engine->ClearAdaptiveClassifier();
  image.release();
  return result;
}
