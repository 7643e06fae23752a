/*
 * Keeps one descriptor open for writing and runs locks, seeks, truncation and writes on it. Open
 * must succeed first: without a descriptor each of these fails with the Windows number for EBADF,
 * while Close does nothing. Success does not reset the stored error, so Error() has meaning only
 * after a call returned false.
 */
#include "platform/files/file_lock.h"

#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/win_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace plat {

bool LockableFile::Fail(int err) {
  m_error = WinErrorFromErrno(err);
  return false;
}

bool LockableFile::Open(const std::wstring& path) {
  Close();
  const std::string native = ToNativePath(path);
  std::string why;
  m_fd = OpenOwnedForWrite(native, 0, why);
  if (m_fd >= 0) return true;
  // A missing file is created, so ENOENT means a folder on the way is missing.
  if (errno == ENOENT) {
    m_error = winerr::kPathNotFound;
    return false;
  }
  // Folded into EACCES so that the caller sees one access error for these refusals.
  if (errno == ELOOP || errno == EPERM || errno == EINVAL) return Fail(EACCES);
  return Fail(errno);
}

bool LockableFile::SetLock(short type, uint64_t offset, uint64_t length, bool wait) {
  if (m_fd < 0) return Fail(EBADF);
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kMaxOffset) return Fail(EINVAL);
  // fcntl needs start + length to stay within off_t; Windows lets a range run past any file.
  if (length > kMaxOffset - offset) length = kMaxOffset - offset;
  // Offset 100 with the largest uint64_t length arrives here with length kMaxOffset - 100, so
  // neither cast below can turn negative.
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  const int command = wait ? F_OFD_SETLKW : F_OFD_SETLK;
  for (;;) {
    if (::fcntl(m_fd, command, &lock) == 0) return true;
    // A signal only restarts the request; EAGAIN, a conflict met without waiting, becomes an
    // access error.
    if (errno != EINTR) return Fail(errno == EAGAIN ? EACCES : errno);
  }
}

bool LockableFile::LockRange(uint64_t offset, uint64_t length, bool exclusive) {
  return SetLock(exclusive ? F_WRLCK : F_RDLCK, offset, length, true);
}

bool LockableFile::UnlockRange(uint64_t offset, uint64_t length) {
  return SetLock(F_UNLCK, offset, length, false);
}

bool LockableFile::SeekToEnd() {
  if (m_fd < 0) return Fail(EBADF);
  return ::lseek(m_fd, 0, SEEK_END) >= 0 || Fail(errno);
}

bool LockableFile::SeekToStart() {
  if (m_fd < 0) return Fail(EBADF);
  return ::lseek(m_fd, 0, SEEK_SET) >= 0 || Fail(errno);
}

bool LockableFile::Write(const std::string& bytes) {
  if (m_fd < 0) return Fail(EBADF);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // write may take fewer bytes than asked; the loop goes on from there.
    done += static_cast<size_t>(n);
  }
  return true;
}

bool LockableFile::Truncate() {
  if (m_fd < 0) return Fail(EBADF);
  // ftruncate leaves the write position where it was, so seek to the start before writing anew.
  return ::ftruncate(m_fd, 0) == 0 || Fail(errno);
}

void LockableFile::Close() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace plat
