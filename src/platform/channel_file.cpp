/*
 * Converts a message's lines to UTF-16LE bytes and back, and moves those bytes to and from disk
 * with POSIX calls. Reading runs ReadWholeFile, DecodeChannelText, SplitChannelLines; writing runs
 * EncodeChannelLines, then ReplaceFileAtomically. These functions share no state and take no lock
 * themselves, so a writer holds a FileLockGuard on ChannelLockPath around its write.
 */
#include "platform/channel_file.h"

#include "platform/text_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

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

// "a\nb\n" gives "a", "b" and "", so an encoded message comes back with one extra empty line;
// empty text gives one empty line.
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
      // errno is saved before close, which may overwrite it.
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
  // The temporary file shares the target's folder because rename is atomic only within one file
  // system. mkostemp replaces the X's in place, so pattern then holds the real name for rename and
  // unlink.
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
  // Synced before the rename, so that after a crash the name does not point at unwritten data. The
  // first error is the one kept.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(pattern.c_str(), nativePath.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(pattern.c_str());
  return err;
}

FileLockGuard::FileLockGuard(const std::string& lockPath) {
  m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_fd < 0) return;
  while (::flock(m_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(m_fd);
      m_fd = -1;
      return;
    }
  }
}

FileLockGuard::~FileLockGuard() {
  if (m_fd >= 0) ::close(m_fd);  // the lock goes with the descriptor
}

// A separate file, because each replacement gives the channel file a new inode and a flock stays
// with the old one.
std::string ChannelLockPath(const std::string& channelNativePath) {
  return channelNativePath + ".lock";
}

ContentMark MarkOf(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  // Unsigned bytes keep values above 0x7F from being sign-extended into the hash.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return {hash, bytes.size()};
}

}  // namespace plat
