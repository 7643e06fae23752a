// The four bitmap searches against a plain, slow transcription of their rules, on random small
// images, hints, masks and exclusion rectangles. The transcription reads every pixel through
// one accessor and tries every placement; the searches must give the same answer.
#include "core/desk/img_lib.h"

#include "img_lib_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using imgtest::MakeGrey;

// ---- The plain transcription --------------------------------------------------------------

struct Plane {
  // Held by reference, so the image must outlive the plane.
  const ImgLibImage& im;
  bool bw;
  // Value of needle/haystack row b (from the bottom), column c.
  int At(int64_t b, int64_t c) const {
    const uint8_t* p = bw ? im.bw.get() : im.grey.get();
    const uint32_t stride = bw ? im.bwStride : im.greyStride;
    return p[b * stride + c];
  }
};

// The columns count from the left and the rows from the bottom of the needle. The value -1 in the
// fields means that there is no mask.
struct RefMask {
  int64_t cF = -1, cT = -1, rLow = -1, rHigh = -1;
};

// Turns mask rows counted from the top into rows counted from the bottom. In a needle of 5 rows,
// rF 1 and rT 3 give rLow 2 and rHigh 4.
RefMask MakeRefMask(int32_t cF, int32_t cT, int32_t rF, int32_t rT, uint32_t nw, uint32_t nh) {
  RefMask m;
  // As unsigned numbers negative starts become huge, so a start left of, above or beyond the
  // needle drops the whole mask.
  if (rF == -1 || static_cast<uint32_t>(cF) >= nw || static_cast<uint32_t>(rF) >= nh) return m;
  m.cF = cF;
  // An end of -1 turns into 4294967295 and is cut to the needle's width, so it means up to the
  // right edge. In the same way rT -1 gives rLow 0.
  m.cT = std::min<uint32_t>(static_cast<uint32_t>(cT), nw);
  m.rLow = nh - std::min<uint32_t>(static_cast<uint32_t>(rT), nh);
  m.rHigh = nh - static_cast<uint32_t>(rF);
  return m;
}

// Both ends belong to the mask. The test of rLow keeps an absent mask from covering row -1 or
// anything else.
bool InMaskedRows(const RefMask& m, int64_t b) { return m.rLow >= 0 && m.rLow <= b && b <= m.rHigh; }

// Holds the geometry shared by the three reference searches. A placement x, y is the needle's top
// left corner counted from the top of the haystack, while pixel rows count from the bottom as they
// are stored.
struct Ref {
  const ImgLibImage& n;
  const ImgLibImage& h;
  int64_t nw, nh, hw, hh;
  // Kept unsigned, so -1 becomes 4294967295. A rectangle of four -1 therefore covers no screen
  // point other than -1, -1.
  uint32_t exL, exT, exR, exB;

  Ref(const ImgLibImage& needle, const ImgLibImage& hay, int32_t l, int32_t t, int32_t r, int32_t b)
      : n(needle), h(hay), nw(needle.width), nh(needle.height), hw(hay.width), hh(hay.height),
        exL(l), exT(t), exR(r), exB(b) {}

  // With a haystack of 10 rows, a needle of 3 and y 2, the needle's bottom row 0 falls on haystack
  // row 10 - 3 - 2 = 5.
  int64_t HayRowOf(int64_t y, int64_t b) const { return hh - nh - y + b; }
  bool Fits(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x + nw <= hw && y + nh <= hh; }
  // Tests one point, the needle's bottom left corner on the screen, with y growing upwards. That
  // is why exB is the lower bound and exT the upper one; a rectangle with its ends swapped
  // excludes nothing.
  bool Excluded(int64_t x, int64_t y) const {
    const auto sx = static_cast<uint32_t>(h.originX + x);
    const auto sy = static_cast<uint32_t>(h.originY + (hh - nh - y));
    return exL <= sx && sx <= exR && exB <= sy && sy <= exT;
  }
  // Changes along a row counted from 0, the pixels of the unsigned box left out.
  void Changes(bool bw, int64_t b, const RefMask& m, int64_t& changes, int64_t& sum) const {
    const Plane p{n, bw};
    changes = 0;
    sum = 0;
    // The row is treated as if a 0 stood before it, so a first pixel that is not 0 counts as a
    // change. The values 0, 16, 16, 0 give 2 changes and a sum of 32.
    int prev = 0;
    for (int64_t c = 0; c < nw; ++c) {
      // Column cT is left out here too, while the comparison in RefEqualSearch stops before it. An
      // absent mask becomes huge limits that no column or row reaches.
      const bool skip = static_cast<uint32_t>(m.rLow) <= b && b <= static_cast<uint32_t>(m.rHigh) &&
                        static_cast<uint32_t>(m.cF) <= c && c <= static_cast<uint32_t>(m.cT);
      // prev stays as it was, so the pixel after the mask is compared with the one before it.
      if (skip) continue;
      if (p.At(b, c) != prev) {
        ++changes;
        sum += std::abs(p.At(b, c) - prev);
      }
      prev = p.At(b, c);
    }
  }
  // Picks the row with the most changes, then the larger sum; on a full tie the lowest row stays.
  // A needle without any change gives row 0.
  int64_t KeyRow(const RefMask& m) const {
    int64_t key = 0, bestC = 0, bestS = 0;
    for (int64_t b = 0; b < nh; ++b) {
      int64_t c, s;
      Changes(false, b, m, c, s);
      if (c > bestC || (c == bestC && s > bestS)) key = b, bestC = c, bestS = s;
    }
    return key;
  }
};

// Exact (grey, mask) and binary (black-and-white, no mask).
bool RefEqualSearch(const ImgLibImage& n, const ImgLibImage& h, int32_t& ox, int32_t& oy,
                    int32_t hx, int32_t hy, int32_t l, int32_t t, int32_t r, int32_t b,
                    bool binary, int32_t cF, int32_t cT, int32_t rF, int32_t rT) {
  Ref ref(n, h, l, t, r, b);
  // An empty needle has nothing to compare: it is found at the hint if that lies within the
  // haystack, and otherwise nowhere.
  if (ref.nw == 0 || ref.nh == 0) {
    if (!ref.Fits(hx, hy)) return false;
    ox = hx, oy = hy;
    return true;
  }
  const RefMask m = binary ? RefMask{} : MakeRefMask(cF, cT, rF, rT, n.width, n.height);
  const Plane np{n, binary}, hp{h, binary};
  auto rowEqual = [&](int64_t x, int64_t y, int64_t row) {
    for (int64_t c = 0; c < ref.nw; ++c) {
      // Here the mask ends before cT: with cF 2 and cT 4 the columns 2 and 3 are skipped.
      if (InMaskedRows(m, row) && m.cF <= c && c < m.cT) continue;
      if (np.At(row, c) != hp.At(ref.HayRowOf(y, row), x + c)) return false;
    }
    return true;
  };
  auto differing = [&](int64_t x, int64_t y) {
    int count = 0;
    for (int64_t row = 0; row < ref.nh; ++row) count += !rowEqual(x, y, row);
    return count;
  };
  // The hint wins outright if at most one row differs. The exclusion rectangle is not asked, so a
  // hint inside it can still be the answer.
  if (ref.Fits(hx, hy) && differing(hx, hy) <= 1) {
    ox = hx, oy = hy;
    return true;
  }
  if (ref.nw > ref.hw || ref.nh > ref.hh) return false;
  int64_t key = 0;
  if (binary) {
    // Only the number of changes decides here, and the lowest row wins a tie.
    int64_t best = 0;
    for (int64_t row = 0; row < ref.nh; ++row) {
      int64_t c, s;
      ref.Changes(true, row, RefMask{}, c, s);
      if (c > best) best = c, key = row;
    }
  } else {
    key = ref.KeyRow(m);
  }
  // Also a limit: a placement at this distance from the hint or farther is never taken.
  int64_t best = 100000;
  bool found = false;
  // Goes from the bottom placement upwards and from left to right, and only a smaller distance
  // replaces the best. With hint 5, 5 the placements (5, 7) and (5, 3) are both 2 away, and (5, 7)
  // is kept because it comes first.
  for (int64_t y = ref.hh - ref.nh; y >= 0; --y) {
    for (int64_t x = 0; x <= ref.hw - ref.nw; ++x) {
      // The key row must match fully although one row may differ. A placement whose only differing
      // row is the key row is thus missed by the scan, but accepted at the hint.
      if (!rowEqual(x, y, key) || ref.Excluded(x, y) || differing(x, y) > 1) continue;
      const int64_t d = std::abs(hx - x) + std::abs(hy - y);
      if (d < best) best = d, ox = static_cast<int32_t>(x), oy = static_cast<int32_t>(y), found = true;
    }
  }
  return found;
}

// Looks for the placement whose rows differ least in grey, within a limit set by percent. The
// limit shrinks with each placement taken, so the order of the scan is part of the result.
bool RefTolerance(const ImgLibImage& n, const ImgLibImage& h, int32_t& ox, int32_t& oy,
                  int32_t hx, int32_t hy, int32_t percent, int32_t& bestTol, int32_t l, int32_t t,
                  int32_t r, int32_t b, int32_t cF, int32_t cT, int32_t rF, int32_t rT) {
  Ref ref(n, h, l, t, r, b);
  if (ref.nw == 0 || ref.nh == 0) {
    if (!ref.Fits(hx, hy)) return false;
    ox = hx, oy = hy;
    return true;
  }
  const RefMask m = MakeRefMask(cF, cT, rF, rT, n.width, n.height);
  const Plane np{n, false}, hp{h, false};
  auto diff = [&](int64_t x, int64_t y, int64_t row) {
    int64_t s = 0;
    for (int64_t c = 0; c < ref.nw; ++c) {
      // Unlike in the exact search, column cT itself is masked here.
      if (InMaskedRows(m, row) && m.cF <= c && c <= m.cT) continue;
      s += std::abs(np.At(row, c) - hp.At(ref.HayRowOf(y, row), x + c));
    }
    return s;
  };
  // The largest sum of differences allowed for a row. For percent 90 and a needle 10 wide this is
  // 10 * 10 * 255 / 100 = 255.
  const int64_t T = static_cast<int64_t>(std::ceil((100.0 - percent) * ref.nw * 255 / 100));
  if (ref.Fits(hx, hy)) {
    int64_t limit = T;
    int failed = 0;
    for (int64_t row = 0; row < ref.nh; ++row) {
      const int64_t d = diff(hx, hy, row);
      if (d > limit) ++failed;
      // The limit falls to the smallest difference seen so far, so the row order matters. With T
      // 255 and rows of 10, 40 and 5, only the 40 fails, since the limit is 10 by then, and the
      // hint is accepted.
      limit = std::min(limit, d);
    }
    if (failed <= 1) {
      // bestTol is not written on this path, so the caller's value stays.
      ox = hx, oy = hy;
      return true;
    }
  }
  if (ref.nw > ref.hw || ref.nh > ref.hh) return false;
  const int64_t k1 = ref.KeyRow(m);
  std::vector<int64_t> ch(ref.nh);
  for (int64_t row = 0; row < ref.nh; ++row) {
    int64_t s;
    ref.Changes(false, row, m, ch[row], s);
  }
  // Clearing the rows already chosen lets the next pass find another one. If no changes are left,
  // k2 falls back to row 0.
  ch[k1] = 0;
  int64_t k2 = 0, best2 = 0;
  for (int64_t row = 0; row < ref.nh; ++row) {
    if (ch[row] > best2) best2 = ch[row], k2 = row;
  }
  ch[k2] = 0;
  int64_t k3 = 0, best3 = 0;
  for (int64_t row = 0; row < ref.nh; ++row) {
    // On a tie the highest row wins, the opposite of k2. Changes of 4, 2, 2, 2 make row 0 the
    // first key, row 1 the second and row 3 the third.
    if (ch[row] >= best3) best3 = ch[row], k3 = row;
  }
  // The key rows must stay below L, so starting at T + 1 still admits a difference of exactly T.
  int64_t L = T + 1, bestDist = 100000;
  bool found = false;
  for (int64_t y = ref.hh - ref.nh; y >= 0; --y) {
    for (int64_t x = 0; x <= ref.hw - ref.nw; ++x) {
      if (ref.Excluded(x, y)) continue;
      const int64_t d1 = diff(x, y, k1), d2 = diff(x, y, k2), d3 = diff(x, y, k3);
      if (d1 >= L || d2 >= L || d3 >= L) continue;
      int64_t worst = std::max({d1, d2, d3});
      int failed = 0;
      for (int64_t row = 0; row < ref.nh; ++row) {
        // The third key row is not skipped, but it cannot fail here because its difference is
        // already below L.
        if (row == k1 || row == k2) continue;
        const int64_t d = diff(x, y, row);
        if (d > L) {
          // A failed row does not enter worst, so one bad row neither rejects the placement nor
          // raises the reported tolerance.
          ++failed;
        } else {
          worst = std::max(worst, d);
        }
      }
      if (failed >= 2) continue;
      // A hint of 0, 0 counts as no hint: the smallest worst row decides. With any other hint, a
      // later placement must be nearer and also have all three key rows below the current L.
      if (hx == 0 && hy == 0) {
        if (worst >= L) continue;
      } else {
        const int64_t dist = std::abs(hx - x) + std::abs(hy - y);
        if (dist >= bestDist) continue;
        bestDist = dist;
      }
      // After a match without any difference L is 0, and no key row can be below that. Later
      // placements are then refused, even nearer ones.
      L = worst;
      ox = static_cast<int32_t>(x), oy = static_cast<int32_t>(y), found = true;
    }
  }
  // Gives the worst row as a percentage, rounded up: an L of 51 in a needle 10 wide is 5100 / 2550
  // = 2.
  if (found) bestTol = static_cast<int32_t>(std::ceil(L * 100.0 / (ref.nw * 255.0)));
  return found;
}

// Works on the black-and-white planes and reports a y one less than the needle's top row: a match
// with its top at row 4 is returned as 3, and one at row 0 as -1. The hint uses the same count, so
// 1 is added before it is tested.
bool RefPercent(const ImgLibImage& n, const ImgLibImage& h, int32_t& ox, int32_t& oy, int32_t hx,
                int32_t hy, int32_t percent, int32_t l, int32_t t, int32_t r, int32_t b) {
  Ref ref(n, h, l, t, r, b);
  if (ref.nw == 0 || ref.nh == 0) {
    if (!ref.Fits(hx, int64_t{hy} + 1)) return false;
    ox = hx, oy = hy;
    return true;
  }
  const Plane np{n, true}, hp{h, true};
  auto similarity = [&](int64_t x, int64_t top, int64_t row) {
    int64_t count = 0;
    for (int64_t c = 0; c < ref.nw; ++c) count += np.At(row, c) != hp.At(ref.HayRowOf(top, row), x + c);
    // The division drops the fraction, which favours a match: 1 differing pixel of 8 gives 100 -
    // 12 = 88. In a row of more than 100 pixels a single one still gives 100.
    return 100 - count * 100 / ref.nw;
  };
  // Every row has to reach the percentage; no row is forgiven as in the other searches.
  auto allReach = [&](int64_t x, int64_t top) {
    for (int64_t row = 0; row < ref.nh; ++row) {
      if (similarity(x, top, row) < percent) return false;
    }
    return true;
  };
  if (ref.Fits(hx, int64_t{hy} + 1) && allReach(hx, int64_t{hy} + 1)) {
    ox = hx, oy = hy;
    return true;
  }
  if (ref.nw > ref.hw || ref.nh > ref.hh) return false;
  // The key row comes from the grey plane although the comparison is black-and-white. This cannot
  // change the answer, since allReach tests every row again.
  const int64_t key = ref.KeyRow(RefMask{});
  int64_t best = 100000;
  bool found = false;
  for (int64_t top = ref.hh - ref.nh; top >= 0; --top) {
    for (int64_t x = 0; x <= ref.hw - ref.nw; ++x) {
      if (similarity(x, top, key) < percent || ref.Excluded(x, top) || !allReach(x, top)) continue;
      // The distance is measured to the reported y, top - 1, because the hint is given in that
      // count.
      const int64_t d = std::abs(hx - x) + std::abs(hy - (top - 1));
      if (d < best) best = d, ox = static_cast<int32_t>(x), oy = static_cast<int32_t>(top - 1), found = true;
    }
  }
  return found;
}

// ---- Random cases -------------------------------------------------------------------------

struct Case {
  ImgLibImage hay, needle;
  int32_t hintX, hintY, exL, exT, exR, exB, cF, cT, rF, rT, percent;
};

int32_t Pick(std::mt19937& rng, int32_t lo, int32_t hi) {
  // Both ends are included, so lo must not be above hi.
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// All choices come from one generator in a fixed order. Adding, removing or moving a draw changes
// every value after it, in this case and in all later ones.
void MakeCase(std::mt19937& rng, Case& c) {
  // Some haystacks are wide enough for 16 placements side by side.
  const uint32_t hw = Pick(rng, 0, 3) == 0 ? Pick(rng, 16, 48) : Pick(rng, 1, 14), hh = Pick(rng, 1, 12);
  const int levels = Pick(rng, 2, 4);  // few values, so that matches happen
  std::vector<uint8_t> hay(hw * hh);
  // Spreads the levels over the grey range: 2 levels give 0 and 240, 3 give 0, 112 and 224, and 4
  // give 0, 80, 160 and 240.
  for (auto& v : hay) v = static_cast<uint8_t>(16 * Pick(rng, 0, levels - 1) * (15 / (levels - 1)));
  MakeGrey(c.hay, hw, hh, hay, Pick(rng, 0, 1) ? 128 : 64);
  // Negative origins put some placements at negative screen positions, which the exclusion test
  // sees as huge unsigned numbers.
  c.hay.originX = Pick(rng, -3, 20);
  c.hay.originY = Pick(rng, -3, 20);

  // A needle cut out of the haystack (sometimes a bit larger than it), then disturbed.
  const uint32_t nw = Pick(rng, 0, 5) == 0 ? Pick(rng, 0, hw + 1) : Pick(rng, 1, std::max<int>(1, hw / 2 + 1));
  // One draw in six allows any height from 0 to one more than the haystack, which brings in empty
  // and oversized needles. The others stay near half the height, so that there are many
  // placements.
  const uint32_t nh = Pick(rng, 0, 5) == 0 ? Pick(rng, 0, hh + 1) : Pick(rng, 1, std::max<int>(1, hh / 2 + 1));
  std::vector<uint8_t> needle(nw * nh);
  const uint32_t cx = nw <= hw ? Pick(rng, 0, hw - nw) : 0, cy = nh <= hh ? Pick(rng, 0, hh - nh) : 0;
  for (uint32_t y = 0; y < nh; ++y) {
    for (uint32_t x = 0; x < nw; ++x) {
      // Where the needle reaches beyond the haystack there is nothing to copy, so 0 is put in.
      needle[y * nw + x] = (cx + x < hw && cy + y < hh) ? hay[(cy + y) * hw + cx + x] : 0;
    }
  }
  const int flips = Pick(rng, 0, 3);
  // The check for an empty needle is needed because size() - 1 would wrap round. Two flips may hit
  // the same pixel, or write the value it already has.
  for (int i = 0; i < flips && !needle.empty(); ++i) {
    needle[Pick(rng, 0, needle.size() - 1)] = static_cast<uint8_t>(16 * Pick(rng, 0, 15));
  }
  MakeGrey(c.needle, nw, nh, needle, Pick(rng, 0, 1) ? 128 : 64);

  // Mixes hints of 0, the place the needle was cut from, and values up to 3 before or 2 past the
  // haystack's size. Two draws in five land in the default.
  auto hint = [&](int32_t exact, int32_t size) {
    switch (Pick(rng, 0, 4)) {
      case 0: return 0;
      case 1: return exact;
      case 2: return Pick(rng, -3, size + 2);
      default: return Pick(rng, 0, size);
    }
  };
  c.hintX = hint(cx, hw);
  c.hintY = hint(cy, hh);
  if (Pick(rng, 0, 2) == 0) {
    c.exL = c.exT = c.exR = c.exB = -1;
  } else {
    c.exL = Pick(rng, -2, 25);
    // The -1 can put the end before the start, giving a rectangle that covers nothing.
    c.exR = c.exL + Pick(rng, -1, 10);
    c.exB = Pick(rng, -2, 25);
    c.exT = c.exB + Pick(rng, -1, 10);
  }
  if (Pick(rng, 0, 2) == 0) {
    c.cF = c.cT = c.rF = c.rT = -1;
  } else {
    c.cF = Pick(rng, -1, nw + 1);
    // An end of -1 is drawn on purpose a third of the time, to test masks that run to the edge.
    c.cT = Pick(rng, 0, 2) == 0 ? -1 : Pick(rng, -1, nw + 2);
    c.rF = Pick(rng, -1, nh + 1);
    c.rT = Pick(rng, 0, 2) == 0 ? -1 : Pick(rng, -1, nh + 2);
  }
  // 101 is a percentage that no similarity can reach, as the highest is 100.
  c.percent = Pick(rng, 0, 3) == 0 ? 100 : Pick(rng, 40, 101);
}

TEST(ImgLibSearchProperty, SearchesAgreeWithPlainTranscription) {
  // The fixed seed makes a failure repeatable by its case number with the same standard library.
  // Another library may draw other numbers from its distributions.
  std::mt19937 rng(20240611);
  int found[4] = {0, 0, 0, 0};
  for (int i = 0; i < 6000; ++i) {
    Case c;
    MakeCase(rng, c);
    SCOPED_TRACE(testing::Message() << "case " << i << ": haystack " << c.hay.width << "x"
                                    << c.hay.height << ", needle " << c.needle.width << "x"
                                    << c.needle.height << ", hint " << c.hintX << "," << c.hintY
                                    << ", exclusion " << c.exL << "," << c.exT << "," << c.exR
                                    << "," << c.exB << ", mask " << c.cF << "," << c.cT << ","
                                    << c.rF << "," << c.rT << ", percent " << c.percent);
    {
      // Both sides start from the same -7 and are compared even when nothing is found. A search
      // that writes its outputs without a match is caught that way.
      int32_t x = -7, y = -7, rx = -7, ry = -7;
      const bool got = ImgLib::searchexact(&c.needle, &c.hay, x, y, c.hintX, c.hintY, c.exL, c.exT,
                                           c.exR, c.exB, c.cF, c.cT, c.rF, c.rT);
      const bool want = RefEqualSearch(c.needle, c.hay, rx, ry, c.hintX, c.hintY, c.exL, c.exT,
                                       c.exR, c.exB, false, c.cF, c.cT, c.rF, c.rT);
      ASSERT_EQ(got, want) << "searchexact";
      ASSERT_EQ(x, rx) << "searchexact";
      ASSERT_EQ(y, ry) << "searchexact";
      found[0] += got;
    }
    {
      int32_t x = -7, y = -7, rx = -7, ry = -7;
      const bool got = ImgLib::searchbinary(&c.needle, &c.hay, x, y, c.hintX, c.hintY, c.exL,
                                            c.exT, c.exR, c.exB);
      const bool want = RefEqualSearch(c.needle, c.hay, rx, ry, c.hintX, c.hintY, c.exL, c.exT,
                                       c.exR, c.exB, true, -1, -1, -1, -1);
      ASSERT_EQ(got, want) << "searchbinary";
      ASSERT_EQ(x, rx) << "searchbinary";
      ASSERT_EQ(y, ry) << "searchbinary";
      found[1] += got;
    }
    {
      // The tolerance starts at -7 as well, which checks that a match at the hint leaves it alone.
      int32_t x = -7, y = -7, tol = -7, rx = -7, ry = -7, rtol = -7;
      const bool got = ImgLib::searchtolerance(&c.needle, &c.hay, x, y, c.hintX, c.hintY,
                                               c.percent, tol, c.exL, c.exT, c.exR, c.exB, c.cF,
                                               c.cT, c.rF, c.rT);
      const bool want = RefTolerance(c.needle, c.hay, rx, ry, c.hintX, c.hintY, c.percent, rtol,
                                     c.exL, c.exT, c.exR, c.exB, c.cF, c.cT, c.rF, c.rT);
      ASSERT_EQ(got, want) << "searchtolerance";
      ASSERT_EQ(x, rx) << "searchtolerance";
      ASSERT_EQ(y, ry) << "searchtolerance";
      ASSERT_EQ(tol, rtol) << "searchtolerance";
      found[2] += got;
    }
    {
      int32_t x = -7, y = -7, rx = -7, ry = -7;
      const bool got = ImgLib::searchpercent(&c.needle, &c.hay, x, y, c.hintX, c.hintY, c.percent,
                                             c.exL, c.exT, c.exR, c.exB);
      const bool want = RefPercent(c.needle, c.hay, rx, ry, c.hintX, c.hintY, c.percent, c.exL,
                                   c.exT, c.exR, c.exB);
      ASSERT_EQ(got, want) << "searchpercent";
      ASSERT_EQ(x, rx) << "searchpercent";
      ASSERT_EQ(y, ry) << "searchpercent";
      found[3] += got;
    }
  }
  // The cases must exercise both outcomes of every search.
  for (int s = 0; s < 4; ++s) {
    // The bounds are a tenth and nine tenths of the 6000 cases.
    EXPECT_GT(found[s], 600) << "search " << s;
    EXPECT_LT(found[s], 5400) << "search " << s;
  }
}

// Repeating screens (stripes and checkerboards of a few periods) put a candidate at nearly every
// placement, so the searches compare many placements side by side; needles cut from them with a
// few pixels changed (in one row: still a match; in more rows: none), under hints, masks and
// exclusions, must give the transcription's answer.
TEST(ImgLibSearchProperty, RepeatingScreensAgreeWithPlainTranscription) {
  std::mt19937 rng(20261215);
  int found = 0;
  for (int i = 0; i < 400; ++i) {
    const uint32_t hw = Pick(rng, 40, 110), hh = Pick(rng, 6, 24);
    const int period = Pick(rng, 1, 3);
    const bool checker = Pick(rng, 0, 1) == 1;
    std::vector<uint8_t> hay(hw * hh);
    for (uint32_t y = 0; y < hh; ++y) {
      for (uint32_t x = 0; x < hw; ++x) {
        // With period 3 and stripes, columns 0 to 2 are dark, 3 to 5 bright, and so on. The
        // checkerboard shifts this by one column per row.
        const uint32_t phase = (checker ? x + y : x) / period % 2;
        hay[y * hw + x] = phase ? 0xF0 : 0x20;
      }
    }
    Case c;
    MakeGrey(c.hay, hw, hh, hay);
    const uint32_t nw = Pick(rng, 1, 40), nh = Pick(rng, 1, std::min<int>(hh, 8));
    const uint32_t cx = Pick(rng, 0, hw - nw), cy = Pick(rng, 0, hh - nh);
    std::vector<uint8_t> needle;
    for (uint32_t y = 0; y < nh; ++y) {
      for (uint32_t x = 0; x < nw; ++x) needle.push_back(hay[(cy + y) * hw + cx + x]);
    }
    const int defects = Pick(rng, 0, 3);
    // 0x80 is neither of the two screen greys, so a defect always differs from what it replaces.
    // Two of them may fall on the same pixel.
    for (int d = 0; d < defects; ++d) needle[Pick(rng, 0, needle.size() - 1)] = 0x80;
    MakeGrey(c.needle, nw, nh, needle);
    c.hintX = Pick(rng, 0, 1) ? static_cast<int32_t>(cx) : Pick(rng, 0, hw);
    c.hintY = Pick(rng, 0, 1) ? static_cast<int32_t>(cy) : Pick(rng, 0, hh);
    // An exclusion rectangle and a mask on a third of the cases each: from a start up to a span on.
    auto range = [&](int32_t& start, int32_t& end, uint32_t size, int span) {
      // The start may equal the size; a mask starting there lies outside the needle and is
      // dropped.
      start = Pick(rng, 0, static_cast<int32_t>(size));
      end = start + Pick(rng, 0, span);
    };
    c.exL = c.exT = c.exR = c.exB = c.cF = c.cT = c.rF = c.rT = -1;
    // exB is the start and exT the end, because the screen's y grows upwards in the exclusion
    // test.
    if (Pick(rng, 0, 2) == 0) range(c.exL, c.exR, hw, 20), range(c.exB, c.exT, hh, 6);
    if (Pick(rng, 0, 2) == 0) range(c.cF, c.cT, nw, 6), range(c.rF, c.rT, nh, 3);
    SCOPED_TRACE(testing::Message() << "case " << i << ": haystack " << hw << "x" << hh << (checker ? " checker" : " stripes")
                                    << " period " << period << ", needle " << nw << "x" << nh << " from " << cx << "," << cy
                                    << ", defects " << defects << ", hint " << c.hintX << "," << c.hintY);
    for (const bool binary : {false, true}) {
      int32_t x = -7, y = -7, rx = -7, ry = -7;
      // The binary search takes no mask, so a mask drawn for this case only affects the exact
      // search.
      const bool got = binary ? ImgLib::searchbinary(&c.needle, &c.hay, x, y, c.hintX, c.hintY, c.exL, c.exT, c.exR, c.exB)
                              : ImgLib::searchexact(&c.needle, &c.hay, x, y, c.hintX, c.hintY, c.exL, c.exT, c.exR,
                                                    c.exB, c.cF, c.cT, c.rF, c.rT);
      const bool want = binary ? RefEqualSearch(c.needle, c.hay, rx, ry, c.hintX, c.hintY, c.exL, c.exT, c.exR, c.exB,
                                                true, -1, -1, -1, -1)
                               : RefEqualSearch(c.needle, c.hay, rx, ry, c.hintX, c.hintY, c.exL, c.exT, c.exR, c.exB,
                                                false, c.cF, c.cT, c.rF, c.rT);
      ASSERT_EQ(got, want) << (binary ? "searchbinary" : "searchexact");
      ASSERT_EQ(x, rx) << (binary ? "searchbinary" : "searchexact");
      ASSERT_EQ(y, ry) << (binary ? "searchbinary" : "searchexact");
      found += got;
    }
  }
  // Both outcomes occur.
  EXPECT_GT(found, 100);
  // Each of the 400 cases runs two searches, so found could reach 800.
  EXPECT_LT(found, 700);
}

}  // namespace
