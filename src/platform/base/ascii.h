// ASCII-only case folding and character classes. Characters outside ASCII are never changed
// and are never letters, digits or blanks here; the global C locale is never consulted.
#pragma once

#include <string>
#include <string_view>

namespace plat {

constexpr wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c + 32 : c; }
constexpr wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - 32 : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
constexpr bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
constexpr bool IsAsciiAlpha(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}
constexpr bool IsAsciiAlnum(wchar_t c) { return IsAsciiDigit(c) || IsAsciiAlpha(c); }
// Blank in the C sense: space, \t, \n, \v, \f, \r.
constexpr bool IsAsciiSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::wstring ToLowerAscii(std::wstring_view text);
std::wstring ToUpperAscii(std::wstring_view text);
std::string ToLowerAscii(std::string_view text);
void LowerAsciiInPlace(std::wstring& text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace plat
