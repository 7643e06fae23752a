// Safe opening of written and read files.
#include "platform/base/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace plat {
namespace {

std::string Reason(int err) { return std::strerror(err); }

// Fails with `why` and errno `err`, which the building of the text must not change.
int Refuse(std::string& error, std::string why, int err) {
  error = std::move(why);
  errno = err;
  return -1;
}

// Why an existing file, described by `st`, is not the user's own regular file; empty if it is.
std::string ForeignReason(const std::string& native, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return native + " is a symbolic link";
  if (!S_ISREG(st.st_mode)) return native + " is not a regular file";
  if (st.st_uid != geteuid()) return native + " belongs to another user";
  return {};
}

int ForeignErrno(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return EPERM;
}

// When this process started, on the clock of file times: a temporary last changed before it
// was left by a run that has ended (or by another program), never by this one.
timespec ProcessStart() {
  static const timespec start = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The kernel's own record of the start, when it can be read: it precedes this first call.
    long ticks = sysconf(_SC_CLK_TCK);
    FILE* stat = std::fopen("/proc/self/stat", "re");
    FILE* uptime = std::fopen("/proc/uptime", "re");
    unsigned long long startTicks = 0;
    double up = 0;
    bool known = false;
    if (stat != nullptr && uptime != nullptr && ticks > 0) {
      char buffer[1024];
      const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
      buffer[n] = '\0';
      // The fields after the command name, which is in parentheses and may hold blanks.
      const char* close = std::strrchr(buffer, ')');
      known = close != nullptr &&
              std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d "
                                      "%*d %*d %*d %*d %llu", &startTicks) == 1 &&
              std::fscanf(uptime, "%lf", &up) == 1;
    }
    if (stat != nullptr) std::fclose(stat);
    if (uptime != nullptr) std::fclose(uptime);
    if (!known) return now;
    const double age = up - static_cast<double>(startTicks) / static_cast<double>(ticks);
    if (age < 0) return now;
    // Whole seconds down: a temporary of this second is never taken for an old one.
    const time_t seconds = now.tv_sec - static_cast<time_t>(age) - 1;
    return timespec{seconds, 0};
  }();
  return start;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether `name` is `prefix` followed by the six characters mkstemp and mkdtemp put there.
bool IsTemporaryName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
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

int OpenOwnedForWrite(const std::string& native, WriteMode mode, std::string& error) {
  return OpenOwnedForWrite(native, mode == WriteMode::kAppend ? O_APPEND : O_TRUNC, error);
}

int OpenOwnedForWrite(const std::string& native, int flags, std::string& error) {
  // Create exclusively first, so that a file made now is known to be ours and gets 0600. A file
  // made now is empty already: only O_APPEND of the caller's flags has a meaning for it.
  int fd = ::open(native.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (flags & O_APPEND), 0600);
  if (fd >= 0) {
    if (fchmod(fd, 0600) != 0) {
      error = "cannot set the mode of " + native + ": " + Reason(errno);
      ::close(fd);
      return -1;
    }
    return fd;
  }
  if (errno != EEXIST) {
    const int err = errno;
    return Refuse(error, "cannot create " + native + ": " + Reason(err), err);
  }
  // O_NONBLOCK: a FIFO planted in its place must not stop the open; it is refused below. The
  // truncation waits until the file is known to be the user's own.
  fd = ::open(native.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (flags & ~O_TRUNC));
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Refuse(error, "refusing to write " + native + ": it is a symbolic link", ELOOP);
    }
    return Refuse(error, "cannot open " + native + ": " + Reason(err), err);
  }
  struct stat st {};
  if (!Examine(fd, native, st, error)) return -1;
  if (const std::string why = ForeignReason(native, st); !why.empty()) {
    ::close(fd);
    return Refuse(error, "refusing to write " + native + ": " + why.substr(native.size() + 1),
                  ForeignErrno(st));
  }
  if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return Refuse(error, "cannot empty " + native + ": " + Reason(err), err);
  }
  return Blocking(fd);
}

bool WriteOwnedFile(const std::string& native, const std::string& bytes, std::string& error) {
  const int fd = OpenOwnedForWrite(native, O_TRUNC, error);
  if (fd < 0) return false;
  // A file of ours that was there before keeps its mode through open: it is made private too.
  if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, bytes)) {
    error = "cannot write " + native + ": " + Reason(errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    error = "cannot write " + native + ": " + Reason(errno);
    return false;
  }
  return true;
}

namespace {

// Calls `remove` (folder descriptor, entry name) for every entry of the folder of `prefix`
// named `prefix` + six characters that is of this user, of the kind `kind` (S_IFREG or
// S_IFDIR, links are never taken) and, unless `anyAge`, last changed before this process
// started. Returns how many `remove` removed.
template <class Remove>
int RemoveStaleEntries(const std::string& prefix, mode_t kind, Remove remove, bool anyAge = false) {
  const std::string folder = FolderOf(prefix);
  const size_t slash = prefix.rfind('/');
  const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  if (base.empty()) return 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  const timespec start = ProcessStart();
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    if (!IsTemporaryName(entry->d_name, base)) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if ((st.st_mode & S_IFMT) != kind || st.st_uid != geteuid() || (!anyAge && !Before(st.st_mtim, start)))
      continue;
    stale.emplace_back(entry->d_name);
  }
  int removed = 0;
  for (const std::string& name : stale) removed += remove(dirfd(dir), name.c_str()) ? 1 : 0;
  closedir(dir);
  return removed;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& native) {
  if (native.empty() || native.back() == '/') return 0;
  return RemoveStaleEntries(native + ".", S_IFREG,
                            [](int dir, const char* name) { return unlinkat(dir, name, 0) == 0; });
}

namespace {

// Removes the entry `name` of the folder `parent` and, for a folder, everything in it, without
// following a link anywhere: a link is removed as itself.
bool RemoveTree(int parent, const char* name) {
  if (unlinkat(parent, name, 0) == 0) return true;
  if (errno != EISDIR && errno != EPERM) return errno == ENOENT;  // a folder gives one of these
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  bool removed = true;
  for (const std::string& inner : names) removed = RemoveTree(dirfd(dir), inner.c_str()) && removed;
  closedir(dir);
  return removed && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// The name a folder of MakeLockedTemporaryFolder is made with, before it is locked.
std::string NewFolderPrefix(const std::string& prefix) { return prefix + "new-"; }

}  // namespace

int MakeLockedTemporaryFolder(const std::string& prefix, std::string& path, std::string& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string made = NewFolderPrefix(prefix) + "XXXXXX";
    if (!mkdtemp(made.data())) {
      error = "cannot make a folder " + made + ": " + Reason(errno);
      return -1;
    }
    const int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = "cannot hold the folder " + made + ": " + Reason(errno);
      if (fd >= 0) ::close(fd);
      rmdir(made.c_str());
      return -1;
    }
    // Locked: now it may bear the name the removal of stale folders judges by the lock alone.
    const std::string named = prefix + made.substr(made.size() - 6);
    if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE) == 0) {
      path = named;
      return fd;
    }
    const int err = errno;
    rmdir(made.c_str());
    ::close(fd);
    if (err != EEXIST) {
      error = "cannot name the folder " + named + ": " + Reason(err);
      return -1;
    }
  }
  error = "cannot make a folder " + prefix + "XXXXXX: every name tried is taken";
  return -1;
}

int RemoveStaleTemporaryFolders(const std::string& prefix) {
  const auto removeUnlocked = [](int dir, const char* name) {
    // A folder whose owner still runs is locked by it; the lock is held through the removal so
    // that no owner starts on it meanwhile.
    const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool removed = fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
                         flock(fd, LOCK_EX | LOCK_NB) == 0 && RemoveTree(dir, name);
    ::close(fd);
    return removed;
  };
  // A folder under its own name is locked from the start: without a lock its owner has ended.
  // Under the name it was made with, it is not locked yet for a moment: only old ones go.
  return RemoveStaleEntries(prefix, S_IFDIR, removeUnlocked, true) +
         RemoveStaleEntries(NewFolderPrefix(prefix), S_IFDIR, removeUnlocked);
}

int CreateTemporaryBeside(const std::string& native, std::string& temporaryPath,
                          std::string& error) {
  RemoveStaleTemporaries(native);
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

bool ReplaceOwnedFile(const std::string& native, const std::string& bytes, std::string& error) {
  if (!CheckOwnedOrMissing(native, error)) return false;
  std::string temporary;
  const int fd = CreateTemporaryBeside(native, temporary, error);
  if (fd < 0) return false;
  if (!WriteAll(fd, bytes) || fsync(fd) != 0) {
    error = "cannot write " + temporary + ": " + Reason(errno);
    ::close(fd);
    unlink(temporary.c_str());
    return false;
  }
  if (::close(fd) != 0 || std::rename(temporary.c_str(), native.c_str()) != 0) {
    error = "cannot replace " + native + ": " + Reason(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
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

std::string CheckAppendableOwnedFile(const std::string& native) {
  const int fd =
      ::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return "is a symbolic link";
    return {};
  }
  struct stat info {};
  std::string reason;
  if (::fstat(fd, &info) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    reason = "is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    reason = "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  ::close(fd);
  return reason;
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
    const int err = errno;
    return Refuse(error, "cannot open " + native + ": " + Reason(err), err);
  }
  struct stat st {};
  if (!Examine(fd, native, st, error)) return -1;
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Refuse(error,
                  S_ISDIR(st.st_mode) ? native + " is a folder" : native + " is not a regular file",
                  S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (maxBytes > 0 && static_cast<int64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return Refuse(error, native + " is larger than " + std::to_string(maxBytes) + " bytes", EFBIG);
  }
  return Blocking(fd);
}

bool CheckRegularInput(const std::string& native, std::string& error, int64_t maxBytes) {
  const int fd = OpenRegularInput(native, error, maxBytes);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

RegularInput::~RegularInput() {
  if (m_fd >= 0) ::close(m_fd);
}

bool RegularInput::Open(const std::string& native, std::string& error, int64_t maxBytes) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = OpenRegularInput(native, error, maxBytes);
  m_native = native;
  m_maxBytes = maxBytes;
  m_read = 0;
  return m_fd >= 0;
}

bool RegularInput::Read(std::string& bytes, size_t count, std::string& error) {
  if (m_fd < 0) {
    Refuse(error, "cannot read " + m_native + ": it is not open", EBADF);
    return false;
  }
  char buffer[65536];
  while (count > 0) {
    const ssize_t n = ::read(m_fd, buffer, std::min(sizeof(buffer), count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      Refuse(error, "cannot read " + m_native + ": " + Reason(err), err);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    count -= static_cast<size_t>(n);
    m_read += n;
    // The file may grow while it is read; the limit holds for what is read, too.
    if (m_maxBytes > 0 && m_read > m_maxBytes) {
      Refuse(error, m_native + " is larger than " + std::to_string(m_maxBytes) + " bytes", EFBIG);
      return false;
    }
  }
  return true;
}

bool ReadRegularInput(const std::string& native, std::string& bytes, std::string& error,
                      int64_t maxBytes) {
  RegularInput input;
  if (!input.Open(native, error, maxBytes)) return false;
  bytes.clear();
  return input.ReadAll(bytes, error);
}

bool RegularInput::ReadAll(std::string& bytes, std::string& error) {
  if (m_fd < 0) return Read(bytes, SIZE_MAX, error);
  // The file read once into room of its size: a large scenario is held once, not in a buffer
  // grown by doubling past it. What the file gained since is read after it.
  struct stat st {};
  if (fstat(m_fd, &st) == 0 && st.st_size > m_read) {
    const size_t start = bytes.size();
    const size_t size = static_cast<size_t>(st.st_size - m_read);
    if (m_maxBytes > 0 && static_cast<int64_t>(st.st_size) > m_maxBytes) {
      Refuse(error, m_native + " is larger than " + std::to_string(m_maxBytes) + " bytes", EFBIG);
      return false;
    }
    bytes.resize(start + size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(m_fd, bytes.data() + start + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        bytes.resize(start + got);
        Refuse(error, "cannot read " + m_native + ": " + Reason(err), err);
        return false;
      }
      if (n == 0) break;  // the file shrank
      got += static_cast<size_t>(n);
    }
    bytes.resize(start + got);
    m_read += static_cast<int64_t>(got);
    if (got < size) return true;
  }
  return Read(bytes, SIZE_MAX, error);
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
