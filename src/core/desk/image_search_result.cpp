/*
 * Frees and refills the record of an image search. SetRects reads m_ImageCount, so the count has
 * to be set before it and after Reset, which zeroes it.
 */
#include "core/desk/image_search_result.h"

#include "core/desk/img_lib.h"

#include <algorithm>

ImageSearchResult::~ImageSearchResult() { Reset(); }

void ImageSearchResult::Reset() {
  for (ImgLibImage* image : m_Images) {
    if (!image) continue;
    // Releases the image's buffers while the record still exists; delete then frees the record.
    ImgLib::freebitmap(image);
    delete image;
  }
  m_Images.clear();
  m_ImageNames.clear();
  m_ImageName.clear();
  m_CenterX.clear();
  m_CenterY.clear();
  m_Width.clear();
  m_Height.clear();
  m_ResultStep = -1;
  m_ImageCount = 0;
}

void ImageSearchResult::SetRects(std::vector<int32_t> x, std::vector<int32_t> y,
                                 std::vector<int32_t> width, std::vector<int32_t> height) {
  // Reset leaves both totals, so they restart here instead of adding to the last search's.
  m_TotalWidth = 0;
  m_MaxHeight = 0;
  m_CenterX = std::move(x);
  m_CenterY = std::move(y);
  m_Width = std::move(width);
  m_Height = std::move(height);
  // A count larger than the lists a caller passed must not read past them.
  const size_t count = std::min({static_cast<size_t>(std::max(m_ImageCount, 0)), m_CenterX.size(),
                                 m_CenterY.size(), m_Width.size(), m_Height.size()});
  for (size_t i = 0; i < count; ++i) {
    // Left edge 100 and width 51 give centre 125, the half rounded down, and add 55 to the total
    // width.
    m_CenterX[i] += m_Width[i] / 2;
    m_CenterY[i] += m_Height[i] / 2;
    m_TotalWidth += m_Width[i] + 4;
    m_MaxHeight = std::max(m_MaxHeight, m_Height[i]);
  }
}
