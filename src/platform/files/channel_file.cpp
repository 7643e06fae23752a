/*
 * Reads, replaces and locks files and converts their lines to and from UTF-16LE bytes. The free
 * functions work on full paths, while ChannelFolder keeps a folder descriptor and resolves names
 * against it, so Open must have returned kOpen before its other methods or its Lock are used. Both
 * ways of replacing a file fill a temporary one in the same folder and rename it over the target,
 * so a reader finds the old content or the new, not a mixture. A lock lasts as long as the
 * descriptor that holds it.
 */
#include "platform/files/channel_file.h"

#include "platform/base/text_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

// Every line gets its own LF, the last included, as the two bytes 0A 00: the line "A" becomes 41
// 00 0A 00. An empty list gives no bytes.
std::string EncodeChannelLines(const std::vector<std::wstring>& lines) {
  std::string bytes;
  for (const std::wstring& line : lines) {
    bytes += ToUtf16le(line);
    bytes.push_back('\n');
    bytes.push_back('\0');
  }
  return bytes;
}

std::wstring DecodeChannelText(std::string_view bytes) {
  std::wstring text = FromUtf16le(bytes);
  // What the decoder left as a surrogate had no partner.
  for (wchar_t& c : text) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  }
  return text;
}

// The result has at least one element, and text after the last LF counts as a line even when
// empty: "a\nb\n" gives "a", "b" and "". A CR stays in its line.
std::vector<std::wstring> SplitChannelLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (;;) {
    const size_t lf = text.find(L'\n', start);
    if (lf == std::wstring::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

// An empty file succeeds with empty bytes; a failure also leaves them empty, so only the return
// value tells the two apart.
bool ReadWholeFile(const std::string& nativePath, std::string& bytes, int* error) {
  bytes.clear();
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      ::close(fd);
      bytes.clear();
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

int ReplaceFileAtomically(const std::string& nativePath, const std::string& bytes) {
  const std::filesystem::path target(nativePath);
  // The temporary file sits beside the target because rename can't cross file systems. For dir/a
  // the pattern is dir/.a.XXXXXX, and mkostemp writes the real name into it in place.
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return errno;
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that a crash can't leave the target's name on
  // content that never reached the disk. The first error is the one returned.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(pattern.c_str(), nativePath.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(pattern.c_str());
  return err;
}

FileLockGuard::FileLockGuard(const std::string& lockPath, bool wait) {
  m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0) return;
  // Without wait, a lock held elsewhere fails at once with EWOULDBLOCK, which sets m_busy and so
  // differs from other failures. errno is read before close, which may change it.
  while (::flock(m_fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    m_busy = errno == EWOULDBLOCK;
    ::close(m_fd);
    m_fd = -1;
    return;
  }
}

FileLockGuard::~FileLockGuard() {
  if (m_fd >= 0) ::close(m_fd);  // the lock goes with the descriptor
}

std::string ChannelLockPath(const std::string& channelNativePath) {
  return channelNativePath + ".lock";
}

// A different file from ChannelLockPath, so holding one lock doesn't block the other.
std::string PlayerLockPath(const std::string& channelNativePath) {
  return channelNativePath + ".player.lock";
}

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  // Replacing a file by rename changes the inode; size and time help to show edits made in place.
  // The time is in nanoseconds: 5 s and 7 ns give 5000000007.
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
          static_cast<uint64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why what was opened may not be served: another user's, or open to others' writes.
std::string OwnershipRefusal(const struct stat& info) {
  if (info.st_uid != ::geteuid())
    return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  // 022 covers the write bits of group and others: 0644 passes, 0664 is refused.
  if ((info.st_mode & 022) != 0) return "is writable by group or others (mode " + ModeText(info.st_mode) + ")";
  return {};
}

// An open that never follows a link in the last component and never blocks (a FIFO).
int OpenAt(int folder, const std::string& name, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ELOOP from O_NOFOLLOW: the name is a link.
bool IsLink(int folder, const std::string& name) {
  struct stat info {};
  // A failed lookup counts as no link and overwrites errno, so callers copy errno first.
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Reaching the limit and reaching the end both return true; the caller tells them apart by the
// size.
bool ReadUpTo(int fd, size_t limit, std::string& bytes) {
  bytes.clear();
  char buffer[8192];
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ChannelFolder::~ChannelFolder() {
  if (m_fd >= 0) ::close(m_fd);
}

ChannelFolder::Outcome ChannelFolder::Open(const std::string& nativePath, std::string& reason,
                                           int& error) {
  // Opening again drops the earlier folder. After any outcome but kOpen, m_fd is negative.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = OpenAt(AT_FDCWD, nativePath, O_RDONLY | O_DIRECTORY);
  if (m_fd < 0) {
    error = errno;
    if (error == ENOENT) return Outcome::kMissing;
    // With O_DIRECTORY a link is ENOTDIR, not ELOOP.
    if (error == ELOOP || error == ENOTDIR) {
      reason = IsLink(AT_FDCWD, nativePath) ? "is a symbolic link" : "is not a folder";
      return Outcome::kRefused;
    }
    return Outcome::kFailed;
  }
  struct stat info {};
  // The checks look at the descriptor, not the path, so they judge the very folder that later
  // calls use.
  if (::fstat(m_fd, &info) != 0) {
    error = errno;
    ::close(m_fd);
    m_fd = -1;
    return Outcome::kFailed;
  }
  reason = OwnershipRefusal(info);
  if (reason.empty()) return Outcome::kOpen;
  ::close(m_fd);
  m_fd = -1;
  return Outcome::kRefused;
}

ChannelFolder::Outcome ChannelFolder::Read(const std::string& name, uint64_t maxBytes,
                                           size_t headBytes, FileRead& out, std::string& reason,
                                           int& error) const {
  out = FileRead();
  const int fd = OpenAt(m_fd, name, O_RDONLY);
  if (fd < 0) {
    error = errno;
    if (error == ENOENT) return Outcome::kMissing;
    if (error == ELOOP || IsLink(m_fd, name)) {
      reason = "is a symbolic link";
      return Outcome::kRefused;
    }
    return Outcome::kFailed;
  }
  struct stat info {};
  Outcome outcome = Outcome::kOpen;
  if (::fstat(fd, &info) != 0) {
    error = errno;
    outcome = Outcome::kFailed;
  } else if (!S_ISREG(info.st_mode)) {
    reason = "is not a regular file";
    outcome = Outcome::kRefused;
  } else if (reason = OwnershipRefusal(info); !reason.empty()) {
    outcome = Outcome::kRefused;
  } else {
    out.identity = IdentityOf(info);
    // One byte past the limit tells a file that grew since its size was read.
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // With maxBytes 100 and headBytes 10, a size of 150 reads just 10 bytes. A size of 100 asks
    // for 101: getting 100 means the file is whole, getting 101 means it grew, and it is cut to 10
    // and marked oversized.
    const size_t wanted = size > maxBytes ? headBytes : static_cast<size_t>(maxBytes) + 1;
    if (!ReadUpTo(fd, wanted, out.bytes)) {
      error = errno;
      outcome = Outcome::kFailed;
    } else if (size > maxBytes || out.bytes.size() > maxBytes) {
      out.oversized = true;
      if (out.bytes.size() > headBytes) out.bytes.resize(headBytes);
    }
  }
  ::close(fd);
  return outcome;
}

// The name isn't opened, and a link yields its own identity, not its target's.
bool ChannelFolder::Identify(const std::string& name, FileIdentity& out) const {
  struct stat info {};
  if (::fstatat(m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  out = IdentityOf(info);
  return true;
}

int ChannelFolder::Replace(const std::string& name, const std::string& bytes,
                           FileIdentity* written) const {
  std::string temporary;
  int fd = -1;
  // O_EXCL makes sure the temporary file is new. Only a name already taken leads to another try
  // with a fresh random suffix; other errors return at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return errno;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
    temporary = "." + name + "." + suffix;
    fd = OpenAt(m_fd, temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int err = 0;
  struct stat info {};
  // fchmod sets the exact mode whatever the umask removed. fstat comes after the last write, so
  // size and time are final, and the rename keeps them and the inode: the identity still fits the
  // file under its new name.
  if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0 || ::fstat(fd, &info) != 0)
    err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(m_fd, temporary.c_str(), m_fd, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(m_fd, temporary.c_str(), 0);
    return err;
  }
  if (written) *written = IdentityOf(info);
  return 0;
}

// Waits until the lock is free. m_fd is set only once it is held; otherwise m_error, m_reason or
// both tell why.
ChannelFolder::Lock::Lock(const ChannelFolder& folder, const std::string& name) {
  const int fd = OpenAt(folder.m_fd, name, O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    m_error = errno;
    if (m_error == ELOOP) m_reason = "is a symbolic link";
    return;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    m_error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    m_reason = "is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    m_reason = OwnershipRefusal(info);
  } else {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_error = errno;
        ::close(fd);
        return;
      }
    }
    m_fd = fd;
    return;
  }
  ::close(fd);
}

ChannelFolder::Lock::~Lock() {
  // The lock file stays on disk. Deleting it could let a second process lock a new file of that
  // name while the old one is still held.
  if (m_fd >= 0) ::close(m_fd);
}

// The bytes are taken as unsigned so that values from 0x80 up aren't sign-extended into the hash,
// and the multiplication wraps by definition. Empty input gives the starting value and length 0.
// Equal marks make equal content likely, not certain.
ContentMark MarkOf(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return {hash, bytes.size()};
}

}  // namespace plat
