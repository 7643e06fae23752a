// The bitmap searches on hand-made pictures: hints, scans, the key row, nearest matches,
// exclusion, tolerance limits, and the inputs that must fail cleanly.
#include "core/desk/img_lib.h"

#include "img_lib_test_support.h"
#include "../base/log_capture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using imgtest::Cut;
using kxtest::LogCapture;
using imgtest::MakeGrey;

// A haystack of random grey values (multiples of 16), so that any cut-out is unique.
void RandomHaystack(ImgLibImage& image, uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(w * h);
  for (auto& p : v) p = static_cast<uint8_t>(16 * (rng() % 16));
  MakeGrey(image, w, h, v);
}

constexpr int32_t kNo = -1;

struct Out {
  int32_t x = -99;
  int32_t y = -99;
};

bool Exact(const ImgLibImage& n, const ImgLibImage& h, Out& o, int32_t hx, int32_t hy) {
  return ImgLib::searchexact(&n, &h, o.x, o.y, hx, hy, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo);
}

TEST(ImgLibSearch, CutOutFoundFromHintAndFromScan) {
  ImgLibImage hay, needle;
  RandomHaystack(hay, 60, 50, 1);
  MakeGrey(needle, 12, 9, Cut(hay, 10, 20, 12, 9));
  Out o;
  ASSERT_TRUE(Exact(needle, hay, o, 10, 20));
  EXPECT_EQ(o.x, 10);
  EXPECT_EQ(o.y, 20);
  o = {};
  ASSERT_TRUE(Exact(needle, hay, o, 0, 0));
  EXPECT_EQ(o.x, 10);
  EXPECT_EQ(o.y, 20);
  // The percent search reports the row above the top edge.
  o = {};
  ASSERT_TRUE(ImgLib::searchpercent(&needle, &hay, o.x, o.y, 0, 0, 100, kNo, kNo, kNo, kNo));
  EXPECT_EQ(o.x, 10);
  EXPECT_EQ(o.y, 19);
  o = {};
  ASSERT_TRUE(ImgLib::searchbinary(&needle, &hay, o.x, o.y, 0, 0, kNo, kNo, kNo, kNo));
  int32_t tol = -1;
  o = {};
  ASSERT_TRUE(ImgLib::searchtolerance(&needle, &hay, o.x, o.y, 0, 0, 100, tol, kNo, kNo, kNo,
                                      kNo, kNo, kNo, kNo, kNo));
  EXPECT_EQ(o.x, 10);
  EXPECT_EQ(o.y, 20);
  EXPECT_EQ(tol, 0);
}

TEST(ImgLibSearch, OneChangedRowMatchesUnlessKeyRowTwoRowsNever) {
  // A 10 x 8 needle whose row 3 from the top alternates (the key row); the other rows change
  // value at most 5 times. It is pasted into a random haystack at (7, 5).
  const uint32_t nw = 10, nh = 8, keyTop = 3;
  std::mt19937 rng(2);
  std::vector<uint8_t> original(nw * nh);
  for (uint32_t r = 0; r < nh; ++r) {
    for (uint32_t c = 0; c < nw; c += 2) {
      const auto v = static_cast<uint8_t>(16 * (rng() % 16));
      original[r * nw + c] = original[r * nw + c + 1] = v;
    }
  }
  for (uint32_t c = 0; c < nw; ++c) original[keyTop * nw + c] = c % 2 ? 0xF0 : 0x10;
  std::vector<uint8_t> hayValues(40 * 30);
  for (auto& p : hayValues) p = static_cast<uint8_t>(16 * (rng() % 16));
  for (uint32_t r = 0; r < nh; ++r) {
    for (uint32_t c = 0; c < nw; ++c) hayValues[(5 + r) * 40 + 7 + c] = original[r * nw + c];
  }
  ImgLibImage hay;
  MakeGrey(hay, 40, 30, hayValues);

  // A changed plain row; the key row is changed into its mirror, so it stays the key row.
  auto changed = [&](std::vector<uint32_t> topRows) {
    std::vector<uint8_t> v = original;
    for (uint32_t r : topRows) {
      for (uint32_t c = 0; c < nw; ++c) {
        v[r * nw + c] = r == keyTop ? (c % 2 ? 0x10 : 0xF0) : static_cast<uint8_t>(v[r * nw + c] ^ 0x80);
      }
    }
    return v;
  };
  struct Row {
    const char* name;
    std::vector<uint32_t> rows;
    bool found;
  } rows[] = {
      {"one other row", {0}, true},
      {"the key row", {keyTop}, false},
      {"two rows", {0, 6}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImgLibImage needle;
    MakeGrey(needle, nw, nh, changed(row.rows));
    ASSERT_EQ(ImgLib::findkeyrow(&needle, kNo, kNo, kNo, kNo), nh - 1 - keyTop);
    Out o;
    // The hint (0, 0) does not hold the needle, so this is the scan.
    EXPECT_EQ(Exact(needle, hay, o, 0, 0), row.found);
    if (row.found) {
      EXPECT_EQ(o.x, 7);
      EXPECT_EQ(o.y, 5);
    }
    // The hint test forgives any one row, key row included.
    o = {};
    EXPECT_EQ(Exact(needle, hay, o, 7, 5), row.rows.size() == 1);
  }
}

// A plain haystack with two copies of one pattern at (5, 40) and (50, 40).
void TwoCopies(ImgLibImage& hay, ImgLibImage& needle) {
  const uint32_t w = 80, h = 60;
  std::vector<uint8_t> v(w * h, 0x30);
  std::vector<uint8_t> pattern = {0x00, 0xF0, 0x80, 0xF0, 0x10, 0x20, 0x40, 0x90, 0xA0};
  for (uint32_t x0 : {5u, 50u}) {
    for (uint32_t r = 0; r < 3; ++r) {
      for (uint32_t c = 0; c < 3; ++c) v[(40 + r) * w + x0 + c] = pattern[r * 3 + c];
    }
  }
  MakeGrey(hay, w, h, v);
  MakeGrey(needle, 3, 3, pattern);
}

TEST(ImgLibSearch, NearestMatchToHintWins) {
  ImgLibImage hay, needle;
  TwoCopies(hay, needle);
  struct Row {
    const char* name;
    int32_t hintX, hintY, x;
  } rows[] = {{"hint between, nearer the right copy", 30, 40, 50}, {"no hint", 0, 0, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Out o;
    ASSERT_TRUE(Exact(needle, hay, o, row.hintX, row.hintY));
    EXPECT_EQ(o.x, row.x);
    EXPECT_EQ(o.y, 40);
    o = {};
    ASSERT_TRUE(ImgLib::searchbinary(&needle, &hay, o.x, o.y, row.hintX, row.hintY, kNo, kNo, kNo, kNo));
    EXPECT_EQ(o.x, row.x);
    o = {};
    ASSERT_TRUE(ImgLib::searchpercent(&needle, &hay, o.x, o.y, row.hintX, row.hintY + 1, 100, kNo,
                                      kNo, kNo, kNo));
    EXPECT_EQ(o.x, row.x);
    EXPECT_EQ(o.y, 39);
  }
}

TEST(ImgLibSearch, ExclusionRectangleSkipsScanNotHint) {
  ImgLibImage hay, needle;
  TwoCopies(hay, needle);
  hay.originX = 100;
  hay.originY = 200;
  // The copy at (50, 40): screen x 150, bottom edge 200 + (60 - 3 - 40) = 217.
  const int32_t left = 150, right = 150, top = 217, bottom = 217;
  Out o;
  ASSERT_TRUE(ImgLib::searchexact(&needle, &hay, o.x, o.y, 30, 40, left, top, right, bottom, kNo,
                                  kNo, kNo, kNo));
  EXPECT_EQ(o.x, 5);
  o = {};
  ASSERT_TRUE(ImgLib::searchexact(&needle, &hay, o.x, o.y, 50, 40, left, top, right, bottom, kNo,
                                  kNo, kNo, kNo));
  EXPECT_EQ(o.x, 50) << "the hint test ignores the rectangle";
  // One screen row higher no longer covers the copy.
  o = {};
  ASSERT_TRUE(ImgLib::searchexact(&needle, &hay, o.x, o.y, 30, 40, left, top + 1, right,
                                  bottom + 1, kNo, kNo, kNo, kNo));
  EXPECT_EQ(o.x, 50);
}

TEST(ImgLibSearch, ToleranceLimits) {
  // Percent 100: key rows equal, other rows a summed difference of at most 1, one row free.
  ImgLibImage hay, needle;
  RandomHaystack(hay, 50, 40, 3);
  std::vector<uint8_t> v = Cut(hay, 20, 10, 20, 6);
  MakeGrey(needle, 20, 6, v);
  LogCapture log;
  int32_t tol = -1;
  Out o;
  ASSERT_TRUE(ImgLib::searchtolerance(&needle, &hay, o.x, o.y, 0, 0, 90, tol, kNo, kNo, kNo, kNo,
                                      kNo, kNo, kNo, kNo));
  EXPECT_EQ(o.x, 20);
  EXPECT_EQ(o.y, 10);
  EXPECT_EQ(tol, 0);
  EXPECT_NE(log.Text().find("Info: Best Tolerance Found is 0"), std::string::npos) << log.Text();

  // A needle 20 wide at 90 percent allows 510 per row; a row off by 16 in every pixel (320)
  // is within it, and the tolerance reported is ceil(320 * 100 / 5100) = 7.
  const uint32_t key = ImgLib::findkeyrow(&needle, kNo, kNo, kNo, kNo);
  std::vector<uint8_t> off = v;
  const uint32_t row = key == 0 ? 1 : 0;   // from the bottom
  const uint32_t top = 6 - 1 - row;
  for (uint32_t c = 0; c < 20; ++c) {
    uint8_t& p = off[top * 20 + c];
    p = static_cast<uint8_t>(p >= 0x10 ? p - 0x10 : p + 0x10);
  }
  ImgLibImage shifted;
  MakeGrey(shifted, 20, 6, off);
  o = {};
  tol = -1;
  const bool found = ImgLib::searchtolerance(&shifted, &hay, o.x, o.y, 0, 0, 90, tol, kNo, kNo,
                                             kNo, kNo, kNo, kNo, kNo, kNo);
  ASSERT_TRUE(found);
  EXPECT_EQ(o.x, 20);
  EXPECT_EQ(tol, 7);
}

TEST(ImgLibSearch, FindKeyRowOfPlainNeedleIsRowZero) {
  ImgLibImage needle;
  MakeGrey(needle, 6, 4, std::vector<uint8_t>(24, 0x70));
  EXPECT_EQ(ImgLib::findkeyrow(&needle, kNo, kNo, kNo, kNo), 0u);
  // All rows change once (from 0 to their value): the largest change wins the tie.
  MakeGrey(needle, 2, 3, {0x10, 0x10, 0xF0, 0xF0, 0x40, 0x40});
  EXPECT_EQ(ImgLib::findkeyrow(&needle, kNo, kNo, kNo, kNo), 1u);
}

TEST(ImgLibSearch, RowOperations) {
  const uint8_t a[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160,
                       170, 180, 190, 200, 210, 220, 230, 240, 250, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[sizeof a];
  for (size_t i = 0; i < sizeof a; ++i) b[i] = static_cast<uint8_t>(a[i] + (i % 3 == 0 ? 5 : 0));
  // 12 of the 34 bytes differ by 5.
  EXPECT_EQ(ImgLib::rowdifference(a, b, sizeof a, 0, kNo, kNo, kNo, kNo), 60u);
  EXPECT_EQ(ImgLib::rowsimilarity(a, b, sizeof a, 0, kNo, kNo, kNo, kNo), 100 - 1200 / 34);
  // Masked row 2 (rows 1..3), columns 0..5 left out: bytes 0 and 3 drop out.
  EXPECT_EQ(ImgLib::rowdifference(a, b, sizeof a, 2, 0, 5, 1, 3), 50u);
  EXPECT_EQ(ImgLib::rowsimilarity(a, b, sizeof a, 2, 0, 5, 1, 3), 100 - 1000 / 34);
  EXPECT_EQ(ImgLib::rowdifference(a, b, sizeof a, 4, 0, 5, 1, 3), 60u) << "row outside the mask";
}

TEST(ImgLibSearch, HintPartlyOutsideHaystackIsNotTested) {
  ImgLibImage hay, needle;
  RandomHaystack(hay, 20, 15, 4);
  MakeGrey(needle, 5, 4, Cut(hay, 15, 11, 5, 4));
  const struct {
    const char* name;
    int32_t hx, hy;
  } hints[] = {{"negative x", -3, 11}, {"negative y", 15, -2}, {"past the right edge", 17, 11},
               {"past the bottom", 15, 13}, {"far away", 100000, 100000}};
  for (const auto& h : hints) {
    SCOPED_TRACE(h.name);
    Out o;
    const bool exact = Exact(needle, hay, o, h.hx, h.hy);
    // Far away hints leave every placement beyond the start distance.
    if (h.hx == 100000) {
      EXPECT_FALSE(exact);
      continue;
    }
    ASSERT_TRUE(exact);
    EXPECT_EQ(o.x, 15);
    EXPECT_EQ(o.y, 11);
    o = {};
    ASSERT_TRUE(ImgLib::searchpercent(&needle, &hay, o.x, o.y, h.hx, h.hy, 100, kNo, kNo, kNo, kNo));
    EXPECT_EQ(o.y, 10);
  }
  // The percent search's hint puts the top edge one row lower: a hint on the last row that
  // fits for the other searches does not fit for it, and the scan reports the true place.
  Out o;
  ASSERT_TRUE(ImgLib::searchpercent(&needle, &hay, o.x, o.y, 15, 11, 100, kNo, kNo, kNo, kNo));
  EXPECT_EQ(o.y, 10);
}

TEST(ImgLibSearch, MaskBeyondNeedleIsClamped) {
  ImgLibImage hay, needle;
  RandomHaystack(hay, 30, 20, 5);
  std::vector<uint8_t> v = Cut(hay, 4, 6, 8, 5);
  // Spoil the needle's two right columns in every row; the mask (columns 6 to far beyond,
  // every row) hides them.
  for (uint32_t r = 0; r < 5; ++r) v[r * 8 + 6] = v[r * 8 + 7] = static_cast<uint8_t>(v[r * 8 + 6] ^ 0x80);
  MakeGrey(needle, 8, 5, v);
  Out o;
  ASSERT_TRUE(ImgLib::searchexact(&needle, &hay, o.x, o.y, 0, 0, kNo, kNo, kNo, kNo, 6, 5000, 0, 9000));
  EXPECT_EQ(o.x, 4);
  EXPECT_EQ(o.y, 6);
  int32_t tol = -1;
  o = {};
  ASSERT_TRUE(ImgLib::searchtolerance(&needle, &hay, o.x, o.y, 0, 0, 100, tol, kNo, kNo, kNo, kNo,
                                      6, -1, 0, -1));
  EXPECT_EQ(o.x, 4);
  EXPECT_FALSE(Exact(needle, hay, o, 0, 0)) << "without the mask the spoilt columns count";
}

TEST(ImgLibSearch, EmptyAndOversizedNeedles) {
  ImgLibImage hay, empty, big;
  RandomHaystack(hay, 10, 8, 6);
  MakeGrey(empty, 4, 0, {});
  MakeGrey(big, 11, 3, std::vector<uint8_t>(33, 0x10));
  Out o;
  ASSERT_TRUE(Exact(empty, hay, o, 3, 2));
  EXPECT_EQ(o.x, 3);
  EXPECT_EQ(o.y, 2);
  o = {};
  EXPECT_FALSE(Exact(empty, hay, o, 7, 2)) << "4 wide at x 7 does not fit in 10";
  EXPECT_EQ(o.x, -99) << "out values are written only for a match";
  EXPECT_FALSE(Exact(empty, hay, o, -1, 0));
  int32_t tol = -1;
  EXPECT_TRUE(ImgLib::searchtolerance(&empty, &hay, o.x, o.y, 1, 1, 90, tol, kNo, kNo, kNo, kNo,
                                      kNo, kNo, kNo, kNo));
  EXPECT_EQ(tol, -1);
  EXPECT_TRUE(ImgLib::searchpercent(&empty, &hay, o.x, o.y, 0, -1, 90, kNo, kNo, kNo, kNo));
  EXPECT_FALSE(Exact(big, hay, o, 0, 0));
  EXPECT_FALSE(ImgLib::searchbinary(&big, &hay, o.x, o.y, 0, 0, kNo, kNo, kNo, kNo));
  EXPECT_FALSE(ImgLib::searchtolerance(&big, &hay, o.x, o.y, 0, 0, 0, tol, kNo, kNo, kNo, kNo, kNo,
                                       kNo, kNo, kNo));
  EXPECT_FALSE(ImgLib::searchpercent(&big, &hay, o.x, o.y, 0, 0, 0, kNo, kNo, kNo, kNo));
}

TEST(ImgLibSearch, MissingBlackAndWhitePlaneFailsWithLog) {
  ImgLibImage hay, needle;
  RandomHaystack(hay, 10, 8, 7);
  MakeGrey(needle, 3, 3, Cut(hay, 1, 1, 3, 3));
  hay.bw.reset();  // as a desktop capture with threshold 0 leaves it
  LogCapture log;
  Out o;
  EXPECT_FALSE(ImgLib::searchbinary(&needle, &hay, o.x, o.y, 1, 1, kNo, kNo, kNo, kNo));
  EXPECT_FALSE(ImgLib::searchpercent(&needle, &hay, o.x, o.y, 1, 0, 50, kNo, kNo, kNo, kNo));
  EXPECT_EQ(o.x, -99);
  const std::string text = log.Text();
  EXPECT_NE(text.find("ERROR: ImgLib::searchbinary cannot search: the haystack has no "
                      "black-and-white plane"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: ImgLib::searchpercent cannot search"), std::string::npos);
  // The grey searches do not need it.
  EXPECT_TRUE(Exact(needle, hay, o, 0, 0));
}

}  // namespace
