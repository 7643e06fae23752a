// Libraries opened on first use: the error texts when one cannot be had, and the image codecs,
// which this test program (like the players) does not link, encoding and decoding through the
// library opened on the first call.
#include "platform/system/image_codecs.h"
#include "platform/system/lazy_library.h"

#include "../../test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

using kxtest::ReadFile;

bool MapsHold(const std::string& text) {
  return ReadFile("/proc/self/maps").find(text) != std::string::npos;
}

TEST(LazyLibrary, AMissingLibraryIsNamedWithTheLoadersReasonAtEveryUse) {
  plat::LazyLibrary library("libkx-no-such-library.so.0", "the test codecs");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      library.Symbol("anything");
      FAIL() << "the symbol of a missing library was found";
    } catch (const plat::LibraryUnavailable& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.rfind("the test codecs cannot be loaded: libkx-no-such-library.so.0: ", 0), 0u)
          << text;
      EXPECT_NE(text.find("No such file"), std::string::npos) << text;
    }
    EXPECT_FALSE(library.IsOpen());
  }
}

TEST(LazyLibrary, ASymbolTheLibraryLacksIsNamedAndAPresentOneIsTheLibrarysOwn) {
  plat::LazyLibrary library("libm.so.6", "the maths functions");
  try {
    library.Symbol("kx_no_such_function");
    FAIL() << "a symbol libm does not have was found";
  } catch (const plat::LibraryUnavailable& error) {
    EXPECT_STREQ(error.what(), "the maths functions cannot be loaded: libm.so.6 has no kx_no_such_function");
  }
  EXPECT_TRUE(library.IsOpen());
  double (*const cosine)(double) = library.Function<double(double)>("cos");
  EXPECT_EQ(cosine(0.5), std::cos(0.5));
}

// The pixels survive a PNG file written and read back through the lazily opened codecs, and
// the library is in the process only from the first call on.
TEST(ImageCodecs, TheFirstEncodeOpensTheCodecsAndARoundTripKeepsThePixels) {
  ASSERT_FALSE(plat::ImageCodecsLibrary().IsOpen());
  EXPECT_FALSE(MapsHold("libopencv_imgcodecs"));
  cv::Mat image(2, 3, CV_8UC3);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x)
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 * x), static_cast<uchar>(100 * y),
                                            static_cast<uchar>(7 + x + y));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(plat::EncodeImage(".png", image, bytes));
  EXPECT_TRUE(plat::ImageCodecsLibrary().IsOpen());
  EXPECT_TRUE(MapsHold("libopencv_imgcodecs"));
  // The PNG signature, then the header chunk with width 3 and height 2.
  const std::string file(bytes.begin(), bytes.end());
  ASSERT_GE(file.size(), 24u);
  EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(file.substr(12, 12), std::string("IHDR\0\0\0\x03\0\0\0\x02", 12));

  kxtest::TempDir dir;
  const std::string path = (dir.path() / "pixels.png").string();
  kxtest::WriteFile(path, file);
  const cv::Mat read = plat::ReadColourImage(path);
  ASSERT_EQ(read.size(), image.size());
  EXPECT_EQ(cv::norm(read, image, cv::NORM_INF), 0.0);
  // A file that is no picture reads as an empty image, as the library's own call answers.
  kxtest::WriteFile(dir.path() / "text.png", "not a picture");
  EXPECT_TRUE(plat::ReadColourImage((dir.path() / "text.png").string()).empty());
}

}  // namespace
