/*
 * Finds a folder for the user's lock files and holds an flock on one file in it for as long as the
 * object lives. The lock file stays behind on release; the flock counts, not the file's existence.
 */
#include "platform/files/instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

std::string UserRuntimeFolder() {
  struct stat info {};
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR")) {
    if (*xdg && ::stat(xdg, &info) == 0 && S_ISDIR(info.st_mode)) return xdg;
  }
  const std::string folder = "/tmp/kestrix-runtime-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // An existing folder passed mkdir, so it is checked here; lstat makes a link fail, and mode 0755
  // fails because 0755 & 0077 is 0055.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::getuid() || (info.st_mode & 0077) != 0)
    return {};
  return folder;
}

InstanceLock::~InstanceLock() {
  if (m_fd >= 0) ::close(m_fd);
}

bool InstanceLock::TryAcquire(const std::string& name) {
  const std::string folder = UserRuntimeFolder();
  if (folder.empty()) return false;
  std::string file = name;
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  const std::string path = folder + "/" + file + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // The former lock goes only now, so a failed attempt keeps it.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
  return true;
}

}  // namespace plat
