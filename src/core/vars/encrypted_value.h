// The decoder of encrypted attribute values: upper-case hexadecimal of the Blowfish-ECB cipher
// text of the ANSI text, zero-padded to whole 8-byte blocks whose two 32-bit halves are
// little-endian, under the key of the setting "encryptedvaluekey".
#pragma once

#include <string>

/// What stands in a log line or a description in place of a value that came from an encrypted
/// attribute.
inline constexpr const wchar_t* kSecretMask = L"*****";

/// The cipher key: the ANSI bytes of the setting "encryptedvaluekey" (its characters' codes, not
/// the values of the hex digits they spell). An empty setting gives an empty key, which the
/// decoders refuse.
std::string GetEncryptedValueKey();

/// The text in the system ANSI code page, cut at its first zero byte.
std::string WideToAnsi(std::wstring text);

/// The encoder that BlowfishDecryptHex reads: the text's bytes up to its first zero byte,
/// padded with zero bytes to whole 8-byte blocks (none for a length that is already a
/// multiple of 8), enciphered and written as upper-case hexadecimal, two digits per byte, high
/// nibble first. Any length is encoded. Throws CQelException type 0 when the key is empty.
std::string BlowfishEncryptHex(const std::string& key, const std::string& text);

/// Decodes narrow hex text into out and returns out. "0"-"9" and "A"-"F" are digits; any other
/// character (lower-case "a"-"f" too) counts as 0; an odd last character is the high half of a
/// final byte. A short last block is completed with zero bytes. The result ends at the first
/// zero byte (the padding, or a zero inside the text). Any length is decoded.
/// Throws CQelException type 0 when the key is empty.
std::string& BlowfishDecryptHex(const std::string& key, std::string& out, const std::string& hex);

/// The same for wide hex text, the result converted from the ANSI code page; what the actions
/// call with GetEncryptedValueKey().
std::wstring& BlowfishDecryptHexW(const std::string& key, std::wstring& out,
                                  const std::wstring& hex);
