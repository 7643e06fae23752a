// The image codecs (JPEG, PNG, BMP... files) are opened on the first encode or decode. The
// programs do not link them: the codecs' own libraries, about a hundred, would take most of a
// short run's start-up. Picture files are read and encoded through the two calls below, which
// open our codec module (platform/codecs) then; every other OpenCV call is linked as usual.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/lazy_library.h"

namespace plat {

// The codec module, opened on the first ReadColourImage or EncodeImage: the one beside the
// program when it is there, else the one the build made.
LazyLibrary& ImageCodecsLibrary();

// The picture file at the native path as 3-channel BGR; an empty image when it cannot be read.
// Throws LibraryUnavailable when the codecs cannot be opened.
cv::Mat ReadColourImage(const std::string& nativePath);
// The image in the format of the extension (".png", ".jpg"...); false when it cannot be
// encoded. An extension the codecs do not know throws cv::Exception, as the codecs do.
bool EncodeImage(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes);

}  // namespace plat
