// What the ImgLib sources share among themselves: the save checks, the BMP headers and the BMP
// decoder that stands in for the platform's bitmap loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImgLibImage;

namespace ImgLib::detail {

/// The checks savebitmap and savebitmapaszip make before writing (a path, pixels, sizes);
/// logs the failure with the operation's name.
bool CheckSavable(const ImgLibImage* image, const wchar_t* path, const wchar_t* operation);

/// The 14-byte file header and the 40-byte information header of a bottom-up BMP file.
std::string BmpHeaders(uint32_t width, uint32_t height, uint16_t bitsPerPixel,
                       uint32_t pixelBytes);

/// A decoded BMP file: blue, green, red per pixel, rows top-down and unpadded.
struct DecodedBmp {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgr;
};

/// Decodes a BMP file held in memory. Every size, offset and table in the headers is checked
/// against the file before any pixel is read; on a bad file the result is false and why says
/// what is wrong.
bool DecodeBmp(const std::string& file, DecodedBmp& out, std::wstring& why);

/// The number of leading bytes of a BMP file that hold its width and height.
inline constexpr size_t kBmpSidesBytes = 26;

/// The width and height a BMP file's headers declare (the height without its sign), from its
/// first kBmpSidesBytes bytes or more; false when they are not those of a BMP file.
bool PeekBmpSides(const std::string& head, uint64_t& width, uint64_t& height);

/// One way of converting a row: from pixel `from` on, returning how many pixels of the row
/// are done.
using RowWay = uint32_t (*)(const uint8_t* in, uint32_t from, uint32_t width, uint8_t* out);

/// The ways GreyRow converts a row, each from pixel `from` on; each returns how many pixels of
/// the row are done (the wide ones stop before a tail shorter than their step). GreyRow uses
/// the widest one the processor has; the tests run each of them against the pixel rule.
uint32_t GreyRowPlain(const uint8_t* bgr, uint32_t from, uint32_t width, uint8_t* grey);
#if defined(__x86_64__) || defined(__i386__)
uint32_t GreyRowSsse3(const uint8_t* bgr, uint32_t from, uint32_t width, uint8_t* grey);
uint32_t GreyRowAvx2(const uint8_t* bgr, uint32_t from, uint32_t width, uint8_t* grey);
#endif
/// The same for GreyRowBgra and BgrRow, whose rows are blue, green, red, alpha.
uint32_t GreyRowBgraPlain(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* grey);
uint32_t BgrRowPlain(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* bgr);
#if defined(__x86_64__) || defined(__i386__)
uint32_t GreyRowBgraSsse3(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* grey);
uint32_t GreyRowBgraAvx2(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* grey);
uint32_t BgrRowSsse3(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* bgr);
uint32_t BgrRowAvx2(const uint8_t* bgra, uint32_t from, uint32_t width, uint8_t* bgr);
#endif

}  // namespace ImgLib::detail
