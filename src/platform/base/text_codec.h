// Conversions between our wide text and the byte encodings at the system's boundaries: UTF-8
// (files, logs, libraries) and UTF-16LE (the channel file), plus the low-8-bit narrowing that
// byte-oriented outputs use. The "ANSI" code page, which the settings name, is in code_page.h.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// UTF-8 without byte-order mark. A character above U+FFFF is one 4-byte sequence; a lone
// surrogate or a value above U+10FFFF becomes U+FFFD. Invalid input bytes decode to U+FFFD.
std::string ToUtf8(std::wstring_view text);
// The same appended to `out` (a buffer kept from call to call allocates nothing).
void AppendUtf8(std::wstring_view text, std::string& out);
std::wstring FromUtf8(std::string_view bytes);
// FromUtf8 into `out`, whose memory is reused: an ASCII text is widened in place in one pass.
void AssignFromUtf8(std::wstring& out, std::string_view bytes);
// The same appended to `out`.
void AppendFromUtf8(std::wstring& out, std::string_view bytes);
// Whether every byte is 7-bit ASCII: such UTF-8 bytes are their own characters.
bool IsAscii(std::string_view bytes);

// UTF-16 little-endian, no byte-order mark. Characters above U+FFFF become surrogate pairs and
// pairs are joined when decoding; an odd trailing byte is dropped.
std::string ToUtf16le(std::wstring_view text);
std::wstring FromUtf16le(std::string_view bytes);

// Keeps the low 8 bits of each character (what byte-oriented system interfaces receive).
std::string NarrowLow8(std::wstring_view text);
// Widens each byte as the character of the same value (Latin-1).
std::wstring WidenLatin1(std::string_view bytes);

}  // namespace plat
