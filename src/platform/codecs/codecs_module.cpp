// The codec module: OpenCV's image codecs behind entry points of our own.
#include "platform/codecs/codecs_module.h"

#include <opencv2/imgcodecs.hpp>

extern "C" {

void kx_codecs_read_colour(const char* nativePath, cv::Mat* out) {
  *out = cv::imread(nativePath, cv::IMREAD_COLOR);
}

bool kx_codecs_encode(const char* extension, const cv::Mat* image, std::vector<unsigned char>* bytes) {
  return cv::imencode(extension, *image, *bytes);
}

}  // extern "C"
