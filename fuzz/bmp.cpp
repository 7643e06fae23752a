// The BMP reader: the bytes decoded as a bitmap file; a decoded image must hold exactly its
// pixels.
#include "fuzz_support.h"

#include "core/desk/img_lib_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ImgLib::detail::DecodedBmp image;
  std::wstring why;
  if (ImgLib::detail::DecodeBmp(bytes, image, why) &&
      image.bgr.size() != size_t{image.width} * image.height * 3) {
    std::fprintf(stderr, "fault: decoded pixels do not match the size\n");
    std::abort();
  }
  return 0;
}
