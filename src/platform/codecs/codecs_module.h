// The entry points of the codec module (libkestrix_codecs.so): a small shared object of our
// own, built with the programs and linked to OpenCV's image codecs, which the system room opens
// on the first picture read or encode (platform/system/image_codecs.h). Its functions have
// plain C names, found without any compiler's mangling; they take OpenCV's own types, which the
// programs and the module are built against alike.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

extern "C" {

/// cv::imread in colour: the picture file at the native path as 3-channel BGR, or an empty
/// image when it cannot be read.
void kx_codecs_read_colour(const char* nativePath, cv::Mat* out);
/// cv::imencode: the image in the format of the extension (".png", ".jpg"...); false when it
/// cannot be encoded. OpenCV's errors (an extension it does not know) pass as it throws them.
bool kx_codecs_encode(const char* extension, const cv::Mat* image, std::vector<unsigned char>* bytes);

}  // extern "C"

namespace plat::codecs {
inline constexpr const char* kReadColour = "kx_codecs_read_colour";
inline constexpr const char* kEncode = "kx_codecs_encode";
}  // namespace plat::codecs
