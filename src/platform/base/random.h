// The one source of pseudo-random numbers (seeded once per process, fixed by tests) and the
// cryptographic randomness of the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// A number in 0..32767, as the C runtime's rand() of the original platform gives.
int Rand();
// Fixes the sequence (tests); without a call the source is seeded once from getrandom.
void SeedRandom(uint32_t seed);
// Fills the buffer with cryptographic randomness.
void CryptoRandom(void* buffer, size_t size);

}  // namespace plat
