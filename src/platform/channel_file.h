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

/// An exclusive flock on a lock file (created 0600, close-on-exec), held while the object
/// lives. Both sides of the channel take the one beside the channel file around their
/// writes.
class FileLockGuard {
 public:
  /// Waits for the lock; Held() is false when the lock file cannot be opened.
  explicit FileLockGuard(const std::string& lockPath);
  ~FileLockGuard();
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

/// The path of the lock file beside a channel file.
std::string ChannelLockPath(const std::string& channelNativePath);

/// A content fingerprint (FNV-1a, 64 bits) with the byte count: enough to tell whether a file
/// still holds what was read before.
struct ContentMark {
  uint64_t hash = 0;
  uint64_t size = 0;
  bool operator==(const ContentMark&) const = default;
};
ContentMark MarkOf(std::string_view bytes);

}  // namespace plat
