// Registry reads over the settings' read-only table, and the browser lookup.
#include "core/base/system_helpers.h"

#include "platform/base/ascii.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <cstdlib>
#include <optional>

namespace {

// Reads registry values from entries in the program's settings and works out the quoted command
// path of a browser. A lookup builds one settings key from hive, key path and value name, decodes
// the entry as a number or a text, and hands it to the two public readers or to the browser
// lookup. The browser lookup tries the registry entries first and falls back to the folders in
// PATH. Nothing is cached here, so each call sees the settings and the environment as they are
// then.
constexpr size_t kValueBufferBytes = 8192;
constexpr const wchar_t* kAppPaths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const wchar_t* kHttpCommand = L"Software\\Classes\\http\\shell\\open\\command";

// Either number or text is meaningful, as isDword tells; text stays empty for a number.
struct RegistryValue {
  bool isDword = false;
  uint32_t number = 0;
  std::wstring text;
};

// Any root other than these two exact, case-sensitive spellings is looked up under hklm.
bool IsCurrentUser(const std::wstring& root) { return root == L"HKEY_CURRENT_USER" || root == L"HKCU"; }

std::optional<uint32_t> ParseNumber(const std::wstring& text) {
  if (text.empty()) return std::nullopt;
  // A bare "0x" is not taken as hex, so its x is rejected as a decimal digit.
  const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
  uint64_t value = 0;
  for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const wchar_t c = plat::AsciiLower(text[i]);
    int digit;
    if (plat::IsAsciiDigit(c)) {
      digit = c - L'0';
    } else if (hex && c >= L'a' && c <= L'f') {
      digit = c - L'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Checked after every digit, so value stays small enough that the next multiplication cannot
    // overflow 64 bits.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The table entry of a value; an empty value name is the key's default value.
std::optional<RegistryValue> ReadValue(bool currentUser, std::wstring keyPath,
                                       const std::wstring& valueName) {
  while (!keyPath.empty() && keyPath.back() == L'\\') keyPath.pop_back();
  while (!keyPath.empty() && keyPath.front() == L'\\') keyPath.erase(0, 1);
  const std::optional<std::wstring> entry = plat::Settings::Instance().Find(
      std::wstring(L"registry.") + (currentUser ? L"hkcu\\" : L"hklm\\") + keyPath + L"\\" + valueName);
  if (!entry) return std::nullopt;
  RegistryValue value;
  const std::wstring lowered = plat::ToLowerAscii(*entry);
  // The prefix is matched in any case, but the text is cut from the original entry to keep its
  // case. A malformed number such as "dword:zz" falls through and becomes a text, prefix included.
  if (lowered.rfind(L"dword:", 0) == 0) {
    if (const std::optional<uint32_t> number = ParseNumber(entry->substr(6))) {
      value.isDword = true;
      value.number = *number;
      return value;
    }
  }
  value.text = lowered.rfind(L"sz:", 0) == 0 ? entry->substr(3) : *entry;
  return value;
}

// The value read as text, as a read into a text buffer gives it whatever its type.
std::optional<std::wstring> ReadText(bool currentUser, const std::wstring& keyPath,
                                     const std::wstring& valueName) {
  const std::optional<RegistryValue> value = ReadValue(currentUser, keyPath, valueName);
  if (!value) return std::nullopt;
  std::wstring text = value->text;
  if (value->isDword) {
    // The low 16 bits come first, as in memory: 0x00420041 reads as "AB", while 65 reads as "A"
    // because the zero upper half ends the text.
    text = {static_cast<wchar_t>(value->number & 0xFFFF), static_cast<wchar_t>(value->number >> 16)};
  }
  // Counts two bytes per character plus the terminator: 4095 characters fit, 4096 make the read
  // fail rather than be truncated.
  if ((text.size() + 1) * 2 > kValueBufferBytes) return std::nullopt;
  return text.substr(0, text.find(L'\0'));
}

// The program name as it exists in the folder: the name itself or the name without ".exe".
std::optional<std::string> ProgramIn(const std::string& folder, const std::wstring& name) {
  std::string candidate = plat::ToUtf8(name);
  if (plat::IsExecutableFile(folder + "/" + candidate)) return candidate;
  if (candidate.size() > 4 && plat::ToLowerAscii(candidate.substr(candidate.size() - 4)) == ".exe") {
    candidate.resize(candidate.size() - 4);
    if (plat::IsExecutableFile(folder + "/" + candidate)) return candidate;
  }
  return std::nullopt;
}

// The first PATH folder holding the program.
std::optional<std::string> FolderOnPath(const std::wstring& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  const std::string folders = path;
  size_t start = 0;
  // The <= lets a trailing colon, or an empty PATH, yield one last empty entry, which stands for
  // the current folder.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    if (ProgramIn(folder, name)) return folder;
    start = end + 1;
  }
  return std::nullopt;
}

std::wstring Quoted(const std::string& folder, const std::string& program) {
  return L"\"" + plat::FromNativePath(folder) + L"\\" + plat::FromUtf8(program) + L"\"";
}

}  // namespace

// On false, value keeps what the caller put there. An empty value name is refused, so a key's
// default value can't be read through here.
bool ReadRegistryString(const std::wstring& root, const std::wstring& keyPath,
                        const std::wstring& valueName, std::wstring& value) {
  if (keyPath.empty() || valueName.empty()) return false;
  const std::optional<std::wstring> text = ReadText(IsCurrentUser(root), keyPath, valueName);
  if (!text) return false;
  value = *text;
  return true;
}

// A value stored as plain text fails even if it consists of digits.
bool ReadRegistryDword(const std::wstring& root, const std::wstring& keyPath,
                       const std::wstring& valueName, uint32_t& value) {
  if (keyPath.empty() || valueName.empty()) return false;
  const std::optional<RegistryValue> read = ReadValue(IsCurrentUser(root), keyPath, valueName);
  if (!read || !read->isDword) return false;
  value = read->number;
  return true;
}

// executableName is also an output: opera.exe is changed to launcher.exe for the caller once a
// location is found. An empty result means no browser was found.
std::wstring GetBrowserPath(std::wstring& executableName) {
  if (executableName == L"default.exe") {
    // The user's own handler takes precedence; a missing or empty one falls back to the
    // machine-wide entry.
    std::optional<std::wstring> command = ReadText(true, kHttpCommand, L"");
    if (!command || command->empty()) command = ReadText(false, kHttpCommand, L"");
    if (command && !command->empty()) {
      const size_t dot = command->find(L".exe\"");
      return dot == std::wstring::npos ? *command : command->substr(0, dot + 6);
    }
    const std::optional<std::string> folder = FolderOnPath(L"xdg-open");
    return folder ? Quoted(*folder, "xdg-open") : L"";
  }

  if (std::optional<std::wstring> folder = ReadText(false, kAppPaths + executableName, L"Path")) {
    std::wstring cleaned = folder->substr(0, folder->find(L';'));
    // Quotes inside the stored folder would break the pair put around the whole path below.
    std::erase(cleaned, L'"');
    if (executableName == L"opera.exe") executableName = L"launcher.exe";
    return L"\"" + cleaned + L"\\" + executableName + L"\"";
  }

  const std::optional<std::string> folder = FolderOnPath(executableName);
  if (!folder) return L"";
  if (executableName == L"opera.exe") executableName = L"launcher.exe";
  // The folder was found under the old name, so the new one may be absent there; the name is then
  // used unchecked.
  const std::string program = ProgramIn(*folder, executableName).value_or(plat::ToUtf8(executableName));
  return Quoted(*folder, program);
}
