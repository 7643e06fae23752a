// The template engine of the find-image family: grey captures of the search area matched
// against each image with OpenCV's normalised correlation coefficient, a pass over an
// unchanged screen skipped, and the player's balloon blanked out of the capture.
#include "recognition/find_image/find_image_template.h"

#include "recognition/find_image/find_image_command.h"
#include "recognition/image_utils.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "platform/clock.h"
#include "platform/desktop.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <utility>
#include <vector>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Positions whose fast correlation lies this close to the best are scored again exactly. The
// transform's rounding error stays far below it (double precision, and a window that is not
// flat has a spread of at least one grey level), so the exact best is always among them.
constexpr double kCandidateMargin = 1e-3;
// More candidates than this (a template that fits many places equally well) are not worth the
// exact scoring: the whole-image match answers.
constexpr size_t kMaxCandidates = 256;
// Exact scores closer than this count as a tie.
constexpr double kTie = 1e-12;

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
  Log(line, 1);
  if (rounded < threshold) return false;
  outX = maxAt.x;
  outY = maxAt.y;
  return true;
}

bool Fits(const cv::Mat& templ, const cv::Mat& search) {
  return !templ.empty() && !search.empty() && templ.cols <= search.cols &&
         templ.rows <= search.rows;
}

// Sum of a rectangle of an exact CV_64F integral image.
int64_t BoxSum(const cv::Mat& integral, int x, int y, int width, int height) {
  const double* top = integral.ptr<double>(y);
  const double* bottom = integral.ptr<double>(y + height);
  return static_cast<int64_t>(bottom[x + width] - bottom[x] - top[x + width] + top[x]);
}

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

void GreySearch::Prepare() {
  if (m_Prepared) return;
  // Circular correlation at the image's own size (rounded up to a fast transform size) wraps
  // only for positions where the template would stick out of the image, which are not used.
  const cv::Size size(cv::getOptimalDFTSize(m_Grey.cols), cv::getOptimalDFTSize(m_Grey.rows));
  if (size != m_SpectrumSize || m_Padded.empty()) {
    m_SpectrumSize = size;
    m_Padded = cv::Mat::zeros(size, CV_64F);
  }
  // The buffers keep their size from pass to pass; the padding stays zero.
  m_Grey.convertTo(m_Padded(cv::Rect(0, 0, m_Grey.cols, m_Grey.rows)), CV_64F);
  cv::dft(m_Padded, m_Spectrum, 0, m_Grey.rows);
  cv::integral(m_Grey, m_Sum, m_SqSum, CV_64F, CV_64F);
  m_Prepared = true;
}

int64_t GreySearch::SquaredDistance(const GreyTemplate& templ, int x, int y) const {
  int64_t total = 0;
  for (int row = 0; row < templ.m_Grey.rows; ++row) {
    const uint8_t* t = templ.m_Grey.ptr<uint8_t>(row);
    const uint8_t* s = m_Grey.ptr<uint8_t>(y + row) + x;
    for (int col = 0; col < templ.m_Grey.cols; ++col) {
      const int64_t d = static_cast<int64_t>(t[col]) - s[col];
      total += d * d;
    }
  }
  return total;
}

double GreySearch::ExactScore(const GreyTemplate& templ, int x, int y) const {
  const int width = templ.m_Grey.cols, height = templ.m_Grey.rows;
  int64_t products = 0;
  for (int row = 0; row < height; ++row) {
    const uint8_t* t = templ.m_Grey.ptr<uint8_t>(row);
    const uint8_t* s = m_Grey.ptr<uint8_t>(y + row) + x;
    for (int col = 0; col < width; ++col) products += static_cast<int64_t>(t[col]) * s[col];
  }
  const int64_t area = static_cast<int64_t>(width) * height;
  const int64_t sum = BoxSum(m_Sum, x, y, width, height);
  const int64_t sumSq = BoxSum(m_SqSum, x, y, width, height);
  const __int128 spread = static_cast<__int128>(sumSq) * area - static_cast<__int128>(sum) * sum;
  const __int128 templSpread =
      static_cast<__int128>(templ.m_SumSq) * area - static_cast<__int128>(templ.m_Sum) * templ.m_Sum;
  if (spread <= 0 || templSpread <= 0) return 0;
  const __int128 numerator =
      static_cast<__int128>(products) * area - static_cast<__int128>(templ.m_Sum) * sum;
  return static_cast<double>(numerator) /
         std::sqrt(static_cast<double>(spread) * static_cast<double>(templSpread));
}

bool GreySearch::Match(GreyTemplate& templ, double threshold, int32_t& outX, int32_t& outY,
                       double* best) {
  if (!Fits(templ.m_Grey, m_Grey)) return false;
  if (templ.m_Norm <= 0) return MatchTemplateGrey(templ.m_Grey, m_Grey, threshold, outX, outY, best);
  Prepare();
  const int width = templ.m_Grey.cols, height = templ.m_Grey.rows;
  if (templ.m_SpectrumSize != m_SpectrumSize) {
    // The padded image is not needed once its spectrum exists: it serves as the template's
    // padded buffer. The template lies inside the image's part, which the next image
    // overwrites whole, so the padding around stays zero.
    m_Padded(cv::Rect(0, 0, m_Grey.cols, m_Grey.rows)).setTo(0);
    templ.m_Grey.convertTo(m_Padded(cv::Rect(0, 0, width, height)), CV_64F, 1.0, -templ.m_Mean);
    cv::dft(m_Padded, templ.m_Spectrum, 0, height);
    templ.m_SpectrumSize = m_SpectrumSize;
  }
  const int positionsX = m_Grey.cols - width + 1, positionsY = m_Grey.rows - height + 1;
  cv::mulSpectrums(m_Spectrum, templ.m_Spectrum, m_Product, 0, true);
  cv::dft(m_Product, m_Scores, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE, positionsY);
  // The correlation with the template less its mean is the numerator of the normalised
  // coefficient; the window's spread comes from the integral images, exactly.
  const int64_t area = static_cast<int64_t>(width) * height;
  double fastBest = -2;
  for (int y = 0; y < positionsY; ++y) {
    double* score = m_Scores.ptr<double>(y);
    const double* sumTop = m_Sum.ptr<double>(y);
    const double* sumBottom = m_Sum.ptr<double>(y + height);
    const double* sqTop = m_SqSum.ptr<double>(y);
    const double* sqBottom = m_SqSum.ptr<double>(y + height);
    for (int x = 0; x < positionsX; ++x) {
      const int64_t sum =
          static_cast<int64_t>(sumBottom[x + width] - sumBottom[x] - sumTop[x + width] + sumTop[x]);
      const int64_t sumSq =
          static_cast<int64_t>(sqBottom[x + width] - sqBottom[x] - sqTop[x + width] + sqTop[x]);
      const __int128 spread = static_cast<__int128>(sumSq) * area - static_cast<__int128>(sum) * sum;
      double value = 0;
      if (spread > 0) {
        value = score[x] / (std::sqrt(static_cast<double>(spread) / static_cast<double>(area)) *
                            templ.m_Norm);
        value = std::clamp(value, -1.0, 1.0);
      }
      score[x] = value;
      fastBest = std::max(fastBest, value);
    }
  }
  std::vector<cv::Point> candidates;
  for (int y = 0; y < positionsY && candidates.size() <= kMaxCandidates; ++y) {
    const double* score = m_Scores.ptr<double>(y);
    for (int x = 0; x < positionsX; ++x) {
      if (score[x] >= fastBest - kCandidateMargin) candidates.emplace_back(x, y);
    }
  }
  if (candidates.size() > kMaxCandidates) {
    return MatchTemplateGrey(templ.m_Grey, m_Grey, threshold, outX, outY, best);
  }
  // The best exact score decides. Places that score the same (a repeated icon, or the same
  // shape in other colours) are told apart by how close their pixels are to the needle's, and
  // then by reading order, so the copy itself wins over a recoloured one and the first of
  // identical copies wins; the whole-image match would leave the pick to its rounding.
  double top = -2;
  cv::Point topAt;
  int64_t topDistance = -1;
  for (const cv::Point& at : candidates) {
    const double exact = ExactScore(templ, at.x, at.y);
    if (exact > top + kTie) {
      top = exact;
      topAt = at;
      topDistance = -1;
    } else if (exact >= top - kTie) {
      if (topDistance < 0) topDistance = SquaredDistance(templ, topAt.x, topAt.y);
      const int64_t distance = SquaredDistance(templ, at.x, at.y);
      if (distance < topDistance) {
        topAt = at;
        topDistance = distance;
      }
    }
  }
  return Decide(top, topAt, threshold, outX, outY, best);
}

bool CaptureGrey(const SearchArea& area, CPlayerContext* balloonOwner, cv::Mat& grey) {
  RichBalloon* balloon = balloonOwner != nullptr && balloonOwner->m_BalloonMode != 2
                             ? balloonOwner->m_pBalloon
                             : nullptr;
  if (balloon != nullptr) balloon->Hide();
  plat::Image image;
  const bool ok = plat::GetDesktop().CaptureScreen(
      plat::Rect{area.xStart, area.yStart, area.xEnd, area.yEnd}, &image);
  if (balloon != nullptr) balloon->Show();
  if (!ok || image.width <= 0 || image.height <= 0) return false;
  const cv::Mat bgra(image.height, image.width, CV_8UC4, image.bgra.data());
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
  // The templates are prepared once per call; each changed pass transforms its capture once.
  std::vector<GreyTemplate> templates;
  templates.reserve(m_TemplateImages.size());
  for (const cv::Mat& colour : m_TemplateImages) templates.emplace_back(GreyOf(colour));
  GreySearch search;  // its buffers serve every pass of the call
  cv::Mat previous;
  for (;;) {
    cv::Mat grey;  // a new buffer each pass: the previous capture keeps its own
    if (!CaptureGrey(area, m_pBalloonOwner, grey)) {
      ReportAndThrow(L"Cannot capture the bitmap", L"Cannot capture the bitmap");
    }
    if (previous.empty() || !SameGrey(previous, grey)) {
      Log(L"DeskTop Changed", 1);
      if (!previous.empty()) ++m_DesktopChanges;
      previous = grey;
      cv::Mat searched = grey;
      const SearchArea balloon = BalloonExclusion(player, area);
      if (balloon.xStart != -1) {
        // The blanked copy is searched; the comparison with the next pass uses the capture.
        searched = grey.clone();
        searched(cv::Rect(balloon.xStart, balloon.yStart, balloon.xEnd - balloon.xStart,
                          balloon.yEnd - balloon.yStart))
            .setTo(0);
      }
      search.SetImage(searched);
      for (size_t i = 0; i < templates.size(); ++i) {
        if (imageIndex >= 0 && i != static_cast<size_t>(imageIndex)) continue;
        int32_t x = 0, y = 0;
        const bool found = search.Match(templates[i], threshold, x, y, nullptr);
        Log(L"Done searching for image: " + std::to_wstring(i + 1), 3);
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
      WriteAttribute(L"e_result", lookFor ? L"Image was not found" : L"Image did not disappear");
      return -1;
    }
    player->Sleep(static_cast<uint32_t>(std::max(0, m_SleepTime)));
  }
}
