// Documents and URLs through the opener program.
#include "platform/process/shell_open.h"

#include "platform/process/command_line.h"
#include "platform/base/paths.h"
#include "platform/process/process.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace plat {

namespace {

// Only the text before the first colon decides. A colon at index 0 or 1 does not count, so
// "C:\a.txt" stays a path, while "mailto:x", with its colon at 6, is a URL. The first character
// must be a letter, so "/a/b:c" fails at once and is a path too.
bool IsUrl(const std::wstring& target) {
  const size_t colon = target.find(L':');
  if (colon == std::wstring::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    const wchar_t c = target[i];
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                    (i > 0 && ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int OpenDocument(const std::wstring& target, const std::wstring& workingFolder) {
  if (target.empty()) return kOpenFileNotFound;
  std::string argument;
  if (IsUrl(target)) {
    argument = ToUtf8(target);
  } else {
    argument = ToNativePath(target);
    std::error_code ec;
    const std::filesystem::path path(argument);
    // With the error code overload a failed lookup throws nothing and counts as missing. When /tmp
    // exists, "/tmp/none.txt" gives 2; "/none/a.txt" without /none gives 3. A bare name has an
    // empty parent and gives 2.
    if (!std::filesystem::exists(path, ec)) {
      const std::filesystem::path parent = path.parent_path();
      return parent.empty() || std::filesystem::is_directory(parent, ec) ? kOpenFileNotFound
                                                                          : kOpenPathNotFound;
    }
    if (::access(argument.c_str(), R_OK) != 0) return kOpenAccessDenied;
  }
  std::wstring opener = Settings::Instance().Get(setting::kOpener);
  if (opener.empty()) opener = L"xdg-open";
  // An opener with a separator is a path and goes through the path conversion; a bare name such as
  // xdg-open is only re-encoded for the search.
  const bool hasFolder = opener.find_first_of(L"\\/") != std::wstring::npos;
  const std::string program = FindOnPath(hasFolder ? ToNativePath(opener) : ToUtf8(opener));
  if (program.empty()) return kOpenNoAssociation;
  SpawnRequest request;
  request.program = program;
  // The target is one argv element, so spaces and shell characters in it need no quoting.
  request.argv = {program, argument};
  request.workingFolder = workingFolder.empty() ? std::string() : ToNativePath(workingFolder);
  request.detached = true;
  uint32_t error = 0;
  // Success means only that the opener was started; whether it could show the target is not known
  // here.
  if (Spawn(request, error)) return kOpenSucceeded;  // let go: the reaper collects it
  // A file not found here concerns the opener, since a target path was checked above, so it
  // becomes 31 and not 2. Other errors give 0, which is below 32 and so still reads as a failure.
  switch (error) {
    case kDirectoryInvalid:
    case winerr::kPathNotFound:
      return kOpenPathNotFound;
    case winerr::kAccessDenied:
      return kOpenAccessDenied;
    case winerr::kNotEnoughMemory:
      return kOpenOutOfMemory;
    case winerr::kFileNotFound:
      return kOpenNoAssociation;
    default:
      return 0;
  }
}

// Covers more numbers than OpenDocument returns, such as 26 to 30. Success (42) has no case and
// would get the "unknown" text, so ask only for failures.
std::wstring OpenResultText(int result) {
  switch (result) {
    case 0: return L"The operating system is out of resources.";
    case 2: return L"The specified file was not found.";
    case 3: return L"The specified path was not found.";
    case 5: return L"The operating system denied access to the specified file.";
    case 8: return L"There was not enough memory to complete the operation.";
    case 11: return L"The .exe file is invalid (non-Win32 .exe or error in .exe image).";
    case 26: return L"A sharing violation occurred.";
    case 27: return L"The file name association is incomplete or invalid.";
    case 28: return L"The DDE transaction could not be completed because the request timed out.";
    case 29: return L"The DDE transaction failed.";
    case 30:
      return L"The DDE transaction could not be completed because other DDE transactions were "
             L"being processed.";
    case 31:
      return L"There is no application associated with the given file name extension. This "
             L"error will also be returned if you attempt to print a file that is not printable.";
    case 32: return L"The specified DLL was not found.";
    default: return L"The reason for 'Execute Command' failure is unknown.";
  }
}

}  // namespace plat
