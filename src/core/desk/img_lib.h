// ImgLib, the bitmap library of the player: one picture as 24-bit pixels plus the grey and
// black-and-white planes that the pixel searches compare, and the operations that fill, save
// and release it (screen and window captures, BMP files, one-entry zip archives).
#pragma once

#include <opencv2/core/mat.hpp>

#include "platform/desktop/desktop.h"

#include <cstdint>
#include <memory>
#include <string>

class CPlayerContext;

/// An owned byte buffer of an image; null when the image has none.
using ImgLibBuffer = std::unique_ptr<uint8_t[]>;

/// One picture. All three planes store rows bottom-up (row 0 is the bottom row of the
/// picture) with rows padded to a multiple of 4 bytes, as a device-independent bitmap with a
/// positive height does. A new record is empty; ImgLib fills and empties it, its users create
/// and delete it.
struct ImgLibImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitsPerPixel = 0;  //!< 24 for every image that ImgLib fills
  uint32_t greyStride = 0;    //!< the width raised to a multiple of 4
  uint32_t pixelStride = 0;   //!< 3 x the width raised to a multiple of 4
  uint32_t bwStride = 0;      //!< the width raised to a multiple of 4
  ImgLibBuffer grey;          //!< one grey value per pixel
  ImgLibBuffer pixels;        //!< blue, green, red per pixel
  ImgLibBuffer extra;         //!< not filled by ImgLib; released by freebitmap
  ImgLibBuffer bw;            //!< 0 or 255 per pixel
  /// The bitmap of a loaded file as the platform holds it: the handle of `picture`, through
  /// which the balloon's picture control shows it (plat::FindPicture); null for captures.
  void* bitmap = nullptr;
  /// The loaded file's picture, top-down, for the balloon; released with the image.
  std::shared_ptr<const plat::Image> picture;
  int32_t originX = 0;  //!< screen x of the captured area's left edge
  /// Screen height minus area height minus area top: the area's bottom edge counted upwards
  /// from the bottom of the screen.
  int32_t originY = 0;
  /// A 4-channel (blue, green, red, alpha), top-down copy of a desktop capture; empty for
  /// every other image.
  cv::Mat mat;
};

namespace ImgLib {

/// Grey value of a pixel: only the top four bits of each channel count.
inline uint8_t GreyValue(uint8_t blue, uint8_t green, uint8_t red) {
  return static_cast<uint8_t>((59 * (green & 0xF0) + 30 * (red & 0xF0) + 11 * (blue & 0xF0)) /
                              100);
}

/// The grey values of `width` pixels of one row of blue, green, red bytes, as GreyValue gives
/// them (16 pixels at a time where the processor allows).
void GreyRow(const uint8_t* bgr, uint32_t width, uint8_t* grey);
/// The same grey values from a row of blue, green, red, alpha pixels (alpha ignored).
void GreyRowBgra(const uint8_t* bgra, uint32_t width, uint8_t* grey);
/// A row of blue, green, red, alpha pixels as blue, green, red: the alpha byte dropped.
void BgrRow(const uint8_t* bgra, uint32_t width, uint8_t* bgr);

/// Fills the image from 24-bit pixels: the pixel buffer gets the rows bottom-up, the grey
/// plane is computed, and the black-and-white plane (0 below the threshold, else 255) only
/// when makeBw is set. The source rows are blue, green, red; sourceStride is the distance in
/// bytes between two rows and the source is top-down unless sourceBottomUp. Planes the image
/// already holds at the same size (of an earlier capture) are written over; any other buffer
/// it holds is released first. Returns false, with the image empty, when a buffer cannot be
/// allocated or the size overflows.
bool FillFromBgr(ImgLibImage* image, const uint8_t* source, uint32_t width, uint32_t height,
                 size_t sourceStride, bool sourceBottomUp, bool makeBw, int32_t threshold);
/// The same fill from top-down blue, green, red, alpha rows (a desktop capture); the alpha
/// byte is dropped.
bool FillFromBgra(ImgLibImage* image, const uint8_t* source, uint32_t width, uint32_t height,
                  size_t sourceStride, bool makeBw, int32_t threshold);
/// The grey plane alone from top-down blue, green, red, alpha rows: the image gets no pixel
/// buffer (pixel stride 0) and no black-and-white plane, for a search of the grey plane.
bool FillGreyFromBgra(ImgLibImage* image, const uint8_t* source, uint32_t width,
                      uint32_t height, size_t sourceStride);

/// Captures the screen area (x, y, width, height) into the image. With printScreen the
/// PrintScreen key is pressed and the capture is that of captureprintscreen. The
/// black-and-white plane is made only for a threshold other than 0; the OpenCV matrix is a
/// copy of the same pixels. Returns 1, or 0 when the screen cannot be read or a buffer cannot
/// be allocated; raises the error type when the area cannot be made into a bitmap.
int capturedesktop(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                   int32_t threshold, CPlayerContext* context, bool printScreen);
/// The capture of capturedesktop without the OpenCV matrix: the planes only, for a search
/// that reads nothing else (the matrix is a copy of the whole area).
int capturesearch(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                  int32_t threshold, CPlayerContext* context, bool printScreen);
/// The capture of capturedesktop with threshold 0 and no balloon, the grey plane alone (no
/// pixel buffer, no matrix): all that the exact search reads.
int capturegrey(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height);
/// How long captureprintscreen waits for the new bitmap on the clipboard.
inline constexpr int64_t kPrintScreenWaitMs = 5000;

/// Waits (polling every 100 ms, up to kPrintScreenWaitMs) for a bitmap on the clipboard that
/// was put there after this call started, and takes the area (x, y, width, height) of it,
/// black where the area leaves the clipboard's picture. The black-and-white plane is
/// always made, with the threshold 190 when 0 is given. Returns 1, or 0 when no new bitmap
/// came in time.
int captureprintscreen(ImgLibImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t threshold, CPlayerContext* context);
/// Captures the top-left width x height of the window's own picture (covered parts
/// included); (areaX, areaY) only set the origin. Returns 1, or 0 when the window cannot be
/// drawn; raises the error type for an area of no pixels.
int capturewindow(ImgLibImage* image, int32_t areaX, int32_t areaY, int32_t width,
                  int32_t height, int32_t threshold, CPlayerContext* context, plat::Hwnd window,
                  int32_t windowLeft, int32_t windowTop);

/// Loads a BMP file (Windows-style path); the threshold 0 means 170. The header is validated
/// before any pixel is read. Returns 1, or 0 with the image empty and an error line logged.
int loadbitmap(ImgLibImage* image, const wchar_t* path, int32_t threshold);
/// Writes the image as a 24-bit bottom-up BMP file; false (with a log line for a null or
/// empty image) when it cannot.
bool savebitmap(ImgLibImage* image, const wchar_t* path);
/// Writes the archive path + ".zip" holding one BMP entry named after the entry name (or the
/// path) without its folders; false when the archive cannot be written completely.
bool savebitmapaszip(ImgLibImage* image, const wchar_t* path, const wchar_t* entryName);
/// Paints the pixels x from <= x < x to, y from <= y < y to (y from the top) light grey
/// (0xD3D3D3) in the pixel buffer; ends read as unsigned numbers are cut to the picture.
/// False when the rectangle starts outside the picture.
bool fillrect(ImgLibImage* image, int32_t xFrom, int32_t xTo, int32_t yFrom, int32_t yTo);
/// Releases every buffer and the matrix and sets the sizes to 0; the record stays.
void freebitmap(ImgLibImage* image);

/// The BMP file of an image (file header, information header, pixel buffer); empty when the
/// image has no pixels.
std::string EncodeBmp(const ImgLibImage& image);

// ---- Bitmap search ------------------------------------------------------------------------
// Needle rows are counted from the needle's bottom row (0). A placement (x, y) puts the
// needle's top-left pixel on haystack column x and haystack row y counted from the top. The
// exclusion rectangle is in screen positions (top and bottom counted upwards from the bottom
// of the screen); all four -1 exclude nothing. The mask (column from, column to, row from,
// row to) is switched off by row from -1.

/// The needle row with the most value changes along its grey row (ties: the larger summed
/// change), skipping the pixels inside the rows rowLow..rowHigh and columns
/// columnFrom..columnTo (as unsigned numbers). Row 0 when no row changes.
uint32_t findkeyrow(const ImgLibImage* image, int32_t columnFrom, int32_t columnTo,
                    int32_t rowLow, int32_t rowHigh);
/// Sum of absolute byte differences; for a row inside rowLow..rowHigh the columns
/// columnFrom..columnTo are left out.
uint32_t rowdifference(const uint8_t* a, const uint8_t* b, uint32_t length, int32_t row,
                       int32_t columnFrom, int32_t columnTo, int32_t rowLow, int32_t rowHigh);
/// 100 - differing bytes x 100 / length (100 for an empty row).
int32_t rowsimilarity(const uint8_t* a, const uint8_t* b, uint32_t length, int32_t row,
                      int32_t columnFrom, int32_t columnTo, int32_t rowLow, int32_t rowHigh);

/// Grey planes equal byte for byte, one row may differ.
bool searchexact(const ImgLibImage* needle, const ImgLibImage* haystack, int32_t& outX,
                 int32_t& outY, int32_t hintX, int32_t hintY, int32_t excludeLeft,
                 int32_t excludeTop, int32_t excludeRight, int32_t excludeBottom,
                 int32_t maskColumnFrom, int32_t maskColumnTo, int32_t maskRowFrom,
                 int32_t maskRowTo);
/// Black-and-white planes equal byte for byte, one row may differ.
bool searchbinary(const ImgLibImage* needle, const ImgLibImage* haystack, int32_t& outX,
                  int32_t& outY, int32_t hintX, int32_t hintY, int32_t excludeLeft,
                  int32_t excludeTop, int32_t excludeRight, int32_t excludeBottom);
/// Grey rows within a summed difference allowed by the percentage; bestTolerance gets the
/// tolerance of the match the scan took.
bool searchtolerance(const ImgLibImage* needle, const ImgLibImage* haystack, int32_t& outX,
                     int32_t& outY, int32_t hintX, int32_t hintY, int32_t percent,
                     int32_t& bestTolerance, int32_t excludeLeft, int32_t excludeTop,
                     int32_t excludeRight, int32_t excludeBottom, int32_t maskColumnFrom,
                     int32_t maskColumnTo, int32_t maskRowFrom, int32_t maskRowTo);
/// Every black-and-white row reaches the percentage of equal pixels. Reports and takes y as
/// the row just above the needle's top edge.
bool searchpercent(const ImgLibImage* needle, const ImgLibImage* haystack, int32_t& outX,
                   int32_t& outY, int32_t hintX, int32_t hintY, int32_t percent,
                   int32_t excludeLeft, int32_t excludeTop, int32_t excludeRight,
                   int32_t excludeBottom);

}  // namespace ImgLib
