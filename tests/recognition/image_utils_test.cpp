// The pure image utilities on small synthetic images, against published values and plain
// transcriptions of the rules.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "recognition/image_utils.h"

namespace {

// A text-like line: vertical strokes 2 pixels wide, 2 apart, over 120 pixels.
cv::Mat StrokeLine(int strokeHeight, cv::Mat image = cv::Mat()) {
  // cv::Mat is rows by columns, so the default canvas is 200 wide and 120 high. Pixels passed in
  // by a caller are drawn on directly, because a cv::Mat copy shares its data.
  if (image.empty()) image = cv::Mat(120, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  for (int x = 20; x < 140; x += 4) {
    cv::rectangle(image, cv::Rect(x, 30, 2, strokeHeight), cv::Scalar(0, 0, 0), cv::FILLED);
  }
  return image;
}

// The expected factor is computed from the regions that imgUtils_findTextRegions reports for the
// same picture. The test therefore checks the step from height to factor, not the heights
// themselves.
TEST(OcrScaleFactor, FollowsTheSmallestMeasuredLineHeight) {
  // With nothing to measure the factor is 2. That differs from a picture whose regions all fall
  // outside 6..39: there h stays 40 and the factor is 1.
  EXPECT_EQ(imgUtils_getOcrScaleFactor(cv::Mat()), 2) << "empty";
  EXPECT_EQ(imgUtils_getOcrScaleFactor(cv::Mat(60, 60, CV_8UC3, cv::Scalar::all(255))), 2)
      << "no region";
  for (int strokes : {8, 14, 24, 28, 60}) {
    const cv::Mat image = StrokeLine(strokes);
    std::vector<cv::Rect> regions;
    imgUtils_findTextRegions(image, regions);
    ASSERT_FALSE(regions.empty()) << strokes;
    // The oracle: 40 / the smallest measured height in 6..39 (else 40), half away from zero.
    int h = 40;
    for (const cv::Rect& r : regions) {
      if (r.height < h && r.height > 5) h = r.height;
    }
    // With h between 6 and 40 the quotient rounds to 1..7 (40 / 6 = 6.67 gives 7), so the clamp to
    // 1..10 never changes the oracle's value.
    const int expected = std::clamp(static_cast<int>(std::floor(40.0 / h + 0.5)), 1, 10);
    EXPECT_EQ(imgUtils_getOcrScaleFactor(image), expected) << strokes << " measured " << h;
  }
}

TEST(OcrScaleFactor, PinnedHeights) {
  // Measured heights of 16, 26 and 30 give 3 (2.5 rounds up), 2 and 1.
  struct Case {
    int height;
    int factor;
  };
  for (const Case& c : {Case{16, 3}, Case{26, 2}, Case{30, 1}, Case{10, 4}}) {
    int strokes = c.height;
    // The Sobel's smoothing widens a line by a pixel above and below: find the stroke height
    // that measures c.height.
    std::vector<cv::Rect> regions;
    // The loop variable is declared outside so that it survives the loop. A break leaves it at the
    // matching stroke height; a search without a match ends at c.height + 3, which the assertion
    // below catches.
    for (strokes = c.height - 4; strokes <= c.height + 2; ++strokes) {
      imgUtils_findTextRegions(StrokeLine(strokes), regions);
      // Exactly one region is required, so no second, smaller region can decide the factor in
      // place of the pinned height.
      if (regions.size() == 1 && regions[0].height == c.height) break;
    }
    ASSERT_LE(strokes, c.height + 2) << "no stroke measures " << c.height;
    EXPECT_EQ(imgUtils_getOcrScaleFactor(StrokeLine(strokes)), c.factor) << c.height;
  }
}

TEST(EditDistance, Table) {
  struct Case {
    std::wstring a, b;
    int distance;
  };
  // The code U+0161 has the low byte 0x61, which is "a", hence distance 0. The text with the
  // embedded zero needs its explicit length of 5; built from the bare literal it would already end
  // at "ab" and test nothing.
  const Case cases[] = {
      {L"flaw", L"lawn", 2},       {L"", L"abc", 3},
      {L"abc", L"", 3},            {L"kitten", L"sitting", 3},
      {L"settings", L"settings", 0},
      {L"\u0161", L"a", 0},                   // only the low 8 bits of a character count
      {std::wstring(L"ab\0cd", 5), L"ab", 0},  // a text ends at its first zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imgUtils_editDistance(c.a, c.b), c.distance);
  }
}

// Exact halves tell the rounding rules apart: half-to-even would give 2 for 2.5, and floor(x +
// 0.5) would give -2 for -2.5.
TEST(Rounding, HalvesAwayFromZero) {
  EXPECT_EQ(RoundHalfAway(2.5), 3);
  EXPECT_EQ(RoundHalfAway(-2.5), -3);
  EXPECT_EQ(RoundHalfAway(2.4999), 2);
  EXPECT_EQ(RoundHalfAway(7.0), 7);
}

TEST(MatchTemplate, FindsTheTemplateAndHonoursTheExclusion) {
  cv::Mat search(60, 80, CV_8UC1, cv::Scalar(200));
  cv::RNG rng(7);
  // The patch is 12 rows by 14 columns, which is why the rectangle it is copied to reads 14, 12.
  // Noise on a flat background makes the true position stand out in the correlation.
  cv::Mat patch(12, 14, CV_8UC1);
  rng.fill(patch, cv::RNG::UNIFORM, 0, 255);
  patch.copyTo(search(cv::Rect(40, 30, 14, 12)));
  cv::Mat templ;
  // The template has four channels while the searched picture is grey, so the call also has to
  // cope with differing channel counts.
  cv::cvtColor(patch, templ, cv::COLOR_GRAY2BGRA);
  int x = -1, y = -1;
  cv::Mat copy = search.clone();
  ASSERT_TRUE(imgUtils_matchTemplate(templ, copy, 0.99, x, y));
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 30);
  // The positions are reset because the first search left 40 and 30 in them, and a fresh clone
  // keeps the second search independent of anything done to the first copy.
  x = y = -1;
  copy = search.clone();
  // The excluded area, read as x, y, width and height, spans columns 38..57 and rows 28..43 and so
  // encloses the whole patch (40..53, 30..41). The threshold is lower than before, so the miss
  // comes from the exclusion and not from a stricter score.
  EXPECT_FALSE(imgUtils_matchTemplate(templ, copy, 0.9, x, y, 38, 28, 20, 16));
  EXPECT_EQ(x, -1) << "out position untouched when not found";
}

TEST(BlankRect, OnlyInsideTheMatrix) {
  cv::Mat image(10, 10, CV_8UC4, cv::Scalar::all(9));
  imgUtils_blankRect(image, 6, 6, 5, 2);  // reaches past the right edge
  // countNonZero accepts one channel only, so the matrix is viewed as 10 x 40 single values. All
  // 400 are still set: 6 + 5 passes column 10, and such a rectangle is ignored as a whole, not
  // clipped.
  EXPECT_EQ(cv::countNonZero(image.reshape(1)), 400);
  // 6 + 4 = 10 just fits. The 16 pixels lose all four channels, alpha included, which leaves 336
  // values.
  imgUtils_blankRect(image, 6, 6, 4, 4);
  EXPECT_EQ(cv::countNonZero(image.reshape(1)), 400 - 16 * 4);
}

TEST(Median, UpperMiddleOfSortedValues) {
  // Sorted, the values are 1, 3, 7, 9 and index 4 / 2 = 2 holds 7; there is no averaging of the
  // two middle values. For three values, index 1 of 1, 7, 9 is 7 as well.
  cv::Mat values = (cv::Mat_<uint8_t>(1, 4) << 9, 1, 7, 3);
  EXPECT_EQ(imgUtils_median(values), 7);
  values = (cv::Mat_<uint8_t>(1, 3) << 9, 1, 7);
  EXPECT_EQ(imgUtils_median(values), 7);
  // Grey pictures of every shape, a part of a larger one among them (rows not contiguous),
  // against the standard library's selection of the element of index n / 2.
  cv::RNG random(74);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 1), cv::Size(31, 17), cv::Size(640, 3)}) {
    // The margin around the tested part makes its row step larger than its width. Code that read
    // it as one continuous block would pick up margin pixels.
    cv::Mat whole(size.height + 4, size.width + 6, CV_8U);
    random.fill(whole, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat grey = whole(cv::Rect(3, 2, size.width, size.height));
    std::vector<uint8_t> sorted;
    for (int y = 0; y < grey.rows; ++y) {
      // Copied row by row for the same reason: the rows of the part do not follow each other in
      // memory.
      sorted.insert(sorted.end(), grey.ptr<uint8_t>(y), grey.ptr<uint8_t>(y) + grey.cols);
    }
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    EXPECT_EQ(imgUtils_median(grey), sorted[sorted.size() / 2]) << size.width << "x" << size.height;
  }
}

TEST(BinarizeForOcr, LightTextOnDarkBecomesDarkOnLight) {
  cv::Mat screen(40, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::rectangle(screen, cv::Rect(10, 10, 30, 8), cv::Scalar(255, 255, 255), cv::FILLED);
  // The white block covers 240 of the 4000 pixels. A result without the inversion would have about
  // that many white pixels and fail the last check, which asks for at least 2000.
  const cv::Mat bw = imgUtils_binarizeForOcr(screen.clone());
  EXPECT_EQ(bw.type(), CV_8UC1);
  // at() takes the row first: row 14, column 20 lies in the block (columns 10..39, rows 10..17),
  // and row 30, column 80 lies well outside it.
  EXPECT_EQ(bw.at<uint8_t>(14, 20), 0) << "text black";
  EXPECT_EQ(bw.at<uint8_t>(30, 80), 255) << "background white";
  EXPECT_GE(cv::countNonZero(bw), static_cast<int>(bw.total()) / 2);
}

// The Wolf-Jolion rule written out per pixel, with plain window sums.
cv::Mat WolfJolionByHand(const cv::Mat& grey, double k) {
  // The picture must have at least 19 rows and 18 columns. With less, no window fits and the clamp
  // in the threshold below would get a lower bound above its upper one.
  const int rows = grey.rows, cols = grey.cols;
  cv::Mat m(rows, cols, CV_64F, cv::Scalar(0)), s(rows, cols, CV_64F, cv::Scalar(0));
  double largest = 0;
  // The window is 18 x 18 = 324 pixels, from 9 before its centre to 8 after it. The row limit
  // stops one short of what would fit, so the last row of the picture enters no window, while the
  // last column does.
  for (int j = 9; j <= rows - 10; ++j) {
    for (int i = 0; i <= cols - 18; ++i) {
      double sum = 0, squares = 0;
      for (int y = j - 9; y <= j + 8; ++y) {
        for (int x = i; x <= i + 17; ++x) {
          sum += grey.at<uint8_t>(y, x);
          squares += grey.at<uint8_t>(y, x) * grey.at<uint8_t>(y, x);
        }
      }
      const double mean = sum / 324;
      m.at<double>(j, i + 9) = mean;
      // This is the mean of the squares minus the square of the mean, since mean * sum / 324
      // equals mean * mean.
      s.at<double>(j, i + 9) = std::sqrt((squares - mean * sum) / 324);
      largest = std::max(largest, s.at<double>(j, i + 9));
    }
  }
  double smallest = 0;
  cv::minMaxLoc(grey, &smallest);
  // Pixels near the border have no window of their own and borrow the nearest computed value; m
  // and s hold plain zeros there. With 31 columns the computed ones are 9..22, and column 21
  // already takes the value of 22.
  auto threshold = [&](int j, int i) {
    j = std::clamp(j, 9, rows - 10);
    i = i >= cols - 10 ? cols - 9 : std::max(i, 9);  // from column cols - 10: the last value
    // A flat picture has a largest deviation of 0, and the guard avoids dividing by it. Otherwise,
    // low contrast lowers the threshold: mean 200, smallest 100, ratio 0.5 and k 0.05 give 200 -
    // 0.05 * 0.5 * 100 = 197.5.
    const double ratio = largest > 0 ? s.at<double>(j, i) / largest : 0;
    return m.at<double>(j, i) + k * (ratio - 1) * (m.at<double>(j, i) - smallest);
  };
  cv::Mat out(rows, cols, CV_8U);
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      out.at<uint8_t>(j, i) = grey.at<uint8_t>(j, i) >= threshold(j, i) ? 255 : 0;
    }
  }
  return out;
}

TEST(WolfJolion, MatchesThePerPixelRuleOnARamp) {
  cv::Mat grey(26, 31, CV_8U);
  cv::RNG rng(3);
  for (int j = 0; j < grey.rows; ++j) {
    for (int i = 0; i < grey.cols; ++i) {
      // The sum can pass 255 towards the bottom right (at most 210 + 50 + 19 = 279) and then wraps
      // to a small value. Both sides get the same picture, so this merely adds a sharp edge.
      grey.at<uint8_t>(j, i) = static_cast<uint8_t>(i * 7 + j * 2 + rng.uniform(0, 20));
    }
  }
  cv::Mat out(grey.size(), CV_8U);
  imgUtils_binarizeWolfJolion(grey, out, 0.05);
  const cv::Mat expected = WolfJolionByHand(grey, 0.05);
  cv::Mat differ;
  // The comparison marks differing pixels with 255, so a count of 0 means that the two results
  // agree in every pixel.
  cv::compare(out, expected, differ, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differ), 0);
}

TEST(WolfJolion, ARegionOfALargerImageAndInPlace) {
  // Text-like noise in a larger picture: a region of it (rows not contiguous) is thresholded
  // as its own copy would be, and an output that is the input itself gives the same bits.
  cv::Mat picture(90, 120, CV_8U);
  cv::RNG rng(11);
  rng.fill(picture, cv::RNG::UNIFORM, 150, 256);
  for (int i = 0; i < 40; ++i) {
    cv::line(picture, cv::Point(rng.uniform(0, 120), rng.uniform(0, 90)),
             cv::Point(rng.uniform(0, 120), rng.uniform(0, 90)), cv::Scalar(rng.uniform(0, 90)),
             2);
  }
  const cv::Mat region = picture(cv::Rect(7, 5, 61, 43));
  // The oracle works on a detached copy, so a match also shows that pixels around the region have
  // no influence on its result.
  const cv::Mat expected = WolfJolionByHand(region.clone(), 0.05);
  // Here the output starts empty and has to be allocated by the call; the other tests of this
  // function hand over one of the right size.
  cv::Mat out;
  imgUtils_binarizeWolfJolion(region, out, 0.05);
  cv::Mat differ;
  cv::compare(out, expected, differ, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differ), 0);
  cv::Mat same = region.clone();
  imgUtils_binarizeWolfJolion(same, same, 0.05);
  cv::compare(same, expected, differ, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differ), 0) << "in place";
  // The picture must produce both black and white. If the expected result were uniform, the
  // comparisons above would prove little.
  EXPECT_GT(cv::countNonZero(expected), 0);
  EXPECT_LT(cv::countNonZero(expected), static_cast<int>(expected.total()));
}

TEST(WolfJolion, RegionSmallerThanTheWindowAndFlatRegion) {
  // A 5 x 7 region: padded by its border, thresholded, cropped back; no division by zero.
  cv::Mat small(5, 7, CV_8U, cv::Scalar(200));
  // The dark block covers columns 2..4 and rows 1..3, so row 2, column 3 is its centre. The
  // results are checked against fixed values because the hand-written rule needs a larger picture.
  small(cv::Rect(2, 1, 3, 3)).setTo(10);
  cv::Mat out(small.size(), CV_8U);
  imgUtils_binarizeWolfJolion(small, out, 0.05);
  ASSERT_EQ(out.size(), small.size());
  EXPECT_EQ(out.at<uint8_t>(2, 3), 0);
  EXPECT_EQ(out.at<uint8_t>(0, 0), 255);
  // Every deviation 0: the surface is the mean, and the flat grey reaches it everywhere.
  cv::Mat flat(30, 30, CV_8U, cv::Scalar(128));
  cv::Mat flatOut(flat.size(), CV_8U);
  imgUtils_binarizeWolfJolion(flat, flatOut, 0.05);
  // All 900 pixels are white only because a grey equal to the threshold counts as white: mean and
  // smallest value are both 128, so the threshold is 128 too.
  EXPECT_EQ(cv::countNonZero(flatOut), 900);
}

TEST(SobelTextRects, ProposesAButtonAndParsesItsSettings) {
  cv::Mat image(80, 240, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(image, cv::Rect(30, 25, 130, 34), cv::Scalar(90, 90, 90), 1);
  cv::putText(image, "Settings", cv::Point(40, 50), cv::FONT_HERSHEY_SIMPLEX, 0.7,
              cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  std::map<std::string, std::string> params{{"p_widthMin", "15"},    {"p_heightMin", "10"},
                                            {"p_extentRatio", "0.85"}, {"p_sGradTh", "0"},
                                            {"p_sAngleTh", "5"},     {"p_sLenTh", "15"}};
  std::vector<cv::Rect> rects;
  const cv::Mat drawn = imgUtils_getSobelTextRects(image, params, rects);
  EXPECT_EQ(drawn.size(), image.size());
  bool covers = false;
  for (const cv::Rect& r : rects) {
    // One rectangle that shares more than half of the button's area (over 2210 of 4420 pixels) is
    // enough, so neither the exact bounds nor the number of proposals is fixed here.
    covers |= (r & cv::Rect(30, 25, 130, 34)).area() > 130 * 34 / 2;
  }
  EXPECT_TRUE(covers) << rects.size() << " rectangles";
  // The settings arrive as text and are converted inside the call, so a value that is not a number
  // surfaces as an exception and not as a default.
  params["p_sLenTh"] = "many";
  EXPECT_THROW(imgUtils_getSobelTextRects(image, params, rects), std::invalid_argument);
}

// The gradient-direction detector written out step by step, pixel by pixel: each scan line
// collects its run as a list of points, as the rule describes it.
std::vector<cv::Rect> SobelTextRectsByHand(const cv::Mat& colour, float gradFraction, int angle,
                                           int minRun, int minWidth, int minHeight,
                                           float extentRatio, cv::Mat& drawn) {
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::Mat dx, dy, magnitude, direction;
  // Aperture 1 takes plain differences of neighbouring pixels without smoothing, so edges are not
  // widened before the threshold.
  cv::Sobel(grey, dx, CV_32F, 1, 0, 1);
  cv::Sobel(grey, dy, CV_32F, 0, 1, 1);
  cv::cartToPolar(dx, dy, magnitude, direction, true);
  double largest = 0;
  cv::minMaxLoc(magnitude, nullptr, &largest);
  // The threshold is cut to a whole number. With a fraction of 0 it is 0, and any pixel with a
  // gradient at all becomes an edge.
  const double t = static_cast<int>(gradFraction * largest);
  const int rows = grey.rows, cols = grey.cols;
  cv::Mat edges(rows, cols, CV_8U);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) edges.at<uint8_t>(y, x) = magnitude.at<float>(y, x) > t ? 255 : 0;
  }
  std::vector<std::vector<cv::Point>> list1;
  cv::findContours(edges.clone(), list1, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  // contourArea measures between pixel centres, so even a full rectangle stays below 1: 20 x 10
  // gives 19 * 9 / 200 = 0.855 and passes 0.85, while 15 x 10 gives 14 * 9 / 150 = 0.84 and fails.
  // A ratio of 0.001 or less switches the test off.
  auto extentPasses = [extentRatio](const std::vector<cv::Point>& c, const cv::Rect& box) {
    if (extentRatio <= 0.001f) return true;
    return static_cast<float>(cv::contourArea(c)) / static_cast<float>(box.width * box.height) >
           extentRatio;
  };
  cv::Mat mask1 = cv::Mat::zeros(rows, cols, CV_8U);
  // Vertical strokes column by column, then horizontal strokes row by row.
  for (int pass = 0; pass < 2; ++pass) {
    const bool columns = pass == 0;
    for (int line = 0; line < (columns ? cols : rows); ++line) {
      std::vector<cv::Point> run;
      auto end = [&]() {
        // The run must be longer than the minimum: with 15, it takes 16 points. The line is drawn
        // 2 pixels beyond both ends, which helps neighbouring strokes to join, so rows 10..25 are
        // drawn as 8..27.
        if (static_cast<int>(run.size()) > minRun) {
          const cv::Point a = run.front(), b = run.back();
          if (columns) {
            cv::line(mask1, {a.x, std::max(0, a.y - 2)}, {b.x, std::min(b.y + 2, rows)}, 255, 1,
                     cv::LINE_4);
          } else {
            cv::line(mask1, {std::max(0, a.x - 2), a.y}, {std::min(b.x + 2, cols), b.y}, 255, 1,
                     cv::LINE_4);
          }
        }
        run.clear();
      };
      // A run is closed only by a later pixel that is no edge or has the wrong direction. One that
      // lasts up to the end of the line is never closed, so nothing is drawn for it.
      for (int pos = 0; pos < (columns ? rows : cols); ++pos) {
        const int x = columns ? line : pos, y = columns ? pos : line;
        if (edges.at<uint8_t>(y, x) == 0) {
          end();
          continue;
        }
        // The angle is cut to whole degrees and compared strictly, so a tolerance of 1 accepts
        // 180.0 up to just under 181. A vertical stroke has a horizontal gradient, hence 0, 180
        // and 360 in the column pass and 90 and 270 in the row pass.
        const int d = static_cast<int>(direction.at<float>(y, x));
        const bool stroke = columns ? (std::abs(360 - d) < angle || std::abs(180 - d) < angle ||
                                       std::abs(d) < angle)
                                    : (std::abs(270 - d) < angle || std::abs(90 - d) < angle);
        // The point is added before its direction is judged. An edge pixel of the wrong direction
        // thus ends the run but still counts in it: 15 good pixels and one such pixel reach 16 and
        // are drawn.
        run.push_back({x, y});
        if (!stroke) end();
      }
    }
  }
  // Contours of the raw edges add their boxes to the stroke mask with the extent test alone; the
  // size limits come with the next round, after boxes and strokes have merged.
  for (const auto& c : list1) {
    if (extentPasses(c, cv::boundingRect(c))) cv::rectangle(mask1, cv::boundingRect(c), 255);
  }
  std::vector<std::vector<cv::Point>> list2;
  cv::findContours(mask1.clone(), list2, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  cv::Mat mask2 = cv::Mat::zeros(rows, cols, CV_8U);
  for (const auto& c : list2) {
    const cv::Rect box = cv::boundingRect(c);
    if (box.width > minWidth && box.height > minHeight && extentPasses(c, box)) {
      cv::rectangle(mask2, box, 255);
    }
  }
  std::vector<std::vector<cv::Point>> list3;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(mask2.clone(), list3, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  drawn = cv::Mat::zeros(rows, cols, CV_8U);
  std::vector<cv::Rect> out;
  for (size_t i = 0; i < list3.size(); ++i) {
    const cv::Rect box = cv::boundingRect(list3[i]);
    // Entry 2 of the hierarchy is the first child, and a negative value means there is none. A
    // hollow box yields an outer contour with its hole as child, so keeping the innermost ones
    // reports it once and drops boxes that enclose others.
    if (hierarchy[i][2] < 0 && box.width > minWidth && box.height > minHeight &&
        extentPasses(list3[i], box)) {
      out.push_back(box);
      cv::rectangle(drawn, box, 255);
    }
  }
  return out;
}

TEST(SobelTextRects, MatchesTheStepByStepRuleOnAScene) {
  // Buttons, a text line, a box cut by the bottom edge (its strokes' runs reach the edge and
  // are dropped) and noise, so every step has something to keep and something to refuse.
  cv::Mat scene(120, 260, CV_8UC3, cv::Scalar(235, 235, 235));
  cv::rectangle(scene, cv::Rect(10, 10, 110, 32), cv::Scalar(70, 70, 70), 1);
  cv::putText(scene, "Apply", cv::Point(20, 33), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  cv::rectangle(scene, cv::Rect(140, 10, 100, 32), cv::Scalar(40, 40, 40), 2);
  cv::putText(scene, "profile settings", cv::Point(10, 70), cv::FONT_HERSHEY_PLAIN, 1.1,
              cv::Scalar(20, 20, 20), 1, cv::LINE_8);
  cv::rectangle(scene, cv::Rect(180, 84, 60, 60), cv::Scalar(0, 0, 0), 1);
  cv::RNG rng(7);
  for (int i = 0; i < 150; ++i) {
    // The noise stays in rows 80..119 and columns 0..169, clear of the cut box that starts at
    // column 180.
    scene.at<cv::Vec3b>(rng.uniform(80, 120), rng.uniform(0, 170)) = cv::Vec3b(0, 0, 0);
  }
  struct Case {
    float grad;
    int angle, run, width, height;
    float extent;
  };
  const Case cases[] = {
      {0.0f, 5, 15, 15, 10, 0.85f},  // the default settings
      {0.2f, 20, 4, 8, 5, 0.0f},     // wide angles, short runs, no extent test
      {0.5f, 1, 2, 3, 3, 0.3f},      // only the strongest edges, exact directions
  };
  for (const Case& c : cases) {
    // The settings go in as text with six decimals (0.85 becomes 0.850000), while the hand-written
    // rule gets the numbers directly.
    const std::map<std::string, std::string> params{
        {"p_sGradTh", std::to_string(c.grad)},  {"p_sAngleTh", std::to_string(c.angle)},
        {"p_sLenTh", std::to_string(c.run)},    {"p_widthMin", std::to_string(c.width)},
        {"p_heightMin", std::to_string(c.height)}, {"p_extentRatio", std::to_string(c.extent)}};
    std::vector<cv::Rect> rects;
    const cv::Mat drawn = imgUtils_getSobelTextRects(scene, params, rects);
    cv::Mat expectedDrawn;
    const std::vector<cv::Rect> expected = SobelTextRectsByHand(
        scene, c.grad, c.angle, c.run, c.width, c.height, c.extent, expectedDrawn);
    // Comparing the vectors also compares their order, so the detector has to list its rectangles
    // in the order in which findContours delivers them here.
    EXPECT_EQ(rects, expected) << "angle " << c.angle << " run " << c.run;
    cv::Mat differ;
    cv::compare(drawn, expectedDrawn, differ, cv::CMP_NE);
    EXPECT_EQ(cv::countNonZero(differ), 0) << "angle " << c.angle;
    // A grey input gives the same answer as its colour picture.
    cv::Mat grey;
    // The grey picture is made with the same conversion that the hand-written rule starts with, so
    // the later steps see identical values.
    cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Rect> fromGrey;
    imgUtils_getSobelTextRects(grey, params, fromGrey);
    EXPECT_EQ(fromGrey, rects);
  }
}

}  // namespace
