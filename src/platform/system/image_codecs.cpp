// cv::imread and cv::imencode through the codecs' library, opened on first use.
#include "platform/system/image_codecs.h"

#include <opencv2/imgcodecs.hpp>

namespace plat {

LazyLibrary& ImageCodecsLibrary() {
  static LazyLibrary library(KX_IMGCODECS_LIBRARY, "the image codecs");
  return library;
}

}  // namespace plat

// The definitions keep the header's declarations, so a changed signature fails the build; the
// library's own functions are found by their mangled names, each looked up once.
namespace cv {

Mat imread(const String& filename, int flags) {
  using Read = Mat(const String&, int);
  static Read* const real = plat::ImageCodecsLibrary().Function<Read>(
      "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi");
  return real(filename, flags);
}

bool imencode(const String& ext, InputArray img, std::vector<uchar>& buf,
              const std::vector<int>& params) {
  using Encode = bool(const String&, InputArray, std::vector<uchar>&, const std::vector<int>&);
  static Encode* const real = plat::ImageCodecsLibrary().Function<Encode>(
      "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE");
  return real(ext, img, buf, params);
}

}  // namespace cv
