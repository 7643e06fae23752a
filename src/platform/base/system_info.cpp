// User and program information.
#include "platform/base/system_info.h"

#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/base/text_codec.h"

namespace plat {

// Asks the kernel and the user database who runs the process and where its program lies. The
// folder is derived from the path, and the path is read anew at each call; a failed lookup shows
// as an empty text, or as "." for the folder.
std::wstring GetUserName() {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and then leaves result null, so both are
  // tested.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result) {
    return FromUtf8(result->pw_name);
  }
  if (const char* user = std::getenv("USER")) return FromUtf8(user);
  return L"";
}

std::wstring GetModulePathNative() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // readlink writes no terminating zero, so its count sets the length; a longer path is cut at
  // 4095 bytes.
  if (n <= 0) return L"";
  return FromUtf8(std::string(buf.data(), static_cast<size_t>(n)));
}

std::wstring GetModuleFolderNative() {
  std::wstring path = GetModulePathNative();
  const size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return L".";
  // "/opt/a/b" gives "/opt/a"; for "/b" the cut at 0 would leave an empty text, hence "/".
  return slash == 0 ? L"/" : path.substr(0, slash);
}

unsigned long CurrentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

uint32_t RealUserId() { return static_cast<uint32_t>(getuid()); }

uint32_t EffectiveUserId() { return static_cast<uint32_t>(geteuid()); }


}  // namespace plat
