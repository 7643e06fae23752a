#include "platform/system/memory_tuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace plat {
namespace {

size_t RoundUpToHugePages(size_t bytes) {
  return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

}  // namespace

void KeepBlocksInHeap(size_t mmapThreshold, size_t trimThreshold) {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(mmapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(trimThreshold));
}

void ReserveHeap(size_t bytes) {
#if !defined(__SANITIZE_ADDRESS__)
  constexpr size_t kDefaultTopPad = 128 * 1024;
  const auto start = reinterpret_cast<uintptr_t>(sbrk(0));
  // One block larger than the free top of the heap, with the reserve as padding: the heap
  // grows by it at once (volatile: the block is never used, and must still be made).
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
  void* volatile probe = std::malloc(kHugePageBytes);
  mallopt(M_TOP_PAD, static_cast<int>(kDefaultTopPad));
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(probe);
  const uintptr_t from = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (end > from + kHugePageBytes) {
    madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
  }
#else
  (void)bytes;
#endif
}

void* MapHugePages(size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kHugePageBytes) throw std::bad_alloc();
  // Mapped one huge page larger than needed, then trimmed to an aligned run of whole huge
  // pages, so that every page of the block can be a huge one.
  const size_t size = RoundUpToHugePages(bytes);
  const size_t mapped = size + kHugePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void UnmapHugePages(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, RoundUpToHugePages(bytes));
}

void* MapPopulated(size_t bytes) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return memory;
}

void UnmapPopulated(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

void PopulateForWrite(void* data, size_t bytes) {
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

}  // namespace plat
