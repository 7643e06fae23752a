// How the program asks the system for memory where the default costs it time: the heap's
// thresholds, a heap grown once in huge pages, and blocks mapped on their own (in whole huge
// pages, or with every page present at once). Page faults are the cost in all of them: on a
// virtual machine a first touch of a page can cost more than the work that fills it.
#pragma once

#include <cstddef>

namespace plat {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

/// Blocks up to mmapThreshold come from the heap rather than a mapping of their own, and the
/// heap keeps up to trimThreshold of free room at its top, so that buffers made and freed
/// again and again are not mapped and faulted in anew each time.
void KeepBlocksInHeap(size_t mmapThreshold, size_t trimThreshold);

/// Grows the heap once by about `bytes` (untouched, so it costs no memory until used) and
/// asks the system to back it with huge pages. Does nothing in a sanitizer build, whose
/// allocator is its own.
void ReserveHeap(size_t bytes);

/// Anonymous memory of at least `bytes` in whole huge pages, aligned to one and marked for
/// them (the system takes them when it has them, small pages otherwise); throws
/// std::bad_alloc. Freed by UnmapHugePages with the same size.
void* MapHugePages(size_t bytes);
void UnmapHugePages(void* block, size_t bytes);

/// Anonymous memory of `bytes` with every page present from the start; throws
/// std::bad_alloc. Freed by UnmapPopulated with the same size.
void* MapPopulated(size_t bytes);
void UnmapPopulated(void* block, size_t bytes);

/// Asks the system to make the whole pages of the range present for writing now (a kernel
/// that does not know the advice leaves them to fault in one by one).
void PopulateForWrite(void* data, size_t bytes);

}  // namespace plat
