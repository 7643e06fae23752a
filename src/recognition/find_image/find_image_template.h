// The pieces of the template engine that its benchmark measures on their own: the grey
// capture of an area, the comparison of two captures and one template match.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>

class CPlayerContext;
struct SearchArea;

/// The best TM_CCOEFF_NORMED match of the template in the search image, rounded to two
/// decimals; found when it reaches the threshold, with the top-left corner of the match.
/// best (when given) receives the rounded value. A template larger than the search image,
/// or an empty one, is never found.
bool MatchTemplateGrey(const cv::Mat& templateGrey, const cv::Mat& searchGrey, double threshold,
                       int32_t& outX, int32_t& outY, double* best);
/// A grey template prepared once for many matches: its sums, and its spectrum at the transform
/// size of the bands of the search images it meets (made on the first match and kept while
/// that size stays).
class GreyTemplate {
 public:
  explicit GreyTemplate(cv::Mat grey);
  const cv::Mat& Grey() const { return m_Grey; }

 private:
  friend class GreySearch;
  cv::Mat m_Grey;
  int64_t m_Sum = 0;
  int64_t m_SumSq = 0;
  double m_Mean = 0;
  double m_Norm = 0;  // the square root of the sum of squared differences from the mean
  cv::Size m_SpectrumSize;
  cv::Mat m_Spectrum;  // of the template less its mean, zero-padded (CV_32F)
};

/// One grey search image matched against any number of templates. The answer is that of
/// MatchTemplateGrey over the whole image: the correlation of every position comes from
/// single-precision transforms of the image in bands of full rows, a few times the template's
/// height each (so that a band's buffers stay in the cache, and no screen-sized spectrum is
/// made), one band after the other down the image; the positions within a small margin of
/// the best are then scored again exactly from integer sums, and the best exact score decides.
/// Places with the same exact score (a repeated icon, or the same shape in other colours) are
/// told apart by the smallest sum of squared differences to the template, then by reading
/// order, where the whole-image match would leave the pick to its rounding; the first copy of
/// the template's very pixels ends the scoring. Among many candidates, a window whose pixels
/// repeat those of one scored before (a repetitive screen) is not scored again. A best too far below the threshold to round up
/// to it, with many positions as close to it (a repetitive screen), is not found without the
/// exact scores. A flat template is matched by MatchTemplateGrey, whose rule for it answers.
class GreySearch {
 public:
  GreySearch() = default;
  /// Keeps a header of the image, not a copy: the image must stay unchanged while in use.
  explicit GreySearch(const cv::Mat& grey) { SetImage(grey); }
  /// The next image to search; the buffers of the previous one are reused when sizes agree.
  void SetImage(const cv::Mat& grey);
  bool Match(GreyTemplate& templ, double threshold, int32_t& outX, int32_t& outY, double* best);

 private:
  class Bands;
  class Candidates;
  class SameWindows;
  /// The fast score of every position, band by band, offered to the candidates in reading
  /// order.
  void FastScores(GreyTemplate& templ, Candidates& close);
  /// The image's mean, and the band buffers at the bands' transform size.
  void PrepareBuffers(const Bands& bands);
  /// The template's spectrum at the bands' transform size, made when it is not there yet.
  void PrepareSpectrum(GreyTemplate& templ, const Bands& bands);
  /// The correlation of the band's rows of positions from top on, in the band buffer's rows.
  void CorrelateBand(const GreyTemplate& templ, const Bands& bands, int top);
  /// The best of the candidates by their exact scores, ties decided as the class says.
  cv::Point BestExact(const GreyTemplate& templ, const Candidates& close, double& top) const;
  double ExactScore(const GreyTemplate& templ, int x, int y) const;
  /// The sum of squared differences between the template and the window at (x, y).
  int64_t SquaredDistance(const GreyTemplate& templ, int x, int y) const;

  cv::Mat m_Grey;
  bool m_Prepared = false;
  double m_Mean = 0;  // of the image's pixels, taken off them before their transforms
  cv::Mat m_Band;     // a band of the image, a template, then a band's product and scores
  cv::Mat m_BandSpectrum;
};

/// The search whose buffers serve every template search of the calling thread.
GreySearch& KeptSearch();
/// The prepared template of these grey pixels: one of the last few prepared on the calling
/// thread (with its spectrum) when it has the same pixels, else a new one that joins them.
std::shared_ptr<GreyTemplate> KeptTemplate(cv::Mat grey);
/// Captures the screen area as grey pixels, hiding the balloon of balloonOwner (when given)
/// around the capture; false when the screen cannot be read.
bool CaptureGrey(const SearchArea& area, CPlayerContext* balloonOwner, cv::Mat& grey);
/// Whether two grey captures have the same size and identical pixels.
bool SameGrey(const cv::Mat& a, const cv::Mat& b);
