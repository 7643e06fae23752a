// Helpers of the ImgLib tests: images made from grey values and cuts of them.
#pragma once

#include <gtest/gtest.h>

#include "core/desk/img_lib.h"

#include <cstdint>
#include <vector>

namespace imgtest {

// An image whose grey plane holds exactly the given values (top row first). Values are
// multiples of 16, so that the grey formula gives them back; black-and-white with threshold.
inline void MakeGrey(ImgLibImage& image, uint32_t width, uint32_t height,
                     const std::vector<uint8_t>& topDown, int threshold = 128) {
  std::vector<uint8_t> bgr(topDown.size() * 3);
  for (size_t i = 0; i < topDown.size(); ++i) {
    EXPECT_EQ(topDown[i] % 16, 0) << "grey values must be multiples of 16";
    bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = topDown[i];
  }
  ASSERT_TRUE(ImgLib::FillFromBgr(&image, bgr.data(), width, height, size_t{width} * 3, false,
                                  true, threshold));
}

// The grey value at column x, row y counted from the top.
inline uint8_t GreyAt(const ImgLibImage& image, uint32_t x, uint32_t y) {
  return image.grey[size_t{image.height - 1 - y} * image.greyStride + x];
}

// The sub-picture at (x, y) of an image made by MakeGrey, as grey values top row first.
inline std::vector<uint8_t> Cut(const ImgLibImage& image, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h) {
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) out.push_back(GreyAt(image, x + c, y + r));
  }
  return out;
}

}  // namespace imgtest
