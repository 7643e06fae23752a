// Path helpers of the data sets.
#include "core/data/csv_paths.h"

#include "core/base/file_manager.h"
#include "platform/base/paths.h"

#include <vector>

// Turns a path into a full one by splitting off its root, resolving the remaining parts on a stack
// and joining both again. The result depends on the current directory at the time of the call.
std::wstring CsvFullPath(const std::wstring& path) {
  std::wstring joined = PathInCurrentFolder(plat::ToBackslashes(path));
  if (joined.size() >= 1 && joined[0] == L'\\' && (joined.size() < 2 || joined[1] != L'\\')) {
    const std::wstring current = CFileManager::GetInstance()->GetMyCurrentDirectory();
    if (current.size() >= 2 && current[1] == L':') joined = current.substr(0, 2) + joined;
  }

  // The prefix that ".." never climbs above: "X:\" or "\\server\share\".
  size_t rootEnd = 0;
  if (joined.size() >= 2 && joined[1] == L':') {
    rootEnd = 2;
  } else if (joined.compare(0, 2, L"\\\\") == 0) {
    size_t server = joined.find(L'\\', 2);
    size_t share = server == std::wstring::npos ? server : joined.find(L'\\', server + 1);
    // The root ends before the separator after the share: \\srv\data\..\a keeps \\srv\data and
    // gives \\srv\data\a.
    rootEnd = share == std::wstring::npos ? joined.size() : share;
  }
  const std::wstring root = joined.substr(0, rootEnd);

  std::vector<std::wstring> parts;
  size_t at = rootEnd;
  while (at <= joined.size()) {
    size_t next = joined.find(L'\\', at);
    if (next == std::wstring::npos) next = joined.size();
    std::wstring part = joined.substr(at, next - at);
    if (part == L"..") {
      // At the root there is nothing to pop, so C:\..\b gives C:\b.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(std::move(part));
    }
    at = next + 1;
  }
  std::wstring full = root;
  for (const std::wstring& part : parts) full += L"\\" + part;
  // A bare drive such as C: needs the separator to name its root folder.
  if (full == root) full += L"\\";
  return full;
}
