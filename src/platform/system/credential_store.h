// The credential store of the user: generic credentials (target name, user name, blob) kept
// where the operating system keeps them on Windows. Here it is one store file per user, mode
// 0600, always replaced whole through a temporary file and a rename, under a lock file so that
// concurrent players lose no entry. Failures are Windows error numbers, as the Windows store
// reports them (1168 for a target that has no entry).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct Credential {
  std::wstring targetName;
  std::wstring userName;
  std::vector<uint8_t> blob;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  /// Adds the entry or replaces the one with the same target name (ASCII case ignored, as the
  /// Windows store compares target names). 0, or the Windows error number: kInvalidParameter for
  /// an empty target or a blob or user name longer than the Windows store takes.
  virtual uint32_t Write(const Credential& credential) = 0;
  /// The entry of that target name; 0, or kNotFound (1168) when there is none, or the error
  /// number of the failure to read the store.
  virtual uint32_t Read(const std::wstring& targetName, Credential& out) = 0;
};

/// The store file. The blob is kept retrievable (hexadecimal, not enciphered): the file's
/// protection is its mode 0600 and the folder's 0700.
class FileCredentialStore : public CredentialStore {
 public:
  /// An empty path: the path of the setting "credentialstore", read at each operation.
  explicit FileCredentialStore(std::string nativePath = {});
  uint32_t Write(const Credential& credential) override;
  uint32_t Read(const std::wstring& targetName, Credential& out) override;

 private:
  std::string Path() const;
  std::string m_path;
};

/// The setting "credentialstore" when it is not empty (a native path), else
/// $XDG_DATA_HOME/kestrix/credentials, else ~/.local/share/kestrix/credentials.
std::string CredentialStorePath();

/// The store the actions use: the file store at CredentialStorePath().
CredentialStore& GetCredentialStore();

// Limits of the Windows store, kept so that a scenario fails here as it would there.
inline constexpr size_t kMaxCredentialBlobSize = 5 * 512;
inline constexpr size_t kMaxCredentialUserName = 513;
inline constexpr size_t kMaxCredentialTargetName = 32767;
// A store file that is not in the store's format: nothing is read from it or written over it.
inline constexpr uint32_t kCredentialStoreInvalid = 13;  // ERROR_INVALID_DATA

}  // namespace plat
