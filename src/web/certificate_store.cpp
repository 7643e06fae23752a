// The file stores read with OpenSSL. A store is re-read at every lookup, so a certificate put
// into the folder is found by the next request without a restart.
#include "web/certificate_store.h"

#include "core/base/log_manager.h"
#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace kxweb {

namespace fs = std::filesystem;

// Reads client certificates and keys from files and hands them to OpenSSL contexts.
// CertificateStore::Open finds a store's sub-folder and lists its certificate files by name alone;
// FindBySubject then loads them one after another through LoadEntry, until a subject matches. Each
// loaded entry owns its OpenSSL objects in Parts, and UseIn puts them into a TLS context.
// AddConfiguredTrustAnchors is separate from the stores but shares their bounded file reading.
// OpenSSL's error queue is cleared after these operations, because it belongs to the thread and
// later TLS calls on the same thread read it.
struct StoredCertificate::Parts {
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* chain = nullptr;

  // OpenSSL's free functions accept null, so an entry whose loading stopped halfway is released
  // correctly too. The chain needs pop_free, which frees each certificate as well as the stack
  // that holds them.
  ~Parts() {
    X509_free(certificate);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
  }
};

namespace {

std::string Extension(const fs::path& path) {
  return plat::ToLowerAscii(path.extension().string());
}

// The extension alone picks the parser: LoadEntry gives anything that is not PKCS#12 to LoadPem.
// That works because Open lists only files that pass this test or IsPem.
bool IsPkcs12(const fs::path& path) {
  const std::string ext = Extension(path);
  return ext == ".p12" || ext == ".pfx";
}

// ".key" is left out on purpose of the listing: a key file is read by LoadPem as the companion of
// its certificate and must not count as an entry.
bool IsPem(const fs::path& path) {
  const std::string ext = Extension(path);
  return ext == ".pem" || ext == ".crt" || ext == ".cer";
}

// The bytes of a certificate file: only a regular file of at most the certificate size limit
// is read, so a FIFO or a device in a store or named by a setting fails instead of blocking.
bool ReadCertificateFile(const fs::path& path, std::string& bytes, std::string& why) {
  // Store entries, sibling key files and the trust anchor file all pass through here, so one
  // setting bounds all three.
  const int64_t limit = plat::Settings::Instance().GetPositive(
      plat::setting::kCertificateMaxBytes, plat::setting::kDefaultCertificateMaxBytes);
  return plat::ReadRegularInput(path.string(), bytes, why, limit);
}

struct BioCloser {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioCloser>;

// The memory BIO reads the string's own buffer without copying it, so the string must outlive the
// BIO and stay unchanged meanwhile.
Bio OpenBytes(const std::string& bytes) {
  return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

bool LoadPkcs12(const std::string& bytes, StoredCertificate::Parts& parts) {
  Bio file = OpenBytes(bytes);
  if (!file) return false;
  PKCS12* bundle = d2i_PKCS12_bio(file.get(), nullptr);
  if (bundle == nullptr) return false;
  const std::string password = plat::ToUtf8(plat::Settings::Instance().Get(plat::setting::kCertPassword));
  const bool ok =
      PKCS12_parse(bundle, password.c_str(), &parts.key, &parts.certificate, &parts.chain) == 1;
  PKCS12_free(bundle);
  // A bundle without a key still counts as loaded, since only the certificate is demanded here.
  // Such an entry can be found by its subject, but UseIn refuses it.
  return ok && parts.certificate != nullptr;
}

// The first certificate of the file is the entry; further certificates are its chain. The key
// is the file's own, else that of the sibling ".key" file.
bool LoadPem(const fs::path& path, const std::string& bytes, StoredCertificate::Parts& parts) {
  Bio file = OpenBytes(bytes);
  if (!file) return false;
  parts.certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr);
  if (parts.certificate == nullptr) return false;
  // Reading goes on from where the first certificate ended. The loop stops when no further
  // certificate is found, which OpenSSL reports as an error, hence the clearing after it.
  while (X509* extra = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
    if (parts.chain == nullptr) parts.chain = sk_X509_new_null();
    sk_X509_push(parts.chain, extra);
  }
  ERR_clear_error();
  // The first BIO has been read to its end by now, so the key is searched from the start in a
  // fresh one. The key may therefore stand before or after the certificates.
  Bio again = OpenBytes(bytes);
  // With no callback, a non-null last argument is taken as the passphrase. A null there would make
  // OpenSSL ask for one on the terminal and block the program.
  if (again) parts.key = PEM_read_bio_PrivateKey(again.get(), nullptr, nullptr, const_cast<char*>(""));
  if (parts.key == nullptr) {
    ERR_clear_error();
    fs::path keyPath = path;
    // The sibling shares the stem: "client.pem" leads to "client.key". If it cannot be read, the
    // entry stays without a key and loading still succeeds.
    keyPath.replace_extension(".key");
    std::string keyBytes, ignored;
    if (ReadCertificateFile(keyPath, keyBytes, ignored)) {
      if (Bio keyFile = OpenBytes(keyBytes)) {
        parts.key = PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, const_cast<char*>(""));
      }
      // The buffer held private key text, so it is wiped before its memory is released.
      OPENSSL_cleanse(keyBytes.data(), keyBytes.size());
    }
  }
  return true;
}

// Returns null on failure. The half-filled entry is then destroyed with whatever Parts had
// received.
std::unique_ptr<StoredCertificate> LoadEntry(const fs::path& path) {
  auto entry = std::make_unique<StoredCertificate>();
  std::string bytes, why;
  bool ok = ReadCertificateFile(path, bytes, why);
  if (ok) {
    ok = IsPkcs12(path) ? LoadPkcs12(bytes, *entry->m_parts) : LoadPem(path, bytes, *entry->m_parts);
    // Both formats may carry a private key, so the raw bytes are wiped whether or not the parse
    // succeeded.
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  // Failed parses leave their reasons queued; they must not show up in later TLS errors.
  ERR_clear_error();
  if (!ok) {
    Log(L"[WARNING]: Cannot read the certificate file '" + plat::FromUtf8(path.filename().string()) +
            L"'",
        kLogInfo);
    return nullptr;
  }
  return entry;
}

// The entry of the folder whose name equals the name without regard to ASCII case; the exact
// name first.
std::optional<fs::path> FindEntryIgnoringCase(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::is_directory(folder / name, ec)) return folder / name;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  // If several folders differ from the name only in case, the first one the directory yields is
  // taken, and that order is unspecified.
  for (const fs::directory_entry& entry : it) {
    if (plat::ToLowerAscii(entry.path().filename().string()) == plat::ToLowerAscii(name) &&
        entry.is_directory(ec)) {
      return entry.path();
    }
  }
  return std::nullopt;
}

}  // namespace

// The constructor and destructor are defined here because Parts is complete only in this file, and
// unique_ptr needs the complete type to delete it.
StoredCertificate::StoredCertificate() : m_parts(std::make_unique<Parts>()) {}
StoredCertificate::~StoredCertificate() = default;

// Needs a loaded certificate, which LoadEntry guarantees for the entries it returns.
std::wstring StoredCertificate::Subject() const {
  std::wstring subject;
  X509_NAME* name = X509_get_subject_name(m_parts->certificate);
  // Names are usually encoded from the broadest part to the narrowest, so walking backwards turns
  // C, O, CN into "CN=..., O=..., C=...". FindBySubject searches this text, so its order and
  // separators matter to callers.
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    const char* shortName = nid == NID_undef ? "OID" : OBJ_nid2sn(nid);
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (length < 0) continue;
    if (!subject.empty()) subject += L", ";
    subject += plat::FromUtf8(shortName) + L"=" +
               plat::FromUtf8(std::string_view(reinterpret_cast<char*>(utf8), length));
    OPENSSL_free(utf8);
  }
  return subject;
}


// OpenSSL takes its own references to the certificate, key and chain, so the entry may be
// destroyed once this returns.
bool StoredCertificate::UseIn(SSL_CTX* context) const {
  bool ok = m_parts->key != nullptr &&
            SSL_CTX_use_certificate(context, m_parts->certificate) == 1 &&
            SSL_CTX_use_PrivateKey(context, m_parts->key) == 1 &&
            SSL_CTX_check_private_key(context) == 1;
  // Chain certificates attach to the context's current certificate, so they have to follow the
  // calls above. The first one refused ends the loop and makes the result false.
  for (int i = 0; ok && m_parts->chain != nullptr && i < sk_X509_num(m_parts->chain); ++i) {
    ok = SSL_CTX_add1_chain_cert(context, sk_X509_value(m_parts->chain, i)) == 1;
  }
  ERR_clear_error();
  return ok;
}

std::string CertificateStore::StoreFolder() {
  const std::wstring configured = plat::Settings::Instance().Get(plat::setting::kCertStore);
  if (!configured.empty()) return plat::ToNativePath(configured);
  return plat::ToUtf8(plat::GetModuleFolderNative()) + "/certs";
}

std::optional<CertificateStore> CertificateStore::Open(const std::wstring& storeName,
                                                       uint32_t& error) {
  // A missing sub-folder and an unreadable store folder both come back empty here, so both are
  // reported as path not found.
  const std::optional<fs::path> folder =
      FindEntryIgnoringCase(StoreFolder(), plat::ToUtf8(storeName));
  if (!folder) {
    error = plat::winerr::kPathNotFound;
    return std::nullopt;
  }
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) {
    error = plat::WinErrorFromErrno(ec.value());
    return std::nullopt;
  }
  CertificateStore store;
  for (const fs::directory_entry& entry : it) {
    if (entry.is_regular_file(ec) && (IsPkcs12(entry.path()) || IsPem(entry.path()))) {
      store.m_files.push_back(entry.path().string());
    }
  }
  // Directory order is unspecified; sorting makes FindBySubject pick the same entry each time when
  // several subjects match.
  std::sort(store.m_files.begin(), store.m_files.end(), [](const std::string& a, const std::string& b) {
    return fs::path(a).filename() < fs::path(b).filename();
  });
  return store;
}

// An empty text is contained in every subject, so it selects the first readable entry. Files after
// the match are not opened.
std::unique_ptr<StoredCertificate> CertificateStore::FindBySubject(const std::wstring& text) const {
  const std::wstring wanted = plat::ToLowerAscii(text);
  for (const std::string& file : m_files) {
    std::unique_ptr<StoredCertificate> entry = LoadEntry(file);
    if (entry && plat::ToLowerAscii(entry->Subject()).find(wanted) != std::wstring::npos) {
      return entry;
    }
  }
  return nullptr;
}

bool AddConfiguredTrustAnchors(SSL_CTX* context) {
  const std::wstring file = plat::Settings::Instance().Get(plat::setting::kCaFile);
  if (file.empty()) return true;
  // Read as a bounded regular file first, then added certificate by certificate.
  std::string bytes, why;
  bool ok = ReadCertificateFile(plat::ToNativePath(file), bytes, why);
  if (ok) {
    Bio in = OpenBytes(bytes);
    STACK_OF(X509_INFO)* infos =
        in ? PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, nullptr) : nullptr;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    int added = 0;
    // The file may hold certificates and revocation lists mixed. The store takes its own
    // references, so the list can be freed afterwards. One accepted item is enough for success; a
    // file that yields none is reported like an unreadable one.
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
      if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) == 1) ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ok = added > 0;
  }
  ERR_clear_error();
  if (!ok) Log(L"[WARNING]: Cannot read the trust anchors of the setting cafile: " + file, kLogAlways);
  return ok;
}

}  // namespace kxweb
