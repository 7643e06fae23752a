// The Blowfish block cipher (16 rounds, 64-bit blocks, keys of 1 to 72 bytes) that protects the
// encrypted attribute values of scenarios.
#pragma once

#include <cstdint>
#include <memory>

class CBlowfish {
 public:
  /// The tables are allocated here and hold their initial constants until SetKey runs.
  CBlowfish();
  ~CBlowfish();
  CBlowfish(const CBlowfish&) = delete;
  CBlowfish& operator=(const CBlowfish&) = delete;

  /// The standard key schedule over `keyLength` bytes, taken cyclically. The key must not be
  /// empty (asserted: the schedule indexes it modulo its length).
  void SetKey(const unsigned char* key, int keyLength);

  /// One block in place; `left` is the first 32-bit half, `right` the second.
  void EncryptBlock(uint32_t& left, uint32_t& right) const;
  void DecryptBlock(uint32_t& left, uint32_t& right) const;

 private:
  void LoadInitialTables();
  uint32_t Round(uint32_t x) const;

  std::unique_ptr<uint32_t[]> m_P;  // 18 words
  std::unique_ptr<uint32_t[]> m_S;  // 4 x 256 words: S1, S2, S3, S4
};
