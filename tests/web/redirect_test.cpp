// Redirects followed by the HTTP client action, against fixture servers on 127.0.0.1 (two
// plain ones on their own ports, https ones with a test CA made at test time): the method and
// body each status carries on, the target's own Host, credentials and the client certificate
// only for the step's own origin (curl -L beside it as the anchor), never from https to plain
// http nor to another scheme, a loop and an eleventh hop, and one time-out over every hop.
#include "web/http_client_command.h"

#include "platform/base/settings.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kxtest::ActionRun;
using kxtest::FixtureServer;
using kxtest::RunHttp;
using Values = std::vector<std::string>;

// A URL as a query value of the fixture's redirect.
std::string Quoted(const std::string& url) {
  std::string out;
  for (char c : url) {
    if (c == '%' || c == '&' || c == '?' || c == '=' || c == '#') {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Narrow(const std::wstring& text) { return plat::ToUtf8(text); }

// The fixture's redirect with this status to the URL.
std::string To(int code, const std::wstring& url) {
  return "/redirect/" + std::to_string(code) + "?to=" + Quoted(Narrow(url));
}

class RedirectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pki = new kxtest::TempDir();
    kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::WebScript("make_test_pki.py") +
                       " " + s_pki->str() + " pw");
    ASSERT_TRUE(fs::exists(s_pki->path() / "client-one.p12"));
  }
  static void TearDownTestSuite() {
    delete s_pki;
    s_pki = nullptr;
  }
  void SetUp() override {
    plat::Settings::Instance().Override(plat::setting::kCaFile, plat::FromNativePath(Pki("ca.pem")));
  }
  void TearDown() override { plat::Settings::Instance().Reload(); }

  static std::string Pki(const char* file) { return (s_pki->path() / file).string(); }
  // An https fixture; `askForClient`: it asks for a client certificate of the test CA and
  // takes a connection without one.
  static std::vector<std::string> Https(bool askForClient = false) {
    std::vector<std::string> args = {"--cert", Pki("server.pem"), "--key", Pki("server.key")};
    if (askForClient) args.insert(args.end(), {"--client-ca", Pki("ca.pem")});
    return args;
  }
  std::wstring Run(ActionRun& run, const std::wstring& url, const std::wstring& attributes = L"",
                   const std::wstring& children = L"") {
    auto action = run.Load<HttpClientCommand>(L"<command type='httpclient' name='out' url='" + url +
                                              L"' " + attributes + L">" + children + L"</command>");
    return RunHttp(run, *action);
  }

  static kxtest::TempDir* s_pki;
  kxtest::ScopedCurrentFolder folder;
  FixtureServer origin;
  FixtureServer other;
};

kxtest::TempDir* RedirectTest::s_pki = nullptr;

TEST_F(RedirectTest, EachStatusCarriesItsMethodAndBodyToTheTargetWithItsOwnHost) {
  struct Row {
    int code;
    const char* method;  // what the target receives
    const char* body;
  };
  const Row rows[] = {
      {301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "data"}, {308, "POST", "data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    ActionRun run;
    EXPECT_EQ(Run(run, origin.Url(To(row.code, other.Url("/landed"))), L"method='post'",
                  L"<header value='Content-Type: application/json'/><payload>data</payload>"),
              L"");
    EXPECT_EQ(run.Value(L"out"), L"ok");
    const kxtest::RecordedRequest landed = other.Requests().back();
    EXPECT_EQ(landed.path, "/landed");
    EXPECT_EQ(landed.method, row.method);
    EXPECT_EQ(landed.body, row.body);
    EXPECT_EQ(landed.Header("Host"), Values{"127.0.0.1:" + std::to_string(other.port())});
    EXPECT_EQ(landed.Header("Content-Type").size(), row.body[0] ? 1u : 0u);
  }
  EXPECT_EQ(origin.Requests().size(), std::size(rows));
  // A relative Location stays on the server that sent it.
  ActionRun run;
  EXPECT_EQ(Run(run, origin.Url("/redirect/302?to=../x/./landed")), L"");
  EXPECT_EQ(origin.Requests().back().path, "/x/landed");
}

TEST_F(RedirectTest, CredentialsGoOnlyToTheStepsOwnOrigin) {
  struct Row {
    const char* name;
    bool sameOrigin;
    const wchar_t* attributes;
    const wchar_t* headers;
  };
  const Row rows[] = {
      {"authenticate, same origin", true, L"authenticate='1' username='ann' password='s3cret'", L""},
      {"authenticate, another port", false, L"authenticate='1' username='ann' password='s3cret'", L""},
      {"the step's headers, same origin", true, L"",
       L"<header value='Authorization: Bearer t0ken'/><header value='Cookie: c=1'/>"
       L"<header value='Proxy-Authorization: Basic cHJveHk6cHc='/>"},
      {"the step's headers, another port", false, L"",
       L"<header value='Authorization: Bearer t0ken'/><header value='Cookie: c=1'/>"
       L"<header value='Proxy-Authorization: Basic cHJveHk6cHc='/>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FixtureServer& target = row.sameOrigin ? origin : other;
    ActionRun run;
    ASSERT_EQ(Run(run, origin.Url(To(302, target.Url("/landed"))), row.attributes, row.headers), L"");
    const kxtest::RecordedRequest landed = target.Requests().back();
    ASSERT_EQ(landed.path, "/landed");
    EXPECT_EQ(landed.Header("Authorization").size(), row.sameOrigin ? 1u : 0u);
    EXPECT_EQ(landed.Header("Cookie").size(), row.sameOrigin && row.headers[0] ? 1u : 0u);
    // The proxy's credentials too (where curl -L sends them on).
    EXPECT_EQ(landed.Header("Proxy-Authorization").size(), row.sameOrigin && row.headers[0] ? 1u : 0u);
    // curl -L does the same with the same credentials.
    const std::string sent = row.headers[0] ? "-H 'Authorization: Bearer t0ken' -H 'Cookie: c=1'" : "-u ann:s3cret";
    kxtest::RunCommand("curl -s -L --max-time 10 -o /dev/null " + sent + " '" +
                       Narrow(origin.Url(To(302, target.Url("/curl")))) + "'");
    const kxtest::RecordedRequest curl = target.Requests().back();
    ASSERT_EQ(curl.path, "/curl");
    EXPECT_EQ(curl.Header("Authorization").size(), landed.Header("Authorization").size());
  }
}

TEST_F(RedirectTest, HttpsIsNeverFollowedToPlainHttp) {
  FixtureServer secure(Https());
  FixtureServer secureOther(Https());
  struct Row {
    const char* name;
    std::wstring from;
    FixtureServer* target;
    std::wstring error;  // empty: succeeds
  };
  const std::wstring plain = other.Url("/landed");
  const Row rows[] = {
      {"https to http", secure.Url(To(302, plain), "https"), &other,
       L"[ERROR]: \"the redirect from " + secure.Url(To(302, plain), "https") + L" to " + plain +
           L" was not followed: an https request is never followed to plain http\""},
      // The target's certificate is trusted through the cafile setting, and checked.
      {"http to https", origin.Url(To(302, secureOther.Url("/landed", "https"))), &secureOther, L""},
      {"https to https", secure.Url(To(307, secureOther.Url("/landed", "https")), "https"), &secureOther, L""},
      // A target by name: its certificate checked for the name, which it is sent (SNI).
      {"http to https by name",
       origin.Url(To(302, L"https://localhost:" + std::to_wstring(secureOther.port()) + L"/landed")),
       &secureOther, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = row.target->Requests().size();
    ActionRun run;
    EXPECT_EQ(Run(run, row.from, L"authenticate='1' username='ann' password='s3cret'"), row.error);
    EXPECT_EQ(row.target->Requests().size(), before + (row.error.empty() ? 1u : 0u));
    EXPECT_EQ(run.Value(L"out"), row.error.empty() ? L"ok" : L"");
  }
  EXPECT_EQ(secureOther.Requests().back().sni.value_or("none"), "localhost");
  EXPECT_EQ(secureOther.Requests().front().sni.value_or("none"), "none");  // an address
}

TEST_F(RedirectTest, TheClientCertificateGoesOnlyToTheStepsOwnOrigin) {
  kxtest::TempDir store;
  fs::create_directories(store.path() / "My");
  fs::copy_file(Pki("client-one.p12"), store.path() / "My" / "client-one.p12");
  plat::Settings::Instance().Override(plat::setting::kCertStore, plat::FromNativePath(store.str()));
  plat::Settings::Instance().Override(plat::setting::kCertPassword, L"pw");
  FixtureServer secure(Https(true));
  FixtureServer secureOther(Https(true));
  const char* kSubject = "organizationName=Kestrix Test,commonName=Kestrix Client One";
  ActionRun run;
  ASSERT_EQ(Run(run, secure.Url(To(302, secure.Url("/same", "https")), "https"), L"sslcertname='client one'"), L"");
  ASSERT_EQ(Run(run, secure.Url(To(302, secureOther.Url("/other", "https")), "https"), L"sslcertname='client one'"), L"");
  const auto own = secure.Requests();
  ASSERT_EQ(own.size(), 3u);
  for (const auto& request : own) EXPECT_EQ(request.clientCert.value_or("none"), kSubject) << request.path;
  const auto foreign = secureOther.Requests();
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0].path, "/other");
  EXPECT_EQ(foreign[0].clientCert.value_or("none"), "none");
}

// A Location of a scheme other than http and https fails the step naming it as it stands.
TEST_F(RedirectTest, OnlyHttpAndHttpsAreFollowed) {
  for (const wchar_t* location : {L"file:///etc/passwd", L"FILE:/etc/passwd", L"data:text/plain,hi",
                                  L"javascript:alert(1)", L"ftp://127.0.0.1/x"}) {
    SCOPED_TRACE(Narrow(location));
    ActionRun run;
    const std::wstring from = origin.Url(To(302, location));
    EXPECT_EQ(Run(run, from), L"[ERROR]: \"the redirect from " + from + L" to " + location +
                                  L" was not followed: only http and https are followed\"");
    EXPECT_EQ(run.Value(L"out"), L"");
  }
  EXPECT_EQ(origin.Requests().size(), 5u);
}

TEST_F(RedirectTest, ALoopOrAnEleventhRedirectFailsNamingTheLastUrl) {
  ActionRun run;
  EXPECT_EQ(Run(run, origin.Url("/hops/10")), L"");
  EXPECT_EQ(run.Value(L"out"), L"ok");
  EXPECT_EQ(origin.Requests().size(), 11u);

  EXPECT_EQ(Run(run, origin.Url("/hops/11")),
            L"[ERROR]: \"the redirect from " + origin.Url("/hops/1") + L" to " + origin.Url("/hops/0") +
                L" was not followed: more than 10 redirects\"");
  EXPECT_EQ(origin.Requests().size(), 11u + 11u);

  // /loop/a and /loop/b send each other on.
  EXPECT_EQ(Run(run, origin.Url("/loop/a")),
            L"[ERROR]: \"the redirect from " + origin.Url("/loop/b") + L" to " + origin.Url("/loop/a") +
                L" was not followed: the redirects go round in a loop (" + origin.Url("/loop/a") +
                L" was asked for before)\"");
}

TEST_F(RedirectTest, OneTimeOutCoversEveryHop) {
  // Each hop ends well within the time-out; the two together do not.
  ActionRun run;
  EXPECT_EQ(Run(run, origin.Url("/redirect/302?wait=900&amp;to=/delay/900"), L"timeout='1500'"),
            L"[ERROR]: \"the exchange did not end within its time-out of 1500 ms\"");
}

}  // namespace
