// Pixel buffers in segments of their own: each segment is marked for removal as soon as it is
// attached, so that it goes with its last attachment (ours when the buffer is freed, or the
// display server's) and with the process whatever happens.
#include "platform/desktop/pixel_memory.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <map>
#include <mutex>
#include <new>

namespace plat {
namespace {

std::mutex g_segmentsLock;
std::map<const void*, PixelSegment>& Segments() {
  static auto* segments = new std::map<const void*, PixelSegment>();  // outlives static pictures
  return *segments;
}
uint64_t g_lastSerial = 0;

// The buffer in a segment of its own, or null when the system has none to give.
void* SegmentBuffer(size_t bytes) {
  const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmid < 0) return nullptr;
  void* buffer = shmat(shmid, nullptr, 0);
  shmctl(shmid, IPC_RMID, nullptr);
  if (buffer == reinterpret_cast<void*>(-1)) return nullptr;
  std::lock_guard<std::mutex> lock(g_segmentsLock);
  Segments()[buffer] = PixelSegment{shmid, ++g_lastSerial, bytes};
  return buffer;
}

}  // namespace

void* AllocatePixels(size_t bytes) {
  if (bytes >= kSegmentPixelBytes) {
    if (void* buffer = SegmentBuffer(bytes)) return buffer;
  }
  return ::operator new(bytes);
}

void FreePixels(void* buffer, size_t bytes) noexcept {
  if (bytes >= kSegmentPixelBytes) {
    std::unique_lock<std::mutex> lock(g_segmentsLock);
    if (Segments().erase(buffer)) {
      lock.unlock();
      shmdt(buffer);
      return;
    }
  }
  ::operator delete(buffer);
}

bool FindPixelSegment(const void* buffer, PixelSegment& segment) {
  std::lock_guard<std::mutex> lock(g_segmentsLock);
  const auto it = Segments().find(buffer);
  if (it == Segments().end()) return false;
  segment = it->second;
  return true;
}

bool PixelSegmentLive(uint64_t serial) {
  std::lock_guard<std::mutex> lock(g_segmentsLock);
  for (const auto& [buffer, segment] : Segments()) {
    if (segment.serial == serial) return true;
  }
  return false;
}

}  // namespace plat
