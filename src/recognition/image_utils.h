// The stateless image operations of screen recognition over OpenCV matrices: screen capture
// into a matrix, template matching, text-region detectors, the OCR enlargement estimate,
// global and local (Wolf-Jolion) binarisation, edit distance, the engine set-up from the
// detection settings and the recognised elements of one matrix.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

#include <map>
#include <string>
#include <vector>

class CPlayerContext;
namespace tesseract {
class TessBaseAPI;
}

/// One recognised element: its UTF-8 text and its rectangle in pixels of the recognised matrix.
struct OcrInfo {
  std::string text;
  cv::Rect rect;
};

/// The grey picture of a 1-, 3- or 4-channel matrix (a copy for one channel).
cv::Mat GreyOf(const cv::Mat& image);

/// Adds the time of its own life to the time spent in the OCR engine's calls, which
/// OcrEngineSeconds reports: a benchmark tells the engine's share of an attempt from ours.
class OcrEngineTimer {
 public:
  OcrEngineTimer();
  ~OcrEngineTimer();
  OcrEngineTimer(const OcrEngineTimer&) = delete;
  OcrEngineTimer& operator=(const OcrEngineTimer&) = delete;

 private:
  int64_t m_start;
};
/// The seconds spent in the OCR engine's calls of this process so far (all threads).
double OcrEngineSeconds();

/// Tesseract writes its own messages (a data file it cannot open, its advice about
/// TESSDATA_PREFIX, "Estimating resolution as N" at every recognition without a set
/// resolution) to standard error. For the player they belong in the log beside the action's
/// own lines, not on the terminal: while one of these lives around an engine call, standard
/// error goes to a file of this process whose lines are logged (level debug, "Tesseract: "
/// first) when the last one ends. They nest, also across threads.
class TesseractMessagesToLog {
 public:
  TesseractMessagesToLog();
  ~TesseractMessagesToLog();
  TesseractMessagesToLog(const TesseractMessagesToLog&) = delete;
  TesseractMessagesToLog& operator=(const TesseractMessagesToLog&) = delete;
};

/// The screen area (x, y, width, height) as a 4-channel matrix (blue, green, red, unused);
/// with a context whose balloon mode is not 2 the balloon is hidden around the copy. Pixels
/// outside the screen are what the desktop gives (black). An area of no pixels gives an empty
/// matrix.
cv::Mat imgUtils_captureScreen(int x, int y, int width, int height, CPlayerContext* context);
/// Sets all channels of the rectangle to 0 when it lies inside the matrix; logs the request.
void imgUtils_blankRect(cv::Mat& image, int x, int y, int width, int height);
/// Normalised correlation of the grey template over the grey search matrix; the best score
/// rounded to 2 decimals is compared with the threshold. An exclusion of height above 0 is
/// blanked in the search matrix first.
bool imgUtils_matchTemplate(const cv::Mat& templ, cv::Mat& search, double threshold, int& outX,
                            int& outY, int exclX = 0, int exclY = 0, int exclW = 0,
                            int exclH = 0);
/// Rectangles wider than high around long horizontal-gradient contours.
std::vector<cv::Rect>& imgUtils_findTextRegions(const cv::Mat& image,
                                               std::vector<cv::Rect>& out);
/// 40 / the smallest text-region height in 6..39 (else 40), rounded, within 1..10; 2 for an
/// empty matrix or no region.
int imgUtils_getOcrScaleFactor(const cv::Mat& image);
/// Levenshtein distance of the low bytes of the two texts (each cut at its first zero).
int imgUtils_editDistance(const std::wstring& a, const std::wstring& b);
/// The element of index n / 2 of the sorted values (the upper median for even n).
double imgUtils_median(const cv::Mat& image);
/// Grey, Otsu, inverted; the whole image inverted again when fewer pixels are white than
/// black, so that the text is dark on light.
cv::Mat imgUtils_binarizeForOcr(cv::Mat image);
/// Text boxes by Canny edges (threshold from the median) or by the horizontal Sobel.
std::vector<cv::Rect> imgUtils_getTextBoxes(const cv::Mat& image, bool useCanny);
/// The gradient-direction text detector; the settings' values are parsed here (a value that
/// does not parse throws std::invalid_argument or std::out_of_range).
cv::Mat imgUtils_getSobelTextRects(const cv::Mat& image,
                                   const std::map<std::string, std::string>& sobelParams,
                                   std::vector<cv::Rect>& out);
/// Mean and deviation over 18 x 18 windows (32-bit float maps, zero where no window fits);
/// returns the largest deviation.
double imgUtils_localMeanDeviation(const cv::Mat& grey, cv::Mat& mean, cv::Mat& deviation);
/// Wolf-Jolion threshold surface with factor k; out (8-bit, grey's size) 255 where the grey
/// value reaches the surface. A region smaller than the window is padded by its border first.
void imgUtils_binarizeWolfJolion(const cv::Mat& grey, cv::Mat& out, double k);
/// Initialises the engine from "p_tessLang", "p_tessEngine", "p_tessDPI", "p_tessPSMode",
/// "char_whitelist" and "char_blacklist"; returns 0, or the bits 1 (init failed), 2 (dpi), 4
/// (allow-list), 8 (deny-list).
int SetOcrObjectParams(const std::map<std::string, std::string>& tessParams,
                       tesseract::TessBaseAPI* engine, const std::string& dataFolder);
/// The part of SetOcrObjectParams after the initialisation: resolution, page segmentation and
/// character lists set on an engine that holds its language; returns 0 or the bits 2, 4, 8.
int SetOcrObjectVariables(const std::map<std::string, std::string>& tessParams,
                          tesseract::TessBaseAPI* engine);
/// The background that every image handed to the engine gets around it, in pixels on each
/// side: Tesseract misreads letters that touch its image's edge ("nvoice", "protile").
inline constexpr int kOcrPadding = 32;
/// The image with kOcrPadding pixels of background on each side: white (255) for one channel
/// (the binarised images, dark text on light), else the median colour of the image's edge.
cv::Mat imgUtils_padForOcr(const cv::Mat& image);
/// True when the grey area shows light text on a dark background: its background (the median
/// value) has more clearly brighter than clearly darker pixels on it.
bool imgUtils_isLightOnDark(const cv::Mat& grey);
/// The grey area as dark text on light: inverted when imgUtils_isLightOnDark, else unchanged.
cv::Mat imgUtils_darkTextOnLight(const cv::Mat& grey);
/// The non-empty elements of one page-iterator level (0 block ... 4 symbol, other paragraph);
/// the matrix is binarised first unless it already is. The engine reads it padded
/// (imgUtils_padForOcr); the rectangles are in pixels of the matrix itself, within it. With
/// `words`, the words of the same recognition are appended to it as well, and with `symbols`
/// its characters. A binarised matrix of only black (0) and white (255) reaches the engine as
/// one bit a pixel: the engine's own threshold of it would give the same picture.
std::vector<OcrInfo> imgUtils_getOcrInfo(cv::Mat image, int level, bool binarised,
                                         tesseract::TessBaseAPI* engine,
                                         std::vector<OcrInfo>* words = nullptr,
                                         std::vector<OcrInfo>* symbols = nullptr);

/// Rounds half away from zero (the rounding of every OCR coordinate and score).
inline int RoundHalfAway(double value) {
  return static_cast<int>(value < 0 ? -static_cast<long long>(-value + 0.5)
                                    : static_cast<long long>(value + 0.5));
}
