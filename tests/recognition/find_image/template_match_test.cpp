// The template engine's match against OpenCV's own whole-image match (matchTemplate with
// TM_CCOEFF_NORMED and minMaxLoc, the best score rounded to two decimals): the same place and
// the same verdict against the threshold, on screens built to catch the hard cases.
#include "recognition/find_image/find_image_template.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <string>

namespace kxtest {
namespace {

struct Answer {
  bool found = false;
  int x = -1, y = -1;
  double best = 0;
};

// The oracle: OpenCV over the whole image.
Answer Whole(const cv::Mat& screen, const cv::Mat& needle, double threshold) {
  if (needle.cols > screen.cols || needle.rows > screen.rows) return {};
  cv::Mat scores;
  cv::matchTemplate(screen, needle, scores, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
  if (!std::isfinite(best)) best = 0;
  best = std::round(best * 100) / 100;
  Answer answer{best >= threshold, -1, -1, best};
  if (answer.found) {
    answer.x = at.x;
    answer.y = at.y;
  }
  return answer;
}

Answer Ours(GreySearch& search, GreyTemplate& needle, double threshold) {
  Answer answer;
  int32_t x = -1, y = -1;
  answer.found = search.Match(needle, threshold, x, y, &answer.best);
  if (answer.found) {
    answer.x = x;
    answer.y = y;
  }
  return answer;
}

// A textured screen of an awkward size (not a fast transform size).
cv::Mat Texture(uint32_t seed, int width = 317, int height = 233) {
  cv::Mat screen(height, width, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(screen, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(screen, screen, {5, 5}, 1.5);
  return screen;
}

// Stripes two pixels wide in four greys, a period of 8: upright (columns) or turned (rows).
cv::Mat Stripes(int width, int height, bool turned) {
  cv::Mat screen(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) screen.at<uint8_t>(y, x) = static_cast<uint8_t>(40 + 50 * (((turned ? y : x) / 2) % 4));
  return screen;
}

// A two-level icon: a square of one grey with a disc of another.
void Icon(cv::Mat& screen, int x, int y, int square, int disc) {
  cv::rectangle(screen, cv::Rect(x, y, 30, 30), cv::Scalar(square), cv::FILLED);
  cv::circle(screen, {x + 15, y + 15}, 8, cv::Scalar(disc), cv::FILLED);
}

struct Case {
  const char* name;
  std::function<void(cv::Mat& screen, cv::Mat& needle)> build;
  double threshold;
  // Where places tie on the score, the place expected (OpenCV's own pick among them is left to
  // its rounding): the one whose pixels are closest to the needle, then the first in reading
  // order. The score and verdict are still OpenCV's.
  cv::Point tie{-1, -1};
};

// Each case searched with one search for all, as the engine keeps it from pass to pass.
template <size_t N>
void ExpectAsTheWholeImage(const Case (&cases)[N]) {
  GreySearch search;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat screen, needle;
    c.build(screen, needle);
    GreyTemplate prepared(needle);
    search.SetImage(screen);
    const Answer ours = Ours(search, prepared, c.threshold);
    const Answer whole = Whole(screen, needle, c.threshold);
    EXPECT_EQ(ours.found, whole.found);
    EXPECT_EQ(ours.x, c.tie.x >= 0 ? c.tie.x : whole.x);
    EXPECT_EQ(ours.y, c.tie.y >= 0 ? c.tie.y : whole.y);
    if (needle.cols <= screen.cols && needle.rows <= screen.rows) {
      EXPECT_NEAR(ours.best, whole.best, 0.011);
    }
  }
}

TEST(TemplateMatch, SamePlaceAndVerdictAsTheWholeImageMatch) {
  const Case cases[] = {
      {"inside", [](cv::Mat& s, cv::Mat& n) { s = Texture(1); n = s(cv::Rect(140, 90, 40, 25)).clone(); }, 0.8},
      {"top-left corner", [](cv::Mat& s, cv::Mat& n) { s = Texture(2); n = s(cv::Rect(0, 0, 33, 21)).clone(); }, 0.8},
      {"bottom-right corner", [](cv::Mat& s, cv::Mat& n) {
         s = Texture(3);
         n = s(cv::Rect(s.cols - 27, s.rows - 19, 27, 19)).clone();
       }, 0.8},
      {"absent", [](cv::Mat& s, cv::Mat& n) { s = Texture(4); n = Texture(5, 40, 30); }, 0.8},
      {"as large as the screen", [](cv::Mat& s, cv::Mat& n) { s = Texture(6); n = s.clone(); }, 0.8},
      {"larger than the screen", [](cv::Mat& s, cv::Mat& n) { s = Texture(7, 40, 30); n = Texture(7, 41, 30); }, 0.8},
      {"flat needle", [](cv::Mat& s, cv::Mat& n) { s = Texture(8); n = cv::Mat(12, 12, CV_8UC1, cv::Scalar(90)); }, 0.8},
      {"flat screen", [](cv::Mat& s, cv::Mat& n) {
         s = cv::Mat(120, 160, CV_8UC1, cv::Scalar(60));
         n = Texture(9, 20, 20);
       }, 0.8},
      // The same icon in other greys scores exactly as well as the copy itself.
      {"recoloured icons and the copy", [](cv::Mat& s, cv::Mat& n) {
         s = Texture(10);
         Icon(s, 10, 10, 200, 40);
         Icon(s, 60, 10, 150, 20);
         Icon(s, 200, 150, 100, 10);
         n = s(cv::Rect(200, 150, 30, 30)).clone();
       }, 0.8, {200, 150}},
      // Two identical copies: the first in reading order.
      {"identical copies", [](cv::Mat& s, cv::Mat& n) {
         s = Texture(11);
         Icon(s, 20, 40, 180, 30);
         Icon(s, 250, 180, 180, 30);
         n = s(cv::Rect(250, 180, 30, 30)).clone();
       }, 0.8, {20, 40}},
      // A repetitive screen holds the needle in thousands of places: the first in reading order.
      {"thousands of identical copies", [](cv::Mat& s, cv::Mat& n) {
         s = Stripes(317, 233, false);
         n = s(cv::Rect(21, 40, 30, 20)).clone();
       }, 0.8, {5, 0}},
      // And thousands of places score alike far below the threshold: not found.
      {"repetitive screen without the needle", [](cv::Mat& s, cv::Mat& n) {
         s = Stripes(317, 233, false);
         n = Stripes(30, 20, true);
       }, 0.8},
      // A near match on a repetitive screen: thousands of places score the same, just short of
      // a perfect match, columns or rows repeating; the first in reading order.
      {"near match on a repetitive screen, columns", [](cv::Mat& s, cv::Mat& n) {
         s = Stripes(317, 233, false);
         n = s(cv::Rect(21, 40, 60, 40)).clone();
         n(cv::Rect(30, 20, 2, 2)).setTo(128);
       }, 0.8, {5, 0}},
      {"near match on a repetitive screen, rows", [](cv::Mat& s, cv::Mat& n) {
         s = Stripes(317, 233, true);
         n = s(cv::Rect(21, 40, 60, 40)).clone();
         n(cv::Rect(30, 20, 2, 2)).setTo(128);
       }, 0.8, {0, 0}},
      // One place is nearer still than the thousands within a hair of it.
      {"nearer place among thousands of near ones", [](cv::Mat& s, cv::Mat& n) {
         s = Stripes(317, 233, false);
         s(cv::Rect(51, 160, 2, 2)).setTo(124);
         n = s(cv::Rect(21, 140, 60, 40)).clone();
         n(cv::Rect(30, 20, 2, 2)).setTo(128);
       }, 0.8},
  };
  ExpectAsTheWholeImage(cases);
}

// A screen taller than a band: a small needle's positions are scored in bands of full rows
// (241 rows of positions for a 16-row needle, 193 for a 64-row one), a tall needle's in one
// band over the whole screen. Needles on either side of a band's last row, at the screen's
// edges and corners, copies in two bands, a flat needle, and a search image
// that is a part of a wider screen, as a search area smaller than the screen gives it.
TEST(TemplateMatch, SamePlaceAndVerdictAcrossTheBands) {
  const cv::Mat tall = Texture(40, 331, 700);
  const auto cut = [&](cv::Rect r) { return [r, &tall](cv::Mat& s, cv::Mat& n) { s = tall; n = s(r).clone(); }; };
  const Case cases[] = {
      {"last row of the first band", cut({100, 240, 16, 16}), 0.8},
      {"first row of the second band", cut({100, 241, 16, 16}), 0.8},
      {"across two band boundaries", cut({57, 480, 23, 16}), 0.8},
      {"64 rows, first row of the second band", cut({40, 193, 31, 64}), 0.8},
      {"odd size in the last band", cut({201, 601, 17, 13}), 0.8},
      {"top-left corner", cut({0, 0, 16, 16}), 0.8},
      {"top-right corner", cut({331 - 19, 0, 19, 16}), 0.8},
      {"bottom-left corner", cut({0, 700 - 16, 16, 16}), 0.8},
      {"bottom-right corner", cut({331 - 16, 700 - 21, 16, 21}), 0.8},
      {"one band over the whole screen", cut({60, 300, 40, 180}), 0.8},
      {"as tall as the screen", cut({10, 0, 24, 700}), 0.8},
      {"absent", [&](cv::Mat& s, cv::Mat& n) { s = tall; n = Texture(41, 16, 16); }, 0.8},
      {"absent, below any threshold", [&](cv::Mat& s, cv::Mat& n) { s = tall; n = Texture(42, 30, 70); }, 0.1},
      {"flat", [&](cv::Mat& s, cv::Mat& n) { s = tall; n = cv::Mat(16, 16, CV_8UC1, cv::Scalar(120)); }, 0.8},
      // Identical copies in two bands, the later band's further left: the first in reading order.
      {"copies in two bands", [&](cv::Mat& s, cv::Mat& n) {
         s = tall.clone();
         Icon(s, 280, 230, 180, 30);
         Icon(s, 10, 450, 180, 30);
         n = s(cv::Rect(10, 450, 30, 30)).clone();
       }, 0.8, {280, 230}},
      // A copy and a recoloured one in an earlier band: the copy itself.
      {"recoloured copy in an earlier band", [&](cv::Mat& s, cv::Mat& n) {
         s = tall.clone();
         Icon(s, 100, 20, 150, 20);
         Icon(s, 200, 620, 100, 10);
         n = s(cv::Rect(200, 620, 30, 30)).clone();
       }, 0.8, {200, 620}},
      {"thousands of copies in every band", [](cv::Mat& s, cv::Mat& n) {
         s = Stripes(331, 700, false);
         n = s(cv::Rect(21, 400, 30, 16)).clone();
       }, 0.8, {5, 0}},
      {"a repetitive screen with grain, without the needle", [](cv::Mat& s, cv::Mat& n) {
         s = Stripes(331, 700, false);
         cv::Mat grain(s.size(), CV_8UC1);
         cv::RNG(43).fill(grain, cv::RNG::UNIFORM, 0, 2);
         s += grain;
         n = Stripes(30, 16, true);
       }, 0.8},
      {"a part of a wider screen", [](cv::Mat& s, cv::Mat& n) {
         static const cv::Mat wide = Texture(44, 900, 700);
         s = wide(cv::Rect(211, 37, 401, 613));
         n = s(cv::Rect(390 - 16, 300, 16, 16)).clone();
       }, 0.8},
  };
  ExpectAsTheWholeImage(cases);
}

// A needle of one grey but for a pixel: OpenCV's single-precision match loses its score in
// the rounding of the window's sums, the exact score finds its copy in a later band.
TEST(TemplateMatch, NearlyFlatNeedleFoundAtItsCopy) {
  cv::Mat screen = Texture(45, 331, 700);
  cv::Mat needle(16, 16, CV_8UC1, cv::Scalar(120));
  needle.at<uint8_t>(7, 9) = 121;
  needle.copyTo(screen(cv::Rect(150, 400, 16, 16)));
  GreyTemplate prepared(needle);
  GreySearch search(screen);
  const Answer ours = Ours(search, prepared, 0.8);
  EXPECT_TRUE(ours.found);
  EXPECT_EQ(ours.x, 150);
  EXPECT_EQ(ours.y, 400);
  EXPECT_EQ(ours.best, 1.0);
}

// A needle that scores in between: the verdict flips at the same threshold as OpenCV's.
TEST(TemplateMatch, ThresholdEitherSideOfTheBestScore) {
  const cv::Mat screen = Texture(20);
  cv::Mat needle = screen(cv::Rect(100, 60, 48, 32)).clone();
  cv::RNG rng(21);
  cv::Mat noise(needle.size(), CV_8UC1);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 90);
  cv::add(needle, noise, needle);
  const double best = Whole(screen, needle, 0).best;
  ASSERT_GT(best, 0.3);
  ASSERT_LT(best, 0.97);
  GreyTemplate prepared(needle);
  GreySearch search(screen);
  for (const double threshold : {best, best + 0.01}) {
    SCOPED_TRACE(threshold);
    const Answer ours = Ours(search, prepared, threshold);
    const Answer whole = Whole(screen, needle, threshold);
    EXPECT_EQ(ours.found, whole.found);
    EXPECT_EQ(ours.found, threshold == best);
    EXPECT_EQ(ours.x, whole.x);
    EXPECT_EQ(ours.y, whole.y);
  }
}

// The buffers and the template's spectrum are kept from image to image: a new image of the
// same size, and then one of another size, are searched afresh.
TEST(TemplateMatch, ReusedSearchFollowsEachNewImage) {
  const cv::Mat first = Texture(30), second = Texture(31), small = Texture(32, 150, 101);
  const cv::Mat needle = second(cv::Rect(70, 120, 36, 24)).clone();
  GreyTemplate prepared(needle);
  GreySearch search;
  const cv::Mat withNeedle = [&] {
    cv::Mat picture = small.clone();
    needle.copyTo(picture(cv::Rect(90, 40, 36, 24)));
    return picture;
  }();
  for (const cv::Mat* screen : {&first, &second, &withNeedle, &first}) {
    search.SetImage(*screen);
    const Answer ours = Ours(search, prepared, 0.9);
    const Answer whole = Whole(*screen, needle, 0.9);
    EXPECT_EQ(ours.found, whole.found);
    EXPECT_EQ(ours.x, whole.x);
    EXPECT_EQ(ours.y, whole.y);
  }
  search.SetImage(withNeedle);
  const Answer found = Ours(search, prepared, 0.9);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.x, 90);
  EXPECT_EQ(found.y, 40);
}

}  // namespace
}  // namespace kxtest
