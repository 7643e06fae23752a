// BMP decoding for ImgLib::loadbitmap. The platform's loader is not available here, so the
// file is read directly: core, information and V2..V5 headers; 1, 4 and 8 bits with a
// palette; 16 and 32 bits plain or with bit fields; 24 bits; bottom-up and top-down rows.
// Compressed files (RLE, JPEG, PNG) are refused.
#include "core/desk/img_lib_private.h"

#include <fmt/xchar.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace ImgLib::detail {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
// Larger sides than this are not screen pictures; refusing them keeps every size computation
// far from overflow.
constexpr uint32_t kMaxSide = 1u << 16;

uint16_t U16(const std::string& f, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8);
}

uint32_t U32(const std::string& f, size_t at) {
  return static_cast<uint32_t>(U16(f, at)) | static_cast<uint32_t>(U16(f, at + 2)) << 16;
}

// One channel of a bit-field pixel, scaled to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Field(uint32_t m) : mask(m) {
    if (m == 0) return;
    while (((m >> shift) & 1) == 0) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1) != 0) ++bits;
  }
  uint8_t Get(uint32_t pixel) const {
    if (bits == 0) return 0;
    uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

bool ContiguousMask(uint32_t m) {
  if (m == 0) return true;
  while ((m & 1) == 0) m >>= 1;
  return (m & (m + 1)) == 0;
}

}  // namespace

bool PeekBmpSides(const std::string& f, uint64_t& width, uint64_t& height) {
  if (f.size() < kBmpSidesBytes || f[0] != 'B' || f[1] != 'M') return false;
  if (U32(f, 14) == 12) {
    width = U16(f, 18);
    height = static_cast<uint64_t>(std::abs(static_cast<int32_t>(static_cast<int16_t>(U16(f, 20)))));
  } else {
    width = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(U32(f, 18)))));
    height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(U32(f, 22)))));
  }
  return true;
}

namespace {

// The fields of a BMP file's headers that the decoding needs.
struct BmpHeader {
  uint32_t pixelOffset = 0;
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;
  uint16_t planes = 0;
  uint16_t bpp = 0;
  uint32_t compression = kBiRgb;
  uint32_t coloursUsed = 0;
  std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
  bool haveMasks = false;
  size_t paletteEntry = 4;
  uint64_t afterHeader = 0;  // where the colour masks or the colour table start
};

// The file and information headers: the "BM" mark, a known header size, one colour plane and
// a picture size within the bounds.
bool ReadHeader(const std::string& f, BmpHeader& h, std::wstring& why) {
  const uint64_t fileSize = f.size();
  if (fileSize < 14 + 12 || f[0] != 'B' || f[1] != 'M') {
    why = L"not a BMP file (no \"BM\" header)";
    return false;
  }
  h.pixelOffset = U32(f, 10);
  h.headerSize = U32(f, 14);
  const uint32_t headerSize = h.headerSize;
  if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
      headerSize != 64 && headerSize != 108 && headerSize != 124) {
    why = fmt::format(L"unknown information header size {}", headerSize);
    return false;
  }
  if (14ull + headerSize > fileSize) {
    why = L"the information header runs past the end of the file";
    return false;
  }
  h.afterHeader = 14ull + headerSize;
  if (headerSize == 12) {
    h.width = U16(f, 18);
    h.height = static_cast<int16_t>(U16(f, 20));
    h.planes = U16(f, 22);
    h.bpp = U16(f, 24);
    h.paletteEntry = 3;
  } else {
    h.width = static_cast<int32_t>(U32(f, 18));
    h.height = static_cast<int32_t>(U32(f, 22));
    h.planes = U16(f, 26);
    h.bpp = U16(f, 28);
    h.compression = U32(f, 30);
    h.coloursUsed = U32(f, 46);
    if (headerSize >= 52) {
      for (int i = 0; i < (headerSize >= 56 ? 4 : 3); ++i) h.masks[i] = U32(f, 54 + 4 * i);
      h.haveMasks = true;
    }
  }
  if (h.planes != 1) {
    why = fmt::format(L"{} colour planes (only 1 is valid)", h.planes);
    return false;
  }
  if (h.width <= 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide ||
      h.height < -static_cast<int64_t>(kMaxSide)) {
    why = fmt::format(L"invalid picture size {} x {}", h.width, h.height);
    return false;
  }
  return true;
}

// The compression and the pixel depth: plain RGB, or bit fields of 16 or 32 bits with
// colour masks of one run of bits each (after a 40-byte header they follow it).
bool ReadPixelFormat(const std::string& f, BmpHeader& h, std::wstring& why) {
  if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
    if (h.bpp != 16 && h.bpp != 32) {
      why = fmt::format(L"bit fields with {} bits per pixel", h.bpp);
      return false;
    }
    if (h.headerSize == 40) {
      // The masks follow the 40-byte header.
      const int count = h.compression == kBiAlphaBitfields ? 4 : 3;
      if (h.afterHeader + 4ull * count > f.size()) {
        why = L"the colour masks run past the end of the file";
        return false;
      }
      for (int i = 0; i < count; ++i) h.masks[i] = U32(f, h.afterHeader + 4 * i);
      h.afterHeader += 4ull * count;
      h.haveMasks = true;
    }
    if (!h.haveMasks) {
      why = L"bit fields without colour masks";
      return false;
    }
    for (uint32_t m : h.masks) {
      if (!ContiguousMask(m)) {
        why = fmt::format(L"colour mask 0x{:08X} is not one run of bits", m);
        return false;
      }
    }
  } else if (h.compression != kBiRgb) {
    why = fmt::format(L"compression {} is not supported", h.compression);
    return false;
  } else {
    h.haveMasks = false;
  }
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
    why = fmt::format(L"{} bits per pixel is not supported", h.bpp);
    return false;
  }
  return true;
}

// The colour table of a picture of up to 8 bits per pixel (empty for deeper ones), which must
// end before the pixel data and the end of the file.
bool ReadPalette(const std::string& f, const BmpHeader& h,
                 std::vector<std::array<uint8_t, 3>>& palette, std::wstring& why) {
  if (h.bpp > 8) return true;
  const uint64_t maxEntries = 1ull << h.bpp;
  uint64_t entries = h.coloursUsed == 0 ? maxEntries : h.coloursUsed;
  if (entries > maxEntries) entries = maxEntries;
  const uint64_t paletteEnd = h.afterHeader + entries * h.paletteEntry;
  if (paletteEnd > f.size() || (h.pixelOffset != 0 && paletteEnd > h.pixelOffset)) {
    why = L"the colour table runs past the pixel data or the end of the file";
    return false;
  }
  palette.resize(entries);
  for (uint64_t i = 0; i < entries; ++i) {
    const size_t at = h.afterHeader + i * h.paletteEntry;
    palette[i] = {static_cast<uint8_t>(f[at]), static_cast<uint8_t>(f[at + 1]),
                  static_cast<uint8_t>(f[at + 2])};
  }
  return true;
}

// The pixel rows, bottom-up unless the height is negative, as top-down BGR.
void DecodeRows(const uint8_t* data, uint64_t rowBytes, bool topDown, const BmpHeader& h,
                const std::vector<std::array<uint8_t, 3>>& palette, DecodedBmp& out) {
  const uint16_t bpp = h.bpp;
  const uint64_t rows = out.height;
  const uint64_t columns = out.width;
  const Field red(h.haveMasks ? h.masks[0] : (bpp == 16 ? 0x7C00u : 0xFF0000u));
  const Field green(h.haveMasks ? h.masks[1] : (bpp == 16 ? 0x03E0u : 0x00FF00u));
  const Field blue(h.haveMasks ? h.masks[2] : (bpp == 16 ? 0x001Fu : 0x0000FFu));
  for (uint64_t r = 0; r < rows; ++r) {
    const uint8_t* src = data + (topDown ? r : rows - 1 - r) * rowBytes;
    uint8_t* dst = out.bgr.data() + r * columns * 3;
    for (uint64_t c = 0; c < columns; ++c, dst += 3) {
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const uint64_t bit = c * bpp;
          const uint32_t index =
              (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          // An index beyond the table is black, as the platform's loader shows it.
          if (index < palette.size()) std::memcpy(dst, palette[index].data(), 3);
          break;
        }
        case 16: {
          const uint32_t p = src[c * 2] | src[c * 2 + 1] << 8;
          dst[0] = blue.Get(p);
          dst[1] = green.Get(p);
          dst[2] = red.Get(p);
          break;
        }
        case 24:
          std::memcpy(dst, src + c * 3, 3);
          break;
        case 32: {
          const uint8_t* s = src + c * 4;
          const uint32_t p = s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24;
          dst[0] = blue.Get(p);
          dst[1] = green.Get(p);
          dst[2] = red.Get(p);
          break;
        }
      }
    }
  }
}

}  // namespace

bool DecodeBmp(const std::string& f, DecodedBmp& out, std::wstring& why) {
  BmpHeader h;
  if (!ReadHeader(f, h, why) || !ReadPixelFormat(f, h, why)) return false;
  std::vector<std::array<uint8_t, 3>> palette;
  if (!ReadPalette(f, h, palette, why)) return false;
  const bool topDown = h.height < 0;
  const uint64_t rows = static_cast<uint64_t>(topDown ? -h.height : h.height);
  const uint64_t columns = static_cast<uint64_t>(h.width);
  const uint64_t fileSize = f.size();
  const uint64_t rowBytes = (columns * h.bpp + 31) / 32 * 4;
  const uint64_t dataBytes = rowBytes * rows;
  if (h.pixelOffset < h.afterHeader || h.pixelOffset > fileSize ||
      dataBytes > fileSize - h.pixelOffset) {
    why = fmt::format(L"pixel data at offset {} with {} bytes does not fit in the file of {} bytes",
                      h.pixelOffset, dataBytes, fileSize);
    return false;
  }
  out.width = static_cast<uint32_t>(columns);
  out.height = static_cast<uint32_t>(rows);
  out.bgr.assign(columns * rows * 3, 0);
  DecodeRows(reinterpret_cast<const uint8_t*>(f.data()) + h.pixelOffset, rowBytes, topDown, h,
             palette, out);
  return true;
}

}  // namespace ImgLib::detail
