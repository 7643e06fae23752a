// The pieces of the template engine that its benchmark measures on their own: the grey
// capture of an area, the comparison of two captures and one template match.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

class CPlayerContext;
struct SearchArea;

/// The best TM_CCOEFF_NORMED match of the template in the search image, rounded to two
/// decimals; found when it reaches the threshold, with the top-left corner of the match.
/// best (when given) receives the rounded value. A template larger than the search image,
/// or an empty one, is never found.
bool MatchTemplateGrey(const cv::Mat& templateGrey, const cv::Mat& searchGrey, double threshold,
                       int32_t& outX, int32_t& outY, double* best);
/// Captures the screen area as grey pixels, hiding the balloon of balloonOwner (when given)
/// around the capture; false when the screen cannot be read.
bool CaptureGrey(const SearchArea& area, CPlayerContext* balloonOwner, cv::Mat& grey);
/// Whether two grey captures have the same size and identical pixels.
bool SameGrey(const cv::Mat& a, const cv::Mat& b);
