// The result of the last image search, kept in the player context for its host: which step
// searched, for how many images, where each one's centre and size are, the searched images
// themselves with their names, and the search area and window the search looked at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImgLibImage;

struct ImageSearchResult {
  ImageSearchResult() = default;
  /// Frees the images still held.
  ~ImageSearchResult();
  ImageSearchResult(const ImageSearchResult&) = delete;
  ImageSearchResult& operator=(const ImageSearchResult&) = delete;

  /// Frees every image of m_Images and empties the image lists, the name and the four integer
  /// lists; step -1, count 0. The total width, the maximum height, the search area and the
  /// window rectangle stay.
  void Reset();
  /// Takes over the four lists and turns the first m_ImageCount positions into centres, adding
  /// width + 4 to the total width and keeping the largest height. Positions missing from any
  /// of the lists are not counted.
  void SetRects(std::vector<int32_t> x, std::vector<int32_t> y, std::vector<int32_t> width,
                std::vector<int32_t> height);

  int32_t m_ResultStep = -1;
  int32_t m_ImageCount = 0;
  std::vector<int32_t> m_CenterX;
  std::vector<int32_t> m_CenterY;
  std::vector<int32_t> m_Width;
  std::vector<int32_t> m_Height;
  int32_t m_TotalWidth = 0;  //!< the images side by side with 4-pixel gaps
  int32_t m_MaxHeight = 0;
  /// The searched (needle) images, owned: an action that appends one hands it over.
  std::vector<ImgLibImage*> m_Images;
  std::vector<std::wstring> m_ImageNames;
  std::wstring m_ImageName;  //!< the id of the searching action
  // Written directly by the image actions.
  int32_t m_SearchXStart = 0, m_SearchXEnd = 0, m_SearchYStart = 0, m_SearchYEnd = 0;
  int32_t m_WindowLeft = 0, m_WindowRight = 0, m_WindowTop = 0, m_WindowBottom = 0;
};
