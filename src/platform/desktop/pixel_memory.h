// The storage of pictures' pixels. A buffer from kSegmentPixelBytes on lives in a shared memory
// segment of its own, so that a display server on this machine can be asked to write a capture
// straight into the caller's picture; smaller ones, and every one the system refuses a segment,
// are ordinary heap memory. Either way the buffer behaves as the heap's does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

/// From this size on a pixel buffer gets a segment of its own (a 512 x 512 picture).
inline constexpr size_t kSegmentPixelBytes = size_t{1} << 20;

/// The segment behind a pixel buffer.
struct PixelSegment {
  int shmid = -1;
  uint64_t serial = 0;  // never given twice in a process, unlike the segment id
  size_t bytes = 0;
};

/// Memory for `bytes` of pixels, at least 16-byte aligned; std::bad_alloc when there is none.
void* AllocatePixels(size_t bytes);
/// Gives back what AllocatePixels gave for the same size.
void FreePixels(void* buffer, size_t bytes) noexcept;
/// The segment of the buffer that starts at `buffer`; false for heap memory.
bool FindPixelSegment(const void* buffer, PixelSegment& segment);
/// Whether the segment of `serial` still holds a live buffer.
bool PixelSegmentLive(uint64_t serial);

/// The allocator of pixel buffers; all of them are interchangeable.
template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocatePixels(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreePixels(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};

/// The bytes of a picture.
using PixelBytes = std::vector<uint8_t, PixelAllocator<uint8_t>>;

}  // namespace plat
