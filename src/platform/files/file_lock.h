// A file opened for writing with byte-range locks, in place of CreateFileW (OPEN_ALWAYS,
// GENERIC_WRITE), LockFileEx, UnlockFileEx and WriteFile. Locks are open-file-description
// locks (fcntl F_OFD_*): they belong to this open file, so two opens in one process exclude
// each other as two handles do on Windows, and they are released when the file is closed.
// Failures keep the Windows shape: false, with the Windows error number in Error().
#pragma once

#include <cstdint>
#include <string>

namespace plat {

class LockableFile {
 public:
  LockableFile() = default;
  ~LockableFile() { Close(); }
  LockableFile(const LockableFile&) = delete;
  LockableFile& operator=(const LockableFile&) = delete;

  /// Opens the file (Windows-style path) for writing, creating it when it does not exist;
  /// its contents are kept. A new file gets mode 0600 whatever the umask; a symbolic link, a
  /// file that is not a regular one or another user's file is refused as ERROR_ACCESS_DENIED
  /// (5), as is a refused folder; a missing folder is ERROR_PATH_NOT_FOUND (3).
  bool Open(const std::wstring& path);
  bool IsOpen() const { return m_fd >= 0; }
  /// Locks length bytes from offset, exclusive or shared, waiting until the lock is granted
  /// (a range that reaches beyond the largest file offset is cut there). A lock this file
  /// already holds over the range is replaced.
  bool LockRange(uint64_t offset, uint64_t length, bool exclusive);
  bool UnlockRange(uint64_t offset, uint64_t length);
  /// Moves the write position to the end or the start of the file.
  bool SeekToEnd();
  bool SeekToStart();
  /// Empties the open file.
  bool Truncate();
  /// Writes all the bytes at the write position; false when not all were written.
  bool Write(const std::string& bytes);
  /// Closes the file (its locks go with it); nothing when it is not open.
  void Close();
  /// The Windows error number of the last failed operation.
  uint32_t Error() const { return m_error; }

 private:
  bool Fail(int err);
  bool SetLock(short type, uint64_t offset, uint64_t length, bool wait);

  int m_fd = -1;
  uint32_t m_error = 0;
};

}  // namespace plat
