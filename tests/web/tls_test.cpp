// HTTPS with a test CA made at test time: the server's certificate checked against the trust
// anchors of the settings, client certificates found by a part of their subject in the "My"
// store, the road through the "CA" store, and a server that refuses a request without one.
#include "web/http_client_command.h"

#include "../core/base/log_capture.h"
#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/win_error.h"
#include "web/certificate_store.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kxtest::ActionRun;
using kxtest::FixtureServer;
using kxtest::RunHttp;

// The blank and the character outside ASCII make the password prove the shell quoting and the
// conversion to wide characters on its way into the settings.
constexpr const char* kPassword = "p12 p\xc3\xa4ss";

// The keys and certificates are made once for the suite, while each test gets its own empty store
// and current folder. Tests fill the store with Put, start a server with ServerArgs and send
// requests with Get.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pki = new kxtest::TempDir();
    kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::WebScript("make_test_pki.py") +
                       " " + s_pki->str() + " '" + kPassword + "'");
    // The file's presence shows that the script has done its work; without it the tests would fail
    // later with misleading errors.
    ASSERT_TRUE(fs::exists(s_pki->path() / "client-two.key"));
  }
  static void TearDownTestSuite() {
    delete s_pki;
    s_pki = nullptr;
  }

  // The overrides must be in place before a request is made. A test may replace one afterwards, as
  // some do with the CA file or the store folder.
  void SetUp() override {
    Setting(plat::setting::kCertStore, plat::FromNativePath(store.str()));
    Setting(plat::setting::kCertPassword, plat::FromUtf8(kPassword));
    Setting(plat::setting::kCaFile, plat::FromNativePath(Pki("ca.pem")));
  }
  // The settings object is shared by the whole process, so no override may outlive its test.
  void TearDown() override { plat::Settings::Instance().Reload(); }

  static void Setting(const wchar_t* name, const std::wstring& value) {
    plat::Settings::Instance().Override(name, value);
  }
  static std::string Pki(const char* file) { return (s_pki->path() / file).string(); }
  // Copies PKI files into a store sub-folder (created with the name as given).
  void Put(const char* storeFolder, std::initializer_list<const char*> files) {
    fs::create_directories(store.path() / storeFolder);
    // copy_file throws if the target exists, so the same file can be put into a folder only once
    // unless the store is emptied in between.
    for (const char* file : files) fs::copy_file(Pki(file), store.path() / storeFolder / file);
  }
  static std::vector<std::string> ServerArgs(bool askForClient) {
    std::vector<std::string> args = {"--cert", Pki("server.pem"), "--key", Pki("server.key")};
    if (askForClient) {
      // With these arguments the server demands a client certificate issued by the test CA and
      // refuses a client that has none.
      args.insert(args.end(), {"--client-ca", Pki("ca.pem"), "--require-client-cert"});
    }
    return args;
  }
  // Gives the error text of the run, empty on success. The attributes go into the element as raw
  // XML, so they must be well formed, such as ignorecerterrors='1'. Each call loads a new action,
  // while the variables stay in the run that is passed in.
  std::wstring Get(ActionRun& run, const FixtureServer& server, const std::wstring& attributes) {
    auto action = run.Load<HttpClientCommand>(L"<command type='httpclient' name='out' url='" +
                                              server.Url("/tls", "https") + L"' " + attributes +
                                              L"/>");
    return RunHttp(run, *action);
  }

  // Shared because tests only read from it: Put copies files out, and Pki just builds paths.
  static kxtest::TempDir* s_pki;
  kxtest::ScopedCurrentFolder folder;
  kxtest::TempDir store;
};

kxtest::TempDir* TlsTest::s_pki = nullptr;

TEST_F(TlsTest, ServerCertificateIsCheckedAgainstTheConfiguredAnchors) {
  FixtureServer server(ServerArgs(false));
  kxtest::LogCapture log;
  ActionRun run;
  EXPECT_EQ(Get(run, server, L""), L"");
  EXPECT_EQ(run.Value(L"out"), L"ok");

  // Without the test CA as an anchor, the server that was accepted a moment ago must be refused.
  Setting(plat::setting::kCaFile, L"");
  const std::wstring refused = Get(run, server, L"");
  // rfind with position 0 looks only at the start, so this checks the prefix of the error text.
  EXPECT_EQ(refused.rfind(L"[ERROR]: \"", 0), 0u) << plat::ToUtf8(refused);
  EXPECT_EQ(Get(run, server, L"ignorecerterrors='1'"), L"");
  EXPECT_TRUE(log.Contains(L"[WARNING]: The server certificate is not checked for this request"));
  // Three runs but two requests: the refused one ended before any request reached the server.
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(TlsTest, ClientCertificateFoundInMyByAPartOfItsSubject) {
  struct Row {
    const char* storeFolder;
    std::initializer_list<const char*> files;
    const wchar_t* name;
    const char* seen;
  };
  // The rows vary the case of the folder name, the case of the searched text and the form of the
  // key: a separate .key file, a .p12 opened with the password, or a .pem on its own. Where two
  // certificates lie in the store, the subject must decide, not the order of the files.
  // "cn=kestrix client" shows that the attribute name can be part of the searched text.
  const Row rows[] = {
      {"My", {"client-two.crt", "client-two.key", "client-one.p12"}, L"client ONE",
       "organizationName=Kestrix Test,commonName=Kestrix Client One"},
      {"my", {"client-one.pem"}, L"cn=kestrix client", "organizationName=Kestrix Test,commonName=Kestrix Client One"},
      {"MY", {"client-one.p12", "client-two.crt", "client-two.key"}, L"Other Org",
       "organizationName=Other Org,commonName=Second Client"},
  };
  FixtureServer server(ServerArgs(true));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.storeFolder);
    // Clears the previous row's certificates, which could otherwise match, and its folder, whose
    // name differs only in case.
    fs::remove_all(store.path());
    Put(row.storeFolder, row.files);
    kxtest::LogCapture log;
    ActionRun run;
    EXPECT_EQ(Get(run, server, std::wstring(L"sslcertname='") + row.name + L"'"), L"");
    EXPECT_TRUE(log.Contains(L"Try to setup client ssl certificate to be: " + std::wstring(row.name)));
    EXPECT_TRUE(log.Contains(L"Setup client ssl certificate succeeded"));
    EXPECT_FALSE(log.Contains(L"Trying to use 'CA' store instead"));
    // The searched text stops before the character outside ASCII, so the check does not depend on
    // how the log encodes it.
    EXPECT_EQ(log.Text().find("p12 p"), std::string::npos);
    EXPECT_EQ(log.Text().find("PRIVATE KEY"), std::string::npos);
  }
  const auto requests = server.Requests();
  // Must stop the test on a mismatch, because the loop below uses the same index for the requests
  // and the rows.
  ASSERT_EQ(requests.size(), std::size(rows));
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].clientCert.value_or("none"), rows[i].seen);
}

TEST_F(TlsTest, ACertificateOnlyInTheCaStoreIsFoundThere) {
  // The "My" store is not empty, so the search there has to fail by subject before the "CA" store
  // is tried.
  Put("My", {"client-one.p12"});
  Put("ca", {"client-two.crt", "client-two.key"});
  FixtureServer server(ServerArgs(true));
  kxtest::LogCapture log;
  ActionRun run;
  EXPECT_EQ(Get(run, server, L"sslcertname='second client'"), L"");
  EXPECT_TRUE(log.Contains(L"[WARNING]: Setup client ssl certificate failed. Could not find "
                           L"certificate 'second client' under 'My' certificates store"));
  EXPECT_TRUE(log.Contains(L"Trying to use 'CA' store instead"));
  EXPECT_TRUE(log.Contains(L"Setup client ssl certificate succeeded"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].clientCert.value_or("none"), "organizationName=Other Org,commonName=Second Client");
}

TEST_F(TlsTest, NoCertificateWarnsAndTheHandshakeFails) {
  // Both stores hold a certificate, but neither subject contains "nobody". The action then goes on
  // without one, and it is the server that ends the connection.
  Put("My", {"client-one.p12"});
  Put("CA", {"ca.pem"});
  FixtureServer server(ServerArgs(true));
  kxtest::LogCapture log;
  ActionRun run;
  const std::wstring error = Get(run, server, L"sslcertname='nobody'");
  EXPECT_EQ(error.rfind(L"[ERROR]: \"", 0), 0u) << plat::ToUtf8(error);
  EXPECT_NE(plat::ToLowerAscii(error).find(L"handshake"), std::wstring::npos)
      << plat::ToUtf8(error);
  for (const wchar_t* storeName : {L"My", L"CA"}) {
    EXPECT_TRUE(log.Contains(L"[WARNING]: Setup client ssl certificate failed. Could not find "
                             L"certificate 'nobody' under '" + std::wstring(storeName) +
                             L"' certificates store"));
  }
  EXPECT_TRUE(log.Contains(L"The action has failed: " + error));
  // The handshake comes before the HTTP request, so the server has nothing to list.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TlsTest, AMissingStoreFolderIsReportedWithItsErrorNumber) {
  Setting(plat::setting::kCertStore, plat::FromNativePath((store.path() / "absent").string()));
  // This server asks for no client certificate, so the missing store leads only to a warning and
  // the request still succeeds.
  FixtureServer server(ServerArgs(false));
  kxtest::LogCapture log;
  ActionRun run;
  EXPECT_EQ(Get(run, server, L"sslcertname='client one'"), L"");
  EXPECT_TRUE(log.Contains(L"[WARNING]: Setup client ssl certificate failed. error details: code 3 " +
                           plat::WinErrorText(plat::winerr::kPathNotFound)));
  // A store that cannot be opened counts as an error, not as a certificate that was not found, so
  // there is no second try in "CA".
  EXPECT_FALSE(log.Contains(L"Trying to use 'CA' store instead"));
}

}  // namespace
