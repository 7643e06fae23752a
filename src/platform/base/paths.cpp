// Path conversion between Windows-style text and native paths.
#include "platform/base/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

namespace plat {
namespace {

// The drive field alone tells the two kinds apart: a drive entry leaves host and share empty, a
// UNC entry has drive 0 and both names.
struct DriveMapping {
  wchar_t drive;       // upper-case letter; 0 for a UNC prefix
  std::string target;  // native folder, no trailing '/' except for the root itself
  std::wstring host;   // UNC prefix "\\host\share": its two names, lower-cased
  std::wstring share;
};

// Cuts "\\host\share" (either separator) off the front of a path: the two names and the
// length of the prefix; 0 when the path does not start so.
size_t UncPrefix(std::wstring_view path, std::wstring& host, std::wstring& share) {
  // For "\\Srv\Data\a.txt" the result is 10, with host "srv" and share "data"; the separator
  // before "a.txt" is not counted and stays with the rest of the path.
  if (path.size() < 3 || !IsPathSeparator(path[0]) || !IsPathSeparator(path[1])) return 0;
  size_t i = 2;
  const size_t hostStart = i;
  while (i < path.size() && !IsPathSeparator(path[i])) ++i;
  if (i == hostStart || i == path.size()) return 0;
  // The host is stored before the share is checked, so "\\srv\" returns 0 with host already set;
  // callers must go by the length, not by the names.
  host = ToLowerAscii(path.substr(hostStart, i - hostStart));
  const size_t shareStart = ++i;
  while (i < path.size() && !IsPathSeparator(path[i])) ++i;
  if (i == shareStart) return 0;
  share = ToLowerAscii(path.substr(shareStart, i - shareStart));
  return i;
}

// Lenient reading of the setting: an entry that cannot be used is dropped silently, and
// DriveMapSettingError is what reports it. "C:=/mnt/c/;\\srv\data=/data" gives C with "/mnt/c" and
// srv, data with "/data".
std::vector<DriveMapping> DriveMapOf(const std::wstring& text) {
  std::vector<DriveMapping> map;
  size_t pos = 0;
  // The bound includes text.size(), so an empty text or a final ";" gives one last empty entry;
  // pos then becomes size + 1 and ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find(L';', pos);
    if (end == std::wstring::npos) end = text.size();
    std::wstring entry = text.substr(pos, end - pos);
    const size_t eq = entry.find(L'=');
    if (eq != std::wstring::npos && eq >= 1) {
      // Trailing slashes go, but a lone "/" keeps its one character, since the conversions below
      // add their own slash and treat the root separately.
      std::string target = ToUtf8(entry.substr(eq + 1));
      while (target.size() > 1 && target.back() == '/') target.pop_back();
      std::wstring host, share;
      const std::wstring key = entry.substr(0, eq);
      if (target.empty()) {
        // an entry without a target maps nothing
      } else if (UncPrefix(key, host, share) == key.size()) {
        // The prefix must be the whole key: "\\srv\data\sub" has a prefix shorter than itself and
        // is not taken as a UNC entry.
        map.push_back({0, target, host, share});
      } else if (IsAsciiAlpha(entry[0])) {
        // Only the first character of the key counts here; the colon is insisted on by
        // IsDriveMapEntry.
        map.push_back({AsciiUpper(entry[0]), target, L"", L""});
      }
    }
    pos = end + 1;
  }
  return map;
}

// Whether an entry of a drive map text is one the map can take: a drive letter with its colon
// or a whole UNC prefix, "=", and an absolute native folder. An empty entry (";;", a final
// ";") is no entry at all and passes.
bool IsDriveMapEntry(const std::wstring& entry) {
  if (entry.empty()) return true;
  const size_t eq = entry.find(L'=');
  if (eq == std::wstring::npos) return false;
  const std::wstring key = entry.substr(0, eq);
  const std::wstring target = entry.substr(eq + 1);
  std::wstring host, share;
  const bool drive = key.size() == 2 && IsAsciiAlpha(key[0]) && key[1] == L':';
  // An empty key must be ruled out first, because UncPrefix returns 0 for it, which would equal
  // its size.
  const bool unc = !drive && !key.empty() && UncPrefix(key, host, share) == key.size();
  return (drive || unc) && !target.empty() && target[0] == L'/';
}

std::vector<DriveMapping> DriveMap() { return DriveMapOf(Settings::Instance().Get(setting::kDriveMap)); }

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as present and its spelling is kept.
  return lstat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals name without regard to ASCII case, if any.
bool FindNoCase(const std::string& folder, const std::string& name, std::string& found) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  const std::string wanted = ToLowerAscii(name);
  bool ok = false;
  // The first match in directory order wins; where "Readme" and "README" both exist, which one
  // that is depends on the file system.
  while (dirent* e = readdir(dir)) {
    if (ToLowerAscii(e->d_name) == wanted) {
      found = e->d_name;
      ok = true;
      break;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

// Reports the first bad entry only; an empty result means that every entry passes, as an empty
// setting does.
std::string DriveMapSettingError() {
  const std::wstring text = Settings::Instance().Get(setting::kDriveMap);
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find(L';', pos);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring entry = text.substr(pos, end - pos);
    if (!IsDriveMapEntry(entry)) {
      return InvalidSettingText(
          setting::kDriveMap, text,
          "'" + ToUtf8(entry) + "' is no entry of it: entries, separated by ';', are a drive letter "
          "with its colon (C:) or a UNC prefix (\\\\host\\share), then '=' and an absolute "
          "native folder (/mnt/c)");
    }
    pos = end + 1;
  }
  return {};
}

bool IsAbsoluteWindowsPath(std::wstring_view path) {
  // "C:name" without a separator counts as absolute too, and ToNativePathWith likewise places it
  // directly under the drive's folder.
  if (path.size() >= 2 && path[1] == L':' && IsAsciiAlpha(path[0])) return true;
  return !path.empty() && IsPathSeparator(path[0]);
}

std::string AbsoluteNative(const std::string& native) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(native, ec);
  // Normalising works on the text alone, so the path need not exist, and ".." after a symbolic
  // link drops the link's name rather than going to its target's parent.
  return ec ? native : absolute.lexically_normal().string();
}

std::wstring ToBackslashes(std::wstring_view path) {
  std::wstring out(path);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

std::wstring AfterLastBackslash(std::wstring_view text) {
  std::optional<BackslashSplit> split = SplitAtLastBackslash(text);
  return split ? std::move(split->after) : std::wstring(text);
}

std::optional<BackslashSplit> SplitAtLastBackslash(std::wstring_view text) {
  const size_t slash = text.rfind(L'\\');
  if (slash == std::wstring_view::npos) return std::nullopt;
  // "C:\dir\f.txt" splits into "C:\dir" and "f.txt"; the backslash is in neither half, and a final
  // one leaves the second half empty.
  return BackslashSplit{std::wstring(text.substr(0, slash)), std::wstring(text.substr(slash + 1))};
}

std::string ToNativePath(std::wstring_view path) {
  return ToNativePathWith(path, Settings::Instance().Get(setting::kDriveMap));
}

// Works in three steps: choose the native prefix, cut the rest into parts, then join the parts
// while correcting their case against what is on disk. With "C:=/mnt/c", "c:\Users" becomes
// "/mnt/c/users" if only that spelling exists. The result therefore depends on the file system at
// the time of the call.
std::string ToNativePathWith(std::wstring_view path, const std::wstring& driveMap) {
  const std::vector<DriveMapping> map = DriveMapOf(driveMap);
  std::string prefix;  // already-native leading part ("/", "/mnt/d", "//server", "")
  std::wstring rest(path);
  if (rest.size() >= 2 && rest[1] == L':' && IsAsciiAlpha(rest[0])) {
    const wchar_t drive = AsciiUpper(rest[0]);
    bool mapped = false;
    for (const auto& m : map) {
      if (m.drive != 0 && m.drive == drive) {
        prefix = m.target == "/" ? "/" : m.target + "/";
        mapped = true;
        break;
      }
    }
    // An unmapped drive keeps its letter as a folder name: "x:\a" becomes "x:/a", a relative
    // native path.
    if (!mapped) prefix = ToUtf8(rest.substr(0, 2)) + "/";
    rest.erase(0, 2);
  } else if (rest.size() >= 2 && IsPathSeparator(rest[0]) && IsPathSeparator(rest[1])) {
    prefix = "//";
    std::wstring host, share;
    if (const size_t length = UncPrefix(rest, host, share)) {
      for (const auto& m : map) {
        if (m.drive == 0 && m.host == host && m.share == share) {
          prefix = m.target == "/" ? "/" : m.target + "/";
          // The host and share are cut off only when mapped; otherwise they stay as ordinary
          // parts, giving "//srv/data/a".
          rest.erase(0, length);
          break;
        }
      }
    }
  } else if (!rest.empty() && IsPathSeparator(rest[0])) {
    prefix = "/";
  }

  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !IsPathSeparator(rest[end])) ++end;
    // Empty stretches are skipped, so repeated separators collapse and the one after a drive adds
    // no second slash to the prefix.
    if (end > pos) parts.push_back(ToUtf8(rest.substr(pos, end - pos)));
    pos = end + 1;
  }
  // With no parts the prefix already ends the path: "C:\" must give "/mnt/c/", not "/mnt/c//".
  const bool trailing = !rest.empty() && IsPathSeparator(rest.back()) && !parts.empty();

  std::string out = prefix;
  bool matching = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = out + part;
    // The exact spelling goes first, and a folder is searched only when it is absent. Once a part
    // is not found in any case, nothing below it can exist, so the remaining parts keep the
    // caller's spelling.
    if (matching && part != "." && part != ".." && !Exists(candidate)) {
      std::string found;
      std::string folder = out.empty() ? "." : out;
      if (FindNoCase(folder, part, found)) {
        candidate = out + found;
      } else {
        matching = false;
      }
    }
    out = candidate;
    if (i + 1 < parts.size()) out += "/";
  }
  if (trailing) out += "/";
  if (out.empty()) out = prefix.empty() ? "." : prefix;
  return out;
}

// The longest matching target wins: with "C:=/;D:=/mnt/d", "/mnt/d/x" becomes "D:\x" and "/etc"
// becomes "C:\etc".
std::wstring FromNativePath(std::string_view native) {
  const std::vector<DriveMapping> map = DriveMap();
  const DriveMapping* best = nullptr;
  for (const auto& m : map) {
    if (m.drive == 0) continue;  // a UNC prefix names the same folder a drive does
    const std::string& t = m.target;
    // A match must end at a folder boundary, or "/mnt/data" would be taken as lying under
    // "/mnt/d".
    const bool match = t == "/" ? (!native.empty() && native[0] == '/')
                                : (native.rfind(t, 0) == 0 &&
                                   (native.size() == t.size() || native[t.size()] == '/'));
    // The comparison is strict, so of two drives with the same target the earlier entry is used.
    if (match && (!best || t.size() > best->target.size())) best = &m;
  }
  if (!best) return ToBackslashes(FromUtf8(native));
  // For the root target nothing is cut, since its slash is also the separator that must follow the
  // colon.
  std::string tail(native.substr(best->target == "/" ? 0 : best->target.size()));
  std::wstring out;
  out.push_back(best->drive);
  out.push_back(L':');
  out += ToBackslashes(FromUtf8(tail));
  // A path equal to the target leaves only "D:", which gets a backslash to name the drive's root.
  if (out.size() == 2) out += L"\\";
  return out;
}

}  // namespace plat
