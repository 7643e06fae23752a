// Bulk memory of the CSV data sets: big blocks mapped on their own, aligned to and marked for
// huge pages.
#include "core/data/csv_memory.h"

#include "platform/system/memory_tuning.h"

namespace {

// From this size on a block is mapped whole huge pages: a few hundred small-page faults cost
// more than clearing the rest of a huge page.
constexpr size_t kMappedFrom = size_t{256} << 10;

}  // namespace

void* CsvAllocateBulk(size_t bytes) {
  if (bytes < kMappedFrom) return ::operator new(bytes == 0 ? 1 : bytes);
  return plat::MapHugePages(bytes);
}

void CsvFreeBulk(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes < kMappedFrom) {
    ::operator delete(block);
    return;
  }
  plat::UnmapHugePages(block, bytes);
}
