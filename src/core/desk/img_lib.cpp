// ImgLib images: planes, BMP files, painting and release. Captures are in img_lib_capture.cpp,
// zip archives in img_lib_zip.cpp, the searches in img_lib_search.cpp.
#include "core/desk/img_lib.h"

#include "core/desk/img_lib_private.h"
#include "core/base/log_manager.h"
#include "platform/desktop/balloon.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ImgLib {

namespace detail {

namespace {
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}
}  // namespace

std::string BmpHeaders(uint32_t width, uint32_t height, uint16_t bitsPerPixel,
                       uint32_t pixelBytes) {
  std::string h(54, '\0');
  h[0] = 'B';
  h[1] = 'M';
  Put32(h, 2, 54 + pixelBytes);
  Put32(h, 10, 54);
  Put32(h, 14, 40);
  Put32(h, 18, width);
  Put32(h, 22, height);
  Put16(h, 26, 1);
  Put16(h, 28, bitsPerPixel);
  return h;
}

bool CheckSavable(const ImgLibImage* image, const wchar_t* path, const wchar_t* operation) {
  if (image == nullptr || path == nullptr) {
    Log(fmt::format(L"ERROR: Pointer to imglib structure or BMP file name is NULL ({})", operation), kLogAlways);
    return false;
  }
  if (!image->pixels) {
    Log(fmt::format(L"ERROR: NULL pointer in imglib structure ({})", operation), kLogAlways);
    return false;
  }
  if (image->width == 0 || image->height == 0 || image->bitsPerPixel == 0 || image->greyStride == 0) {
    Log(fmt::format(L"ERROR: ZERO size in imglib structure ({})", operation), kLogAlways);
    return false;
  }
  return true;
}

}  // namespace detail


namespace {

constexpr uint32_t kErrorInvalidData = 13;  // ERROR_INVALID_DATA
// Keeps every buffer offset and the BMP file size within 32 bits.
constexpr uint64_t kMaxBufferBytes = 0x7FFF0000;

uint32_t Align4(uint64_t n) { return static_cast<uint32_t>((n + 3) & ~uint64_t{3}); }

ImgLibBuffer Allocate(uint64_t bytes) {
  return ImgLibBuffer(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
}

}  // namespace

namespace detail {

uint32_t GreyRowPlain(const uint8_t* bgr, uint32_t from, uint32_t width, uint8_t* grey) {
  for (uint32_t x = from; x < width; ++x) {
    grey[x] = GreyValue(bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]);
  }
  return width;
}

#if defined(__x86_64__) || defined(__i386__)
#define KX_SSSE3 __attribute__((target("ssse3")))
#define KX_AVX2 __attribute__((target("avx2")))

namespace {

// The bytes of one channel of 16 pixels, from their 48 bytes a, b, c, top four bits only.
KX_SSSE3 __m128i ChannelBytes(__m128i a, __m128i b, __m128i c, __m128i m0, __m128i m1, __m128i m2) {
  const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(b, m1)),
                                     _mm_shuffle_epi8(c, m2));
  return _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xF0)));
}

// The weighted sum in 16-bit lanes (at most 100 * 240), divided by 100 as (t * 5243) >> 19,
// which is exact for every t below 43,690.
KX_SSSE3 __m128i Weigh(__m128i blue, __m128i green, __m128i red) {
  const __m128i t = _mm_add_epi16(
      _mm_add_epi16(_mm_mullo_epi16(blue, _mm_set1_epi16(11)), _mm_mullo_epi16(green, _mm_set1_epi16(59))),
      _mm_mullo_epi16(red, _mm_set1_epi16(30)));
  return _mm_srli_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(5243)), 3);
}

// Two 16-byte halves from two places: the low lane from `low`, the high lane from `high`.
KX_AVX2 __m256i LoadLanes(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// One 16-byte pattern in both lanes.
KX_AVX2 __m256i BothLanes(__m128i pattern) { return _mm256_broadcastsi128_si256(pattern); }

}  // namespace

// 16 pixels a step; returns how many pixels it did (from `from` on).
KX_SSSE3 uint32_t GreyRowSsse3(const uint8_t* bgr, uint32_t from, uint32_t width, uint8_t* grey) {
  const __m128i b0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m128i r0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  const __m128i zero = _mm_setzero_si128();
  uint32_t x = from;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* p = bgr + size_t{3} * x;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i blue = ChannelBytes(a, b, c, b0, b1, b2);
    const __m128i green = ChannelBytes(a, b, c, g0, g1, g2);
    const __m128i red = ChannelBytes(a, b, c, r0, r1, r2);
    const __m128i low = Weigh(_mm_unpacklo_epi8(blue, zero), _mm_unpacklo_epi8(green, zero),
                              _mm_unpacklo_epi8(red, zero));
    const __m128i high = Weigh(_mm_unpackhi_epi8(blue, zero), _mm_unpackhi_epi8(green, zero),
                               _mm_unpackhi_epi8(red, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + x), _mm_packus_epi16(low, high));
  }
  return x;
}

// 32 pixels a step, 16 in each 128-bit lane: the lanes hold bytes 0-47 and 48-95 of the step.
// Blue and green are side by side in the source, so one shuffle pair per eight pixels gives
// (blue, green) byte pairs, weighed by 11 and 59 in one multiply-add; red comes as (red, 0)
// pairs weighed by 30 the same way. The sum (at most 24,000) is divided by 100 as in Weigh.
KX_AVX2 uint32_t GreyRowAvx2(const uint8_t* bgr, uint32_t from, uint32_t width, uint8_t* grey) {
  // Pixels 0-7 of a lane: bytes 0-23, from a (0-15) and b (16-23); pixels 8-15: bytes 24-47,
  // from b (24-31) and c (32-47).
  const __m256i bgLowA = BothLanes(_mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, -1, -1, -1, -1, -1));
  const __m256i bgLowB = BothLanes(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 3, 5, 6));
  const __m256i bgHighB = BothLanes(_mm_setr_epi8(8, 9, 11, 12, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i bgHighC = BothLanes(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14));
  const __m256i rLowA = BothLanes(_mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1));
  const __m256i rLowB = BothLanes(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 4, -1, 7, -1));
  const __m256i rHighB = BothLanes(_mm_setr_epi8(10, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i rHighC = BothLanes(_mm_setr_epi8(-1, -1, -1, -1, 0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1));
  const __m256i topBits = _mm256_set1_epi8(static_cast<char>(0xF0));
  const __m256i blueGreen = _mm256_set1_epi16(static_cast<short>(59 << 8 | 11));
  const __m256i redWeight = _mm256_set1_epi16(30);
  const __m256i divide = _mm256_set1_epi16(5243);
  uint32_t x = from;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* p = bgr + size_t{3} * x;
    const __m256i a = _mm256_and_si256(LoadLanes(p, p + 48), topBits);
    const __m256i b = _mm256_and_si256(LoadLanes(p + 16, p + 64), topBits);
    const __m256i c = _mm256_and_si256(LoadLanes(p + 32, p + 80), topBits);
    const __m256i bgLow = _mm256_or_si256(_mm256_shuffle_epi8(a, bgLowA), _mm256_shuffle_epi8(b, bgLowB));
    const __m256i bgHigh = _mm256_or_si256(_mm256_shuffle_epi8(b, bgHighB), _mm256_shuffle_epi8(c, bgHighC));
    const __m256i rLow = _mm256_or_si256(_mm256_shuffle_epi8(a, rLowA), _mm256_shuffle_epi8(b, rLowB));
    const __m256i rHigh = _mm256_or_si256(_mm256_shuffle_epi8(b, rHighB), _mm256_shuffle_epi8(c, rHighC));
    const __m256i sumLow = _mm256_add_epi16(_mm256_maddubs_epi16(bgLow, blueGreen),
                                            _mm256_maddubs_epi16(rLow, redWeight));
    const __m256i sumHigh = _mm256_add_epi16(_mm256_maddubs_epi16(bgHigh, blueGreen),
                                             _mm256_maddubs_epi16(rHigh, redWeight));
    const __m256i low = _mm256_srli_epi16(_mm256_mulhi_epu16(sumLow, divide), 3);
    const __m256i high = _mm256_srli_epi16(_mm256_mulhi_epu16(sumHigh, divide), 3);
    // Packing works lane by lane: pixels 0-15 land in the low lane, 16-31 in the high one.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey + x), _mm256_packus_epi16(low, high));
  }
  return x;
}

namespace {

// The weighted sums of four blue, green, red, alpha pixels: the multiply-add gives the pairs
// (11 blue + 59 green, 30 red) of each pixel, the horizontal add joins each pair.
KX_SSSE3 __m128i WeighedPairs(__m128i pixels) {
  const __m128i weights = _mm_set1_epi32(30 << 16 | 59 << 8 | 11);
  return _mm_maddubs_epi16(_mm_and_si128(pixels, _mm_set1_epi8(static_cast<char>(0xF0))), weights);
}

KX_AVX2 __m256i WeighedPairs(__m256i pixels) {
  const __m256i weights = _mm256_set1_epi32(30 << 16 | 59 << 8 | 11);
  return _mm256_maddubs_epi16(_mm256_and_si256(pixels, _mm256_set1_epi8(static_cast<char>(0xF0))),
                              weights);
}

}  // namespace

// 16 pixels a step: four loads of four pixels, their sums (at most 24,000) in 16-bit lanes in
// pixel order, divided by 100 as in Weigh.
KX_SSSE3 uint32_t GreyRowBgraSsse3(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* grey) {
  const __m128i divide = _mm_set1_epi16(5243);
  uint32_t x = from;
  for (; x + 16 <= width; x += 16) {
    const auto* p = reinterpret_cast<const __m128i*>(bgra + size_t{4} * x);
    const __m128i first = _mm_hadd_epi16(WeighedPairs(_mm_loadu_si128(p)), WeighedPairs(_mm_loadu_si128(p + 1)));
    const __m128i second = _mm_hadd_epi16(WeighedPairs(_mm_loadu_si128(p + 2)), WeighedPairs(_mm_loadu_si128(p + 3)));
    const __m128i low = _mm_srli_epi16(_mm_mulhi_epu16(first, divide), 3);
    const __m128i high = _mm_srli_epi16(_mm_mulhi_epu16(second, divide), 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + x), _mm_packus_epi16(low, high));
  }
  return x;
}

// 32 pixels a step, as the SSSE3 way in each 128-bit lane; the lanes interleave groups of four
// pixels, which one permutation of 32-bit groups puts back in order.
KX_AVX2 uint32_t GreyRowBgraAvx2(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* grey) {
  const __m256i divide = _mm256_set1_epi16(5243);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint32_t x = from;
  for (; x + 32 <= width; x += 32) {
    const auto* p = reinterpret_cast<const __m256i*>(bgra + size_t{4} * x);
    const __m256i first = _mm256_hadd_epi16(WeighedPairs(_mm256_loadu_si256(p)),
                                            WeighedPairs(_mm256_loadu_si256(p + 1)));
    const __m256i second = _mm256_hadd_epi16(WeighedPairs(_mm256_loadu_si256(p + 2)),
                                             WeighedPairs(_mm256_loadu_si256(p + 3)));
    const __m256i low = _mm256_srli_epi16(_mm256_mulhi_epu16(first, divide), 3);
    const __m256i high = _mm256_srli_epi16(_mm256_mulhi_epu16(second, divide), 3);
    const __m256i packed = _mm256_packus_epi16(low, high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey + x), _mm256_permutevar8x32_epi32(packed, order));
  }
  return x;
}

// Eight pixels a step: each lane drops the alpha bytes of its four pixels, leaving 12 bytes at
// its bottom, and a permutation of 32-bit groups joins the two 12-byte runs. Each step stores
// 32 bytes of which 24 are pixels, so it runs while those 32 stay within the row.
KX_AVX2 uint32_t BgrRowAvx2(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* bgr) {
  const __m256i drop = BothLanes(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  uint32_t x = from;
  for (; x + 11 <= width; x += 8) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + size_t{4} * x));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, drop), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgr + size_t{3} * x), packed);
  }
  return x;
}

// Four pixels a step, storing 16 bytes of which 12 are pixels.
KX_SSSE3 uint32_t BgrRowSsse3(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* bgr) {
  const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  uint32_t x = from;
  for (; x + 6 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + size_t{4} * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + size_t{3} * x), _mm_shuffle_epi8(pixels, drop));
  }
  return x;
}
#endif

uint32_t GreyRowBgraPlain(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* grey) {
  for (uint32_t x = from; x < width; ++x) {
    grey[x] = GreyValue(bgra[4 * x], bgra[4 * x + 1], bgra[4 * x + 2]);
  }
  return width;
}

uint32_t BgrRowPlain(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* bgr) {
  for (uint32_t x = from; x < width; ++x) std::memcpy(bgr + size_t{3} * x, bgra + size_t{4} * x, 3);
  return width;
}

}  // namespace detail

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Asked on first use, after the processor's features are known.
bool HasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
bool HasSsse3() {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  return ssse3;
}
#endif

}  // namespace

namespace {

// The ways of one row conversion: each does what it can from pixel `from` on and says how far
// it got (null: the processor has no such way).
struct RowWays {
  detail::RowWay avx2;
  detail::RowWay ssse3;
  detail::RowWay plain;
};

// The widest way the processor has first, then the narrower ones and the plain loop for the
// tail each leaves.
void ConvertRow(const RowWays& ways, const uint8_t* in, uint32_t width, uint8_t* out) {
  uint32_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (ways.avx2 != nullptr && HasAvx2()) done = ways.avx2(in, done, width, out);
  if (ways.ssse3 != nullptr && HasSsse3()) done = ways.ssse3(in, done, width, out);
#endif
  ways.plain(in, done, width, out);
}

#if defined(__x86_64__) || defined(__i386__)
constexpr RowWays kGreyWays{detail::GreyRowAvx2, detail::GreyRowSsse3, detail::GreyRowPlain};
constexpr RowWays kGreyBgraWays{detail::GreyRowBgraAvx2, detail::GreyRowBgraSsse3, detail::GreyRowBgraPlain};
constexpr RowWays kBgrWays{detail::BgrRowAvx2, detail::BgrRowSsse3, detail::BgrRowPlain};
#else
constexpr RowWays kGreyWays{nullptr, nullptr, detail::GreyRowPlain};
constexpr RowWays kGreyBgraWays{nullptr, nullptr, detail::GreyRowBgraPlain};
constexpr RowWays kBgrWays{nullptr, nullptr, detail::BgrRowPlain};
#endif

}  // namespace

void GreyRow(const uint8_t* bgr, uint32_t width, uint8_t* grey) { ConvertRow(kGreyWays, bgr, width, grey); }

void GreyRowBgra(const uint8_t* bgra, uint32_t width, uint8_t* grey) {
  ConvertRow(kGreyBgraWays, bgra, width, grey);
}

void BgrRow(const uint8_t* bgra, uint32_t width, uint8_t* bgr) { ConvertRow(kBgrWays, bgra, width, bgr); }

namespace {

// Whether the image's planes already have the size the fill needs: a capture repeated into
// the same record then writes over its buffers instead of allocating the screen anew.
bool PlanesFit(const ImgLibImage* image, uint32_t width, uint32_t height, uint32_t planeStride,
               uint32_t pixelStride, bool withPixels, bool makeBw) {
  return image->grey && (image->pixels != nullptr) == withPixels &&
         (image->bw != nullptr) == makeBw && image->width == width && image->height == height &&
         image->pixelStride == pixelStride && image->greyStride == planeStride &&
         (!makeBw || image->bwStride == planeStride) && image->bitmap == nullptr &&
         !image->picture;
}

// The fill of both sources: channels is 3 (blue, green, red) or 4 (with a fourth byte that
// is dropped). Without withPixels (4 channels only) the grey plane is made straight from the
// source and the image gets no pixel buffer.
bool FillRows(ImgLibImage* image, const uint8_t* source, uint32_t width, uint32_t height,
              size_t sourceStride, bool sourceBottomUp, int channels, bool withPixels,
              bool makeBw, int32_t threshold) {
  const uint32_t planeStride = Align4(width);
  const uint32_t pixelStride = withPixels ? Align4(uint64_t{width} * 3) : 0;
  if (!PlanesFit(image, width, height, planeStride, pixelStride, withPixels, makeBw)) {
    freebitmap(image);
    if (uint64_t{Align4(uint64_t{width} * 3)} * height > kMaxBufferBytes) return false;
    ImgLibBuffer pixels = withPixels ? Allocate(uint64_t{pixelStride} * height) : nullptr;
    ImgLibBuffer grey = Allocate(uint64_t{planeStride} * height);
    ImgLibBuffer bw = makeBw ? Allocate(uint64_t{planeStride} * height) : nullptr;
    if ((withPixels && !pixels) || !grey || (makeBw && !bw)) return false;
    image->pixels = std::move(pixels);
    image->grey = std::move(grey);
    image->bw = std::move(bw);
  } else {
    image->extra.reset();
    image->mat.release();
  }
  uint8_t* const pixels = image->pixels.get();
  uint8_t* const grey = image->grey.get();
  uint8_t* const bw = image->bw.get();
  for (uint32_t row = 0; row < height; ++row) {
    // Each row is written whole; only the padding to the four-byte stride is zeroed.
    std::memset(grey + size_t{row} * planeStride + width, 0, planeStride - width);
    if (bw) std::memset(bw + size_t{row} * planeStride + width, 0, planeStride - width);
    // Row 0 of the planes is the bottom row of the picture.
    const uint32_t sourceRow = sourceBottomUp ? row : height - 1 - row;
    const uint8_t* src = source + sourceRow * sourceStride;
    uint8_t* g = grey + size_t{row} * planeStride;
    if (pixels) {
      uint8_t* px = pixels + size_t{row} * pixelStride;
      std::memset(px + size_t{width} * 3, 0, pixelStride - size_t{width} * 3);
      if (channels == 3) {
        if (width != 0) std::memcpy(px, src, size_t{width} * 3);
      } else {
        BgrRow(src, width, px);
      }
    }
    // The grey values come from the source row itself, which is still in the cache.
    if (channels == 3) {
      GreyRow(src, width, g);
    } else {
      GreyRowBgra(src, width, g);
    }
    if (bw) {
      uint8_t* b = bw + size_t{row} * planeStride;
      for (uint32_t x = 0; x < width; ++x) b[x] = g[x] < threshold ? 0 : 255;
    }
  }
  image->width = width;
  image->height = height;
  image->bitsPerPixel = 24;
  image->greyStride = planeStride;
  image->bwStride = planeStride;
  image->pixelStride = pixelStride;
  return true;
}

}  // namespace

bool FillFromBgr(ImgLibImage* image, const uint8_t* source, uint32_t width, uint32_t height,
                 size_t sourceStride, bool sourceBottomUp, bool makeBw, int32_t threshold) {
  return FillRows(image, source, width, height, sourceStride, sourceBottomUp, 3, true, makeBw,
                  threshold);
}

bool FillFromBgra(ImgLibImage* image, const uint8_t* source, uint32_t width, uint32_t height,
                  size_t sourceStride, bool makeBw, int32_t threshold) {
  return FillRows(image, source, width, height, sourceStride, false, 4, true, makeBw, threshold);
}

bool FillGreyFromBgra(ImgLibImage* image, const uint8_t* source, uint32_t width, uint32_t height,
                      size_t sourceStride) {
  return FillRows(image, source, width, height, sourceStride, false, 4, false, false, 0);
}

int loadbitmap(ImgLibImage* image, const wchar_t* path, int32_t threshold) {
  if (image == nullptr || path == nullptr) {
    Log(L"ERROR: ImgLib::loadbitmap failed1 with error code: " +
            std::to_wstring(plat::winerr::kInvalidParameter), kLogAlways);
    return 0;
  }
  if (threshold == 0) threshold = 170;
  freebitmap(image);
  Log(std::wstring(L"Processing Image: ") + path, kLogUltra);

  // Only a regular file within the size limit is read, and its declared sides are checked
  // before its pixels: a device, a FIFO or a huge picture fails at once.
  const plat::Settings& settings = plat::Settings::Instance();
  const int64_t maxBytes =
      settings.GetPositive(plat::setting::kBitmapMaxBytes, plat::setting::kDefaultBitmapMaxBytes);
  const uint64_t maxSide = static_cast<uint64_t>(
      settings.GetPositive(plat::setting::kBitmapMaxSide, plat::setting::kDefaultBitmapMaxSide));
  plat::RegularInput in;
  std::string file;
  std::string reason;
  if (!in.Open(plat::ToNativePath(path), reason, maxBytes)) {
    const uint32_t code = errno == EFBIG || errno == EINVAL || errno == EISDIR
                              ? kErrorInvalidData
                              : plat::WinErrorFromErrno(errno);
    Log(L"ERROR: ImgLib::loadbitmap failed1 with error code: " + std::to_wstring(code), kLogAlways);
    Log(fmt::format(L"bitmap file {} cannot be loaded: {}", path, plat::FromUtf8(reason)), kLogAlways);
    return 0;
  }
  uint64_t width = 0;
  uint64_t height = 0;
  const bool headRead = in.Read(file, detail::kBmpSidesBytes, reason);
  if (headRead && detail::PeekBmpSides(file, width, height) &&
      (width > maxSide || height > maxSide)) {
    Log(L"ERROR: ImgLib::loadbitmap failed1 with error code: " + std::to_wstring(kErrorInvalidData), kLogAlways);
    Log(fmt::format(L"bitmap file {} cannot be loaded: invalid picture size {} x {}, larger "
                    L"than {} (setting {})",
                    path, width, height, maxSide, plat::setting::kBitmapMaxSide),
        kLogAlways);
    return 0;
  }
  if (!headRead || !in.Read(file, SIZE_MAX, reason)) {
    const uint32_t code = errno == EFBIG ? kErrorInvalidData : plat::WinErrorFromErrno(errno);
    Log(L"ERROR: ImgLib::loadbitmap failed1 with error code: " + std::to_wstring(code), kLogAlways);
    Log(fmt::format(L"bitmap file {} cannot be loaded: {}", path, plat::FromUtf8(reason)), kLogAlways);
    return 0;
  }
  detail::DecodedBmp decoded;
  std::wstring why;
  if (!detail::DecodeBmp(file, decoded, why)) {
    Log(L"ERROR: ImgLib::loadbitmap failed1 with error code: " + std::to_wstring(kErrorInvalidData), kLogAlways);
    Log(fmt::format(L"bitmap file {} cannot be loaded: {}", path, why), kLogAlways);
    return 0;
  }
  if (!FillFromBgr(image, decoded.bgr.data(), decoded.width, decoded.height,
                   size_t{decoded.width} * 3, false, true, threshold)) {
    Log(L"ERROR: ImgLib::loadbitmap failed2 with error code: " +
            std::to_wstring(plat::winerr::kNotEnoughMemory), kLogAlways);
    return 0;
  }
  // The bitmap handle of the file, as the balloon's picture control takes it.
  auto picture = std::make_shared<plat::Image>(static_cast<int>(decoded.width),
                                               static_cast<int>(decoded.height), 0);
  const size_t pixels = size_t{decoded.width} * decoded.height;
  for (size_t i = 0; i < pixels; ++i) {
    std::memcpy(&picture->bgra[i * 4], &decoded.bgr[i * 3], 3);
    picture->bgra[i * 4 + 3] = 0xFF;
  }
  image->picture = std::move(picture);
  image->bitmap = reinterpret_cast<void*>(plat::RegisterPicture(image->picture));
  return 1;
}

std::string EncodeBmp(const ImgLibImage& image) {
  if (!image.pixels) return {};
  const uint32_t bytes = image.height * image.pixelStride;
  std::string out = detail::BmpHeaders(image.width, image.height, image.bitsPerPixel, bytes);
  out.append(reinterpret_cast<const char*>(image.pixels.get()), bytes);
  return out;
}

bool savebitmap(ImgLibImage* image, const wchar_t* path) {
  if (!detail::CheckSavable(image, path, L"savebitmap")) return false;
  // Written as the user's own file: never through a link, never into another user's file.
  std::string why;
  if (!plat::WriteOwnedFile(plat::ToNativePath(path), EncodeBmp(*image), why)) {
    Log(fmt::format(L"ERROR: cannot save the bitmap {}: {}", path, plat::FromUtf8(why)), kLogAlways);
    return false;
  }
  return true;
}

bool fillrect(ImgLibImage* image, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo) {
  if (image == nullptr || !image->pixels) return false;
  if (yFrom == -1 || static_cast<uint32_t>(xFrom) >= image->width ||
      static_cast<uint32_t>(yFrom) >= image->height) {
    return false;
  }
  const uint32_t bytesPerPixel = image->bitsPerPixel / 8u;
  if (uint64_t{bytesPerPixel} * image->width > image->pixelStride) return false;
  const uint32_t xEnd = std::min(static_cast<uint32_t>(xTo), image->width);
  const uint32_t yEnd = std::min(static_cast<uint32_t>(yTo), image->height);
  for (uint32_t y = static_cast<uint32_t>(yFrom); y < yEnd; ++y) {
    uint8_t* row = image->pixels.get() + size_t{image->height - y - 1} * image->pixelStride;
    for (uint32_t x = static_cast<uint32_t>(xFrom); x < xEnd; ++x) {
      std::memset(row + size_t{x} * bytesPerPixel, 0xD3, bytesPerPixel);
    }
  }
  return true;
}

void freebitmap(ImgLibImage* image) {
  if (image == nullptr) return;
  image->grey.reset();
  image->bw.reset();
  image->pixels.reset();
  image->extra.reset();
  image->width = 0;
  image->height = 0;
  image->bitsPerPixel = 0;
  image->greyStride = 0;
  image->pixelStride = 0;
  image->bwStride = 0;
  image->bitmap = nullptr;
  image->picture.reset();
  image->mat.release();
}

}  // namespace ImgLib
