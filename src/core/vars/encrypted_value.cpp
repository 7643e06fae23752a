// Encoding and decoding of encrypted attribute values. The work bytes grow with the input, so
// there is no fixed limit on a value's length, and a short last block is completed with zeros
// rather than read beyond the decoded bytes.
#include "core/vars/encrypted_value.h"

#include "core/vars/blowfish.h"
#include "core/base/qel_exception.h"
#include "platform/system/core_dumps.h"
#include "platform/base/settings.h"
#include "platform/base/code_page.h"
#include "platform/base/text_codec.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

uint32_t LoadLittleEndian(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void StoreLittleEndian(uint32_t word, unsigned char* p) {
  p[0] = static_cast<unsigned char>(word);
  p[1] = static_cast<unsigned char>(word >> 8);
  p[2] = static_cast<unsigned char>(word >> 16);
  p[3] = static_cast<unsigned char>(word >> 24);
}

std::string CutAtZero(std::string text) {
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// Runs every 8-byte block of bytes (a multiple of 8 long) through the cipher in place, each
// block as two little-endian 32-bit halves.
void CipherBlocks(const std::string& key, std::vector<unsigned char>& bytes,
                  void (CBlowfish::*block)(uint32_t&, uint32_t&) const) {
  CBlowfish cipher;
  cipher.SetKey(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  for (size_t at = 0; at < bytes.size(); at += 8) {
    uint32_t left = LoadLittleEndian(&bytes[at]);
    uint32_t right = LoadLittleEndian(&bytes[at + 4]);
    (cipher.*block)(left, right);
    StoreLittleEndian(left, &bytes[at]);
    StoreLittleEndian(right, &bytes[at + 4]);
  }
}

}  // namespace

std::string GetEncryptedValueKey() {
  return WideToAnsi(plat::Settings::Instance().Get(plat::setting::kEncryptedValueKey));
}

std::string WideToAnsi(std::wstring text) { return CutAtZero(plat::ToAnsi(text)); }

std::string BlowfishEncryptHex(const std::string& key, const std::string& text) {
  if (key.empty()) {
    qel::Throw(CQelException::kResource, L"cannot encode a value: the key is empty");
  }
  const std::string plain = CutAtZero(text);
  std::vector<unsigned char> bytes(plain.begin(), plain.end());
  bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  CipherBlocks(key, bytes, &CBlowfish::EncryptBlock);

  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (unsigned char b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

std::string& BlowfishDecryptHex(const std::string& key, std::string& out, const std::string& hex) {
  if (key.empty()) {
    qel::Throw(CQelException::kResource,
                            L"cannot decode an encrypted value: the setting 'encryptedvaluekey' "
                            L"is empty");
  }
  // The clear text is about to be in memory: a core dump must not hold it.
  plat::NoteSecretDecrypted();
  std::vector<unsigned char> bytes((hex.size() + 1) / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = HexDigitValue(hex[2 * i]);
    int low = 2 * i + 1 < hex.size() ? HexDigitValue(hex[2 * i + 1]) : 0;
    bytes[i] = static_cast<unsigned char>(16 * high + low);
  }
  bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  CipherBlocks(key, bytes, &CBlowfish::DecryptBlock);
  out = CutAtZero(std::string(bytes.begin(), bytes.end()));
  return out;
}

std::wstring& BlowfishDecryptHexW(const std::string& key, std::wstring& out,
                                  const std::wstring& hex) {
  std::string plain;
  BlowfishDecryptHex(key, plain, WideToAnsi(hex));
  out = plat::FromAnsi(plain);
  return out;
}
