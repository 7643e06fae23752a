// The pixel searches of ImgLib. Every search tests the hinted placement first, then scans all
// placements (bottom row of placements first, left to right), rejects a placement on one key
// row before comparing the whole needle, and keeps the match nearest to the hint.
//
// Speed without changing results: a placement can only replace the current match when it is
// strictly nearer to the hint, so the scan skips the rows and columns of placements that cannot
// be nearer; the exact and binary searches look for the key row with two anchor bytes compared
// 16 placements at a time; row differences stop summing once they pass the limit they are
// tested against.
#include "core/desk/img_lib.h"

#include "core/base/log_manager.h"
#include "core/desk/img_lib_private.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ImgLib {


namespace {

constexpr int64_t kStartDistance = 100000;

// The needle mask as the searches use it: inside the rows rowLow..rowHigh (needle rows from
// the bottom, inclusive) the columns from columnFrom are left out, up to columnTo inclusive for
// key rows and row differences, up to columnTo exclusive for the byte comparison of the exact
// search. Off: all -1. The bounds are clamped to the needle, so no comparison reaches past it.
struct Mask {
  int32_t columnFrom = -1;
  int32_t columnTo = -1;
  int32_t rowLow = -1;
  int32_t rowHigh = -1;

  bool IsMaskedRow(uint32_t b) const {
    return rowLow >= 0 && static_cast<int64_t>(b) >= rowLow && static_cast<int64_t>(b) <= rowHigh;
  }
};

Mask MakeMask(int32_t columnFrom, int32_t columnTo, int32_t rowFrom, int32_t rowTo, uint32_t nw,
              uint32_t nh) {
  if (rowFrom == -1 || static_cast<uint32_t>(columnFrom) >= nw ||
      static_cast<uint32_t>(rowFrom) >= nh) {
    return {};
  }
  Mask m;
  m.columnFrom = columnFrom;
  m.columnTo = static_cast<int32_t>(std::min(static_cast<uint32_t>(columnTo), nw));
  m.rowLow = static_cast<int32_t>(nh - std::min(static_cast<uint32_t>(rowTo), nh));
  m.rowHigh = static_cast<int32_t>(nh - static_cast<uint32_t>(rowFrom));
  return m;
}

// The exclusion rectangle, compared as unsigned numbers.
struct Exclusion {
  uint32_t left;
  uint32_t top;
  uint32_t right;
  uint32_t bottom;

  bool Excludes(int64_t sx, int64_t sy) const {
    const auto x = static_cast<uint32_t>(sx);
    const auto y = static_cast<uint32_t>(sy);
    return left <= x && x <= right && bottom <= y && y <= top;
  }
};

// What a search reads of its two images.
struct Scene {
  const uint8_t* needle;
  uint32_t needleStride;
  const uint8_t* hay;
  uint32_t hayStride;
  uint32_t nw, nh, hw, hh;
  int32_t originX, originY;
  Exclusion exclusion;

  const uint8_t* NeedleRow(uint32_t b) const { return needle + size_t{b} * needleStride; }
  // Haystack row under needle row b for a placement whose top edge is on row y.
  const uint8_t* HayRow(int64_t x, int64_t y, uint32_t b) const {
    return hay + static_cast<size_t>(hh - nh - y + b) * hayStride + static_cast<size_t>(x);
  }
  bool Fits(int64_t x, int64_t y) const {
    return x >= 0 && y >= 0 && x + nw <= hw && y + nh <= hh;
  }
  bool Excluded(int64_t x, int64_t y) const {
    return exclusion.Excludes(int64_t{originX} + x, int64_t{originY} + (int64_t{hh} - nh - y));
  }
};

// Number of bytes that differ.
uint32_t CountDifferent(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t count = 0;
  uint32_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const int equal = _mm_movemask_epi8(_mm_cmpeq_epi8(va, vb));
    count += static_cast<uint32_t>(__builtin_popcount(~equal & 0xFFFF));
  }
#endif
  for (; i < n; ++i) count += a[i] != b[i];
  return count;
}

// Sum of absolute differences of n bytes, 32 bytes at a time; stops early (with a sum above
// stopAbove) once the partial sum passes stopAbove.
uint64_t SumDifferences(const uint8_t* a, const uint8_t* b, uint32_t n, uint64_t stopAbove) {
  uint64_t sum = 0;
  uint32_t i = 0;
#if defined(__SSE2__)
  for (; i + 32 <= n; i += 32) {
    const __m128i s0 = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    const __m128i s1 = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16)));
    const __m128i s = _mm_add_epi64(s0, s1);
    sum += static_cast<uint64_t>(_mm_cvtsi128_si32(s)) +
           static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
    if (sum > stopAbove) return sum;
  }
#endif
  for (; i < n; ++i) sum += static_cast<uint64_t>(std::abs(a[i] - b[i]));
  return sum;
}

// Row difference with the mask's inclusive column gap; stops early above stopAbove.
uint64_t MaskedDifference(const uint8_t* a, const uint8_t* b, uint32_t n, uint32_t row,
                          const Mask& m, uint64_t stopAbove) {
  if (!m.IsMaskedRow(row) || m.columnTo < m.columnFrom) return SumDifferences(a, b, n, stopAbove);
  const auto from = static_cast<uint32_t>(std::min<int64_t>(m.columnFrom, n));
  const auto after = static_cast<uint32_t>(std::min<int64_t>(int64_t{m.columnTo} + 1, n));
  const uint64_t left = SumDifferences(a, b, from, stopAbove);
  if (left > stopAbove) return left;
  return left + SumDifferences(a + after, b + after, n - after, stopAbove - left);
}

// Value changes along a row, counted from a previous value 0, leaving out the pixels for which
// skip(column) holds.
template <typename Skip>
void CountChanges(const uint8_t* row, uint32_t n, Skip skip, uint32_t& changes, uint64_t& sum) {
  changes = 0;
  sum = 0;
  uint8_t previous = 0;
  for (uint32_t c = 0; c < n; ++c) {
    if (skip(c)) continue;
    if (row[c] != previous) {
      ++changes;
      sum += static_cast<uint64_t>(std::abs(row[c] - previous));
    }
    previous = row[c];
  }
}

// Changes of every row of a plane, leaving out the pixels of the (unsigned) mask box.
std::vector<uint32_t> RowChanges(const uint8_t* plane, uint32_t stride, uint32_t nw, uint32_t nh,
                                 const Mask& m) {
  std::vector<uint32_t> changes(nh);
  const auto rowLow = static_cast<uint32_t>(m.rowLow);
  const auto rowHigh = static_cast<uint32_t>(m.rowHigh);
  const auto columnFrom = static_cast<uint32_t>(m.columnFrom);
  const auto columnTo = static_cast<uint32_t>(m.columnTo);
  for (uint32_t b = 0; b < nh; ++b) {
    const bool maskedRow = rowLow <= b && b <= rowHigh;
    uint64_t sum = 0;
    CountChanges(plane + size_t{b} * stride, nw,
                 [&](uint32_t c) { return maskedRow && columnFrom <= c && c <= columnTo; },
                 changes[b], sum);
  }
  return changes;
}

// The first row with the most changes (row 0 when none changes).
uint32_t FirstMostChanges(const std::vector<uint32_t>& changes) {
  uint32_t key = 0;
  uint32_t best = 0;
  for (uint32_t b = 0; b < changes.size(); ++b) {
    if (changes[b] > best) {
      best = changes[b];
      key = b;
    }
  }
  return key;
}

// Distance pruning: the columns of placements on row y that could still be strictly nearer to
// the hint than the best distance so far. False when no column of that row can be.
bool NearerColumns(int64_t hintX, int64_t dy, int64_t best, int64_t maxX, int64_t& from,
                   int64_t& to) {
  const int64_t reach = best - dy - 1;  // |hintX - x| must be at most this
  if (reach < 0) {
    from = 0;
    to = -1;
    return false;
  }
  from = std::max<int64_t>(0, hintX - reach);
  to = std::min<int64_t>(maxX, hintX + reach);
  return from <= to;
}

// ---- Exact and binary searches --------------------------------------------------------------

// Byte equality of a needle row and a haystack row; in a masked row the columns from
// columnFrom up to (not including) columnTo are not compared.
struct RowEquality {
  const Scene& s;
  const Mask& m;

  bool Equal(const uint8_t* n, const uint8_t* h, uint32_t b) const {
    if (!m.IsMaskedRow(b) || m.columnTo <= m.columnFrom) return std::memcmp(n, h, s.nw) == 0;
    const auto from = static_cast<uint32_t>(m.columnFrom);
    const auto to = static_cast<uint32_t>(m.columnTo);
    return std::memcmp(n, h, from) == 0 && std::memcmp(n + to, h + to, s.nw - to) == 0;
  }
  // True when at most one needle row differs at the placement.
  bool Matches(int64_t x, int64_t y) const {
    int differing = 0;
    for (uint32_t b = 0; b < s.nh; ++b) {
      if (!Equal(s.NeedleRow(b), s.HayRow(x, y, b), b) && ++differing > 1) return false;
    }
    return true;
  }
  // The same verdict, trying first the two rows that refused the last refused placement
  // (updated here): on repeating patterns the same rows refuse placement after placement.
  bool MatchesTryingFirst(int64_t x, int64_t y, int64_t hot[2]) const {
    int differing = 0;
    int64_t seen[2] = {-1, -1};
    auto differs = [&](uint32_t b) { return !Equal(s.NeedleRow(b), s.HayRow(x, y, b), b); };
    for (int i = 0; i < 2; ++i) {
      if (hot[i] >= 0 && differs(static_cast<uint32_t>(hot[i]))) seen[differing++] = hot[i];
    }
    if (differing > 1) return false;
    for (uint32_t b = 0; b < s.nh; ++b) {
      if (static_cast<int64_t>(b) == hot[0] || static_cast<int64_t>(b) == hot[1]) continue;
      if (differs(b)) {
        seen[differing++] = b;
        if (differing > 1) {
          hot[0] = seen[0];
          hot[1] = seen[1];
          return false;
        }
      }
    }
    return true;
  }
};

#if defined(__SSE2__)
// The verdict of the scan (key row equal, at most one other row differing) for the 16
// placements x..x+15 of one row at once, as a bit mask of the placements that match. Each needle byte is compared with the haystack
// bytes under it for all 16 placements in one step. Rows are tried in an order that refuses
// quickly on repeating patterns: first the two rows that refused the last batch, and in every
// row first the column that refused it last time. The verdict does not depend on the order.
class BatchEquality {
 public:
  BatchEquality(const Scene& s, const Mask& m, uint32_t key)
      : m_S(s), m_M(m), m_Key(key), m_HotColumn(s.nh, 0) {
    const bool gap = m.columnTo > m.columnFrom;
    for (uint32_t c = 0; c < s.nw; ++c) {
      m_All.push_back(c);
      if (!gap || c < static_cast<uint32_t>(m.columnFrom) || c >= static_cast<uint32_t>(m.columnTo)) {
        m_Masked.push_back(c);
      }
    }
    for (uint32_t b = 0; b < s.nh; ++b) {
      if (b != key) m_Order.push_back(b);
    }
    m_Order.push_back(key);
  }

  unsigned Matching(int64_t x, int64_t y, unsigned alive) {
    unsigned none = alive;  // no row differs so far
    unsigned one = alive;   // at most one row differs
    int64_t refusing[2] = {-1, -1};
    int refused = 0;
    auto tryRow = [&](uint32_t b) {
      const unsigned equal = RowMatching(b, m_S.HayRow(x, y, b), one);
      if ((one & ~equal) != 0 && refused < 2) refusing[refused++] = b;
      // The key row must be equal; one other row may differ.
      one = b == m_Key ? equal : none | equal;
      none &= equal;
    };
    for (int i = 0; i < 2 && one != 0; ++i) {
      if (m_Hot[i] >= 0) tryRow(static_cast<uint32_t>(m_Hot[i]));
    }
    for (size_t i = 0; i < m_Order.size() && one != 0; ++i) {
      const uint32_t b = m_Order[i];
      if (static_cast<int64_t>(b) == m_Hot[0] || static_cast<int64_t>(b) == m_Hot[1]) continue;
      tryRow(b);
    }
    if (one == 0 && refused == 2) {
      m_Hot[0] = refusing[0];
      m_Hot[1] = refusing[1];
    }
    return one;
  }

 private:
  // The placements among `alive` at which needle row b equals the haystack row under it
  // (`hay` is that row at the first placement).
  unsigned RowMatching(uint32_t b, const uint8_t* hay, unsigned alive) {
    const std::vector<uint32_t>& columns = m_M.IsMaskedRow(b) ? m_Masked : m_All;
    const size_t n = columns.size();
    if (n == 0) return alive;
    const uint8_t* row = m_S.NeedleRow(b);
    size_t i = m_HotColumn[b] < n ? m_HotColumn[b] : 0;
    unsigned equal = alive;
    for (size_t done = 0; done < n; ++done) {
      const uint32_t c = columns[i];
      const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + c));
      equal &= static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(h, _mm_set1_epi8(static_cast<char>(row[c])))));
      if (equal == 0) {
        m_HotColumn[b] = i;
        return 0;
      }
      if (++i == n) i = 0;
    }
    return equal;
  }

  const Scene& m_S;
  const Mask& m_M;
  uint32_t m_Key;
  std::vector<uint32_t> m_All;     // the compared columns of a row outside the mask
  std::vector<uint32_t> m_Masked;  // and of a masked row
  std::vector<uint32_t> m_Order;   // the other rows bottom-up, then the key row
  std::vector<size_t> m_HotColumn;  // per row: where its comparison starts (an index of the columns)
  int64_t m_Hot[2] = {-1, -1};
};

// A batch of 16 placements is compared at once when at least this many pass the anchor test;
// fewer are compared one by one.
constexpr int kBatchCandidates = 4;
#endif

struct Found {
  bool any = false;
  int64_t x = 0;
  int64_t y = 0;
};

// The scan of the exact and binary searches: key row equal, placement not excluded, at most one
// differing row, strictly nearest to the hint.
Found ScanEqual(const Scene& s, const Mask& m, uint32_t key, int64_t hintX, int64_t hintY) {
  const RowEquality eq{s, m};
  const uint8_t* keyRow = s.NeedleRow(key);

  // Anchor columns of the key row: the first compared column and the first compared column of
  // another value, so that runs of one colour in the haystack give no candidates.
  std::vector<uint32_t> compared;
  for (uint32_t c = 0; c < s.nw; ++c) {
    const bool gap = m.IsMaskedRow(key) && m.columnTo > m.columnFrom &&
                     c >= static_cast<uint32_t>(m.columnFrom) && c < static_cast<uint32_t>(m.columnTo);
    if (!gap) compared.push_back(c);
  }
  const bool anchored = !compared.empty();
  uint32_t p1 = 0;
  uint32_t p2 = 0;
  if (anchored) {
    p1 = compared.front();
    p2 = compared.back();
    for (uint32_t c : compared) {
      if (keyRow[c] != keyRow[p1]) {
        p2 = c;
        break;
      }
    }
  }
  const uint8_t v1 = anchored ? keyRow[p1] : 0;
  const uint8_t v2 = anchored ? keyRow[p2] : 0;

  Found found;
  int64_t best = kStartDistance;
  int64_t hot[2] = {-1, -1};  // the rows that refused the last refused placement
#if defined(__SSE2__)
  BatchEquality batch(s, m, key);
#endif
  const int64_t maxX = int64_t{s.hw} - s.nw;
  for (int64_t y = int64_t{s.hh} - s.nh; y >= 0; --y) {
    const int64_t dy = std::llabs(hintY - y);
    int64_t from = 0;
    int64_t to = 0;
    if (!NearerColumns(hintX, dy, best, maxX, from, to)) {
      if (y <= hintY) break;  // rows further down are still farther from the hint
      continue;
    }
    const uint8_t* line = s.HayRow(0, y, key);
    // A placement that matches: kept when it is nearer to the hint than the best so far.
    auto settle = [&](int64_t x) {
      if (x > to || s.Excluded(x, y)) return;
      const int64_t distance = dy + std::llabs(hintX - x);
      if (distance >= best) return;
      best = distance;
      found = {true, x, y};
      NearerColumns(hintX, dy, best, maxX, from, to);
    };
    auto consider = [&](int64_t x) {
      if (x > to) return;
      if (!eq.Equal(keyRow, line + x, key) || s.Excluded(x, y)) return;
      if (!eq.MatchesTryingFirst(x, y, hot)) return;
      settle(x);
    };
    int64_t x = from;
#if defined(__SSE2__)
    if (anchored) {
      const __m128i w1 = _mm_set1_epi8(static_cast<char>(v1));
      const __m128i w2 = _mm_set1_epi8(static_cast<char>(v2));
      // 16 placements at a time while their anchor bytes stay inside the row.
      for (; x + 15 <= to; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x + p1));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x + p2));
        unsigned bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, w1), _mm_cmpeq_epi8(b, w2))));
        if (__builtin_popcount(bits) >= kBatchCandidates) {
          // Many candidates side by side (a repeating pattern): one comparison for all of them.
          for (bits = batch.Matching(x, y, bits); bits != 0; bits &= bits - 1) {
            settle(x + __builtin_ctz(bits));
          }
          continue;
        }
        while (bits != 0) {
          consider(x + __builtin_ctz(bits));
          bits &= bits - 1;
        }
      }
    }
#endif
    for (; x <= to; ++x) {
      if (!anchored || (line[x + p1] == v1 && line[x + p2] == v2)) consider(x);
    }
  }
  return found;
}

bool HasPlanes(const ImgLibImage* needle, const ImgLibImage* haystack, bool grey, bool bw,
               const wchar_t* search) {
  auto missing = [&](const ImgLibImage* image, const wchar_t* which) {
    const wchar_t* plane = nullptr;
    if (grey && !image->grey) plane = L"grey";
    if (bw && !image->bw) plane = L"black-and-white";
    if (plane == nullptr) return false;
    Log(fmt::format(L"ERROR: ImgLib::{} cannot search: the {} has no {} plane", search, which, plane), kLogInfo);
    return true;
  };
  return !missing(needle, L"needle") && !missing(haystack, L"haystack");
}

Scene MakeScene(const ImgLibImage* needle, const ImgLibImage* haystack, bool bwPlanes,
                int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Scene s{};
  s.needle = bwPlanes ? needle->bw.get() : needle->grey.get();
  s.needleStride = bwPlanes ? needle->bwStride : needle->greyStride;
  s.hay = bwPlanes ? haystack->bw.get() : haystack->grey.get();
  s.hayStride = bwPlanes ? haystack->bwStride : haystack->greyStride;
  s.nw = needle->width;
  s.nh = needle->height;
  s.hw = haystack->width;
  s.hh = haystack->height;
  s.originX = haystack->originX;
  s.originY = haystack->originY;
  s.exclusion = {static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                 static_cast<uint32_t>(right), static_cast<uint32_t>(bottom)};
  return s;
}

// A needle with no pixels matches wherever its hinted placement fits, and nowhere else.
bool EmptyNeedleAtHint(const ImgLibImage* needle, const ImgLibImage* haystack, int64_t hintX,
                       int64_t topY) {
  return hintX >= 0 && topY >= 0 && hintX + needle->width <= haystack->width &&
         topY + needle->height <= haystack->height;
}

bool SearchEqual(const ImgLibImage* needle, const ImgLibImage* haystack, int32_t& outX,
                 int32_t& outY, int32_t hintX, int32_t hintY, int32_t left, int32_t top,
                 int32_t right, int32_t bottom, const Mask* maskOrNull, const wchar_t* name) {
  if (needle == nullptr || haystack == nullptr) return false;
  const bool bwPlanes = maskOrNull == nullptr;
  if (needle->width == 0 || needle->height == 0) {
    if (!EmptyNeedleAtHint(needle, haystack, hintX, hintY)) return false;
    outX = hintX;
    outY = hintY;
    return true;
  }
  if (!HasPlanes(needle, haystack, !bwPlanes, bwPlanes, name)) return false;
  const Scene s = MakeScene(needle, haystack, bwPlanes, left, top, right, bottom);
  const Mask mask = bwPlanes ? Mask{} : *maskOrNull;
  const RowEquality eq{s, mask};
  if (s.Fits(hintX, hintY) && eq.Matches(hintX, hintY)) {
    outX = hintX;
    outY = hintY;
    return true;
  }
  if (s.nw > s.hw || s.nh > s.hh) return false;
  const uint32_t key = bwPlanes
      ? FirstMostChanges(RowChanges(s.needle, s.needleStride, s.nw, s.nh, Mask{}))
      : findkeyrow(needle, mask.columnFrom, mask.columnTo, mask.rowLow, mask.rowHigh);
  const Found f = ScanEqual(s, mask, key, hintX, hintY);
  if (!f.any) return false;
  outX = static_cast<int32_t>(f.x);
  outY = static_cast<int32_t>(f.y);
  return true;
}

}  // namespace

uint32_t findkeyrow(const ImgLibImage* image, int32_t columnFrom, int32_t columnTo,
                    int32_t rowLow, int32_t rowHigh) {
  if (image == nullptr || !image->grey) return 0;
  const auto low = static_cast<uint32_t>(rowLow);
  const auto high = static_cast<uint32_t>(rowHigh);
  const auto from = static_cast<uint32_t>(columnFrom);
  const auto to = static_cast<uint32_t>(columnTo);
  uint32_t key = 0;
  uint32_t bestChanges = 0;
  uint64_t bestSum = 0;
  for (uint32_t b = 0; b < image->height; ++b) {
    const bool maskedRow = low <= b && b <= high;
    uint32_t changes = 0;
    uint64_t sum = 0;
    CountChanges(image->grey.get() + size_t{b} * image->greyStride, image->width,
                 [&](uint32_t c) { return maskedRow && from <= c && c <= to; }, changes, sum);
    if (changes > bestChanges || (changes == bestChanges && sum > bestSum)) {
      key = b;
      bestChanges = changes;
      bestSum = sum;
    }
  }
  return key;
}

uint32_t rowdifference(const uint8_t* a, const uint8_t* b, uint32_t length, int32_t row,
                       int32_t columnFrom, int32_t columnTo, int32_t rowLow, int32_t rowHigh) {
  uint64_t sum = 0;
  const bool maskedRow = rowLow <= row && row <= rowHigh;
  if (!maskedRow) {
    sum = SumDifferences(a, b, length, std::numeric_limits<uint64_t>::max());
  } else {
    for (uint32_t i = 0; i < length; ++i) {
      const auto column = static_cast<int64_t>(i);
      if (columnFrom <= column && column <= columnTo) continue;
      sum += static_cast<uint64_t>(std::abs(a[i] - b[i]));
    }
  }
  return static_cast<uint32_t>(sum);
}

int32_t rowsimilarity(const uint8_t* a, const uint8_t* b, uint32_t length, int32_t row,
                      int32_t columnFrom, int32_t columnTo, int32_t rowLow, int32_t rowHigh) {
  if (length == 0) return 100;
  uint64_t differing = 0;
  const bool maskedRow = rowLow <= row && row <= rowHigh;
  if (!maskedRow) {
    differing = CountDifferent(a, b, length);
  } else {
    for (uint32_t i = 0; i < length; ++i) {
      const auto column = static_cast<int64_t>(i);
      if (columnFrom <= column && column <= columnTo) continue;
      differing += a[i] != b[i];
    }
  }
  return static_cast<int32_t>(100 - static_cast<int64_t>(differing * 100 / length));
}

bool searchexact(const ImgLibImage* needle, const ImgLibImage* haystack, int32_t& outX,
                 int32_t& outY, int32_t hintX, int32_t hintY, int32_t excludeLeft,
                 int32_t excludeTop, int32_t excludeRight, int32_t excludeBottom,
                 int32_t maskColumnFrom, int32_t maskColumnTo, int32_t maskRowFrom,
                 int32_t maskRowTo) {
  if (needle == nullptr) return false;
  const Mask mask = MakeMask(maskColumnFrom, maskColumnTo, maskRowFrom, maskRowTo, needle->width,
                             needle->height);
  return SearchEqual(needle, haystack, outX, outY, hintX, hintY, excludeLeft, excludeTop,
                     excludeRight, excludeBottom, &mask, L"searchexact");
}

bool searchbinary(const ImgLibImage* needle, const ImgLibImage* haystack, int32_t& outX,
                  int32_t& outY, int32_t hintX, int32_t hintY, int32_t excludeLeft,
                  int32_t excludeTop, int32_t excludeRight, int32_t excludeBottom) {
  return SearchEqual(needle, haystack, outX, outY, hintX, hintY, excludeLeft, excludeTop,
                     excludeRight, excludeBottom, nullptr, L"searchbinary");
}

bool searchtolerance(const ImgLibImage* needle, const ImgLibImage* haystack, int32_t& outX,
                     int32_t& outY, int32_t hintX, int32_t hintY, int32_t percent,
                     int32_t& bestTolerance, int32_t excludeLeft, int32_t excludeTop,
                     int32_t excludeRight, int32_t excludeBottom, int32_t maskColumnFrom,
                     int32_t maskColumnTo, int32_t maskRowFrom, int32_t maskRowTo) {
  if (needle == nullptr || haystack == nullptr) return false;
  if (needle->width == 0 || needle->height == 0) {
    if (!EmptyNeedleAtHint(needle, haystack, hintX, hintY)) return false;
    outX = hintX;
    outY = hintY;
    return true;
  }
  if (!HasPlanes(needle, haystack, true, false, L"searchtolerance")) return false;
  const Scene s = MakeScene(needle, haystack, false, excludeLeft, excludeTop, excludeRight, excludeBottom);
  const Mask m = MakeMask(maskColumnFrom, maskColumnTo, maskRowFrom, maskRowTo, s.nw, s.nh);
  const auto allowed = static_cast<int64_t>(
      std::ceil(static_cast<double>((100 - int64_t{percent}) * s.nw * 255) / 100.0));

  // Hint: the limit tightens to the smallest difference seen so far.
  if (s.Fits(hintX, hintY)) {
    int64_t limit = allowed;
    int failed = 0;
    for (uint32_t b = 0; b < s.nh; ++b) {
      const auto d = static_cast<int64_t>(
          MaskedDifference(s.NeedleRow(b), s.HayRow(hintX, hintY, b), s.nw, b, m,
                           std::numeric_limits<uint64_t>::max()));
      if (d > limit) ++failed;
      limit = std::min(limit, d);
    }
    if (failed <= 1) {
      outX = hintX;
      outY = hintY;
      return true;
    }
  }
  if (s.nw > s.hw || s.nh > s.hh) return false;

  const uint32_t k1 = findkeyrow(needle, m.columnFrom, m.columnTo, m.rowLow, m.rowHigh);
  std::vector<uint32_t> changes = RowChanges(s.needle, s.needleStride, s.nw, s.nh, m);
  changes[k1] = 0;
  const uint32_t k2 = FirstMostChanges(changes);
  changes[k2] = 0;
  const uint32_t most = *std::max_element(changes.begin(), changes.end());
  uint32_t k3 = 0;
  for (uint32_t b = 0; b < s.nh; ++b) {
    if (changes[b] == most) k3 = b;
  }

  const bool noHint = hintX == 0 && hintY == 0;
  int64_t hot[2] = {-1, -1};  // never k1 or k2
  int64_t limit = allowed + 1;
  int64_t best = kStartDistance;
  Found found;
  const int64_t maxX = int64_t{s.hw} - s.nw;
  for (int64_t y = int64_t{s.hh} - s.nh; y >= 0; --y) {
    int64_t from = 0;
    int64_t to = maxX;
    const int64_t dy = std::llabs(hintY - y);
    const bool reachable = noHint || NearerColumns(hintX, dy, best, maxX, from, to);
    if (!reachable && y <= hintY) break;
    for (int64_t x = from; reachable && x <= to; ++x) {
      if (limit <= 0) break;
      if (s.Excluded(x, y)) continue;
      // Key rows must stay below the limit; other rows may reach it.
      const auto below = static_cast<uint64_t>(limit - 1);
      const uint64_t d1 = MaskedDifference(s.NeedleRow(k1), s.HayRow(x, y, k1), s.nw, k1, m, below);
      if (d1 > below) continue;
      const uint64_t d2 = MaskedDifference(s.NeedleRow(k2), s.HayRow(x, y, k2), s.nw, k2, m, below);
      if (d2 > below) continue;
      const uint64_t d3 = MaskedDifference(s.NeedleRow(k3), s.HayRow(x, y, k3), s.nw, k3, m, below);
      if (d3 > below) continue;
      uint64_t worst = std::max({d1, d2, d3});
      int failed = 0;
      // False once the placement is sure to be refused: a second row past the limit, or
      // without a hint the worst row at the limit (worst only grows).
      int64_t over[2] = {-1, -1};  // the rows past the limit
      auto admits = [&](uint32_t b) {
        const uint64_t d = MaskedDifference(s.NeedleRow(b), s.HayRow(x, y, b), s.nw, b, m,
                                            static_cast<uint64_t>(limit));
        if (d > static_cast<uint64_t>(limit)) {
          over[failed] = b;
          return ++failed < 2;
        }
        worst = std::max(worst, d);
        return !noHint || static_cast<int64_t>(worst) < limit;
      };
      // The rows that refused the last refused placement are tried first: on repeating
      // patterns the same rows refuse placement after placement. The verdict does not depend
      // on the order.
      bool refused = false;
      int64_t refusing = -1;
      for (int i = 0; i < 2 && !refused; ++i) {
        if (hot[i] >= 0 && !admits(static_cast<uint32_t>(hot[i]))) refused = true, refusing = hot[i];
      }
      for (uint32_t b = 0; b < s.nh && !refused; ++b) {
        const auto row = static_cast<int64_t>(b);
        if (b == k1 || b == k2 || row == hot[0] || row == hot[1]) continue;
        if (!admits(b)) refused = true, refusing = b;
      }
      if (refused) {
        if (failed >= 2) {
          hot[0] = over[0];
          hot[1] = over[1];
        } else if (refusing != hot[0]) {
          hot[1] = hot[0];
          hot[0] = refusing;
        }
      }
      if (refused) continue;
      if (noHint) {
        if (static_cast<int64_t>(worst) >= limit) continue;
      } else {
        const int64_t distance = dy + std::llabs(hintX - x);
        if (distance >= best) continue;
        best = distance;
        NearerColumns(hintX, dy, best, maxX, from, to);
      }
      limit = static_cast<int64_t>(worst);
      found = {true, x, y};
    }
    std::this_thread::yield();
  }
  if (!found.any) return false;
  const auto tolerance = static_cast<int32_t>(
      std::ceil(static_cast<double>(limit * 100) / static_cast<double>(uint64_t{s.nw} * 255)));
  Log(fmt::format(L"Info: Best Tolerance Found is {}", tolerance), kLogInfo);
  bestTolerance = tolerance;
  outX = static_cast<int32_t>(found.x);
  outY = static_cast<int32_t>(found.y);
  return true;
}

bool searchpercent(const ImgLibImage* needle, const ImgLibImage* haystack, int32_t& outX,
                   int32_t& outY, int32_t hintX, int32_t hintY, int32_t percent,
                   int32_t excludeLeft, int32_t excludeTop, int32_t excludeRight,
                   int32_t excludeBottom) {
  if (needle == nullptr || haystack == nullptr) return false;
  // Reported y is the row just above the needle's top edge.
  const int64_t hintTop = int64_t{hintY} + 1;
  if (needle->width == 0 || needle->height == 0) {
    if (!EmptyNeedleAtHint(needle, haystack, hintX, hintTop)) return false;
    outX = hintX;
    outY = hintY;
    return true;
  }
  if (!HasPlanes(needle, haystack, false, true, L"searchpercent") ||
      !HasPlanes(needle, needle, true, false, L"searchpercent")) {
    return false;
  }
  const Scene s = MakeScene(needle, haystack, true, excludeLeft, excludeTop, excludeRight, excludeBottom);
  // The most differing bytes a row may have and still reach the percentage.
  int64_t maxDiffering = -1;
  for (uint32_t d = 0; d <= s.nw; ++d) {
    if (100 - static_cast<int64_t>(uint64_t{d} * 100 / s.nw) >= percent) maxDiffering = d;
  }
  auto rowReaches = [&](int64_t x, int64_t top, uint32_t b) {
    return CountDifferent(s.NeedleRow(b), s.HayRow(x, top, b), s.nw) <= maxDiffering;
  };
  auto allRowsReach = [&](int64_t x, int64_t top) {
    for (uint32_t b = 0; b < s.nh; ++b) {
      if (!rowReaches(x, top, b)) return false;
    }
    return true;
  };
  if (s.Fits(hintX, hintTop) && allRowsReach(hintX, hintTop)) {
    outX = hintX;
    outY = hintY;
    return true;
  }
  if (s.nw > s.hw || s.nh > s.hh || maxDiffering < 0) return false;

  const uint32_t key = findkeyrow(needle, -1, -1, -1, -1);
  int64_t best = kStartDistance;
  Found found;
  const int64_t maxX = int64_t{s.hw} - s.nw;
  for (int64_t top = int64_t{s.hh} - s.nh; top >= 0; --top) {
    const int64_t reported = top - 1;
    const int64_t dy = std::llabs(hintY - reported);
    int64_t from = 0;
    int64_t to = 0;
    if (!NearerColumns(hintX, dy, best, maxX, from, to)) {
      if (reported <= hintY) break;
      continue;
    }
    for (int64_t x = from; x <= to; ++x) {
      if (!rowReaches(x, top, key) || s.Excluded(x, top) || !allRowsReach(x, top)) continue;
      const int64_t distance = dy + std::llabs(hintX - x);
      if (distance >= best) continue;
      best = distance;
      found = {true, x, reported};
      NearerColumns(hintX, dy, best, maxX, from, to);
    }
  }
  if (!found.any) return false;
  outX = static_cast<int32_t>(found.x);
  outY = static_cast<int32_t>(found.y);
  return true;
}

}  // namespace ImgLib
