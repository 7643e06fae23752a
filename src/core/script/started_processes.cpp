// The handles of started programs.
#include "core/script/started_processes.h"

#include "platform/process/process_tree.h"

#include <map>
#include <mutex>

namespace desk {
namespace {
std::mutex g_lock;
// Made on the first call; callers hold g_lock for as long as they use the reference.
std::map<uint32_t, plat::ProcessHandle>& Table() {
  static std::map<uint32_t, plat::ProcessHandle> table;
  return table;
}
}  // namespace

void KeepStartedProcess(const plat::ProcessHandle& process) {
  if (!process || process->Id() == 0) return;
  std::lock_guard<std::mutex> lock(g_lock);
  // Ended processes are cleared out here, so until the next call a lookup can still return one
  // that has ended.
  std::erase_if(Table(), [](auto& entry) { return !entry.second->Running(); });
  Table()[process->Id()] = process;
}

plat::ProcessHandle StartedProcessHandle(uint32_t pid) {
  std::lock_guard<std::mutex> lock(g_lock);
  const auto found = Table().find(pid);
  return found == Table().end() ? nullptr : found->second;
}

void DropStartedProcess(uint32_t pid) {
  std::lock_guard<std::mutex> lock(g_lock);
  Table().erase(pid);
}

// Leaves the table as it is. Two ended processes, the second without a name, give "120 a.exe, 134
// ?"; none gives an empty text.
std::wstring EndStartedTree(const plat::ProcessHandle& process) {
  std::wstring text;
  for (const plat::EndedProcess& ended : plat::EndProcessTree(process)) {
    if (!text.empty()) text += L", ";
    text += std::to_wstring(ended.pid) + L" " + (ended.name.empty() ? L"?" : ended.name);
  }
  return text;
}

}  // namespace desk
