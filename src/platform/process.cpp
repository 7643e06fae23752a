// Processes through /proc and signals.
#include "platform/process.h"

#include "platform/ascii.h"
#include "platform/text_codec.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/types.h>
#include <unistd.h>

namespace plat {

namespace {

// Checks and kills processes by id, and matches a process against an image name. Both signalling
// calls pass the id through this range test first, because kill reads zero and negative ids as
// groups and an id above INT_MAX would turn negative in the cast. The image match reads /proc
// afresh on each call and compares names reduced to one form.
bool IsSingleProcessId(uint32_t pid) { return pid != 0 && pid <= static_cast<uint32_t>(INT_MAX); }

// The comparable form of an image name: its file name without folders and without a final
// ".exe", in lower case.
std::wstring ImageKey(std::wstring name) {
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  LowerAsciiInPlace(name);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") == 0) name.resize(name.size() - 4);
  return name;
}

}  // namespace

bool CanOpenProcess(uint32_t pid) {
  if (!IsSingleProcessId(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

bool ReadProcessImage(uint32_t pid, std::wstring& name, bool& truncated) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(base + "/exe", ec);
  if (!ec && !exe.filename().empty()) {
    name = FromUtf8(exe.filename().string());
    truncated = false;
    return true;
  }
  std::ifstream comm(base + "/comm");
  std::string line;
  if (!std::getline(comm, line) || line.empty()) return false;
  name = FromUtf8(line);
  // A line of exactly 15 bytes may be whole or cut, and nothing tells which, so it counts as cut.
  truncated = line.size() >= 15;
  return true;
}

bool ProcessRunsImage(uint32_t pid, const std::wstring& imageName, std::wstring& running) {
  running.clear();
  bool truncated = false;
  if (!ReadProcessImage(pid, running, truncated)) return false;
  const std::wstring want = ImageKey(imageName);
  const std::wstring have = ImageKey(running);
  if (want == have) return true;
  // The cut name "averylongprogra" thus matches "averylongprogram.exe", whose key has 16
  // characters; an uncut name has to be equal.
  return truncated && want.size() > have.size() && want.compare(0, have.size(), have) == 0;
}

bool TerminateProcess(uint32_t pid) {
  if (!IsSingleProcessId(pid)) {
    errno = EINVAL;
    return false;
  }
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace plat
