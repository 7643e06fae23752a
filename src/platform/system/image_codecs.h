// The image codecs (OpenCV's imgcodecs: JPEG, PNG, BMP... files) are opened on the first
// encode or decode. The programs do not link them: the codecs' own libraries, about a hundred,
// would take most of a short run's start-up. cv::imread and cv::imencode, the two calls the
// actions make, are defined here over the library opened then; every other OpenCV call is
// linked as usual.
#pragma once

#include "platform/system/lazy_library.h"

namespace plat {

// The codecs' library, opened on the first cv::imread or cv::imencode.
LazyLibrary& ImageCodecsLibrary();

}  // namespace plat
