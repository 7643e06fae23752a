// Random sources.
#include "platform/base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

std::mutex g_randLock;
bool g_seeded = false;
uint32_t g_state = 1;

}  // namespace

int Rand() {
  std::lock_guard<std::mutex> g(g_randLock);
  if (!g_seeded) {
    CryptoRandom(&g_state, sizeof g_state);
    g_seeded = true;
  }
  // The linear congruential generator of the original runtime's rand().
  g_state = g_state * 214013u + 2531011u;
  return static_cast<int>((g_state >> 16) & 0x7FFF);
}

void SeedRandom(uint32_t seed) {
  std::lock_guard<std::mutex> g(g_randLock);
  g_state = seed;
  g_seeded = true;
}

void CryptoRandom(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no kernel randomness: nothing safe to fall back on
    p += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace plat
