// The ANSI code page of the system: what byte-oriented Windows interfaces and files in the
// ANSI encoding hold. Above the settings, which name it; the text codecs below them know no
// settings.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The ANSI code page: the Windows code page 1250 to 1258 that the "codepage" setting names
// (Windows-1252 by default), as iconv converts it. The bytes a code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D in Windows-1252) map to the control characters of the same
// value and back, so every byte round-trips. A character the code page cannot hold becomes
// '?'. A setting that names no such code page throws std::runtime_error saying so.
std::string ToAnsi(std::wstring_view text);
std::wstring FromAnsi(std::string_view bytes);
// Empty when the "codepage" setting names a code page that converts here; else the message
// that names the value and the accepted ones. The programs ask at start, so that a wrong
// value stops them with that message before the first conversion would throw it.
std::string CodePageSettingError();

}  // namespace plat
