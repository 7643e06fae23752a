// The store file. One entry per line: target name, user name and blob separated by tabs; the
// names are UTF-8 with '%', tabs, line ends and other control bytes written %XX, the blob is
// upper-case hexadecimal. Lines starting with '#' are comments. A writer holds an exclusive
// flock on "<file>.lock" from reading the old file to renaming the new one into place, so two
// players saving at once both keep their entries; readers need no lock, since the file is only
// ever replaced whole.
#include "platform/system/credential_store.h"

#include "platform/base/ascii.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace plat {
namespace {

constexpr const char* kHeader =
    "# Kestrix credential store: generic credentials of one user. Keep it mode 0600.\n";

// Overwrites a buffer that held secrets before it is released.
void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

class WipedText {
 public:
  ~WipedText() { Wipe(text); }
  std::string text;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendHexByte(std::string& out, uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

std::string EscapeName(const std::wstring& name) {
  std::string out;
  for (char c : ToUtf8(name)) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      out += '%';
      AppendHexByte(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::wstring> UnescapeName(std::string_view field) {
  std::string bytes;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      bytes += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return std::nullopt;
    const int high = HexValue(field[i + 1]);
    const int low = HexValue(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return FromUtf8(bytes);
}

bool ParseBlob(std::string_view field, std::vector<uint8_t>& blob) {
  if (field.size() % 2 != 0) return false;
  blob.clear();
  for (size_t i = 0; i < field.size(); i += 2) {
    const int high = HexValue(field[i]);
    const int low = HexValue(field[i + 1]);
    if (high < 0 || low < 0) return false;
    blob.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

// The entries of the file text, in file order; false when a line is not in the format.
bool ParseStore(const std::string& text, std::vector<Credential>& entries) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos) {
      return false;
    }
    Credential entry;
    auto target = UnescapeName(line.substr(0, tab1));
    auto user = UnescapeName(line.substr(tab1 + 1, tab2 - tab1 - 1));
    if (!target || !user || target->empty() || !ParseBlob(line.substr(tab2 + 1), entry.blob)) {
      return false;
    }
    entry.targetName = std::move(*target);
    entry.userName = std::move(*user);
    entries.push_back(std::move(entry));
  }
  return true;
}

void WipeEntries(std::vector<Credential>& entries) {
  for (Credential& entry : entries) {
    if (!entry.blob.empty()) explicit_bzero(entry.blob.data(), entry.blob.size());
  }
  entries.clear();
}

// The whole file, or an empty text when it does not exist yet. Only a regular file of at most
// the store's size limit is read: a FIFO or a device in its place is not in the store's format.
uint32_t ReadWhole(const std::string& path, std::string& text) {
  const int64_t limit = Settings::Instance().GetPositive(setting::kCredentialStoreMaxBytes,
                                                         setting::kDefaultCredentialStoreMaxBytes);
  std::string why;
  const int fd = OpenRegularInput(path, why, limit);
  if (fd < 0) {
    if (errno == ENOENT) return winerr::kSuccess;
    if (errno == EINVAL || errno == EISDIR || errno == EFBIG) return kCredentialStoreInvalid;
    return LastWinError();
  }
  char buffer[4096];
  uint32_t result = winerr::kSuccess;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = LastWinError();
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // A file that grows while it is read is held to the same limit.
    if (static_cast<int64_t>(text.size()) > limit) {
      result = kCredentialStoreInvalid;
      break;
    }
  }
  explicit_bzero(buffer, sizeof buffer);
  close(fd);
  return result;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the missing folders of the path, each readable by the user only.
uint32_t MakeFolders(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? winerr::kSuccess : winerr::kPathNotFound;
  }
  if (errno != ENOENT) return LastWinError();
  const std::string parent = FolderOf(folder);
  if (parent != folder) {
    if (uint32_t error = MakeFolders(parent)) return error;
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return LastWinError();
  return winerr::kSuccess;
}

// The new file beside the old one, then renamed over it: a reader sees the old or the new
// store, never a part of one.
uint32_t ReplaceFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return LastWinError();
  uint32_t result = winerr::kSuccess;
  if (fchmod(fd, 0600) != 0 || !WriteAll(fd, text) || fsync(fd) != 0) result = LastWinError();
  if (close(fd) != 0 && result == winerr::kSuccess) result = LastWinError();
  if (result == winerr::kSuccess && rename(temp.c_str(), path.c_str()) != 0) {
    result = LastWinError();
  }
  if (result != winerr::kSuccess) {
    unlink(temp.c_str());
    return result;
  }
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return winerr::kSuccess;
}

class LockFile {
 public:
  explicit LockFile(const std::string& path) {
    m_fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
      m_error = LastWinError();
      return;
    }
    while (flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_error = LastWinError();
        return;
      }
    }
  }
  ~LockFile() {
    if (m_fd >= 0) close(m_fd);  // closing releases the lock
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  uint32_t Error() const { return m_error; }

 private:
  int m_fd = -1;
  uint32_t m_error = winerr::kSuccess;
};

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return ".";
}

}  // namespace

FileCredentialStore::FileCredentialStore(std::string nativePath) : m_path(std::move(nativePath)) {}

std::string FileCredentialStore::Path() const {
  return m_path.empty() ? CredentialStorePath() : m_path;
}

uint32_t FileCredentialStore::Write(const Credential& credential) {
  if (credential.targetName.empty() || credential.targetName.size() > kMaxCredentialTargetName ||
      credential.userName.size() > kMaxCredentialUserName ||
      credential.blob.size() > kMaxCredentialBlobSize) {
    return winerr::kInvalidParameter;
  }
  const std::string path = Path();
  if (uint32_t error = MakeFolders(FolderOf(path))) return error;
  LockFile lock(path);
  if (lock.Error() != winerr::kSuccess) return lock.Error();

  WipedText old;
  if (uint32_t error = ReadWhole(path, old.text)) return error;
  std::vector<Credential> entries;
  if (!ParseStore(old.text, entries)) return kCredentialStoreInvalid;

  WipedText text;
  text.text = kHeader;
  auto append = [&text](const Credential& entry) {
    text.text += EscapeName(entry.targetName) + '\t' + EscapeName(entry.userName) + '\t';
    for (uint8_t byte : entry.blob) AppendHexByte(text.text, byte);
    text.text += '\n';
  };
  bool replaced = false;
  for (const Credential& entry : entries) {
    // The entry of the same target takes the old one's place; the others keep their order.
    if (!EqualsNoCase(entry.targetName, credential.targetName)) {
      append(entry);
    } else if (!replaced) {
      append(credential);
      replaced = true;
    }
  }
  if (!replaced) append(credential);
  WipeEntries(entries);
  return ReplaceFile(path, text.text);
}

uint32_t FileCredentialStore::Read(const std::wstring& targetName, Credential& out) {
  WipedText text;
  if (uint32_t error = ReadWhole(Path(), text.text)) return error;
  std::vector<Credential> entries;
  if (!ParseStore(text.text, entries)) return kCredentialStoreInvalid;
  uint32_t result = winerr::kNotFound;
  for (Credential& entry : entries) {
    if (!EqualsNoCase(entry.targetName, targetName)) continue;
    out = std::move(entry);
    result = winerr::kSuccess;
    break;
  }
  WipeEntries(entries);
  return result;
}

std::string CredentialStorePath() {
  const std::wstring configured = Settings::Instance().Get(setting::kCredentialStore);
  if (!configured.empty()) return ToUtf8(configured);
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::string(data) + "/kestrix/credentials";
  }
  return HomeFolder() + "/.local/share/kestrix/credentials";
}

CredentialStore& GetCredentialStore() {
  static FileCredentialStore store;
  return store;
}

}  // namespace plat
