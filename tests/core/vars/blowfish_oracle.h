// Test helpers shared by the cipher and decoder tests: hex text and the rows of
// tests/core/vars/blowfish_oracle.py (python3-cryptography).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kxtest {

inline std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

struct OracleRow {
  std::string keyHex;
  std::string plainHex;
  std::string cipherHex;  // the stored format: little-endian halves, zero padding
};

// Runs the oracle script; an empty result means python3 or its cryptography module failed.
inline std::vector<OracleRow> RunBlowfishOracle(int count, int seed) {
  std::string command = "python3 " KX_SOURCE_DIR "/tests/core/vars/blowfish_oracle.py " +
                        std::to_string(count) + " " + std::to_string(seed);
  std::vector<OracleRow> rows;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return rows;
  char key[200], plain[300], cipher[300];
  while (std::fscanf(pipe, "%199s %299s %299s", key, plain, cipher) == 3) {
    rows.push_back({key, plain, cipher});
  }
  if (pclose(pipe) != 0) rows.clear();
  return rows;
}

}  // namespace kxtest
