// Registry reads and the web-browser lookup. The registry here is a read-only table in the
// settings (names "registry.hkcu\<key path>\<value name>" and "registry.hklm\...", see
// docs/settings.md); browsers the table does not name are found on PATH.
#pragma once

#include <cstdint>
#include <string>

/// A text value. The root is HKEY_CURRENT_USER for exactly "HKEY_CURRENT_USER" or "HKCU",
/// otherwise HKEY_LOCAL_MACHINE. False for an empty key path or value name, a missing value or
/// a value longer than 8192 bytes; the value's type is not checked.
bool ReadRegistryString(const std::wstring& root, const std::wstring& keyPath,
                        const std::wstring& valueName, std::wstring& value);

/// A 32-bit number value (a table entry "dword:<number>"); false for anything else.
bool ReadRegistryDword(const std::wstring& root, const std::wstring& keyPath,
                       const std::wstring& valueName, uint32_t& value);

/// The quoted path of a browser executable, empty when none is found. "default.exe" stands for
/// the default browser: the http open command of the table, cut after the character that
/// follows ".exe\"", else xdg-open from PATH. Any other name: the App Paths folder of the table,
/// else the PATH folder holding the program (with or without ".exe"). "opera.exe" becomes
/// "launcher.exe", in the caller's name too.
std::wstring GetBrowserPath(std::wstring& executableName);
