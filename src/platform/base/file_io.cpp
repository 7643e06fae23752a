// The plain file-system calls, over POSIX.
#include "platform/base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace plat {
namespace {

// Both StatPath and StatDescriptor fill their result here, so a path and a descriptor are
// classified alike; devices, pipes and sockets come out as kOther.
PathStatus StatusOf(const struct stat& st) {
  PathStatus status;
  status.kind = S_ISREG(st.st_mode) ? PathKind::kFile
                : S_ISDIR(st.st_mode) ? PathKind::kFolder
                                      : PathKind::kOther;
  status.size = static_cast<int64_t>(st.st_size);
  // The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
  status.modifiedNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status.owner = static_cast<uint32_t>(st.st_uid);
  return status;
}

}  // namespace

PathStatus StatPath(const std::string& native) {
  struct stat st {};
  // The default PathStatus is kMissing, so a folder that may not be searched looks like an absent
  // path; only errno tells them apart.
  if (::stat(native.c_str(), &st) != 0) return {};
  return StatusOf(st);
}

bool StatDescriptor(int fd, PathStatus& status) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Written on success only; after a failure the caller's status keeps its old value.
  status = StatusOf(st);
  return true;
}

bool PathExists(const std::string& native) {
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0;
}

bool IsExecutableFile(const std::string& native) {
  struct stat st {};
  // The regular-file test is needed because a folder that may be entered passes X_OK too.
  return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

bool MakePrivateFolder(const std::string& native) { return ::mkdir(native.c_str(), 0700) == 0; }

bool RemoveFile(const std::string& native) { return ::unlink(native.c_str()) == 0; }

std::string CurrentFolderNative() {
  std::vector<char> buf(4096);
  // A path that does not fit into 4096 bytes with its final null makes getcwd fail, and the result
  // is empty.
  if (!::getcwd(buf.data(), buf.size())) return {};
  return buf.data();
}

bool ChangeFolder(const std::string& native) { return ::chdir(native.c_str()) == 0; }

bool CanOpenForReading(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool CloseDescriptor(int fd) { return ::close(fd) == 0; }

// One read call, not a loop: fewer bytes than asked for do not mean the end, only 0 does.
long ReadDescriptor(int fd, void* data, size_t size) { return ::read(fd, data, size); }

long ReadDescriptorAt(int fd, void* data, size_t size, int64_t offset) {
  return ::pread(fd, data, size, static_cast<off_t>(offset));
}

bool SyncDescriptor(int fd) { return ::fsync(fd) == 0; }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace plat
