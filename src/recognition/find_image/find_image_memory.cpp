// The paged-in memory of the template engine: an OpenCV allocator over anonymous mappings
// made with MAP_POPULATE, and MADV_POPULATE_WRITE over memory allocated elsewhere.
#include "recognition/find_image/find_image_memory.h"

#include "platform/system/memory_tuning.h"

#include <new>

namespace {

class PagedAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                         cv::AccessFlag, cv::UMatUsageFlags) const override {
    // Only the engine's own matrices come here, made whole by PagedMat.
    if (data != nullptr) throw std::bad_alloc();
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step != nullptr) step[i] = total;
      total *= static_cast<size_t>(sizes[i]);
    }
    // Mat::create falls back on OpenCV's own allocator when the mapping is refused.
    void* memory = plat::MapPopulated(total);
    auto* block = new cv::UMatData(this);
    block->data = block->origdata = static_cast<uchar*>(memory);
    block->size = total;
    return block;
  }
  bool allocate(cv::UMatData* block, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return block != nullptr;
  }
  void deallocate(cv::UMatData* block) const override {
    if (block == nullptr) return;
    plat::UnmapPopulated(block->origdata, block->size);
    delete block;
  }
};

}  // namespace

cv::Mat PagedMat(cv::Size size, int type) {
  // Never destroyed: the matrices the threads keep return their memory through it at exit.
  static PagedAllocator* const allocator = new PagedAllocator;
  cv::Mat matrix;
  matrix.allocator = allocator;
  matrix.create(size, type);
  // Later matrices made from it (copies, results) use OpenCV's ordinary memory.
  matrix.allocator = nullptr;
  return matrix;
}

void PageIn(void* data, size_t bytes) { plat::PopulateForWrite(data, bytes); }
