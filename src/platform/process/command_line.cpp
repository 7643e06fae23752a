// Splitting and program lookup of Windows-style command lines.
#include "platform/process/command_line.h"

#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Splits Windows-style command lines and finds the file a program token stands for. The two halves
// depend on each other: where an unquoted program path ends is settled by looking its possible
// readings up on disk, so the same text can split differently once files appear or vanish. Lookup
// builds candidate paths, tests each with its optional ".exe" form, and carries the first refusal
// along so that the final error says more than "not found". Only the text after the program token
// goes through the quote and backslash rules for arguments.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    // Only the text is lowered, so the suffix has to be passed in lower case.
    char a = text[text.size() - suffix.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

// Whether the file name part has an extension ("app.exe", "run.bat"; not "app" nor ".hidden").
bool HasExtension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A dot at the very end counts too: "app." is tried only as written.
  return dot != std::string_view::npos && dot > 0;
}

// 0 when the candidate can be run, else the Windows error it gives (2: nothing there).
uint32_t CheckCandidate(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return winerr::kFileNotFound;
  const int mode = IsBatchFile(path) ? R_OK : X_OK;
  return ::access(path.c_str(), mode) == 0 ? 0 : winerr::kAccessDenied;
}

// Tries the candidate as written, then with ".exe" when it has no extension. Keeps the first
// refusal other than "not there" in `refused`.
bool TryCandidate(const std::string& path, ProgramLookup& result, uint32_t& refused) {
  std::vector<std::string> names = {path};
  if (!HasExtension(path)) names.push_back(path + ".exe");
  for (const std::string& name : names) {
    const uint32_t error = CheckCandidate(name);
    if (error == 0) {
      result.path = name;
      return true;
    }
    // A refusal outlives later misses: if one folder holds a file we may not execute and no other
    // has a runnable one, the caller gets error 5 instead of 2. A runnable file found later still
    // wins.
    if (error != winerr::kFileNotFound && refused == 0) refused = error;
  }
  return false;
}

// The interpreters that starting a command line knows without a file of theirs.
bool IsBuiltinProgram(std::wstring_view token) {
  const std::wstring key = ProgramKey(token);
  return key == L"cmd" || key == L"powershell" || key == L"pwsh" || key == L"taskkill";
}

bool NamesProgram(std::wstring_view reading) {
  // Interpreters are tested first, which spares them the search on disk.
  return IsBuiltinProgram(reading) || !FindProgram(reading).path.empty();
}

std::vector<std::string> PathFolders() {
  std::vector<std::string> folders;
  const char* path = std::getenv("PATH");
  if (!path) return folders;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty entry in PATH means the current folder, so "/a::/b" gives "/a", "." and "/b".
    folders.push_back(folder.empty() ? "." : folder);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

}  // namespace

std::wstring SplitProgramToken(std::wstring_view line, std::wstring* rest) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::wstring token;
  if (i < line.size() && line[i] == L'"') {
    const size_t close = line.find(L'"', i + 1);
    // Without a closing quote the token runs to the end of the line and the rest is empty.
    const size_t end = close == std::wstring_view::npos ? line.size() : close;
    token.assign(line.substr(i + 1, end - i - 1));
    i = close == std::wstring_view::npos ? line.size() : close + 1;
  } else {
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    // Unquoted, a path with blanks is read as Windows reads it: each longer reading, up to
    // the next blank, is tried in turn while the shorter ones name no program.
    if (i < line.size() && !NamesProgram(line.substr(start, i - start))) {
      // While the longer readings are tried, i stays at the end of the first word; it moves only
      // on a match, so a fruitless search falls back to that word.
      for (size_t end = i; end < line.size();) {
        while (end < line.size() && IsBlank(line[end])) ++end;
        // Trailing blanks add no word, hence no further reading to try.
        if (end == line.size()) break;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        if (NamesProgram(line.substr(start, end - start))) {
          i = end;
          break;
        }
      }
    }
    token.assign(line.substr(start, i - start));
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (rest) rest->assign(line.substr(i));
  return token;
}

std::vector<std::wstring> SplitArguments(std::wstring_view text) {
  std::vector<std::wstring> args;
  std::wstring current;
  bool inToken = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (IsBlank(c) && !quoted) {
      // The move leaves the string in an unspecified state; the clear below makes it usable for
      // the next argument.
      if (inToken) args.push_back(std::move(current));
      current.clear();
      inToken = false;
      ++i;
      continue;
    }
    // Set before the character is looked at, so that a pair of quotes with nothing between them
    // still counts as an argument.
    inToken = true;
    if (c == L'\\') {
      size_t count = 0;
      while (i < text.size() && text[i] == L'\\') ++count, ++i;
      if (i < text.size() && text[i] == L'"') {
        // Three backslashes and a quote give one backslash and a literal quote, and the quote is
        // consumed here; two give one backslash and leave the quote to toggle.
        current.append(count / 2, L'\\');
        if (count % 2 == 1) {
          current += L'"';
          ++i;
        }
        // An even run leaves the quote for the next round, where it toggles.
      } else {
        current.append(count, L'\\');
      }
      continue;
    }
    if (c == L'"') {
      // Quotes may open and close inside an argument without ending it: a"b c"d becomes the single
      // argument ab cd.
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  // The last argument has no blank after it to push it; an unclosed quote ends here as well.
  if (inToken) args.push_back(std::move(current));
  return args;
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine) {
  std::wstring rest;
  std::vector<std::wstring> args;
  // The token is added even when empty, so the result has at least one element and the arguments
  // start at index 1.
  args.push_back(SplitProgramToken(commandLine, &rest));
  for (std::wstring& arg : SplitArguments(rest)) args.push_back(std::move(arg));
  return args;
}

std::wstring ProgramKey(std::wstring_view token) {
  std::wstring name(token);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  // Lowering comes before the suffix test so that ".EXE" is cut too; a name that is just ".exe" is
  // kept whole.
  LowerAsciiInPlace(name);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") == 0) name.resize(name.size() - 4);
  return name;
}

bool IsBatchFile(std::string_view nativePath) {
  return EndsWithNoCase(nativePath, ".bat") || EndsWithNoCase(nativePath, ".cmd");
}

ProgramLookup FindProgram(std::wstring_view token) {
  ProgramLookup result;
  uint32_t refused = 0;
  if (token.empty()) {
    result.error = winerr::kFileNotFound;
    return result;
  }
  // A colon in second place marks a drive, so "C:app.exe" skips the folder search although it has
  // no separator.
  const bool hasFolder = token.find_first_of(L"\\/") != std::wstring_view::npos ||
                         (token.size() >= 2 && token[1] == L':');
  if (hasFolder) {
    const std::string native = ToNativePath(token);
    if (TryCandidate(native, result, refused)) return result;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(native).parent_path();
    const bool folderThere = parent.empty() || std::filesystem::is_directory(parent, ec);
    // A refusal takes precedence; otherwise the error tells a missing file in an existing folder
    // (2) from a missing folder (3).
    result.error = refused != 0 ? refused : folderThere ? winerr::kFileNotFound : winerr::kPathNotFound;
    return result;
  }
  const std::string name = ToUtf8(token);
  std::vector<std::string> folders = {ToUtf8(GetModuleFolderNative())};
  std::error_code ec;
  // When the current folder cannot be read this entry is empty, and the loop below skips it;
  // joined with "/" it would point at the root.
  folders.push_back(std::filesystem::current_path(ec).string());
  for (std::string& folder : PathFolders()) folders.push_back(std::move(folder));
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    if (TryCandidate(folder + "/" + name, result, refused)) return result;
  }
  result.error = refused != 0 ? refused : winerr::kFileNotFound;
  return result;
}

std::wstring ProgramFolderOf(const std::wstring& commandLine) {
  const auto folderOf = [](const std::wstring& path) -> std::wstring {
    std::error_code ec;
    // The native form serves only for the test; the folder returned is cut from the text as the
    // caller wrote it.
    if (!std::filesystem::is_regular_file(ToNativePath(path), ec)) return L"";
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
  };
  if (commandLine.find_first_of(L"\\/") == std::wstring::npos) return L"";
  // The whole text goes first, so an existing path with blanks is not split at one of them.
  std::wstring folder = folderOf(commandLine);
  if (!folder.empty()) return folder;
  return folderOf(SplitProgramToken(commandLine));
}

std::string FindOnPath(const std::string& name) {
  if (name.empty()) return {};
  // A name with a slash is checked as given, without PATH. Unlike FindProgram, this lookup never
  // appends ".exe".
  if (name.find('/') != std::string::npos) return CheckCandidate(name) == 0 ? name : std::string();
  for (const std::string& folder : PathFolders()) {
    const std::string candidate = folder + "/" + name;
    if (CheckCandidate(candidate) == 0) return candidate;
  }
  return {};
}

}  // namespace plat
