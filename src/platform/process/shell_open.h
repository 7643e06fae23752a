// Opening a document, folder or URL with the program the desktop associates with it, with
// the result numbers of the Windows shell (above 32 is success).
#pragma once

#include <string>

namespace plat {

inline constexpr int kOpenSucceeded = 42;
inline constexpr int kOpenFileNotFound = 2;
inline constexpr int kOpenPathNotFound = 3;
inline constexpr int kOpenAccessDenied = 5;
inline constexpr int kOpenOutOfMemory = 8;
inline constexpr int kOpenNoAssociation = 31;

/// Opens the target: a URL ("scheme:..." with a scheme of two letters or more) as given, a file
/// or folder through the path helpers (a missing one gives 2, or 3 when its folder is missing
/// too; an unreadable one 5). The opener is started detached, with the target as its one
/// argument (never through a shell) and the working folder, when not empty, as its current
/// folder; it is not waited for. 31 when no opener can be started.
int OpenDocument(const std::wstring& target, const std::wstring& workingFolder);

/// The text of an opening result, as the execute action logs it.
std::wstring OpenResultText(int result);

}  // namespace plat
