// The cipher against Eric Young's published ECB and key-length vectors (big-endian halves, as
// published) and against python3-cryptography on random keys and texts.
#include "core/vars/blowfish.h"

#include "blowfish_oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using kxtest::FromHex;

// Checks CBlowfish against fixed vectors and against an independent implementation. Hex text is
// turned into bytes, the bytes into two 32-bit halves, and EncryptBlock and DecryptBlock then
// change those halves in place. The fixed vectors are read with the high byte first and the oracle
// rows with the low byte first, and using the wrong reader gives the cipher a different block.
// Each check decrypts what it has just encrypted, so the two directions are tested together. A key
// must be set before a block is processed.
uint32_t BigEndianWord(const std::vector<unsigned char>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// The first byte becomes the lowest: bytes 01 23 45 67 give 0x67452301, where BigEndianWord gives
// 0x01234567. Neither reader checks the size, so four bytes must exist from the given position.
uint32_t LittleEndianWord(const std::vector<unsigned char>& b, size_t at) {
  return (uint32_t{b[at + 3]} << 24) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 1]} << 8) |
         b[at];
}

// Results are compared as strings, so the format has to match the tables: capital letters and
// leading zeros kept, as in 014933E0CDAFF6E4. The buffer holds 16 digits and the terminating null.
std::string Hex64(uint32_t left, uint32_t right) {
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", left, right);
  return text;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Eric Young's ECB test vectors.
constexpr Vector kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// Eric Young's key-length vectors: the plain text FEDCBA9876543210 under the first n bytes
// of one 24-byte key, n = 1..24.
constexpr const char* kSetKeyFullKey = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
// Entry n - 1 belongs to a key of n bytes: the first cipher text is for the key F0 alone, the last
// for all 24 bytes.
constexpr const char* kSetKeyCiphers[24] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
    "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
    "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
    "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
    "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

// Both hex texts must be in capitals, and the plain text must be one block of 8 bytes, since only
// the halves at 0 and 4 are read.
void ExpectVector(const std::vector<unsigned char>& key, const std::string& plainHex,
                  const std::string& cipherHex) {
  CBlowfish cipher;
  cipher.SetKey(key.data(), static_cast<int>(key.size()));
  std::vector<unsigned char> plain = FromHex(plainHex);
  uint32_t left = BigEndianWord(plain, 0);
  uint32_t right = BigEndianWord(plain, 4);
  cipher.EncryptBlock(left, right);
  EXPECT_EQ(Hex64(left, right), cipherHex);
  // The halves still hold the cipher text, so this undoes the step above with the same key
  // schedule and must give the plain text back.
  cipher.DecryptBlock(left, right);
  EXPECT_EQ(Hex64(left, right), plainHex);
}

}  // namespace

TEST(Blowfish, PublishedEcbVectors) {
  for (const Vector& row : kEcbVectors) {
    SCOPED_TRACE(std::string("key ") + row.key + " plain " + row.plain);
    ExpectVector(FromHex(row.key), row.plain, row.cipher);
  }
}

TEST(Blowfish, PublishedKeyLengthVectors) {
  std::vector<unsigned char> full = FromHex(kSetKeyFullKey);
  for (size_t n = 1; n <= full.size(); ++n) {
    SCOPED_TRACE("key length " + std::to_string(n));
    // The key is a copy cut to n bytes, so its size is the key length that ExpectVector passes on.
    ExpectVector(std::vector<unsigned char>(full.begin(), full.begin() + n), "FEDCBA9876543210",
                 kSetKeyCiphers[n - 1]);
  }
}

TEST(Blowfish, SetKeyAgainRestartsFromTheInitialTables) {
  // A second schedule on the same object must not build on the first key's tables.
  std::vector<unsigned char> other = FromHex("0123456789ABCDEF");
  // The second key and the block below are one of the rows of kEcbVectors, so the expected text is
  // what this key gives on a fresh object. Anything left over from the first key would change it.
  std::vector<unsigned char> key = FromHex("FEDCBA9876543210");
  CBlowfish cipher;
  cipher.SetKey(other.data(), static_cast<int>(other.size()));
  cipher.SetKey(key.data(), static_cast<int>(key.size()));
  uint32_t left = 0x01234567;
  uint32_t right = 0x89ABCDEF;
  cipher.EncryptBlock(left, right);
  EXPECT_EQ(Hex64(left, right), "0ACEAB0FC6A0A28D");
}

// The stored format's blocks are little-endian halves; python3-cryptography is big-endian, so
// the oracle script swaps each word around the library's ECB pass.
TEST(Blowfish, MatchesPythonCryptographyOnLittleEndianBlocks) {
  std::vector<kxtest::OracleRow> rows = kxtest::RunBlowfishOracle(200, 1135);
  // The helper returns no rows when the script fails and stops early at a row it cannot read.
  // Checking the exact count keeps the loop from passing with little or nothing compared.
  ASSERT_EQ(rows.size(), 200u) << "tests/core/vars/blowfish_oracle.py failed";
  for (const kxtest::OracleRow& row : rows) {
    SCOPED_TRACE("key " + row.keyHex + " plain " + row.plainHex);
    std::vector<unsigned char> key = FromHex(row.keyHex);
    std::vector<unsigned char> plain = FromHex(row.plainHex);
    // Fills the last block with zeros, as the stored format does: 13 bytes become 16, while 16
    // stay 16 because a full block gets no extra one.
    plain.resize((plain.size() + 7) / 8 * 8, 0);
    std::vector<unsigned char> expected = FromHex(row.cipherHex);
    // The loop reads both vectors at the same positions, so a shorter cipher text would be read
    // past its end.
    ASSERT_EQ(expected.size(), plain.size());
    CBlowfish cipher;
    cipher.SetKey(key.data(), static_cast<int>(key.size()));
    // Each block is encrypted on its own, with nothing carried over from the one before.
    for (size_t at = 0; at < plain.size(); at += 8) {
      uint32_t left = LittleEndianWord(plain, at);
      uint32_t right = LittleEndianWord(plain, at + 4);
      cipher.EncryptBlock(left, right);
      EXPECT_EQ(left, LittleEndianWord(expected, at));
      EXPECT_EQ(right, LittleEndianWord(expected, at + 4));
      cipher.DecryptBlock(left, right);
      // Decryption returns the padded text: the added zeros come back as well and are part of the
      // comparison.
      EXPECT_EQ(left, LittleEndianWord(plain, at));
      EXPECT_EQ(right, LittleEndianWord(plain, at + 4));
    }
  }
}
