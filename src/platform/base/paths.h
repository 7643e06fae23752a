// Windows-style paths on this system. Scripts and the player write paths the Windows way
// (drive letters, "\\server\share", either separator); every file-system call goes through
// ToNativePath, the one conversion to a native path, and paths read from the system come back
// through FromNativePath so the player keeps seeing Windows-style text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

constexpr bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// True for "X:..." (a drive prefix) and for paths that start with a separator.
bool IsAbsoluteWindowsPath(std::wstring_view path);

// The native path (UTF-8) of a Windows-style path:
// - both separators become '/'; runs of separators collapse (but "\\server" keeps its two);
// - a drive prefix is replaced through the drive map (setting "drivemap", entries
//   "X:=/native/folder" separated by ';'; "C:=/" by default); an unmapped drive stays as text;
// - so is a UNC prefix the map names ("\\TSCLIENT\C=/native/folder", host and share
//   without regard to case), as a remote session sees the client's drives; an unmapped one
//   stays "//host/share";
// - each component that does not exist under its exact name is matched without regard to ASCII
//   case against the entries of its folder; from the first component that matches nothing the
//   rest is kept as given (a missing file keeps its name).
std::string ToNativePath(std::wstring_view path);
// The same through another drive map text (a simulated remote session's own).
std::string ToNativePathWith(std::wstring_view path, const std::wstring& driveMap);

// Empty when every entry of the "drivemap" setting is one the map can take; else the message
// that names the setting, its value, the entry and what an entry is. The programs ask at start,
// so that a wrong map stops them rather than leave some paths unmapped without a word.
std::string DriveMapSettingError();

// The Windows-style text of a native path: the longest drive-map target that prefixes it is
// replaced by its drive, and '/' becomes '\'. "/work/a" is "C:\work\a" with the default map.
std::wstring FromNativePath(std::string_view native);

// The native path made absolute against the current folder and normalised lexically
// ("/x/a/../b" is "/x/b"); the path as given when the current folder cannot be read.
std::string AbsoluteNative(const std::string& native);

// Replaces every '/' by '\'.
std::wstring ToBackslashes(std::wstring_view path);

// The part after the last '\' (a program's or user's name without its folder or domain); the
// whole text when it has none.
std::wstring AfterLastBackslash(std::wstring_view text);

// A text cut at its last '\': what stands before it and what after it.
struct BackslashSplit {
  std::wstring before;
  std::wstring after;
};
// The text cut at its last '\', or nothing when it has none. Only '\' cuts: a '/' stays part
// of the name after it ("C:\prog\work/bot1" is "C:\prog" and "work/bot1").
std::optional<BackslashSplit> SplitAtLastBackslash(std::wstring_view text);

}  // namespace plat
