// Opening the files the player writes and reads without letting another user's planted links,
// foreign files or endless inputs decide where data goes or how long a read takes.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

/// Opens `native` for writing (`flags` adds O_APPEND or O_TRUNC). A missing file is created
/// with mode 0600 whatever the umask. The last component is never followed when it is a
/// symbolic link, and an existing file that is not a regular file owned by the user is
/// refused. Returns the descriptor, or -1 with `error` saying why and errno set (ELOOP for a
/// link, EPERM for another user's file, EINVAL for one that is not a regular file).
int OpenOwnedForWrite(const std::string& native, int flags, std::string& error);

/// What OpenOwnedForWrite does with what an existing file holds.
enum class WriteMode { kAppend, kTruncate };
/// OpenOwnedForWrite with O_APPEND or O_TRUNC.
int OpenOwnedForWrite(const std::string& native, WriteMode mode, std::string& error);

/// Writes `bytes` as the whole content of `native`, opened as OpenOwnedForWrite does; false
/// with `error` saying why.
bool WriteOwnedFile(const std::string& native, const std::string& bytes, std::string& error);

/// Creates an empty temporary file of mode 0600 beside `native`, with an unpredictable name
/// (`native` + ".XXXXXX"), exclusively. Temporaries of that same pattern that an earlier,
/// ended run of this user left behind (regular files of this user last changed before this
/// process started) are removed first. Returns the descriptor and its path, or -1 with
/// `error` saying why.
int CreateTemporaryBeside(const std::string& native, std::string& temporaryPath,
                          std::string& error);

/// Replaces `native` by a file holding `bytes`: written to a temporary beside it, on the disk,
/// then renamed over it, so a crash leaves the old file or the new one. An existing `native`
/// that is a link, not a regular file or another user's is refused. False with `error`.
bool ReplaceOwnedFile(const std::string& native, const std::string& bytes, std::string& error);

/// Removes the stale temporaries of `native` that CreateTemporaryBeside describes; nothing
/// else is touched. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& native);

/// Makes a private folder (mode 0700) named `prefix` + six random characters and locks it
/// (flock) through the descriptor it returns, which the caller keeps for as long as it uses the
/// folder; -1 with `error`. The folder is made under another name (`prefix` + "new-" + the six
/// characters) and gets its own only once it is locked, so that a folder of that name without
/// a lock is always one whose owner has ended.
int MakeLockedTemporaryFolder(const std::string& prefix, std::string& path, std::string& error);

/// Removes the folders of MakeLockedTemporaryFolder with this `prefix` that ended runs of this
/// user left behind: those of this user that no process holds locked, whatever their age,
/// and those still under the name they were made with that were last changed before this
/// process started. Links are neither followed nor removed. Returns how many were removed.
int RemoveStaleTemporaryFolders(const std::string& prefix);

/// Checks that an existing `native` may be replaced or read as the user's own state: not a
/// symbolic link, a regular file, owned by the user. A missing file passes.
bool CheckOwnedOrMissing(const std::string& native, std::string& error);

/// Opens `native` for appending as a log that others' folder may hold, only to check it: made
/// (mode 0600) when missing, without following a link and without waiting on a FIFO. Empty
/// when it may be written, else why not: "is a symbolic link", "is not a regular file",
/// "belongs to another user (uid N)" or the system's text of a failed status; empty too when it
/// cannot be opened for another reason, which whoever writes the log reports.
std::string CheckAppendableOwnedFile(const std::string& native);

/// Creates `native` and its missing parents as folders of mode 0700 whatever the umask. An
/// existing last folder must be a folder owned by the user (a link to one the user owns is
/// allowed when the link is the user's too).
bool CreateOwnedFolders(const std::string& native, std::string& error);

/// Opens an input file for reading: only regular files, so that a FIFO or a device fails at
/// once instead of blocking or never ending. Returns the descriptor (blocking mode), or -1
/// with `error` saying why and errno set (ENOENT for a missing file, EINVAL for one that is
/// not a regular file, EFBIG for one too large). `maxBytes` > 0 refuses a larger file.
int OpenRegularInput(const std::string& native, std::string& error, int64_t maxBytes = 0);

/// The same check without keeping the file open (for readers that open by name).
bool CheckRegularInput(const std::string& native, std::string& error, int64_t maxBytes = 0);

/// An input opened as OpenRegularInput opens it, read in parts (a header before the rest), and
/// closed with the object.
class RegularInput {
 public:
  RegularInput() = default;
  ~RegularInput();
  RegularInput(const RegularInput&) = delete;
  RegularInput& operator=(const RegularInput&) = delete;

  /// False with `error` (and errno) as OpenRegularInput sets them.
  bool Open(const std::string& native, std::string& error, int64_t maxBytes = 0);
  /// Appends up to `count` more bytes to `bytes`, fewer at the end of the file; false with
  /// `error` on a read failure or when what was read passes the limit (a growing file).
  bool Read(std::string& bytes, size_t count, std::string& error);
  /// Appends the rest of the file, read at the size the file has now; false as Read.
  bool ReadAll(std::string& bytes, std::string& error);

 private:
  int m_fd = -1;
  std::string m_native;
  int64_t m_maxBytes = 0;
  int64_t m_read = 0;
};

/// Reads the whole of an input opened by OpenRegularInput; false with `error` on failure.
bool ReadRegularInput(const std::string& native, std::string& bytes, std::string& error,
                      int64_t maxBytes = 0);

/// Writes the whole text to a descriptor; false with errno set on failure.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace plat
