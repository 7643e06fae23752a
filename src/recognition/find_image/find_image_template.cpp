// The template engine of the find-image family: grey captures of the search area matched
// against each image with OpenCV's normalised correlation coefficient, a pass over an
// unchanged screen skipped, and the player's balloon blanked out of the capture.
#include "recognition/find_image/find_image_template.h"

#include "recognition/find_image/find_bitmap_command.h"
#include "recognition/find_image/find_image_memory.h"
#include "recognition/image_utils.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Positions whose fast correlation lies this close to the best are scored again exactly. The
// transforms run in single precision on pixels less their means, so the rounding error of a
// position's score stays far below it (a window that is not flat has a spread of at least one
// grey level), and the exact best is always among them.
constexpr double kCandidateMargin = 2e-3;
// A best this far below the threshold cannot round up to it (two decimals): the answer is
// "not found" whatever the exact scores, and with many positions that close to the best (a
// repetitive screen) the fast best is the one reported.
constexpr double kRounding = 0.005;
constexpr size_t kFewCandidates = 256;
// Exact scores closer than this count as a tie.
constexpr double kTie = 1e-12;
// A band of the image is transformed at a fast size of at least this many rows, and about
// this many times the template's height: the share of its rows that give scores stays high
// while its buffers stay small enough for the cache.
constexpr int kBandMinRows = 256;
constexpr int kBandScale = 4;

// The common end of a match: the best value rounded to two decimals, logged, and compared
// with the threshold.
bool Decide(double maxValue, cv::Point maxAt, double threshold, int32_t& outX, int32_t& outY,
            double* best) {
  // A flat template gives no correlation at all (NaN or infinity): never a match.
  if (!std::isfinite(maxValue)) maxValue = 0;
  const double rounded = std::round(maxValue * 100.0) / 100.0;
  if (best != nullptr) *best = rounded;
  wchar_t line[96];
  std::swprintf(line, 96, L"**: maxval = %f Tolerance= %f", rounded, threshold);
  Log(line, kLogInfo);
  if (rounded < threshold) return false;
  outX = maxAt.x;
  outY = maxAt.y;
  return true;
}

bool Fits(const cv::Mat& templ, const cv::Mat& search) {
  return !templ.empty() && !search.empty() && templ.cols <= search.cols &&
         templ.rows <= search.rows;
}

double MeanOf(const cv::Mat& grey) { return cv::mean(grey)[0]; }

// The windows' pixel sums and sums of squares, exact, one row of positions at a time: the
// columns' sums over the template's height slide down a row, and the window's sums slide
// along the row over them. No screen-sized buffer is needed.
class WindowSums {
 public:
  WindowSums(const cv::Mat& grey, int width, int height)
      : m_grey(grey), m_width(width), m_height(height), m_column(grey.cols), m_columnSq(grey.cols) {
    for (int row = 0; row < height; ++row) Add(row, 1);
  }
  // Moves the columns' sums from the window rows starting at y - 1 to those starting at y.
  void Down(int y) {
    Add(y - 1, -1);
    Add(y + m_height - 1, 1);
  }
  // The sums of the windows of this row, in turn: Start, then Next for x = 1, 2, ...
  void Start(int64_t& sum, int64_t& sumSq) const {
    sum = sumSq = 0;
    for (int x = 0; x < m_width; ++x) {
      sum += m_column[x];
      sumSq += m_columnSq[x];
    }
  }
  void Next(int x, int64_t& sum, int64_t& sumSq) const {
    sum += m_column[x + m_width - 1] - m_column[x - 1];
    sumSq += m_columnSq[x + m_width - 1] - m_columnSq[x - 1];
  }

 private:
  void Add(int row, int32_t sign) {
    const uint8_t* p = m_grey.ptr<uint8_t>(row);
    for (int x = 0; x < m_grey.cols; ++x) {
      const int32_t v = p[x];
      m_column[x] += sign * v;
      m_columnSq[x] += sign * v * v;
    }
  }
  const cv::Mat& m_grey;
  const int m_width, m_height;
  // Up to 255^2 a pixel: a template up to 33,000 rows high fits.
  std::vector<int32_t> m_column, m_columnSq;
};

}  // namespace

bool MatchTemplateGrey(const cv::Mat& templateGrey, const cv::Mat& searchGrey, double threshold,
                       int32_t& outX, int32_t& outY, double* best) {
  if (!Fits(templateGrey, searchGrey)) return false;
  cv::Mat scores;
  cv::matchTemplate(searchGrey, templateGrey, scores, cv::TM_CCOEFF_NORMED);
  double maxValue = 0;
  cv::Point maxAt;
  cv::minMaxLoc(scores, nullptr, &maxValue, nullptr, &maxAt);
  return Decide(maxValue, maxAt, threshold, outX, outY, best);
}

GreyTemplate::GreyTemplate(cv::Mat grey) : m_Grey(std::move(grey)) {
  for (int row = 0; row < m_Grey.rows; ++row) {
    const uint8_t* p = m_Grey.ptr<uint8_t>(row);
    for (int col = 0; col < m_Grey.cols; ++col) {
      m_Sum += p[col];
      m_SumSq += static_cast<int64_t>(p[col]) * p[col];
    }
  }
  const double area = static_cast<double>(m_Grey.total());
  if (area > 0) {
    m_Mean = static_cast<double>(m_Sum) / area;
    const __int128 spread = static_cast<__int128>(m_SumSq) * static_cast<int64_t>(m_Grey.total()) -
                            static_cast<__int128>(m_Sum) * m_Sum;
    m_Norm = std::sqrt(static_cast<double>(spread) / area);
  }
}

void GreySearch::SetImage(const cv::Mat& grey) {
  m_Grey = grey;
  m_Prepared = false;
}

// The bands of an image searched for a template: full rows, transformed at a fast size a few
// times the template's height (the whole image's when that is not smaller), each giving the
// scores of a run of rows of positions. Circular correlation at the band's size wraps only
// for positions where the template would stick out of the band, which it does not score.
class GreySearch::Bands {
 public:
  Bands(cv::Size image, cv::Size templ)
      : positions(image.width - templ.width + 1, image.height - templ.height + 1) {
    const int whole = cv::getOptimalDFTSize(image.height);
    const int band = cv::getOptimalDFTSize(std::max(kBandMinRows, kBandScale * templ.height));
    transform = cv::Size(cv::getOptimalDFTSize(image.width), std::min(band, whole));
    rows = transform.height - templ.height + 1;
  }
  const cv::Size positions;
  cv::Size transform;
  int rows = 0;  // of positions a band scores
};

// The positions whose fast score lies within the margin of the best, in reading order, as
// the scores are offered. The best only rises, so every position within the margin of the
// final best is kept as it comes, and those that fall below as the best rises are dropped.
// While the best is too far below the threshold to be found, at most a few thousand are kept
// (a repetitive screen can offer millions): then more than a few of them answer the search,
// and only where the best rises again to places that were not kept must the scores be offered
// again, to a list whose floor is known from the start.
class GreySearch::Candidates {
 public:
  struct Candidate {
    cv::Point at;
    float score;
  };
  explicit Candidates(double threshold) : m_threshold(threshold) {}
  /// Empties the list for a second offer of the same scores: the final floor is known from
  /// the start and no place at it is left out.
  void StartAgain() {
    m_kept.clear();
    m_skipped = -2;
    m_bounded = false;
  }

  void Offer(int x, int y, float score) {
    if (score < m_floor) return;
    if (score > m_best) {
      m_best = score;
      m_floor = static_cast<float>(m_best - kCandidateMargin);
    }
    if (m_bounded && m_kept.size() >= kBounded && Hopeless()) {
      m_skipped = std::max(m_skipped, score);
      return;
    }
    m_kept.push_back({cv::Point(x, y), score});
  }
  /// Drops the places that fell below the floor as the best rose.
  void DropBelowFloor() {
    const float floor = m_floor;
    m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(),
                                [floor](const Candidate& c) { return c.score < floor; }),
                 m_kept.end());
  }

  float Best() const { return m_best; }
  /// Whether the best is too far below the threshold to round up to it, whatever the exact
  /// scores.
  bool Hopeless() const { return m_best + kCandidateMargin < m_threshold - kRounding; }
  /// Whether the list answers for every place at the floor: none was left out, or more than
  /// a few are kept while the best is hopeless.
  bool Answers() const { return m_skipped < m_floor || (Hopeless() && Many()); }
  bool Many() const { return m_kept.size() > kFewCandidates; }
  const std::vector<Candidate>& Kept() const { return m_kept; }

 private:
  static constexpr size_t kBounded = 4096;
  const double m_threshold;
  float m_best = -2, m_floor = -2;
  float m_skipped = -2;  // the best score of the places not kept
  bool m_bounded = true;
  std::vector<Candidate> m_kept;
};

void GreySearch::PrepareBuffers(const Bands& bands) {
  if (!m_Prepared) {
    m_Mean = MeanOf(m_Grey);
    m_Prepared = true;
  }
  // The buffers keep their size from pass to pass while the bands keep theirs.
  if (m_Band.size() == bands.transform) return;
  m_Band = PagedMat(bands.transform, CV_32F);
  m_BandSpectrum = PagedMat(bands.transform, CV_32F);
}

void GreySearch::PrepareSpectrum(GreyTemplate& templ, const Bands& bands) {
  if (templ.m_SpectrumSize == bands.transform) return;
  // The band buffer serves as the template's padded picture.
  const int width = templ.m_Grey.cols, height = templ.m_Grey.rows;
  m_Band.setTo(0);
  templ.m_Grey.convertTo(m_Band(cv::Rect(0, 0, width, height)), CV_32F, 1.0, -templ.m_Mean);
  templ.m_Spectrum = PagedMat(bands.transform, CV_32F);
  cv::dft(m_Band, templ.m_Spectrum, 0, height);
  templ.m_SpectrumSize = bands.transform;
}

void GreySearch::CorrelateBand(const GreyTemplate& templ, const Bands& bands, int top) {
  // The image's rows of the band less the image's mean: the zero-mean template's correlation
  // is the same, with a far smaller rounding error. The product and scores of the band before
  // filled the padding too.
  const int imageRows = std::min(bands.transform.height, m_Grey.rows - top);
  m_Grey.rowRange(top, top + imageRows)
      .convertTo(m_Band(cv::Rect(0, 0, m_Grey.cols, imageRows)), CV_32F, 1.0, -m_Mean);
  if (m_Band.cols > m_Grey.cols) {
    m_Band(cv::Rect(m_Grey.cols, 0, m_Band.cols - m_Grey.cols, imageRows)).setTo(0);
  }
  if (imageRows < m_Band.rows) m_Band.rowRange(imageRows, m_Band.rows).setTo(0);
  cv::dft(m_Band, m_BandSpectrum, 0, imageRows);
  // The product and then the scores, in place, in the band buffer.
  cv::mulSpectrums(m_BandSpectrum, templ.m_Spectrum, m_Band, 0, true);
  const int rows = std::min(bands.rows, bands.positions.height - top);
  cv::dft(m_Band, m_Band, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT, rows);
}

void GreySearch::FastScores(GreyTemplate& templ, Candidates& close) {
  const Bands bands(m_Grey.size(), templ.m_Grey.size());
  PrepareBuffers(bands);
  PrepareSpectrum(templ, bands);
  const int width = templ.m_Grey.cols, height = templ.m_Grey.rows;
  // The correlation with the template less its mean is the numerator of the normalised
  // coefficient; the window's spread comes from exact sums. The transform's scale, the
  // template's norm and the area are one factor.
  const double area = static_cast<double>(width) * height;
  const double transformSize = static_cast<double>(bands.transform.area());
  const double scale = std::sqrt(area) / (templ.m_Norm * transformSize);
  // The spread (up to 255^2 x area^2) in 64-bit integers; a flat window (no spread)
  // correlates with nothing, as in OpenCV's own match.
  const int64_t areaInt = static_cast<int64_t>(width) * height;
  WindowSums sums(m_Grey, width, height);
  for (int top = 0; top < bands.positions.height; top += bands.rows) {
    CorrelateBand(templ, bands, top);
    const int rows = std::min(bands.rows, bands.positions.height - top);
    for (int row = 0; row < rows; ++row) {
      const int y = top + row;
      if (y > 0) sums.Down(y);
      const float* correlation = m_Band.ptr<float>(row);
      int64_t sum = 0, sumSq = 0;
      sums.Start(sum, sumSq);
      for (int x = 0; x < bands.positions.width; ++x) {
        if (x > 0) sums.Next(x, sum, sumSq);
        const int64_t spread = sumSq * areaInt - sum * sum;
        const float value =
            spread > 0 ? static_cast<float>(std::clamp(correlation[x] * scale / std::sqrt(static_cast<double>(spread)), -1.0, 1.0))
                       : 0.0f;
        close.Offer(x, y, value);
      }
    }
    close.DropBelowFloor();
  }
}

int64_t GreySearch::SquaredDistance(const GreyTemplate& templ, int x, int y) const {
  int64_t total = 0;
  for (int row = 0; row < templ.m_Grey.rows; ++row) {
    const uint8_t* t = templ.m_Grey.ptr<uint8_t>(row);
    const uint8_t* s = m_Grey.ptr<uint8_t>(y + row) + x;
    int32_t rowTotal = 0;  // at most 255^2 a pixel: a row of up to 33,000 pixels fits
    for (int col = 0; col < templ.m_Grey.cols; ++col) {
      const int32_t d = static_cast<int32_t>(t[col]) - s[col];
      rowTotal += d * d;
    }
    total += rowTotal;
  }
  return total;
}

double GreySearch::ExactScore(const GreyTemplate& templ, int x, int y) const {
  const int width = templ.m_Grey.cols, height = templ.m_Grey.rows;
  int64_t products = 0, sum = 0, sumSq = 0;
  for (int row = 0; row < height; ++row) {
    const uint8_t* t = templ.m_Grey.ptr<uint8_t>(row);
    const uint8_t* s = m_Grey.ptr<uint8_t>(y + row) + x;
    // At most 255^2 a pixel: a row of up to 66,000 pixels fits.
    uint32_t rowProducts = 0, rowSum = 0, rowSq = 0;
    for (int col = 0; col < width; ++col) {
      rowProducts += static_cast<uint32_t>(t[col]) * s[col];
      rowSum += s[col];
      rowSq += static_cast<uint32_t>(s[col]) * s[col];
    }
    products += rowProducts;
    sum += rowSum;
    sumSq += rowSq;
  }
  const int64_t area = static_cast<int64_t>(width) * height;
  const __int128 spread = static_cast<__int128>(sumSq) * area - static_cast<__int128>(sum) * sum;
  const __int128 templSpread =
      static_cast<__int128>(templ.m_SumSq) * area - static_cast<__int128>(templ.m_Sum) * templ.m_Sum;
  if (spread <= 0 || templSpread <= 0) return 0;
  const __int128 numerator =
      static_cast<__int128>(products) * area - static_cast<__int128>(templ.m_Sum) * sum;
  return static_cast<double>(numerator) /
         std::sqrt(static_cast<double>(spread) * static_cast<double>(templSpread));
}

// Which windows of an image hold the same pixels, found without comparing them pixel by
// pixel: rows of the same pixels share an id, and windows whose rows have the same ids, from
// the same column on, are the same pixels. On a repetitive screen (stripes, a grid, a list of
// identical rows) most windows that score close to the best are copies of a few, and a copy
// scores exactly what the first of its kind scored.
class GreySearch::SameWindows {
 public:
  SameWindows(const cv::Mat& grey, int height) {
    std::vector<int> rowIds(grey.rows);
    std::unordered_map<uint64_t, std::vector<int>> rows;
    const size_t bytes = static_cast<size_t>(grey.cols) * grey.elemSize();
    for (int y = 0; y < grey.rows; ++y) {
      const uint8_t* p = grey.ptr<uint8_t>(y);
      std::vector<int>& same = rows[Hash(p, bytes)];
      rowIds[y] = y;
      for (int known : same) {
        if (std::memcmp(grey.ptr<uint8_t>(known), p, bytes) == 0) {
          rowIds[y] = known;
          break;
        }
      }
      if (rowIds[y] == y) same.push_back(y);
    }
    // A window's rows of ids, from its top row: windows starting on rows with the same run of
    // ids are the same pixels column by column.
    const int tops = grey.rows - height + 1;
    m_kinds.resize(std::max(0, tops));
    std::unordered_map<uint64_t, std::vector<int>> runs;
    for (int y = 0; y < tops; ++y) {
      const int* run = rowIds.data() + y;
      const size_t runBytes = static_cast<size_t>(height) * sizeof(int);
      std::vector<int>& same = runs[Hash(run, runBytes)];
      m_kinds[y] = -1;
      for (int known : same) {
        if (std::memcmp(rowIds.data() + known, run, runBytes) == 0) {
          m_kinds[y] = m_kinds[known];
          break;
        }
      }
      if (m_kinds[y] < 0) {
        same.push_back(y);
        m_kinds[y] = m_kindCount++;
      }
    }
    m_width = grey.cols;
  }
  /// Whether a window of the same pixels as the one at (x, y) was met before; marks it met.
  bool SeenBefore(int x, int y) {
    std::vector<bool>& columns = m_seen[m_kinds[y]];
    if (columns.empty()) columns.resize(m_width);
    if (columns[x]) return true;
    columns[x] = true;
    return false;
  }

 private:
  static uint64_t Hash(const void* data, size_t bytes) {
    return std::hash<std::string_view>()(std::string_view(static_cast<const char*>(data), bytes));
  }
  std::vector<int> m_kinds;  // of each top row of windows
  int m_kindCount = 0;
  int m_width = 0;
  std::unordered_map<int, std::vector<bool>> m_seen;
};

cv::Point GreySearch::BestExact(const GreyTemplate& templ, const Candidates& close,
                                double& top) const {
  // The best exact score decides. Places that score the same (a repeated icon, or the same
  // shape in other colours) are told apart by how close their pixels are to the needle's, and
  // then by reading order, so the copy itself wins over a recoloured one and the first of
  // identical copies wins; the whole-image match would leave the pick to its rounding. A copy
  // of the needle's very pixels cannot be beaten by any place after it: the search stops there.
  // The candidates come in reading order, so a copy of a window met before cannot beat it:
  // same score, same distance, later place. Many candidates are looked at for copies first.
  std::optional<SameWindows> copies;
  if (close.Kept().size() > kFewCandidates) copies.emplace(m_Grey, templ.m_Grey.rows);
  top = -2;
  cv::Point topAt;
  int64_t topDistance = -1;
  for (const Candidates::Candidate& candidate : close.Kept()) {
    const cv::Point& at = candidate.at;
    if (copies && copies->SeenBefore(at.x, at.y)) continue;
    const double exact = ExactScore(templ, at.x, at.y);
    if (exact > top + kTie) {
      top = exact;
      topAt = at;
      topDistance = -1;
      if (top >= 1 - kTie && SquaredDistance(templ, at.x, at.y) == 0) break;
    } else if (exact >= top - kTie) {
      if (topDistance < 0) topDistance = SquaredDistance(templ, topAt.x, topAt.y);
      const int64_t distance = SquaredDistance(templ, at.x, at.y);
      if (distance < topDistance) {
        topAt = at;
        topDistance = distance;
        if (distance == 0 && top >= 1 - kTie) break;
      }
    }
  }
  return topAt;
}

bool GreySearch::Match(GreyTemplate& templ, double threshold, int32_t& outX, int32_t& outY,
                       double* best) {
  if (!Fits(templ.m_Grey, m_Grey)) return false;
  // A flat template: OpenCV's own rule for it answers.
  if (templ.m_Norm <= 0) return MatchTemplateGrey(templ.m_Grey, m_Grey, threshold, outX, outY, best);
  Candidates close(threshold);
  FastScores(templ, close);
  if (!close.Answers()) {
    close.StartAgain();
    FastScores(templ, close);
  }
  // Far below the threshold and with many places that close (a repetitive screen): not
  // found, and the fast best is reported (as precise as OpenCV's own single-precision one).
  if (close.Hopeless() && close.Many()) {
    return Decide(close.Best(), close.Kept().front().at, threshold, outX, outY, best);
  }
  double top = -2;
  const cv::Point topAt = BestExact(templ, close, top);
  return Decide(top, topAt, threshold, outX, outY, best);
}

GreySearch& KeptSearch() {
  thread_local GreySearch search;
  return search;
}

std::shared_ptr<GreyTemplate> KeptTemplate(cv::Mat grey) {
  // The last few templates, the latest first: a template of the same pixels is the same one.
  constexpr size_t kKept = 4;
  thread_local std::vector<std::shared_ptr<GreyTemplate>> kept;
  for (size_t i = 0; i < kept.size(); ++i) {
    const cv::Mat& known = kept[i]->Grey();
    if (known.size() == grey.size() && SameGrey(known, grey)) {
      std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                  kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return kept.front();
    }
  }
  if (kept.size() == kKept) kept.pop_back();
  kept.insert(kept.begin(), std::make_shared<GreyTemplate>(grey));
  return kept.front();
}

bool CaptureGrey(const SearchArea& area, CPlayerContext* balloonOwner, cv::Mat& grey) {
  RichBalloon* balloon = balloonOwner != nullptr && balloonOwner->m_BalloonMode != 2
                             ? balloonOwner->m_pBalloon
                             : nullptr;
  if (balloon != nullptr) balloon->Hide();
  // The frame's buffer serves every capture of the player's thread: a fresh one would be
  // paged in anew each time. It is paged in whole when it is made, for the backends that
  // write into the caller's buffer.
  thread_local plat::Image image;
  const size_t bytes = static_cast<size_t>(std::max(0, area.Width())) * std::max(0, area.Height()) * 4;
  if (image.bgra.capacity() < bytes) {
    decltype(image.bgra)().swap(image.bgra);
    image.bgra.reserve(bytes);
    PageIn(image.bgra.data(), bytes);
  }
  const bool ok = plat::GetDesktop().CaptureScreen(
      plat::Rect{area.xStart, area.yStart, area.xEnd, area.yEnd}, &image);
  if (balloon != nullptr) balloon->Show();
  if (!ok || image.width <= 0 || image.height <= 0) return false;
  const cv::Mat bgra(image.height, image.width, CV_8UC4, image.bgra.data());
  if (grey.size() != bgra.size() || grey.type() != CV_8UC1) grey = PagedMat(bgra.size(), CV_8UC1);
  cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
  return true;
}

bool SameGrey(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int row = 0; row < a.rows; ++row) {
    if (std::memcmp(a.ptr(row), b.ptr(row), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

int CFindBitmapCommand::SearchByTemplate(const SearchArea& area, int32_t& outX, int32_t& outY,
                                         bool lookFor, CPlayerContext* player,
                                         int imageIndex) {
  plat::Clock& clock = plat::GetClock();
  const double threshold = (100 - m_LinePercent) / 100.0;
  m_DesktopChanges = 0;
  const int64_t start = clock.SteadyMillis();
  // The templates' spectra and the search's buffers serve the steps of the player's thread
  // (a step that searches the same image again reuses its spectrum); each changed pass
  // transforms its capture once.
  std::vector<std::shared_ptr<GreyTemplate>> templates;
  templates.reserve(m_TemplateImages.size());
  for (const cv::Mat& colour : m_TemplateImages) templates.push_back(KeptTemplate(GreyOf(colour)));
  GreySearch& search = KeptSearch();
  // Two grey buffers in turn: the capture of this pass and the one before. They serve the
  // steps of the player's thread, as the search's buffers do.
  thread_local cv::Mat previous, grey;
  bool havePrevious = false;
  for (;;) {
    if (!CaptureGrey(area, m_pBalloonOwner, grey)) {
      ReportAndThrow(L"Cannot capture the bitmap", L"Cannot capture the bitmap");
    }
    const bool first = !havePrevious;
    const bool changed = first || !SameGrey(previous, grey);
    // The capture is kept for the next pass, in its own buffer; the other one takes the next.
    std::swap(previous, grey);
    havePrevious = true;
    if (changed) {
      Log(L"DeskTop Changed", kLogInfo);
      if (!first) ++m_DesktopChanges;
      cv::Mat searched = previous;
      const SearchArea balloon = BalloonExclusion(player, area);
      if (balloon.xStart != -1) {
        // The blanked copy is searched; the comparison with the next pass uses the capture.
        searched = previous.clone();
        searched(cv::Rect(balloon.xStart, balloon.yStart, balloon.xEnd - balloon.xStart,
                          balloon.yEnd - balloon.yStart))
            .setTo(0);
      }
      search.SetImage(searched);
      for (size_t i = 0; i < templates.size(); ++i) {
        if (imageIndex >= 0 && i != static_cast<size_t>(imageIndex)) continue;
        int32_t x = 0, y = 0;
        const bool found = search.Match(*templates[i], threshold, x, y, nullptr);
        Log(L"Done searching for image: " + std::to_wstring(i + 1), kLogUltra);
        if (found && m_FirstFoundIndex == -1) m_FirstFoundIndex = static_cast<int>(i);
        if (found != lookFor) continue;
        if (found) {
          outX = x + area.xStart;
          outY = y + area.yStart;
        }
        ReportFoundImage(static_cast<int>(i), lookFor, outX, outY);
        return static_cast<int>(i);
      }
    }
    const int64_t elapsed = std::max<int64_t>(1, clock.SteadyMillis() - start);
    if (elapsed >= m_Timeout) {
      cv::cvtColor(previous, m_LastCapture.picture, cv::COLOR_GRAY2BGR);
      m_LastCapture.area = {area.xStart, area.yStart, area.xStart + previous.cols,
                            area.yStart + previous.rows};
      WriteAttribute(L"e_result", lookFor ? L"Image was not found" : L"Image did not disappear");
      return -1;
    }
    player->Sleep(static_cast<uint32_t>(std::max(0, m_SleepTime)));
  }
}
