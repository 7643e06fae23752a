// Decoding of encrypted attribute values: python3-cryptography as the encoder, the accepted
// format's odd corners, values of any length, and the key setting.
#include "core/vars/encrypted_value.h"

#include "blowfish_oracle.h"
#include "core/vars/blowfish.h"
#include "core/base/qel_exception.h"
#include "platform/base/settings.h"
#include "platform/base/code_page.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The characters themselves serve as the key bytes. Although they look like hex, they are not
// converted, so the key is 32 bytes long.
constexpr const char* kTestKey = "9C7E03F5D8B2146A0CF9E7D35B81A2C4";

// Enciphers raw bytes (zero-padded) into the stored format; the cipher itself is checked
// against the library in blowfish_test.cpp.
std::string EncryptHex(const std::string& key, std::string plain) {
  // Rounds up to whole blocks of eight bytes: 9 bytes become 16, 8 stay 8, and an empty text stays
  // empty and yields no hex at all.
  plain.resize((plain.size() + 7) / 8 * 8, '\0');
  CBlowfish cipher;
  cipher.SetKey(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  std::string hex;
  for (size_t at = 0; at < plain.size(); at += 8) {
    uint32_t half[2] = {0, 0};
    for (int i = 0; i < 8; ++i) {
      // Each half takes four bytes with the lowest first, so byte 0 lands in the low bits of
      // half[0] and byte 4 in those of half[1]. The cast to unsigned char keeps bytes from 0x80 up
      // from being sign-extended over their neighbours.
      half[i / 4] |= uint32_t{static_cast<unsigned char>(plain[at + i])} << (8 * (i % 4));
    }
    cipher.EncryptBlock(half[0], half[1]);
    for (int i = 0; i < 8; ++i) {
      char pair[3];
      // The digits must be upper case, because the decoder counts lower-case letters as 0.
      std::snprintf(pair, sizeof pair, "%02X", (half[i / 4] >> (8 * (i % 4))) & 0xFF);
      hex += pair;
    }
  }
  return hex;
}

std::string Decode(const std::string& hex, const std::string& key = kTestKey) {
  // Starts with text in it so that decoding also has to cope with an output string that is not
  // empty.
  std::string out = "stale";
  return BlowfishDecryptHex(key, out, hex);
}

class EncryptedValueKey : public ::testing::Test {
 protected:
  // The tests override a setting on the shared Settings instance; reloading keeps that key from
  // reaching later tests that decode with the configured one.
  void TearDown() override { plat::Settings::Instance().Reload(); }
};

}  // namespace

TEST(EncryptedValue, DecodesWhatPythonCryptographyEncoded) {
  std::vector<kxtest::OracleRow> rows = kxtest::RunBlowfishOracle(200, 140);
  // Without this check a failed script would return no rows and the loop below would pass without
  // testing anything.
  ASSERT_EQ(rows.size(), 200u) << "tests/core/vars/blowfish_oracle.py failed";
  for (const kxtest::OracleRow& row : rows) {
    SCOPED_TRACE("key " + row.keyHex + " plain " + row.plainHex);
    std::vector<unsigned char> keyBytes = kxtest::FromHex(row.keyHex);
    std::vector<unsigned char> plainBytes = kxtest::FromHex(row.plainHex);
    std::string key(keyBytes.begin(), keyBytes.end());
    std::string plain(plainBytes.begin(), plainBytes.end());
    EXPECT_EQ(Decode(row.cipherHex, key), plain);
    std::wstring wide;
    // Hex digits are plain ASCII, so widening them one by one is enough.
    std::wstring wideHex(row.cipherHex.begin(), row.cipherHex.end());
    // The wide variant reads the decoded bytes as ANSI text, so the expectation converts the same
    // bytes in the same way.
    EXPECT_EQ(BlowfishDecryptHexW(key, wide, wideHex), plat::FromAnsi(plain));
  }
}

// Ties the configured key to stored values: a changed default would make them unreadable. The
// second row has 13 characters of one ANSI byte each, padded to 16 bytes and so 32 digits;
// "exactly8" fills one block without padding.
TEST(EncryptedValue, DefaultKeyDecodesKnownValues) {
  // Cipher texts made by python3-cryptography (blowfish_oracle.py's encipher) under the
  // default key.
  struct Row {
    const wchar_t* hex;
    const wchar_t* plain;
  };
  const Row rows[] = {
      {L"2D199D54BA80C47F14DFBB1AE309126B", L"Secret123"},
      {L"F1F4B3BDABF7E07829934A9EEEE69492", L"P\u00e4ssw\u00f6rd \u20acuro"},
      {L"AC7265F89A6E5F5A", L"exactly8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.plain));
    std::wstring out;
    EXPECT_EQ(BlowfishDecryptHexW(GetEncryptedValueKey(), out, row.hex), row.plain);
  }
}

TEST(EncryptedValue, DecodesToTheTextUpToItsFirstZeroByte) {
  struct Row {
    const char* name;
    // A std::string and not a literal pointer, since one row carries a zero byte and needs its
    // length of 5 given explicitly.
    std::string plain;
    std::string expected;
  };
  const Row rows[] = {
      {"empty text", "", ""},
      {"padded last block", "Secret123", "Secret123"},
      {"whole blocks, no padding", "exactly8", "exactly8"},
      {"zero byte inside the text cuts it", std::string("ab\0cd", 5), "ab"},
      {"no fixed length limit", std::string(5000, 'q'), std::string(5000, 'q')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Decode(EncryptHex(kTestKey, row.plain)), row.expected);
  }
}

TEST(EncryptedValue, ReadsOddHexAsItsDigitValues) {
  // Each row's hex decodes exactly as its equivalent, whose bytes are spelled out.
  const std::string secret = EncryptHex(kTestKey, "Secret123");
  const std::string block = EncryptHex(kTestKey, "exactly8");
  std::string lower = secret;
  // The same cipher text with each letter that gets lowered replaced by 0, which is the value the
  // decoder gives it.
  std::string lowerAsZero = secret;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] >= 'A' && lower[i] <= 'F') {
      lower[i] = static_cast<char>(lower[i] - 'A' + 'a');
      lowerAsZero[i] = '0';
    }
  }
  struct Row {
    const char* name;
    std::string hex;
    // Must decode to the same text as hex. For the odd digit, "A" becomes the byte A0 and seven
    // zero bytes complete the block.
    std::string equivalent;
  };
  const Row rows[] = {
      {"lower-case letters count as 0", lower, lowerAsZero},
      {"other characters count as 0", "G" + secret.substr(1, 7) + "-z" + secret.substr(10),
       "0" + secret.substr(1, 7) + "00" + secret.substr(10)},
      {"odd last character is a high half, the short block completed with zeros",
       block + "A", block + "A000000000000000"},
      {"short last block completed with zeros", block + "41C2", block + "41C2000000000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Decode(row.hex), Decode(row.equivalent));
  }
  // Shows that lower-casing really alters the decoded text, so stored values have to stay in upper
  // case.
  EXPECT_NE(Decode(lower), "Secret123");
  // Blocks are decoded independently: the incomplete one at the end leaves the first eight
  // characters intact.
  EXPECT_EQ(Decode(block + "A").substr(0, 8), "exactly8");
}

TEST(EncryptedValue, WrongKeyGivesOtherTextWithoutError) {
  std::string decoded = Decode(EncryptHex(kTestKey, "Secret123"), "another key");
  EXPECT_NE(decoded, "Secret123");
  // Even meaningless output is cut at its first zero byte, so none can remain in the result.
  EXPECT_EQ(decoded.find('\0'), std::string::npos);
}

TEST(EncryptedValue, WideToAnsiConvertsAndCutsAtZero) {
  // The literal is split after \x80 because the hex escape would otherwise take in the following
  // 5.
  EXPECT_EQ(WideToAnsi(L"\u20ac5 caf\u00e9"), "\x80" "5 caf\xe9");
  EXPECT_EQ(WideToAnsi(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST_F(EncryptedValueKey, KeyIsTheSettingsCharacters) {
  plat::Settings::Instance().Override(plat::setting::kEncryptedValueKey, L"0123");
  // Four characters give a four-character key; the digits are not read as hex bytes.
  EXPECT_EQ(GetEncryptedValueKey(), "0123");
}

TEST_F(EncryptedValueKey, EmptySettingIsAClearErrorAtDecode) {
  plat::Settings::Instance().Override(plat::setting::kEncryptedValueKey, L"");
  std::wstring out;
  kxtest::ExpectQelError(
      [&] {
        // The key is fetched inside the lambda, so the whole path from setting to decoding is
        // covered by the expected error.
        BlowfishDecryptHexW(GetEncryptedValueKey(), out, L"2D199D54BA80C47F14DFBB1AE309126B");
      },
      CQelException::kResource,
      L"cannot decode an encrypted value: the setting 'encryptedvaluekey' is empty");
}
