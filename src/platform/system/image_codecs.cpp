// Picture files through the codec module, opened on first use.
#include "platform/system/image_codecs.h"

#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "platform/codecs/codecs_module.h"

#include <sys/stat.h>

namespace plat {
namespace {

// The module beside the program (a program copied with its module), else the build's own.
const std::string& ModulePath() {
  static const std::string path = [] {
    const std::string beside = ToUtf8(GetModuleFolderNative()) + "/" + KX_CODECS_MODULE_NAME;
    struct stat info {};
    return ::stat(beside.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? beside
                                                                        : std::string(KX_CODECS_MODULE);
  }();
  return path;
}

}  // namespace

LazyLibrary& ImageCodecsLibrary() {
  static LazyLibrary library(ModulePath().c_str(), "the image codecs");
  return library;
}

cv::Mat ReadColourImage(const std::string& nativePath) {
  static auto* const read = ImageCodecsLibrary().Function<decltype(kx_codecs_read_colour)>(codecs::kReadColour);
  cv::Mat image;
  read(nativePath.c_str(), &image);
  return image;
}

bool EncodeImage(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes) {
  static auto* const encode = ImageCodecsLibrary().Function<decltype(kx_codecs_encode)>(codecs::kEncode);
  return encode(extension.c_str(), &image, &bytes);
}

}  // namespace plat
