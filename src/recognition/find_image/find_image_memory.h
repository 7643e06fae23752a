// Memory of the template engine that is paged in when it is made. A large buffer touched for
// the first time takes one page fault every 4 KB, which costs the first search of a run far
// more than the kernel filling the whole buffer in one call.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>

/// A matrix of the size and type whose memory is mapped and paged in at once; the memory is
/// returned with the last matrix that shares it. Where the mapping fails the matrix gets
/// OpenCV's ordinary memory instead.
cv::Mat PagedMat(cv::Size size, int type);
/// Pages in the whole pages of [data, data + bytes), memory already allocated, so that its
/// first writes fault no more; its contents stay as they are. Nothing happens where the
/// kernel cannot do it.
void PageIn(void* data, size_t bytes);
