// Safe opening of written and read files.
#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace plat {
namespace {

std::string Reason(int err) { return std::strerror(err); }

// Why an existing file, described by `st`, is not the user's own regular file; empty if it is.
std::string ForeignReason(const std::string& native, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return native + " is a symbolic link";
  if (!S_ISREG(st.st_mode)) return native + " is not a regular file";
  if (st.st_uid != geteuid()) return native + " belongs to another user";
  return {};
}

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& native) {
  const size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// The file behind a descriptor just opened; on failure the descriptor is closed.
bool Examine(int fd, const std::string& native, struct stat& st, std::string& error) {
  if (fstat(fd, &st) == 0) return true;
  error = "cannot examine " + native + ": " + Reason(errno);
  ::close(fd);
  return false;
}

// Back to blocking reads and writes once the file is known to be a regular one.
int Blocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenOwnedForWrite(const std::string& native, int flags, std::string& error) {
  // Create exclusively first, so that a file made now is known to be ours and gets 0600.
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (fchmod(fd, 0600) != 0) {
      error = "cannot set the mode of " + native + ": " + Reason(errno);
      ::close(fd);
      return -1;
    }
    return fd;
  }
  if (errno != EEXIST) {
    error = "cannot create " + native + ": " + Reason(errno);
    return -1;
  }
  // O_NONBLOCK: a FIFO planted in its place must not stop the open; it is refused below.
  fd = ::open(native.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      error = "refusing to write " + native + ": it is a symbolic link";
    } else {
      error = "cannot open " + native + ": " + Reason(err);
    }
    return -1;
  }
  struct stat st {};
  if (!Examine(fd, native, st, error)) return -1;
  if (const std::string why = ForeignReason(native, st); !why.empty()) {
    error = "refusing to write " + native + ": " + why.substr(native.size() + 1);
    ::close(fd);
    return -1;
  }
  return Blocking(fd);
}

int CreateTemporaryBeside(const std::string& native, std::string& temporaryPath,
                          std::string& error) {
  std::vector<char> name(native.begin(), native.end());
  const char suffix[] = ".XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof(suffix));  // with the terminating NUL
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a temporary file beside " + native + ": " + Reason(errno);
    return -1;
  }
  temporaryPath = name.data();
  if (fchmod(fd, 0600) != 0) {
    error = "cannot set the mode of " + temporaryPath + ": " + Reason(errno);
    ::close(fd);
    unlink(temporaryPath.c_str());
    return -1;
  }
  return fd;
}

bool CheckOwnedOrMissing(const std::string& native, std::string& error) {
  struct stat st {};
  if (lstat(native.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot examine " + native + ": " + Reason(errno);
    return false;
  }
  error = ForeignReason(native, st);
  return error.empty();
}

bool CreateOwnedFolders(const std::string& native, std::string& error) {
  if (native.empty()) return true;
  struct stat st {};
  if (lstat(native.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && st.st_uid != geteuid()) {
      error = native + " is a symbolic link of another user";
      return false;
    }
    if (stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = native + " is not a folder";
      return false;
    }
    if (st.st_uid != geteuid()) {
      error = native + " is a folder of another user";
      return false;
    }
    return true;
  }
  const std::string parent = FolderOf(native);
  if (parent != native && parent != "." && parent != "/") {
    struct stat ps {};
    if (stat(parent.c_str(), &ps) != 0 && !CreateOwnedFolders(parent, error)) return false;
  }
  if (mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create the folder " + native + ": " + Reason(errno);
    return false;
  }
  if (lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    error = native + " is not a folder of this user";
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && chmod(native.c_str(), 0700) != 0) {
    error = "cannot set the mode of " + native + ": " + Reason(errno);
    return false;
  }
  return true;
}

int OpenRegularInput(const std::string& native, std::string& error, int64_t maxBytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + native + ": " + Reason(errno);
    return -1;
  }
  struct stat st {};
  if (!Examine(fd, native, st, error)) return -1;
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? native + " is a folder" : native + " is not a regular file";
    ::close(fd);
    return -1;
  }
  if (maxBytes > 0 && static_cast<int64_t>(st.st_size) > maxBytes) {
    error = native + " is larger than " + std::to_string(maxBytes) + " bytes";
    ::close(fd);
    return -1;
  }
  return Blocking(fd);
}

bool CheckRegularInput(const std::string& native, std::string& error, int64_t maxBytes) {
  const int fd = OpenRegularInput(native, error, maxBytes);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReadRegularInput(const std::string& native, std::string& bytes, std::string& error,
                      int64_t maxBytes) {
  const int fd = OpenRegularInput(native, error, maxBytes);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + native + ": " + Reason(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // The file may grow while it is read; the limit holds for what is read, too.
    if (maxBytes > 0 && static_cast<int64_t>(bytes.size()) > maxBytes) {
      error = native + " is larger than " + std::to_string(maxBytes) + " bytes";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace plat
