// Client certificates for TLS, kept as files in place of the system certificate stores: a store
// folder (setting "certstore", default "certs" beside the program) with one sub-folder per store
// ("My", "CA"; names matched without regard to case). An entry is a PKCS#12 file (.p12, .pfx;
// its password is the setting "certpassword", empty allowed) or a PEM file (.pem, .crt, .cer)
// holding the certificate and its key, or the certificate with the key in a sibling file of
// the same stem and ".key". Entries are taken in file-name order. Nothing here logs key
// material or the password.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace kxweb {


/// One certificate with what came with it.
class StoredCertificate {
 public:
  StoredCertificate();
  ~StoredCertificate();
  StoredCertificate(const StoredCertificate&) = delete;
  StoredCertificate& operator=(const StoredCertificate&) = delete;

  /// The subject as "CN=..., O=..., C=..." (most specific first), UTF-8 values decoded.
  std::wstring Subject() const;
  /// Makes the TLS context present this certificate (with its key and chain). False when
  /// OpenSSL refuses it (no key, or a key that does not belong to the certificate).
  bool UseIn(SSL_CTX* context) const;

  struct Parts;
  std::unique_ptr<Parts> m_parts;
};

class CertificateStore {
 public:
  /// The named store below the store folder, or nothing with the Windows error number of the
  /// failure (the store folder or the sub-folder is missing or unreadable).
  static std::optional<CertificateStore> Open(const std::wstring& storeName, uint32_t& error);

  /// The first entry, in file-name order, whose subject contains the text (ASCII case
  /// ignored); entries that cannot be read are passed over with a warning in the log.
  std::unique_ptr<StoredCertificate> FindBySubject(const std::wstring& text) const;

  /// The store folder the settings name (native path).
  static std::string StoreFolder();

 private:
  std::vector<std::string> m_files;  // native paths, in file-name order
};

/// Adds the trust anchors of the setting "cafile" to the context; false (with a warning in the
/// log) when the setting names a file that cannot be read. Nothing when the setting is empty.
bool AddConfiguredTrustAnchors(SSL_CTX* context);

}  // namespace kxweb
