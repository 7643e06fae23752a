// ImgLib images: plane geometry and values, BMP files checked against OpenCV and files written
// by Python, zip archives read by Python's zipfile, painting and release.
#include "core/desk/img_lib.h"
#include "platform/desktop/balloon.h"
#include "core/desk/img_lib_private.h"

#include "img_lib_test_support.h"
#include "../base/log_capture.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using kxtest::LogCapture;
using kxtest::ReadFile;
using kxtest::TempDir;

// A file of the test's folder as a native path, and the same path as the player is given it.
std::string File(const TempDir& dir, const std::string& name) { return (dir.path() / name).string(); }
// The library takes wide paths, so the native path is converted from UTF-8. The result is a
// temporary: its c_str() lives to the end of the full expression, which covers passing it straight
// into a call but not storing it.
std::wstring WinFile(const TempDir& dir, const std::string& name) {
  return plat::FromUtf8(File(dir, name));
}

// An image of random colours (top row first as blue, green, red).
std::vector<uint8_t> RandomBgr(uint32_t w, uint32_t h, uint32_t seed) {
  // The seed fixes the sequence, so a failing picture is the same on every run, and two calls with
  // the same size and seed give the same bytes.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t{w} * h * 3);
  for (auto& p : v) p = static_cast<uint8_t>(rng());
  return v;
}

// Hands over tightly packed rows (stride w * 3, no padding). The ASSERT only leaves this helper,
// so the calling test runs on after a failed fill.
void Fill(ImgLibImage& image, uint32_t w, uint32_t h, const std::vector<uint8_t>& bgr, bool bw = true,
          int threshold = 128) {
  ASSERT_TRUE(ImgLib::FillFromBgr(&image, bgr.data(), w, h, size_t{w} * 3, false, bw, threshold));
}

// Pixel (x, y from the top) of the pixel buffer: blue, green, red.
const uint8_t* PixelAt(const ImgLibImage& image, uint32_t x, uint32_t y) {
  // The buffer holds the bottom row first, so y is turned round: in a picture 5 high, y 0 is
  // stored row 4 and y 4 is stored row 0. Nothing checks the range, and a y of height or more
  // wraps the unsigned subtraction.
  return image.pixels.get() + size_t{image.height - 1 - y} * image.pixelStride + 3 * x;
}

// Returns everything the script prints. If the shell cannot be started the result is empty and no
// failure is recorded here, so callers notice only through their own checks. The argument stands
// in single quotes: spaces are fine, a single quote in it is not.
std::string RunPython(const std::string& script, const std::string& arg) {
  const std::string command = "python3 " + std::string(KX_FIXTURES) + "/img/" + script + " '" + arg + "'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  // Longer lines arrive in pieces of at most 511 characters and are joined again in out.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // pclose waits for the script to end, so files it writes are complete when this function
  // returns. A non-zero exit status fails the test, but the output is still handed back.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// Reads four bytes, lowest first, as BMP files store numbers: 66 00 00 00 (hex) gives 102. Each
// char goes through uint8_t because a signed char of 0x80 or more would spread its sign bit over
// the higher bytes. The caller ensures that at + 3 is inside the string.
uint32_t U32At(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST(ImgLib, GeometryAndBmpHeaderOfSmallImage) {
  ImgLibImage image;
  Fill(image, 5, 3, RandomBgr(5, 3, 1));
  // One byte per pixel makes 5 bytes, padded to 8; three bytes per pixel make 15, padded to 16.
  // BMP rows must be a multiple of 4 bytes long.
  EXPECT_EQ(image.greyStride, 8u);
  EXPECT_EQ(image.bwStride, 8u);
  EXPECT_EQ(image.pixelStride, 16u);
  EXPECT_EQ(image.bitsPerPixel, 24);
  TempDir dir;
  ASSERT_TRUE(ImgLib::savebitmap(&image, WinFile(dir, "small.bmp").c_str()));
  const std::string file = ReadFile(File(dir, "small.bmp"));
  // 14 bytes of file header, 40 of information header and 3 rows of 16 bytes make 102.
  ASSERT_EQ(file.size(), 102u);
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(U32At(file, 2), 102u);
  // The pixels start right after both headers, 14 + 40 = 54, as a 24-bit file needs no colour
  // table.
  EXPECT_EQ(U32At(file, 10), 54u);
  EXPECT_EQ(U32At(file, 14), 40u);
  EXPECT_EQ(U32At(file, 18), 5u);
  // A positive height marks the rows as stored bottom-up, the order the pixel buffer already has.
  EXPECT_EQ(U32At(file, 22), 3u);
  // Two 16-bit fields read as one number: the plane count 1 in the low half, 24 bits per pixel in
  // the high half.
  EXPECT_EQ(U32At(file, 26), 1u | 24u << 16);
  // The six remaining fields, compression to important colours, may all be zero in an uncompressed
  // file, the picture's byte size included.
  for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(U32At(file, at), 0u) << "offset " << at;
}

TEST(ImgLib, GreyAndBlackAndWhiteValues) {
  // The arguments are blue, green, red. The low four bits of each channel are dropped before
  // weighting, so 0x0F counts as 0 and 0xFF as 0xF0.
  EXPECT_EQ(ImgLib::GreyValue(0x0F, 0x0F, 0x0F), 0);
  EXPECT_EQ(ImgLib::GreyValue(0xFF, 0xFF, 0xFF), 240);
  EXPECT_EQ(ImgLib::GreyValue(0x00, 0x00, 0xF0), 72);   // red only: 30 x 240 / 100
  // Here (1888 + 1440 + 176) / 100 = 35: the division rounds down, and the result is not cut to a
  // multiple of 16 again.
  EXPECT_EQ(ImgLib::GreyValue(0x10, 0x20, 0x30), (59 * 0x20 + 30 * 0x30 + 11 * 0x10) / 100);
  ImgLibImage image;
  // Grey 0 (black), 72 (red), 144 (green 0xF0: 59 x 240 / 100 = 141), 240 (white).
  const std::vector<uint8_t> bgr = {0, 0, 0, 0, 0, 0xF0, 0, 0xF0, 0, 0xFF, 0xFF, 0xFF};
  // The threshold equals the green pixel's grey value on purpose: 141 must come out white, which
  // pins the rule that only values below the threshold are black.
  Fill(image, 4, 1, bgr, true, 141);
  const uint8_t expectGrey[] = {0, 72, 141, 240};
  const uint8_t expectBw[] = {0, 0, 255, 255};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(image.grey[x], expectGrey[x]) << x;
    EXPECT_EQ(image.bw[x], expectBw[x]) << x;
  }
}

TEST(ImgLib, SavedBmpReadsBackPixelForPixelInOpenCv) {
  const uint32_t w = 37, h = 11;  // 37 x 3 = 111 bytes: rows padded by one byte
  const std::vector<uint8_t> bgr = RandomBgr(w, h, 2);
  ImgLibImage image;
  Fill(image, w, h, bgr);
  TempDir dir;
  ASSERT_TRUE(ImgLib::savebitmap(&image, WinFile(dir, "random.bmp").c_str()));
  // IMREAD_UNCHANGED keeps the channels as stored, so the channel check below shows that the file
  // really has three. OpenCV gives the top row first, like bgr, and no row needs turning round.
  const cv::Mat read = cv::imread(File(dir, "random.bmp"), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(read.empty());
  ASSERT_EQ(read.cols, 37);
  ASSERT_EQ(read.rows, 11);
  ASSERT_EQ(read.channels(), 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const cv::Vec3b p = read.at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x));
      for (int c = 0; c < 3; ++c) ASSERT_EQ(p[c], bgr[(y * w + x) * 3 + c]) << x << "," << y;
    }
  }
  // And it loads back into the same planes.
  ImgLibImage again;
  // The threshold has to be the 128 that Fill used, or the black-and-white planes would differ.
  ASSERT_EQ(ImgLib::loadbitmap(&again, WinFile(dir, "random.bmp").c_str(), 128), 1);
  ASSERT_EQ(again.width, w);
  // Whole strides are compared, so the padding must agree as well: one byte per row here, as 111
  // is padded to 112.
  EXPECT_EQ(0, std::memcmp(again.pixels.get(), image.pixels.get(), size_t{h} * image.pixelStride));
  EXPECT_EQ(0, std::memcmp(again.grey.get(), image.grey.get(), size_t{h} * image.greyStride));
  EXPECT_EQ(0, std::memcmp(again.bw.get(), image.bw.get(), size_t{h} * image.bwStride));
}

// The values make_bmps.py draws.
std::array<uint8_t, 3> PyColour(uint32_t x, uint32_t y) {
  // Blue, green, red. The formula has to stay in step with the script. The masks wrap large
  // values: at (6, 4) blue is 222 + 44 = 266, which becomes 10, while green is 194 and red 254.
  return {static_cast<uint8_t>((x * 37 + y * 11) & 0xFF), static_cast<uint8_t>((x * 13 + y * 29) & 0xFF),
          static_cast<uint8_t>((x * 7 + y * 53) & 0xFF)};
}
// The pixel's palette index i is computed first, then that entry's colour. With 4 bits the index
// wraps at 16: (6, 4) gives 30 + 68 = 98, index 2, colour 2, 253, 6. With 8 bits it stays 98, and
// only the red value 294 wraps, to 38.
std::array<uint8_t, 3> PyPalette(uint32_t x, uint32_t y, uint32_t bits) {
  const uint32_t i = (x * 5 + y * 17) % (1u << bits);
  return {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>((255 - i) & 0xFF),
          static_cast<uint8_t>((i * 3) & 0xFF)};
}

// Both the pixel buffer and the registered picture are held against the formulas above, so one
// expected colour serves every file format. Where OpenCV can read the format it confirms the
// expectation itself, which would expose a mistake in the script or in the formulas.
TEST(ImgLib, BmpFilesOfOtherToolsLoadWithExpectedPlanes) {
  TempDir dir;
  RunPython("make_bmps.py", dir.str());
  struct Row {
    const char* file;
    int bits;  // 0: true colour
    bool openCvToo;  // OpenCV reads 32-bit files as blue, green, red whatever their masks say
  } rows[] = {{"rgb24.bmp", 0, true},       {"rgb24_topdown.bmp", 0, true},
              {"rgb32.bmp", 0, true},       {"bitfields32.bmp", 0, false},
              {"palette8.bmp", 8, true},    {"palette4.bmp", 4, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ImgLibImage image;
    ASSERT_EQ(ImgLib::loadbitmap(&image, WinFile(dir, row.file).c_str(), 0), 1);
    ASSERT_EQ(image.width, 7u);
    ASSERT_EQ(image.height, 5u);
    // Whatever depth the file has, the loaded record is 24-bit, which is why PixelAt can step by
    // three bytes for all rows of the table.
    EXPECT_EQ(image.bitsPerPixel, 24);
    // The bitmap handle stands for the same picture, top-down, as the balloon shows it.
    ASSERT_NE(image.bitmap, nullptr);
    // The shared pointer keeps the picture alive while its pixels are compared.
    const std::shared_ptr<const plat::Image> picture =
        plat::FindPicture(reinterpret_cast<plat::PictureHandle>(image.bitmap));
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->width, 7);
    ASSERT_EQ(picture->height, 5);
    const cv::Mat cv = row.openCvToo ? cv::imread(File(dir, row.file), cv::IMREAD_COLOR) : cv::Mat();
    // imread reports a failure only by an empty matrix. Without this check an unreadable file
    // would silently skip the OpenCV comparison below.
    EXPECT_EQ(cv.empty(), !row.openCvToo);
    for (uint32_t y = 0; y < 5; ++y) {
      for (uint32_t x = 0; x < 7; ++x) {
        const auto want = row.bits ? PyPalette(x, y, row.bits) : PyColour(x, y);
        const uint8_t* got = PixelAt(image, x, y);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(got[c], want[c]) << x << "," << y << " channel " << c;
        // Expected is red in bits 16 to 23, green in 8 to 15, blue in 0 to 7, and the top byte
        // zero. y is not turned round here, unlike in the planes.
        ASSERT_EQ(picture->Pixel(static_cast<int>(x), static_cast<int>(y)),
                  static_cast<uint32_t>(want[2] << 16 | want[1] << 8 | want[0]))
            << "picture at " << x << "," << y;
        if (!cv.empty()) {
          const cv::Vec3b p = cv.at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x));
          for (int c = 0; c < 3; ++c) ASSERT_EQ(p[c], want[c]) << "OpenCV disagrees at " << x << "," << y;
        }
        const uint8_t grey = ImgLib::GreyValue(want[0], want[1], want[2]);
        // The picture is 5 high, so 4 - y is the stored row for y counted from the top.
        EXPECT_EQ(image.grey[size_t{4 - y} * image.greyStride + x], grey);
        // Threshold 0 means 170 when loading.
        EXPECT_EQ(image.bw[size_t{4 - y} * image.bwStride + x], grey < 170 ? 0 : 255);
      }
    }
  }
}

// A valid 24-bit file of 2 x 2 pixels to spoil.
std::string GoodBmp() {
  // Two pixels make 6 bytes, padded to 8, so the file is 54 + 2 * 8 = 70 bytes long. The spoiling
  // steps rely on both headers standing at their fixed offsets.
  ImgLibImage image;
  const std::vector<uint8_t> bgr = RandomBgr(2, 2, 3);
  ImgLib::FillFromBgr(&image, bgr.data(), 2, 2, 6, false, true, 128);
  return ImgLib::EncodeBmp(image);
}

// The counterpart of U32At: it overwrites four bytes, lowest first, and never lengthens the
// string.
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(ImgLib, MalformedBmpHeadersAreRefusedBeforeReadingPixels) {
  // Each row spoils as little as it can, so the message shows which check refused the file. A
  // 60000 x 60000 picture needs 180000 * 60000 = 10.8 billion bytes, more than 32 bits hold.
  // 0x80000000 is the one 32-bit height whose negation does not fit. A table of 256 colours takes
  // 1024 bytes, far past the end of a 70-byte file. Compression 1 is paired with 8 bits because
  // that is the depth it belongs to.
  struct Row {
    const char* name;
    // A plain function pointer is enough since the lambdas capture nothing. Each call builds a
    // fresh good file before spoiling it.
    std::string (*make)();
    const char* why;
  } rows[] = {
      {"empty file", [] { return std::string(); }, "not a BMP file"},
      {"wrong magic", [] { std::string s = GoodBmp(); s[0] = 'X'; return s; }, "not a BMP file"},
      {"truncated pixels", [] { std::string s = GoodBmp(); s.resize(s.size() - 1); return s; }, "does not fit"},
      {"offset past end", [] { std::string s = GoodBmp(); Put32(s, 10, 0xFFFFFFF0); return s; }, "does not fit"},
      {"offset inside header", [] { std::string s = GoodBmp(); Put32(s, 10, 20); return s; }, "does not fit"},
      {"huge width", [] { std::string s = GoodBmp(); Put32(s, 18, 0x7FFFFFFF); return s; }, "invalid picture size"},
      {"width times rows overflow", [] { std::string s = GoodBmp(); Put32(s, 18, 60000); Put32(s, 22, 60000); return s; }, "does not fit"},
      {"zero height", [] { std::string s = GoodBmp(); Put32(s, 22, 0); return s; }, "invalid picture size"},
      {"most negative height", [] { std::string s = GoodBmp(); Put32(s, 22, 0x80000000); return s; }, "invalid picture size"},
      {"two planes", [] { std::string s = GoodBmp(); s[26] = 2; return s; }, "colour planes"},
      {"7 bits", [] { std::string s = GoodBmp(); s[28] = 7; return s; }, "bits per pixel"},
      {"RLE", [] { std::string s = GoodBmp(); s[28] = 8; Put32(s, 30, 1); return s; }, "compression 1"},
      {"header size", [] { std::string s = GoodBmp(); Put32(s, 14, 41); return s; }, "information header size"},
      {"palette past end", [] { std::string s = GoodBmp(); s[28] = 8; Put32(s, 46, 256); return s; }, "colour table"},
  };
  TempDir dir;
  // The decoder's own checks: sides up to its own bound pass the loader's side limit.
  plat::Settings::Instance().Override(plat::setting::kBitmapMaxSide, L"65536");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // The inner block closes the stream, and so flushes it, before the loader opens the file;
      // trunc drops what the previous row wrote.
      std::ofstream out(File(dir, "bad.bmp"), std::ios::binary | std::ios::trunc);
      const std::string bytes = row.make();
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Declared inside the loop, so every row has its own capture and is checked against that.
    LogCapture log;
    ImgLibImage image;
    const uint8_t pixel[3] = {9, 9, 9};
    ImgLib::FillFromBgr(&image, pixel, 1, 1, 3, false, true, 1);  // something to release
    // The record held a picture before the call. A refused file must leave it empty, so no caller
    // can mistake the old picture for the new one.
    EXPECT_EQ(ImgLib::loadbitmap(&image, WinFile(dir, "bad.bmp").c_str(), 0), 0);
    EXPECT_FALSE(image.pixels);
    EXPECT_FALSE(image.grey);
    EXPECT_FALSE(image.bw);
    EXPECT_EQ(image.width, 0u);
    const std::string text = log.Text();
    // Error code 13 is the same for every malformed file; only the reason text tells the rows
    // apart.
    EXPECT_NE(text.find("ERROR: ImgLib::loadbitmap failed1 with error code: 13"), std::string::npos) << text;
    EXPECT_NE(text.find(row.why), std::string::npos) << text;
  }
  // The settings object is shared by the whole process. The loop above uses only EXPECT checks, so
  // a failing row cannot leave the test before this call.
  plat::Settings::Instance().Reload();
  LogCapture log;
  ImgLibImage image;
  // A file that does not exist is told apart from a malformed one by its code, 2 instead of 13.
  EXPECT_EQ(ImgLib::loadbitmap(&image, WinFile(dir, "missing.bmp").c_str(), 0), 0);
  EXPECT_NE(log.Text().find("ERROR: ImgLib::loadbitmap failed1 with error code: 2"), std::string::npos);
  EXPECT_NE(log.Text().find("Processing Image: "), std::string::npos);
}

TEST(ImgLib, SaveRefusesEmptyImagesAndUnwritablePaths) {
  TempDir dir;
  LogCapture log;
  // This record has no planes at all: with a null name the name check answers, with a good name
  // the plane check does.
  ImgLibImage empty;
  EXPECT_FALSE(ImgLib::savebitmap(&empty, nullptr));
  EXPECT_FALSE(ImgLib::savebitmap(&empty, WinFile(dir, "a.bmp").c_str()));
  ImgLibImage zero;
  const uint8_t px[3] = {1, 2, 3};
  ImgLib::FillFromBgr(&zero, px, 1, 1, 3, false, false, 0);
  // The planes exist, so the null check passes and the call gets as far as the size check.
  zero.greyStride = 0;
  EXPECT_FALSE(ImgLib::savebitmap(&zero, WinFile(dir, "a.bmp").c_str()));
  EXPECT_FALSE(ImgLib::savebitmapaszip(&zero, WinFile(dir, "a").c_str(), nullptr));
  const std::string text = log.Text();
  EXPECT_NE(text.find("ERROR: Pointer to imglib structure or BMP file name is NULL (savebitmap)"), std::string::npos);
  EXPECT_NE(text.find("ERROR: NULL pointer in imglib structure (savebitmap)"), std::string::npos);
  EXPECT_NE(text.find("ERROR: ZERO size in imglib structure (savebitmap)"), std::string::npos);
  EXPECT_NE(text.find("ERROR: ZERO size in imglib structure (savebitmapaszip)"), std::string::npos);

  ImgLibImage image;
  Fill(image, 3, 3, RandomBgr(3, 3, 4));
  // The parent folder is missing; saving does not create it.
  EXPECT_FALSE(ImgLib::savebitmap(&image, WinFile(dir, "no/such/folder/a.bmp").c_str()));
  // On Linux this device opens normally but refuses every write for lack of space; where it cannot
  // be opened the step is skipped. The file is only 54 + 3 * 12 = 90 bytes, so with buffered
  // output the error may not appear until the flush or the close.
  if (std::FILE* full = std::fopen("/dev/full", "wb")) {
    std::fclose(full);
    EXPECT_FALSE(ImgLib::savebitmap(&image, L"/dev/full")) << "a write that fails is a failure";
  }
}

TEST(ImgLib, ZipArchiveIsListedAndReadByPythonZipfile) {
  TempDir dir;
  ImgLibImage image;
  Fill(image, 9, 4, RandomBgr(9, 4, 5));
  // The reference for the whole test: 9 pixels make 27 bytes, padded to 28, so 4 rows and 54
  // header bytes give 166.
  const std::string bmp = ImgLib::EncodeBmp(image);
  ASSERT_TRUE(ImgLib::savebitmap(&image, WinFile(dir, "plain.bmp").c_str()));
  ASSERT_EQ(ReadFile(File(dir, "plain.bmp")), bmp);

  // No entry name: the archive is path + ".zip", the entry the path's last part + ".bmp".
  ASSERT_TRUE(ImgLib::savebitmapaszip(&image, WinFile(dir, "shot").c_str(), nullptr));
  std::string listing = RunPython("zip_read.py", File(dir, "shot.zip"));
  // rfind with position 0 asks whether the listing begins with this text. The space after the size
  // keeps 166 from matching a longer number.
  EXPECT_EQ(listing.rfind("shot.bmp " + std::to_string(bmp.size()) + " ", 0), 0u) << listing;
  // Python's testzip gives None when every entry's checksum is right.
  EXPECT_NE(listing.find("bad entry: None"), std::string::npos) << listing;

  // The entry name loses its folders.
  ASSERT_TRUE(ImgLib::savebitmapaszip(&image, WinFile(dir, "named").c_str(), L"a\\b\\pic"));
  listing = RunPython("zip_read.py", File(dir, "named.zip"));
  EXPECT_EQ(listing.rfind("pic.bmp ", 0), 0u) << listing;

  // Saved again, the entry is replaced, not doubled or kept stale.
  ImgLibImage other;
  // A smaller picture, 70 bytes as a BMP against 166, so a stale entry would show in the listed
  // size.
  Fill(other, 2, 2, RandomBgr(2, 2, 6));
  ASSERT_TRUE(ImgLib::savebitmapaszip(&other, WinFile(dir, "named").c_str(), L"pic"));
  listing = RunPython("zip_read.py", File(dir, "named.zip"));
  EXPECT_EQ(listing.rfind("pic.bmp " + std::to_string(ImgLib::EncodeBmp(other).size()) + " ", 0), 0u) << listing;
  // One line for the entry and one for the check result; a doubled entry would add a third.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2) << listing;

  // The entry's bytes are the BMP file: compare the digests of both.
  ASSERT_TRUE(ImgLib::savebitmap(&other, WinFile(dir, "other.bmp").c_str()));
  ASSERT_TRUE(ImgLib::savebitmapaszip(&other, WinFile(dir, "other").c_str(), nullptr));
  const std::string zipDigest = RunPython("zip_read.py", File(dir, "other.zip"));
  {
    // Python's digest of the plain file, in the same line format.
    const std::string cmd = "python3 -c \"import hashlib,sys;d=open(sys.argv[1],'rb').read();"
                            "print('other.bmp',len(d),hashlib.sha256(d).hexdigest())\" '" +
                            File(dir, "other.bmp") + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    // The line is read with its newline, so the comparison below covers the digest to its last
    // digit. The assertion matters because an empty line would count as the beginning of anything.
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    EXPECT_EQ(zipDigest.rfind(line, 0), 0u) << zipDigest << " vs " << line;
  }
}

TEST(ImgLib, ZipFailuresAreFailures) {
  TempDir dir;
  LogCapture log;
  ImgLibImage image;
  Fill(image, 3, 3, RandomBgr(3, 3, 7));
  // The archive's folder does not exist, so the archive cannot be created.
  EXPECT_FALSE(ImgLib::savebitmapaszip(&image, WinFile(dir, "missing/folder/shot").c_str(), nullptr));
  // An existing file that is not an archive cannot be opened.
  { std::ofstream(File(dir, "junk.zip")) << "this is not a zip archive at all"; }
  EXPECT_FALSE(ImgLib::savebitmapaszip(&image, WinFile(dir, "junk").c_str(), nullptr));
  // Looked up once after both calls: the message has to come from at least one of them.
  EXPECT_NE(log.Text().find("ERROR: Zip errors"), std::string::npos) << log.Text();
}

TEST(ImgLib, FillRectPaintsPixelBufferOnly) {
  ImgLibImage image;
  const std::vector<uint8_t> bgr = RandomBgr(6, 4, 8);
  Fill(image, 6, 4, bgr);
  // A copy of the whole plane, padding included, taken before any painting.
  const std::vector<uint8_t> greyBefore(image.grey.get(), image.grey.get() + 4 * image.greyStride);
  // The arguments are left, right, top, bottom, with right and bottom exclusive. A start of -1 is
  // refused; only as an end does -1 stand for the picture's edge.
  EXPECT_FALSE(ImgLib::fillrect(&image, 0, 6, -1, 4));
  EXPECT_FALSE(ImgLib::fillrect(&image, 6, 7, 0, 1)) << "starts right of the picture";
  EXPECT_FALSE(ImgLib::fillrect(&image, 0, 1, 4, 5)) << "starts below the picture";
  // A refused call must not have painted part of the rectangle before giving up.
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 6; ++x) ASSERT_EQ(PixelAt(image, x, y)[0], bgr[(y * 6 + x) * 3]);
  }
  // x to -1 reaches the right edge; rows 1 and 2 from the top.
  EXPECT_TRUE(ImgLib::fillrect(&image, 2, -1, 1, 3));
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 6; ++x) {
      // Columns 2 to 5 and rows 1 and 2, as the end row 3 is exclusive.
      const bool painted = x >= 2 && y >= 1 && y < 3;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(PixelAt(image, x, y)[c], painted ? 0xD3 : bgr[(y * 6 + x) * 3 + c]) << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(ImgLib::fillrect(&image, 3, 3, 0, 0)) << "an empty rectangle is fine";
  // The grey plane is not recomputed, so code that reads it after painting still sees the old
  // picture.
  EXPECT_EQ(std::vector<uint8_t>(image.grey.get(), image.grey.get() + 4 * image.greyStride), greyBefore);
}

TEST(ImgLib, FreeBitmapEmptiesTheRecord) {
  ImgLibImage fresh;
  // Releasing a record that was never filled has to work, and leaves it empty.
  ImgLib::freebitmap(&fresh);
  EXPECT_EQ(fresh.width, 0u);
  EXPECT_FALSE(fresh.pixels);
  EXPECT_EQ(fresh.bitmap, nullptr);

  ImgLibImage image;
  Fill(image, 4, 4, RandomBgr(4, 4, 9));
  // The record takes over this array, so the test must not delete it. Together with the matrix
  // below, it gives the release something to do beyond the three planes.
  image.extra.reset(new uint8_t[8]);
  image.mat = cv::Mat(2, 2, CV_8UC4);
  ImgLib::freebitmap(&image);
  EXPECT_FALSE(image.pixels || image.grey || image.bw || image.extra);
  EXPECT_TRUE(image.mat.empty());
  // None of these sizes can be negative, so a sum of zero means that each of them is zero.
  EXPECT_EQ(image.width + image.height + image.bitsPerPixel + image.greyStride + image.pixelStride +
                image.bwStride, 0u);
}

}  // namespace

namespace {

using Convert = std::function<void(const uint8_t*, uint32_t, uint8_t*)>;

// A wide way of a row conversion does what it can; the plain loop finishes the tail, as the
// conversion itself does.
Convert WideThenPlain(ImgLib::detail::RowWay wide, ImgLib::detail::RowWay plain) {
  // A row way takes the pixel to start at and returns the one it stopped at. If a wide way stops
  // at 64 of 70 pixels, the plain loop does 64 to 69; if the row is too short for it and it
  // returns 0, the plain loop does everything. Both ways are captured by value, so the result
  // outlives this call.
  return [wide, plain](const uint8_t* in, uint32_t width, uint8_t* out) {
    plain(in, wide(in, 0, width, out), width, out);
  };
}

Convert PlainOnly(ImgLib::detail::RowWay plain) {
  // Starts at pixel 0 and drops the returned position, which gives the plain loop the signature of
  // the complete conversions.
  return [plain](const uint8_t* in, uint32_t width, uint8_t* out) { plain(in, 0, width, out); };
}

// The row conversion, by every way the processor offers and by GreyRow itself, against the
// pixel rule: every combination of the channels' top four bits (with random low bits), in rows
// of every length up to 70 for the tails, each at an odd offset.
TEST(ImgLibGrey, RowConversionAgreesWithThePixelRule) {
  std::mt19937 rng(5);
  // The extra byte in front puts pixel i at byte 1 + 3 * i, so the row starts at an odd offset and
  // a conversion that assumes aligned input would show it.
  std::vector<uint8_t> bgr(3 * 4096 + 1);
  // The 12 bits of i are dealt out four to a channel: i = 0xA5C gives blue 0xA., green 0x5. and
  // red 0xC., the low digit being random. 16 * 16 * 16 = 4096 pixels cover every combination.
  for (uint32_t i = 0; i < 4096; ++i) {
    const auto low = [&] { return static_cast<uint8_t>(rng() & 0x0F); };
    bgr[1 + 3 * i] = static_cast<uint8_t>(((i >> 8) & 0x0F) << 4 | low());
    bgr[2 + 3 * i] = static_cast<uint8_t>(((i >> 4) & 0x0F) << 4 | low());
    bgr[3 + 3 * i] = static_cast<uint8_t>((i & 0x0F) << 4 | low());
  }
  using ImgLib::detail::GreyRowPlain;
  // GreyRow makes its own choice of way, so the others are also called directly; otherwise a way
  // it does not pick on this machine would go untested.
  std::vector<std::pair<const char*, Convert>> ways = {{"GreyRow", ImgLib::GreyRow},
                                                       {"plain", PlainOnly(GreyRowPlain)}};
#if defined(__x86_64__) || defined(__i386__)
  // Asked at run time, because an instruction the processor lacks would end the whole test
  // program.
  if (__builtin_cpu_supports("ssse3")) ways.emplace_back("ssse3", WideThenPlain(ImgLib::detail::GreyRowSsse3, GreyRowPlain));
  if (__builtin_cpu_supports("avx2")) ways.emplace_back("avx2", WideThenPlain(ImgLib::detail::GreyRowAvx2, GreyRowPlain));
#endif
  for (const auto& [name, convert] : ways) {
    SCOPED_TRACE(name);
    // One byte longer than the row. The filler in that last byte shows whether a conversion writes
    // too far.
    std::vector<uint8_t> grey(4096 + 1, 0xAA);
    convert(bgr.data() + 1, 4096, grey.data());
    for (uint32_t i = 0; i < 4096; ++i) {
      ASSERT_EQ(grey[i], ImgLib::GreyValue(bgr[1 + 3 * i], bgr[2 + 3 * i], bgr[3 + 3 * i])) << "pixel " << i;
    }
    EXPECT_EQ(grey[4096], 0xAA) << "nothing written past the row";
    for (uint32_t width = 0; width <= 70; ++width) {
      // Needed in every round: an earlier, longer conversion has left grey values where the filler
      // is expected.
      std::fill(grey.begin(), grey.end(), 0xAA);
      // Starts at pixel 100, byte 1 + 300 = 301, which is where the index 301 in the comparison
      // comes from.
      convert(bgr.data() + 1 + 3 * 100, width, grey.data());
      for (uint32_t x = 0; x < width; ++x) {
        ASSERT_EQ(grey[x], ImgLib::GreyValue(bgr[301 + 3 * x], bgr[302 + 3 * x], bgr[303 + 3 * x]))
            << "width " << width << ", pixel " << x;
      }
      ASSERT_EQ(grey[width], 0xAA) << "width " << width;
    }
  }
}

// The conversions of blue, green, red, alpha rows (a screen capture) by every way the
// processor offers: the grey values against the pixel rule, the blue, green, red bytes against
// OpenCV's own conversion; random alpha bytes must change nothing, rows of every length up to
// 70 at an odd offset try the tails, and nothing may be written past a row.
TEST(ImgLibGrey, CaptureRowConversionsAgreeWithThePixelRuleAndOpenCv) {
  std::mt19937 rng(9);
  // Four bytes a pixel with one spare in front: blue of pixel i is at 1 + 4 * i, its alpha at 4 +
  // 4 * i.
  std::vector<uint8_t> bgra(4 * 4096 + 1);
  for (uint32_t i = 0; i < 4096; ++i) {
    const auto low = [&] { return static_cast<uint8_t>(rng() & 0x0F); };
    bgra[1 + 4 * i] = static_cast<uint8_t>(((i >> 8) & 0x0F) << 4 | low());
    bgra[2 + 4 * i] = static_cast<uint8_t>(((i >> 4) & 0x0F) << 4 | low());
    bgra[3 + 4 * i] = static_cast<uint8_t>((i & 0x0F) << 4 | low());
    bgra[4 + 4 * i] = static_cast<uint8_t>(rng());
  }
  using ImgLib::detail::BgrRowPlain;
  using ImgLib::detail::GreyRowBgraPlain;
  // The names are std::string here because they are joined to a prefix for the trace.
  std::vector<std::pair<std::string, Convert>> greyWays = {{"GreyRowBgra", ImgLib::GreyRowBgra},
                                                           {"plain", PlainOnly(GreyRowBgraPlain)}};
  std::vector<std::pair<std::string, Convert>> bgrWays = {{"BgrRow", ImgLib::BgrRow},
                                                          {"plain", PlainOnly(BgrRowPlain)}};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("ssse3")) {
    greyWays.emplace_back("ssse3", WideThenPlain(ImgLib::detail::GreyRowBgraSsse3, GreyRowBgraPlain));
    bgrWays.emplace_back("ssse3", WideThenPlain(ImgLib::detail::BgrRowSsse3, BgrRowPlain));
  }
  if (__builtin_cpu_supports("avx2")) {
    greyWays.emplace_back("avx2", WideThenPlain(ImgLib::detail::GreyRowBgraAvx2, GreyRowBgraPlain));
    bgrWays.emplace_back("avx2", WideThenPlain(ImgLib::detail::BgrRowAvx2, BgrRowPlain));
  }
#endif
  for (const auto& [name, convert] : greyWays) {
    SCOPED_TRACE("grey " + name);
    // The full row covers all colours. The short widths lie mostly around multiples of 16 and 32,
    // where block-wise code hands over to the tail.
    for (uint32_t width : std::vector<uint32_t>{4096, 0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 70}) {
      std::vector<uint8_t> grey(width + 1, 0xAA);
      // The full row has to start at pixel 0, since starting at 100 would read past the 4096
      // pixels there are.
      const uint8_t* in = bgra.data() + 1 + 4 * (width == 4096 ? 0 : 100);
      convert(in, width, grey.data());
      for (uint32_t x = 0; x < width; ++x) {
        ASSERT_EQ(grey[x], ImgLib::GreyValue(in[4 * x], in[4 * x + 1], in[4 * x + 2]))
            << "width " << width << ", pixel " << x;
      }
      ASSERT_EQ(grey[width], 0xAA) << "width " << width;
    }
  }
  for (const auto& [name, convert] : bgrWays) {
    SCOPED_TRACE("bgr " + name);
    for (uint32_t width = 0; width <= 70; ++width) {
      const uint8_t* in = bgra.data() + 1 + 4 * 100;
      std::vector<uint8_t> bgr(3 * width + 1, 0xAA);
      convert(in, width, bgr.data());
      // Checked before the empty row is skipped, so width 0 must also write nothing.
      ASSERT_EQ(bgr[3 * width], 0xAA) << "width " << width;
      // OpenCV raises an error for an empty matrix, so there is nothing to compare with.
      if (width == 0) continue;
      // The matrix only wraps the row without copying it. Its constructor wants a non-const
      // pointer, but the conversion reads from it and writes to expected alone.
      const cv::Mat from(1, static_cast<int>(width), CV_8UC4, const_cast<uint8_t*>(in));
      cv::Mat expected;
      cv::cvtColor(from, expected, cv::COLOR_BGRA2BGR);
      ASSERT_EQ(std::memcmp(bgr.data(), expected.data, 3 * width), 0) << "width " << width;
    }
  }
}

}  // namespace
