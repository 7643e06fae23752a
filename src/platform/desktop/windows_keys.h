// The Windows key rules that every desktop backend follows, whatever its keyboard.
#pragma once

#include <string>

namespace plat {

/// The character of an Alt + numeric-keypad code: codes starting with 0 in the ANSI code
/// page (Windows-1252), others in the OEM code page 437, taken modulo 256; 0 for none.
wchar_t AltNumpadChar(const std::wstring& digits);

}  // namespace plat
