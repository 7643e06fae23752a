// The paged-in memory of the template engine: an OpenCV allocator over anonymous mappings
// made with MAP_POPULATE, and MADV_POPULATE_WRITE over memory allocated elsewhere.
#include "recognition/find_image/find_image_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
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
    void* memory = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    // Mat::create falls back on OpenCV's own allocator.
    if (memory == MAP_FAILED) throw std::bad_alloc();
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
    munmap(block->origdata, block->size);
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

void PageIn(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t end = (start + bytes) / page * page;
  // An older kernel refuses the advice: the pages then fault in one by one, as before.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}
