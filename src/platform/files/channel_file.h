// The bytes of the channel file that a player and the agent share: UTF-16LE lines ending in
// LF, read whole and in binary (no text-mode cut at 0x1A, no CR LF folding), and written so
// that a reader sees the old or the new message, never a part of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

/// The lines of a message as UTF-16LE bytes, each line followed by one LF (0x0A 0x00);
/// characters above U+FFFF become surrogate pairs.
std::string EncodeChannelLines(const std::vector<std::wstring>& lines);
/// The text of the file's bytes: UTF-16LE code units (an odd last byte dropped), surrogate
/// pairs joined, an unpaired surrogate read as U+FFFD. A byte-order mark stays in the text.
std::wstring DecodeChannelText(std::string_view bytes);
/// The text cut at every LF; the text after the last LF is one more line.
std::vector<std::wstring> SplitChannelLines(const std::wstring& text);

/// Reads the whole file (native path) in binary. False, with errno's value in `error`, when
/// it cannot be opened or read.
bool ReadWholeFile(const std::string& nativePath, std::string& bytes, int* error = nullptr);
/// Writes the bytes to a new temporary file in the same folder (mode 0600, synced) and renames
/// it over the file. 0 on success, else the errno value; the old file is then untouched.
int ReplaceFileAtomically(const std::string& nativePath, const std::string& bytes);

/// An exclusive flock on a lock file (created 0600, close-on-exec, never through a link), held
/// while the object lives. Both sides of the channel take the one beside the channel file
/// around their writes; a player takes its own for a whole exchange.
class FileLockGuard {
 public:
  /// Waits for the lock, or with `wait` false only tries it (Busy() when another holds it);
  /// Held() is false when the lock file cannot be opened.
  explicit FileLockGuard(const std::string& lockPath, bool wait = true);
  ~FileLockGuard();
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;
  bool Held() const { return m_fd >= 0; }
  bool Busy() const { return m_busy; }

 private:
  int m_fd = -1;
  bool m_busy = false;
};

/// The path of the lock file beside a channel file.
std::string ChannelLockPath(const std::string& channelNativePath);
/// The path of the lock that a player holds beside a channel file for a whole exchange, so
/// that two players on one channel take turns.
std::string PlayerLockPath(const std::string& channelNativePath);

/// What identifies one state of a file: a replacement (a new inode) or a write in place (new
/// time or size) gives another.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The agent's hold on its channel folder: the folder opened without following a link, and
/// every file in it opened relative to it, without following a link and without blocking, and
/// checked on what was opened (not on the name). Only the caller's own user may own the
/// folder and its files, and nobody else may write them.
class ChannelFolder {
 public:
  enum class Outcome {
    kOpen,     ///< opened and fit to serve
    kMissing,  ///< not there (no reason)
    kRefused,  ///< there but not to be served; `reason` says why
    kFailed,   ///< could not be opened or read; `error` holds errno
  };
  /// A look at a file of the folder.
  struct FileRead {
    FileIdentity identity;
    std::string bytes;      ///< the whole file, or only its first bytes when `oversized`
    bool oversized = false;  ///< larger than the asked limit
  };

  ChannelFolder() = default;
  ~ChannelFolder();
  ChannelFolder(const ChannelFolder&) = delete;
  ChannelFolder& operator=(const ChannelFolder&) = delete;

  /// Opens the folder (native path). Refused when the last component is a link or no folder,
  /// when another user owns it, or when group or others may write it.
  Outcome Open(const std::string& nativePath, std::string& reason, int& error);
  bool IsOpen() const { return m_fd >= 0; }

  /// Reads the file of that name: refused when it is a link, not a regular file (a FIFO, a
  /// device, a folder), another user's, or writable by group or others. A file larger than
  /// `maxBytes` is not read beyond its first `headBytes` bytes and comes back `oversized`.
  Outcome Read(const std::string& name, uint64_t maxBytes, size_t headBytes, FileRead& out,
               std::string& reason, int& error) const;
  /// The identity of the file of that name (not following a link); false when it has none.
  bool Identify(const std::string& name, FileIdentity& out) const;
  /// Writes the bytes to a new private temporary file of the folder (unpredictable name,
  /// mode 0600, synced) and renames it over the file of that name; on failure the temporary
  /// file is removed and the old file untouched. 0 or the errno value; `written` receives the
  /// identity of the new file.
  int Replace(const std::string& name, const std::string& bytes, FileIdentity* written = nullptr) const;

  /// An exclusive flock on the lock file of that name in the folder, created 0600 when it is
  /// missing; refused (not held) when it is a link, not a regular file or another user's.
  class Lock {
   public:
    Lock(const ChannelFolder& folder, const std::string& name);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool Held() const { return m_fd >= 0; }
    /// Why it is not held: a refusal text, or empty with errno's value in Error().
    const std::string& Reason() const { return m_reason; }
    int Error() const { return m_error; }

   private:
    int m_fd = -1;
    std::string m_reason;
    int m_error = 0;
  };

 private:
  int m_fd = -1;
};

/// A content fingerprint (FNV-1a, 64 bits) with the byte count: enough to tell whether a file
/// still holds what was read before.
struct ContentMark {
  uint64_t hash = 0;
  uint64_t size = 0;
  bool operator==(const ContentMark&) const = default;
};
ContentMark MarkOf(std::string_view bytes);

}  // namespace plat
