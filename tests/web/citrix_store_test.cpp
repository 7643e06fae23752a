// The web-store actions against the fake store (tests/web/fake_store.py) on loopback: both
// login methods and what each request carries, the session kept in a collection, the list and
// its filter, the launch with a launcher that records what it was given, the log-off, and no
// secret in the log.
#include "web/citrix_login_command.h"
#include "web/citrix_session_commands.h"

#include "../core/base/log_capture.h"
#include "platform/base/settings.h"
#include "web/certificate_store.h"
#include "platform/base/system_info.h"
#include "../e2e/play_runner.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kxtest::ActionRun;
using kxtest::FixtureServer;
using kxtest::RecordedRequest;
using Values = std::vector<std::string>;

// The fake store's cookie values (fake_store.py).
constexpr const char* kSessionId = "SESS10N0ABCDEF";
constexpr const char* kCsrf = "C0FFEE0123456789";
constexpr const char* kAuthId = "A0B1C2D3E4F5";
// The two-part shape, "error = ..." followed by "type = ...", is part of the expected text, so it
// is compared whole. Several log-off rows share it, since quite different answers end in this one
// error.
constexpr const wchar_t* kNotSuccess =
    L"error = Logoff response was not successful type = execution type error: the test did not "
    L"succeed";

std::wstring W(const std::string& text) { return plat::FromUtf8(text); }

/// The outcome of one step: the error type (-1 for none) and its text.
struct Outcome {
  int type = -1;
  std::wstring text;
};

// Turns a thrown step error into plain values. A step that throws nothing gives the default
// Outcome, type -1 and empty text, so a test expects success by comparing the text with an empty
// string.
Outcome RunStep(ActionRun& run, IQelCommand& action) {
  const kxtest::QelErrorPtr error = kxtest::CatchQelError([&] { run.Run(action); });
  if (!error) return {};
  return {error->GetType(), error->GetErrorText()};
}

// Starts a fake store for one test and steers it through a mode file that the test rewrites while
// the store runs. A test either logs in or plants a session by hand, runs actions on the shared
// variables of `run`, and then compares three things: the step's outcome, the variables left
// behind and the requests the store recorded. The recorded requests pile up over the whole test,
// so loops must count where their own begin. The captured log serves the checks that no secret was
// written.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    // The server member is already constructed when this body runs, so the mode file is first
    // written after the store was started with its path. It must exist before the first request of
    // a test.
    Mode(R"({"user": "anna", "domain": "ACME", "password": "pw", "answers": {}})");
    // Connects the variables to the log, so that lines such as "New variable value: ..." turn up
    // in the captured text. Without them the checks for masked values would have nothing to look
    // at.
    run.variables.SetLogManager(CLogManager::GetInstance());
  }
  // The settings are one instance for the whole process, and tests here override the CA file and
  // the launcher in it. Doing the reload in TearDown covers a test that a failed ASSERT left
  // early.
  void TearDown() override { plat::Settings::Instance().Reload(); }

  // Replaces the whole file: a field of the earlier mode that the new text does not repeat is
  // gone. A later call during a test steers the requests that follow it.
  void Mode(const std::string& json) { kxtest::WriteFile(m_modeFile, json); }
  std::wstring Store(const char* scheme = "http") const { return server.Url("/Citrix/Store", scheme); }
  // Returns the paths of the requests since the store started, in the order received, not just
  // those of the latest step.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const RecordedRequest& request : server.Requests()) paths.push_back(request.path);
    return paths;
  }

  // The attributes are pasted into XML, so a '&' in a password has to be written as &amp; by the
  // caller. The session lands in the collection `s`, which the assertions read.
  Outcome Login(const std::wstring& attributes) {
    auto action = run.Load<CitrixLoginCommand>(L"<command type='citrixlogin' name='s' " +
                                               attributes + L"/>");
    return RunStep(run, *action);
  }
  template <class T>
  Outcome Step(const std::wstring& element) {
    // The class comes from the template argument, so a caller has to name the one that belongs to
    // the element's type attribute.
    auto action = run.Load<T>(element);
    return RunStep(run, *action);
  }
  /// A session as a login leaves it, with the fake store's cookies.
  void Session(const std::wstring& name, const std::wstring& url) {
    // Plants the collection without sending a request, so a test that starts here finds its own
    // action's request at index 0. The member names carry the collection's name in front, as in
    // "s[URL]".
    run.variables.CreateCollectionVariable(
        name, L"SUCCESS",
        {{name + L"[URL]", url},
         {name + L"[CookieHost]", L"127.0.0.1"},
         {name + L"[CookiePath]", L"/"},
         {name + L"[ASP.NET_SessionId]", W(kSessionId)},
         {name + L"[CsrfToken]", W(kCsrf)},
         {name + L"[CtxsAuthId]", W(kAuthId)}},
        L"script");
  }
  /// Answers of the store by path suffix.
  void Answers(const std::string& json) {
    // `json` is an object whose keys are path suffixes and whose values hold "json" or "body" and
    // optionally "status". It goes through Mode, so an "accept" or another password set before is
    // lost; a test that needs both a login and answers writes the full mode itself.
    Mode(R"({"user": "anna", "domain": "ACME", "password": "pw", "answers": )" + json + "}");
  }

  // Gives the test a current folder of its own. The launch action writes its downloaded files
  // there, and tests read them back by relative name.
  kxtest::ScopedCurrentFolder folder;
  kxtest::TempDir modeDir;
  // Members are built in the order declared: the folder comes first, then the file path inside it,
  // then the server that gets this path as an argument. Moving one of them above what it depends
  // on would use an object not yet constructed.
  fs::path m_modeFile = modeDir.path() / "mode.json";
  FixtureServer server{{"--mode", m_modeFile.string()}, 60, 60, "fake_store.py"};
  ActionRun run;
  kxtest::LogCapture log;
};

// Walks the login through its fallbacks. If the store takes the plain user name, four requests
// suffice; if it takes the name with its domain, a second attempt makes five; if it refuses both,
// the second login method follows as the sixth, and its answer decides between SUCCESS, FAILURE
// and no session at all.
TEST_F(StoreTest, LoginModes) {
  struct Row {
    const char* accept;
    const char* second;
    std::vector<std::string> paths;  // after /Citrix/Store
    const wchar_t* error;
    // Expected value of `s` afterwards. An empty string stands for a variable that was not
    // written, and the checks of the session's members are then skipped.
    const wchar_t* state;
    const char* authId;
    const char* csrf;
    const char* sessionId;
  };
  // The requests that precede a possible fallback. The other rows extend a copy of this list
  // through `plus`, which leaves the list itself unchanged.
  const std::vector<std::string> first = {"/Home/Configuration", "/Authentication/GetAuthMethods",
                                          "/ExplicitAuth/Login", "/ExplicitAuth/LoginAttempt"};
  auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> paths = first;
    paths.insert(paths.end(), more.begin(), more.end());
    return paths;
  };
  const std::string attempt = "/ExplicitAuth/LoginAttempt";
  const std::string second = "/PostCredentialsAuth/Login";
  const Row rows[] = {
      {"first", "success", first, L"", L"SUCCESS", kAuthId, kCsrf, kSessionId},
      {"domain", "success", plus({attempt}), L"", L"SUCCESS", kAuthId, kCsrf, kSessionId},
      // The second method's cookies arrive as three Set-Cookie lines that the SDK joins with
      // ", ": a cookie without attributes ends at the ','.
      {"never", "success", plus({attempt, second}), L"", L"SUCCESS", "FEED0042", "BEEF0042",
       "SECOND0SESSION"},
      {"never", "failed", plus({attempt, second}), L"The response XML result is not success",
       L"FAILURE", "FEED0042", "BEEF0042", "SECOND0SESSION"},
      {"never", "notxml", plus({attempt, second}), L"The response XML result is not success",
       L"FAILURE", "FEED0042", "BEEF0042", "SECOND0SESSION"},
      // An empty answer writes no session (the variable stays unknown) and fails the step.
      {"never", "empty", plus({attempt, second}),
       L"Empty Response from Citrix Server: the login did not succeed", L"", "", "", ""},
  };
  // Count of requests that earlier rows caused. After the first row it is 4 and after the second 4
  // + 5 = 9, so the third row compares the paths from index 9 onwards.
  size_t seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.accept) + "/" + row.second);
    // The row with the empty answer writes nothing, so without this removal it would find the
    // session of the row before it and its expected empty values would fail.
    run.variables.RemoveVariable(L"s");
    // Joins raw strings around the row's values, for example to "accept": "never", "second":
    // "failed". There are no "answers" here, as the login is played by the store's own rules.
    Mode(std::string(R"({"user": "anna", "domain": "ACME", "password": "pw", "accept": ")") +
         row.accept + R"(", "second": ")" + row.second + "\"}");
    const Outcome outcome = Login(L"url='" + Store() + L"' citrixusername='anna' "
                                  L"citrixpassword='pw' citrixdomain='ACME'");
    EXPECT_EQ(outcome.text, row.error);
    // An empty expected text means that the step succeeds, which RunStep reports as type -1. A
    // login that fails, with a session written or not, is an execution error.
    EXPECT_EQ(outcome.type, *row.error ? CQelException::kExecution : -1);
    const std::vector<std::string> paths = Paths();
    std::vector<std::string> mine(paths.begin() + static_cast<long>(seen), paths.end());
    seen = paths.size();
    for (std::string& path : mine) path.erase(0, std::string("/Citrix/Store").size());
    EXPECT_EQ(mine, row.paths);
    EXPECT_EQ(run.Value(L"s"), row.state);
    EXPECT_EQ(run.Value(L"s[CtxsAuthId]"), W(row.authId));
    EXPECT_EQ(run.Value(L"s[CsrfToken]"), W(row.csrf));
    EXPECT_EQ(run.Value(L"s[ASP.NET_SessionId]"), W(row.sessionId));
    // Holds for FAILURE as well as SUCCESS: a refused second method still leaves a full
    // collection, and its cookies must be marked secret just as those of a good login.
    if (*row.state) {
      EXPECT_EQ(run.Value(L"s[URL]"), Store());
      EXPECT_EQ(run.Value(L"s[CookieHost]"), L"127.0.0.1");
      EXPECT_EQ(run.Value(L"s[CookiePath]"), L"/");
      // Where the cookies belong is no secret; the cookies and tokens are.
      EXPECT_FALSE(run.variables.IsSecret(L"s[CookieHost]"));
      EXPECT_FALSE(run.variables.IsSecret(L"s[CookiePath]"));
      EXPECT_TRUE(run.variables.IsSecret(L"s[CsrfToken]"));
      EXPECT_TRUE(run.variables.IsSecret(L"s[ASP.NET_SessionId]"));
    }
  }
}

TEST_F(StoreTest, FirstMethodRequestsAsSent) {
  // Only the domain-qualified name is accepted, the password holds form characters, and the
  // store URL ends with '/'.
  const std::string password = "p&w=1+2%3 \xc3\xa4";
  Mode(R"({"user": "an na", "domain": "ACME", "password": "p&w=1+2%3 \u00e4", "accept": "domain"})");
  EXPECT_EQ(Login(L"url='" + Store() + L"/' citrixusername='an na' citrixpassword='" +
                  W("p&amp;w=1+2%3 \xc3\xa4") + L"' citrixdomain='ACME'")
                .text,
            L"");
  EXPECT_EQ(run.Value(L"s"), L"SUCCESS");
  const auto requests = server.Requests();
  // Three requests without a body and two login attempts, the first with the bare name and the
  // second with the domain in front.
  ASSERT_EQ(requests.size(), 5u);
  // The base URL without the trailing '/' that the action was given, so this also checks that the
  // slash is dropped before the URL is used.
  const std::string referer = plat::ToUtf8(Store());
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const RecordedRequest& request = requests[i];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path.find("//"), std::string::npos);
    EXPECT_EQ(request.Header("Accept"), Values{"application/xml, text/xml, */*; q=0.01"});
    EXPECT_EQ(request.Header("X-Requested-With"), Values{"XMLHttpRequest"});
    // The first method says "Yes" although this store is reached over plain http. The second
    // method and the list request go by the URL instead and say "No" here.
    EXPECT_EQ(request.Header("X-Citrix-IsUsingHTTPS"), Values{"Yes"});
    EXPECT_EQ(request.Header("Referer"), Values{referer});
    // The token and the session cookie come with the answer to the first request, so that request
    // cannot carry them. An empty list of values stands for a header that was not sent.
    if (i == 0) {
      EXPECT_EQ(request.Header("Cookie"), Values{});
      EXPECT_EQ(request.Header("Csrf-Token"), Values{});
    } else {
      EXPECT_EQ(request.Header("Csrf-Token"), Values{kCsrf});
      // The exact form matters: token before session, no blank after the ';', and a ';' at the
      // end. The list request later builds its Cookie header in another order and form.
      EXPECT_EQ(request.Header("Cookie"),
                Values{std::string("CsrfToken=") + kCsrf + ";ASP.NET_SessionId=" + kSessionId + ";"});
    }
    // Requests 0 to 2 are POSTs with nothing in them, yet they must state a length of 0. Requests
    // 3 and 4 are the attempts that carry the form.
    if (i < 3) {
      EXPECT_EQ(request.Header("Content-Length"), Values{"0"});
      EXPECT_EQ(request.body, "");
    } else {
      EXPECT_EQ(request.Header("Content-Type"), Values{"application/x-www-form-urlencoded"});
      EXPECT_EQ(request.Header("Content-Length"), Values{std::to_string(request.body.size())});
      EXPECT_EQ(request.Header("Accept-Encoding"), Values{"gzip, deflate, br"});
      EXPECT_EQ(request.Header("Accept-Language"), Values{"en-US,en;q=0.8"});
    }
  }
  // The store decoded the form with Python's parser and accepted it: the second attempt's user
  // name is qualified, the password arrived intact; the fixed tail stands as it was.
  const std::string tail = "&loginBtn=Log+On&StateContext=&saveCredentials=false";
  // Form encoding at work: '&' becomes %26, '=' %3D, '+' %2B, '%' %25, a blank '+', and the last
  // letter its two UTF-8 bytes %C3%A4. So "2%3 " is sent as "2%253+". A '+' left as it was would
  // be read as a blank.
  EXPECT_EQ(requests[3].body,
            "domain=ACME&username=an+na&password=p%26w%3D1%2B2%253+%C3%A4" + tail);
  // Differs from the first attempt just in the user name, where %5C is the backslash between
  // domain and name. The separate domain field stays.
  EXPECT_EQ(requests[4].body,
            "domain=ACME&username=ACME%5Can+na&password=p%26w%3D1%2B2%253+%C3%A4" + tail);
  EXPECT_EQ(run.Value(L"s[CtxsAuthId]"), W(kAuthId));
  // No secret reaches the log, not even encoded.
  const std::string text = log.Text();
  // The encoded fragment is searched for too, because a logged form body would hold the password
  // in that spelling and a search for the plain text would miss it.
  for (const std::string& secret : {password, std::string("p%26w%3D1"), std::string(kCsrf),
                                    std::string(kSessionId), std::string(kAuthId)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(StoreTest, SecondMethodRequestAsSent) {
  // The store refuses both attempts of the first method, so the second method's request is the
  // sixth and sits at index 5.
  Mode(R"({"user": "anna", "domain": "", "password": "a&b=c+d%e", "accept": "never"})");
  EXPECT_EQ(Login(L"url='" + Store() + L"/' citrixusername='anna' citrixpassword='a&amp;b=c+d%e'")
                .text,
            L"");
  EXPECT_EQ(run.Value(L"s"), L"SUCCESS");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 6u);
  // Without a domain the second attempt's user name begins with the backslash.
  EXPECT_NE(requests[4].body.find("username=%5Canna&"), std::string::npos);
  const RecordedRequest& request = requests[5];
  EXPECT_EQ(request.path, "/Citrix/Store/PostCredentialsAuth/Login");
  EXPECT_EQ(request.Header("Content-Type"),
            Values{"application/x-www-form-urlencoded; charset=utf-8"});
  EXPECT_EQ(request.Header("X-Citrix-IsUsingHTTPS"), Values{"No"});
  // Must hold before the value is taken at index 0, as a missing header would give an empty list.
  ASSERT_EQ(request.Header("Csrf-Token").size(), 1u);
  // The second method sends an upper-case GUID as its token rather than the one the store issued.
  // It differs from run to run, so its form is checked here and its value is then looked for in
  // the log.
  const std::string guid = request.Header("Csrf-Token")[0];
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                "[0-9A-F]{12}")))
      << guid;
  // The second method's form has just the name and the password, with no domain and no fixed tail.
  // In "d%e" the '%' becomes %25 and the 'e' stays, hence "%25e".
  EXPECT_EQ(request.body, "username=anna&password=a%26b%3Dc%2Bd%25e");
  const std::string text = log.Text();
  for (const std::string& secret : {std::string("a&b=c+d%e"), std::string("a%26b"), guid,
                                    std::string("FEED0042"), std::string("BEEF0042")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // Shows that the request was logged at all. Without this, the searches for secrets above would
  // pass on a log that lacks the request.
  EXPECT_TRUE(log.Contains(L"Citrix Authenticate request to be sent:"));

  // "https://" anywhere in the URL marks the session as HTTPS.
  EXPECT_EQ(Login(L"url='" + server.Url("/https://Citrix/Store") +
                  L"' citrixusername='anna' citrixpassword='a&amp;b=c+d%e'")
                .text,
            L"");
  EXPECT_EQ(server.Requests().back().Header("X-Citrix-IsUsingHTTPS"), Values{"Yes"});
}

TEST_F(StoreTest, FirstMethodOverTlsWithTheTestCa) {
  kxtest::TempDir pki;
  kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::WebScript("make_test_pki.py") +
                     " " + pki.str() + " x");
  // Has to be set before the login, which would otherwise meet a server certificate signed by a CA
  // it does not know. TearDown takes the override back.
  plat::Settings::Instance().Override(plat::setting::kCaFile,
                                      plat::FromNativePath((pki.path() / "ca.pem").string()));
  FixtureServer tls({"--mode", m_modeFile.string(), "--cert", (pki.path() / "server.pem").string(),
                     "--key", (pki.path() / "server.key").string()},
                    20, 60, "fake_store.py");
  // The TLS store was started with the same mode file as the fixture's own store, so this one call
  // steers both.
  Mode(R"({"user": "anna", "password": "pw", "accept": "first"})");
  EXPECT_EQ(Login(L"url='" + tls.Url("/Citrix/Store", "https") +
                  L"' citrixusername='anna' citrixpassword='pw'")
                .text,
            L"");
  EXPECT_EQ(run.Value(L"s"), L"SUCCESS");
  EXPECT_EQ(run.Value(L"s[CtxsAuthId]"), W(kAuthId));
  // Four requests reached the TLS store, as many as a login needs when the first attempt is
  // accepted.
  EXPECT_EQ(tls.Requests().size(), 4u);
}

// A store whose address redirects (307) to it is logged in to as the HTTP client action
// follows redirects: each request reaches the store with its method, body and the store's own
// Host.
TEST_F(StoreTest, AStoreBehindARedirectIsReachedTheSameWay) {
  FixtureServer front;
  Mode(R"({"user": "anna", "password": "pw", "accept": "first"})");
  // The store's address stands at the very end of the URL, inside the `to` value. A path that the
  // login appends, such as /Home/Configuration, therefore lengthens the redirect target, and the
  // front server points to the right page of the store for it.
  EXPECT_EQ(Login(L"url='" + front.Url("/redirect/307?to=" + plat::ToUtf8(Store())) +
                  L"' citrixusername='anna' citrixpassword='pw'")
                .text,
            L"");
  EXPECT_EQ(run.Value(L"s"), L"SUCCESS");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].path, "/Citrix/Store/ExplicitAuth/LoginAttempt");
  EXPECT_NE(requests[3].body.find("username=anna"), std::string::npos);
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.method, "POST");
    // The port tells the two servers apart: a Host header carried over from the redirecting server
    // would name that server's port.
    EXPECT_EQ(request.Header("Host"), Values{"127.0.0.1:" + std::to_string(server.port())});
  }
  // As many as the store received: the login goes through the front address again for each step
  // rather than moving on to the redirect target after the first answer.
  EXPECT_EQ(front.Requests().size(), 4u);
}

TEST_F(StoreTest, RequiredAttributes) {
  struct Row {
    const wchar_t* element;
    const wchar_t* text;
  };
  // Each row leaves out or empties one required attribute and expects the message for that one.
  // The value '%%' for the resource variable counts as empty too.
  const Row rows[] = {
      {L"<c type='citrixlogin' url='u' citrixusername='u' citrixpassword='p'/>",
       L"Citrix Client name can't be empty"},
      {L"<c type='citrixlogin' name='s' citrixusername='u' citrixpassword='p'/>",
       L"Citrix Client URL can't be empty"},
      {L"<c type='citrixlogin' name='s' url='u' citrixpassword='p'/>",
       L"Citrix Client username can't be empty"},
      {L"<c type='citrixlogin' name='s' url='u' citrixusername='u' citrixpassword=''/>",
       L"Citrix Client password can't be empty"},
      {L"<c type='citrixlist' variable='v'/>", L"Citrix Client name can't be empty"},
      {L"<c type='citrixlist' name='s' variable=''/>", L"Output Variable can't be empty"},
      {L"<c type='citrixlaunch' name='s' resourcevar='%%'/>",
       L"Citrix Resource Variable can't be empty"},
      {L"<c type='citrixlogoff' name=''/>", L"Citrix Client name can't be empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.element));
    // Load needs the class at compile time, so the tests below pick it by the type name found in
    // the element. A new row must use one of these four types, since `action` stays null otherwise
    // and is dereferenced afterwards.
    std::unique_ptr<IQelCommand> action;
    const std::wstring element = row.element;
    if (element.find(L"citrixlogin") != std::wstring::npos) action = run.Load<CitrixLoginCommand>(element);
    if (element.find(L"citrixlist") != std::wstring::npos) action = run.Load<CitrixListCommand>(element);
    if (element.find(L"citrixlaunch") != std::wstring::npos) action = run.Load<CitrixLaunchCommand>(element);
    if (element.find(L"citrixlogoff") != std::wstring::npos) action = run.Load<CitrixLogoffCommand>(element);
    const Outcome outcome = RunStep(run, *action);
    EXPECT_EQ(outcome.type, CQelException::kParameterNotDefined);
    EXPECT_EQ(outcome.text, row.text);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(StoreTest, ListFiltersByNameIntoAListOfCollections) {
  // The filter 'PaD' ignores case, so Notepad and PADS stay and Word goes. The element without a
  // name stays, and the bare number 5 is skipped. The results are numbered 1 to 3 without gaps,
  // whatever their places in the answer.
  Answers(R"({"/Resources/List": {"json": {"resources": [
      {"name": "Notepad", "id": 7, "enabled": true, "tags": ["a"], "x": null,
       "launchurl": "Resources/LaunchIca/np.ica"},
      {"name": "Word", "launchurl": "w"},
      {"id": 3, "launchurl": "/Resources/LaunchIca/three.ica"},
      5,
      {"Name": "PADS", "desc": "say \"hi\""}]}}})");
  Session(L"s", Store());
  // The name is given as %s% here and as plain s in other tests; both lead to the same session.
  EXPECT_EQ(Step<CitrixListCommand>(L"<c type='citrixlist' name='%s%' variable='v' filter='PaD'/>")
                .text,
            L"");
  EXPECT_EQ(run.Value(L"v"), L"SUCCESS");
  EXPECT_EQ(run.Value(L"v[1][name]"), L"Notepad");
  EXPECT_EQ(run.Value(L"v[1][id]"), L"7");
  EXPECT_EQ(run.Value(L"v[1][enabled]"), L"true");
  // A number or a boolean is stored as its text, but an array member reads as empty.
  EXPECT_EQ(run.Value(L"v[1][tags]"), L"");
  EXPECT_EQ(run.Value(L"v[1][launchurl]"), L"Resources/LaunchIca/np.ica");
  EXPECT_EQ(run.Value(L"v[2][id]"), L"3");  // no name: kept whatever the filter
  EXPECT_EQ(run.Value(L"v[3][Name]"), L"PADS");
  // A member string is stored decoded, as the HTTP client's JSON mapping stores it.
  EXPECT_EQ(run.Value(L"v[3][desc]"), L"say \"hi\"");
  // Each element itself is a collection whose value is SUCCESS.
  EXPECT_EQ(run.Value(L"v[1]"), L"SUCCESS");
  EXPECT_EQ(run.Value(L"v[3]"), L"SUCCESS");
  // Neither the filtered element nor the number took up an index. The "2" in the log line below is
  // Word's place in the store's answer, not in the output.
  EXPECT_EQ(run.Value(L"v[4]"), L"");
  EXPECT_TRUE(log.Contains(L"filtering out resource from response: 2 name: Word"));

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/Citrix/Store/Resources/List");
  EXPECT_EQ(request.Header("Content-Type"), Values{"text/plain; charset=utf-8"});
  EXPECT_EQ(request.Header("Accept"), Values{"application/json"});
  EXPECT_EQ(request.Header("Csrf-Token"), Values{kCsrf});
  // Unlike the login's header, this one has the session first, then the path from the session's
  // CookiePath member, then the token and the authentication cookie, and no ';' at the end.
  EXPECT_EQ(request.Header("Cookie"),
            Values{std::string("ASP.NET_SessionId=") + kSessionId + "; path=/; CsrfToken=" + kCsrf +
                   "; CtxsAuthId=" + kAuthId});
  EXPECT_EQ(request.Header("X-Citrix-IsUsingHTTPS"), Values{"No"});
  EXPECT_EQ(request.body, "");
}

TEST_F(StoreTest, ListFailures) {
  struct Row {
    int status;
    const char* answer;  // the mode file's answer: "json" or "body"
    const wchar_t* error;
    const wchar_t* value;  // of the output variable afterwards
  };
  const std::wstring parsing = L" type = execution type error: the test did not succeed";
  const std::wstring notFound =
      L"error = Error parsing JSON response (could not find \"resources\")" + parsing;
  // The member name "resources" is matched with its case, and an empty array, an object or an
  // array without a single object in it all count as not found. A JSON null is no error but
  // empties the variable. The texts point into `notFound`, which has to outlive this table.
  const Row rows[] = {
      {200, R"("json": {"Resources": [{"name": "a"}]})", notFound.c_str(), L""},
      {200, R"("json": {"resources": []})", notFound.c_str(), L""},
      {200, R"("json": {"resources": {}})", notFound.c_str(), L""},
      {200, R"("json": {"resources": [1, [2], null]})", notFound.c_str(), L""},
      {200, R"("json": null)", L"", L""},
      {200, R"("body": "{oops")", L"Error processing json response for Web Service Client s", L""},
      {401, R"("json": {"resources": [{"name": "a"}]})",
       L"[ERROR]: HTTP response status code: 401 (The requested resource requires user "
       L"authentication.)",
       L"before"},
      // An empty answer succeeds and leaves the variable as it was.
      {200, R"("body": "")", L"", L"before"},
  };
  // Planted once for all the rows, as listing leaves the session as it is. The trailing '/' is
  // there for the path check at the end.
  Session(L"s", Store() + L"/");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    // Set anew for each row, so that a variable left alone ("before") can be told from one that
    // the action emptied.
    run.Set(L"v", L"before");
    // Builds, for instance, {"/Resources/List": {"status": 401, "json": {...}}}; the row supplies
    // the last member with its key.
    Answers(std::string(R"({"/Resources/List": {"status": )") + std::to_string(row.status) +
            ", " + row.answer + "}}");
    const Outcome outcome = Step<CitrixListCommand>(L"<c type='citrixlist' name='s' variable='v'/>");
    EXPECT_EQ(outcome.text, row.error);
    EXPECT_EQ(run.Value(L"v"), row.value);
    EXPECT_EQ(run.Value(L"v[1]"), L"");
  }
  // A base URL ending in '/' gets no second slash.
  EXPECT_EQ(server.Requests().at(0).path, "/Citrix/Store/Resources/List");
}

TEST_F(StoreTest, SessionChecksSendNothing) {
  struct Row {
    const wchar_t* member;  // emptied, or the own value when empty
    const wchar_t* error;
  };
  const Row rows[] = {
      {L"", L"Citrix Client \"s\" was not successful"},
      {L"[URL]", L"Citrix Client \"s\" URL is empty."},
      {L"[CsrfToken]", L"Citrix Client \"s\" did not return a csrftoken"},
      {L"[ASP.NET_SessionId]", L"Citrix Client \"s\" did not return a ASP.NET_SessionId"},
      {L"[CookiePath]", L"Citrix Client \"s\" did not return a CookiePath"},
      {L"[CtxsAuthId]", L"Citrix Client \"s\" did not return a CtxsAuthId"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.error));
    Session(L"s", Store());
    run.variables.CreateCollectionVariable(L"other", L"x", {}, L"script");
    std::wstring member = row.member;
    // An empty member name selects the case where the members are complete but the collection's
    // own value is not a success.
    if (member.empty()) {
      run.Set(L"s", L"LOGGED_OFF");
    } else {
      // The complete set, from which one member is taken away below. CookieHost is not in it, and
      // still the error names the member removed, so these actions do not ask for the host.
      std::map<std::wstring, std::wstring> members = {
          {L"s[URL]", Store()}, {L"s[CookiePath]", L"/"}, {L"s[ASP.NET_SessionId]", W(kSessionId)},
          {L"s[CsrfToken]", W(kCsrf)}, {L"s[CtxsAuthId]", W(kAuthId)}};
      members.erase(L"s" + member);
      // Replaces the collection that Session made. The value "Success" in mixed case passes the
      // first check, or the errors about the members would not be reached.
      run.variables.CreateCollectionVariable(L"s", L"Success", members, L"script");
    }
    run.Set(L"v", L"before");
    run.Set(L"r[launchurl]", L"x");
    EXPECT_EQ(Step<CitrixListCommand>(L"<c type='citrixlist' name='s' variable='v'/>").text,
              row.error);
    EXPECT_EQ(Step<CitrixLogoffCommand>(L"<c type='citrixlogoff' name='s'/>").text, row.error);
    EXPECT_EQ(run.Value(L"v"), L"before");
  }
  EXPECT_TRUE(server.Requests().empty());
}

// A launcher that writes its arguments and the bytes of the file it was given to a JSON file.
class LaunchTest : public StoreTest {
 protected:
  // Extends the store fixture with a small Python script as the launcher. The action starts it
  // with the downloaded file, the script leaves a JSON record in the mode folder, and the test
  // waits for that record.
  LaunchTest() {
    m_launcher = modeDir.path() / "launcher";
    // The script writes to a temporary name and renames it at the end, so a waiting test never
    // reads half a record. Decoding as latin-1 turns each byte into one character, which lets file
    // contents that are not valid UTF-8 survive in JSON.
    kxtest::WriteFile(m_launcher,
                      "#!/usr/bin/python3\n"
                      "import json, sys\n"
                      "data = open(sys.argv[1], 'rb').read().decode('latin-1')\n"
                      "json.dump({'argv': sys.argv[1:], 'bytes': data}, open('" +
                          (modeDir.path() / "launched.tmp").string() + "', 'w'))\n"
                      "import os; os.rename('" + (modeDir.path() / "launched.tmp").string() +
                          "', '" + Record().string() + "')\n");
    // The action runs this file as a program, so it needs the execute permission.
    chmod(m_launcher.c_str(), 0755);
    plat::Settings::Instance().Override(plat::setting::kLauncher, plat::FromNativePath(m_launcher.string()));
  }
  fs::path Record() const { return modeDir.path() / "launched.json"; }
  /// The launcher's record, waited for up to ten seconds (it runs on its own).
  web::json::value Launched() const {
    // 500 rounds of 20 ms make the ten seconds. The wait is needed because the step can return
    // before the launcher has finished.
    for (int i = 0; i < 500 && !fs::exists(Record()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A null value lets the caller's is_object assertion report the absent record, where reading a
    // file that is not there would hide the reason.
    if (!fs::exists(Record())) return web::json::value::null();
    return web::json::value::parse(kxtest::ReadFile(Record()));
  }
  fs::path m_launcher;
};

TEST_F(LaunchTest, DownloadsTheLaunchFileAndHandsItToTheLauncher) {
  const std::string ica = "[Encoding]\r\nInputEncoding=UTF8\r\n[ApplicationServers]\r\nN=\xc3\xa4\r\n";
  Answers(R"({"/Resources/List": {"json": {"resources": [
      {"name": "a", "launchurl": "Resources/LaunchIca/a.ica"},
      {"name": "b", "launchurl": "/Resources/LaunchIca/b.ica"}]}},
      "/Resources/LaunchIca/a.ica": {"body": "[Encoding]\r\nInputEncoding=UTF8\r\n[ApplicationServers]\r\nN=\u00e4\r\n"},
      "//Resources/LaunchIca/b.ica": {"status": 404, "body": "gone"}})");
  Session(L"s", Store());
  ASSERT_EQ(Step<CitrixListCommand>(L"<c type='citrixlist' name='s' variable='v'/>").text, L"");
  // An id with a blank puts a blank into the file's path: it reaches the launcher whole.
  EXPECT_EQ(Step<CitrixLaunchCommand>(L"<c type='citrixlaunch' name='s' resourcevar='v[1]' id='my run'/>")
                .text,
            L"");
  // The name is made of the user, the step's id and "_raw.ica", and the file lies in the current
  // folder.
  const std::string icaPath = (folder.path() / (plat::ToUtf8(plat::GetUserName()) + "_my run_raw.ica")).string();
  const web::json::value record = Launched();
  ASSERT_TRUE(record.is_object());
  // One argument in spite of the blank in "my run": a path split at the blank would arrive as two.
  ASSERT_EQ(record.at("argv").size(), 1u);
  // Both sides are resolved first, so a relative path or one through a symbolic link still
  // compares equal to the absolute path.
  EXPECT_EQ(fs::canonical(record.at("argv").at(0).as_string()), fs::canonical(icaPath));
  std::string bytes;
  // Undoes the script's latin-1 step: the byte c3 became the character U+00C3, and the cast makes
  // it c3 again.
  for (const wchar_t c : plat::FromUtf8(record.at("bytes").as_string())) bytes += static_cast<char>(c);
  EXPECT_EQ(bytes, ica);
  EXPECT_EQ(kxtest::ReadFile(icaPath), ica);
  EXPECT_TRUE(log.Contains(L"  **ICA file was downloaded to: "));

  // A launch URL that begins with '/' is appended as it stands; a 404 makes no launch file.
  fs::remove(Record());
  // The record of the first launch was removed just before, so the check at the end of the test
  // can tell that neither of the two failing steps started the launcher.
  EXPECT_EQ(Step<CitrixLaunchCommand>(L"<c type='citrixlaunch' name='s' resourcevar='v[2]' id='b'/>")
                .text,
            L"[ERROR]: HTTP response status code: 404 (The server has not found anything that "
            L"matches the requested URI.)");
  EXPECT_FALSE(fs::exists(folder.path() / (plat::ToUtf8(plat::GetUserName()) + "_b_raw.ica")));
  // The answer's body is still kept under the name without ".ica", so what the store said can be
  // read although there is nothing to launch.
  EXPECT_EQ(kxtest::ReadFile(plat::ToUtf8(plat::GetUserName()) + "_b_raw"), "gone");
  // A resource without a launch URL fails before the session is asked.
  EXPECT_EQ(Step<CitrixLaunchCommand>(L"<c type='citrixlaunch' name='nobody' resourcevar='v[3]'/>")
                .text,
            L"Citrix Resource \"v[3]\" does not have [launchurl] value ");
  const auto paths = Paths();
  // The step for v[3] added no request. Its session 'nobody' does not exist either, and yet the
  // error was about the resource, which shows the order of the two checks.
  EXPECT_EQ(paths, (Values{"/Citrix/Store/Resources/List", "/Citrix/Store/Resources/LaunchIca/a.ica",
                           "/Citrix/Store//Resources/LaunchIca/b.ica"}));
  EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(LaunchTest, EmptyAnswerAndMissingLauncher) {
  Answers(R"({"/empty.ica": {"body": ""}, "/full.ica": {"body": "[x]"}})");
  Session(L"s", Store());
  // Sets just the member that the launch reads, which stands in for a list step. The URL has no
  // leading '/', so one is put between it and the base.
  run.Set(L"r[launchurl]", L"empty.ica");
  EXPECT_EQ(Step<CitrixLaunchCommand>(L"<c type='citrixlaunch' name='s' resourcevar='r'/>").text, L"");
  // Without an id the file name takes 0. An empty answer succeeds quietly and leaves no launch
  // file.
  EXPECT_FALSE(fs::exists(plat::ToUtf8(plat::GetUserName()) + "_0_raw.ica"));

  const std::wstring missing = plat::FromNativePath((modeDir.path() / "no-launcher").string());
  plat::Settings::Instance().Override(plat::setting::kLauncher, missing);
  run.Set(L"r[launchurl]", L"full.ica");
  const std::wstring icaFile = plat::GetUserName() + L"_0_raw.ica";
  // The code 2 is the system's "no such file or directory" for the launcher's path. The text
  // quotes the command as it was put together, including the blank after the launcher's name.
  EXPECT_EQ(Step<CitrixLaunchCommand>(L"<c type='citrixlaunch' name='s' resourcevar='r'/>").text,
            L"error = Citrix Launch Resource: Cannot open .ica file using: \"" + missing + L" \"" +
                icaFile + L"\"\" error-code: 2 type = execution type error: the test did not succeed");
  // The download comes before the launch, so its file stays behind when the launcher cannot be
  // started.
  EXPECT_EQ(kxtest::ReadFile(plat::ToUtf8(icaFile)), "[x]");
  EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(StoreTest, LogoffVariants) {
  struct Row {
    int status;
    const char* answer;  // the mode file's answer: "json" or "body"
    const wchar_t* error;
    const wchar_t* value;  // of s afterwards
    const wchar_t* warning;
  };
  const wchar_t* kUntouched = L"SUCCESS";
  // Member names are trimmed and compared without case, so " Status " with "SUCCESS" succeeds, and
  // the later "failure" does not undo it. The value is not trimmed: " success " fails. An answer
  // judged a failure empties `s`, while an empty body or an HTTP error leaves the session in
  // place.
  const Row rows[] = {
      {200, R"("json": {"status": "success"})", L"", L"LOGGED_OFF", nullptr},
      {200, R"("json": {" Status ": "SUCCESS", "status": "failure"})", L"", L"LOGGED_OFF", nullptr},
      {200, R"("json": {"status": " success "})", kNotSuccess, L"",
       L"[WARNING]: JSON response status:\n\" success \""},
      {200, R"("json": {"status": true})", kNotSuccess, L"", L"[WARNING]: JSON response status:\ntrue"},
      {200, R"("json": {"status": "failure"})", kNotSuccess, L"",
       L"[WARNING]: JSON response status:\n\"failure\""},
      {200, R"("json": {"status": {}})", kNotSuccess, L"", nullptr},
      {200, R"("json": [1, 2])", kNotSuccess, L"", L"[WARNING]: unknown JSON response:\n[1, 2]"},
      {200, R"("json": {"other": 1})", kNotSuccess, L"", nullptr},
      {200, R"("json": null)", kNotSuccess, L"", nullptr},
      {200, R"("body": "not json")", L"Error processing json response for Web Service Client s", L"",
       nullptr},
      {200, R"("body": "")", L"", kUntouched, nullptr},
      {500, R"("json": {"status": "success"})",
       L"[ERROR]: HTTP response status code: 500 (The server encountered an unexpected condition "
       L"that prevented it from fulfilling the request.)",
       kUntouched, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    // Needed for each row, because most answers replace or empty the session and the next log-off
    // would then stop before it sends a request.
    Session(L"s", Store());
    Answers(std::string(R"({"/Sessions/Logoff": {"status": )") + std::to_string(row.status) +
            ", " + row.answer + "}}");
    // A capture of the row's own, so that a warning from an earlier row cannot satisfy or spoil
    // this row's check.
    kxtest::LogCapture rowLog;
    EXPECT_EQ(Step<CitrixLogoffCommand>(L"<c type='citrixlogoff' name='s'/>").text, row.error);
    EXPECT_EQ(run.Value(L"s"), row.value);
    // A judged answer replaces the session: its members go with it.
    const bool untouched = std::wstring(row.value) == kUntouched;
    EXPECT_EQ(run.Value(L"s[URL]"), untouched ? Store() : L"");
    std::string logged = rowLog.Text();
    // The expected warnings break their lines with "\n" alone, so carriage returns are dropped
    // before the search.
    std::erase(logged, '\r');
    if (row.warning != nullptr) {
      EXPECT_NE(logged.find(plat::ToUtf8(row.warning)), std::string::npos) << logged;
    } else {
      EXPECT_FALSE(rowLog.Contains(L"[WARNING]: JSON response status"));
    }
  }
  const auto requests = server.Requests();
  // One request for each row: a failed log-off is not tried again.
  ASSERT_EQ(requests.size(), std::size(rows));
  EXPECT_EQ(requests[0].path, "/Citrix/Store/Sessions/Logoff");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Csrf-Token"), Values{kCsrf});
}

TEST_F(StoreTest, WholeSessionAndASecondLogoffSendsNothing) {
  // Written in full rather than through Answers, which would put back its own password and drop
  // "accept". The '&' in the password makes its plain and its encoded form differ, and both are
  // searched for at the end.
  Mode(R"({"user": "anna", "domain": "ACME", "password": "s3cr&t", "accept": "first",
           "answers": {"/Resources/List": {"json": {"resources": [{"name": "n"}]}},
                       "/Sessions/Logoff": {"json": {"status": "success"}}}})");
  ASSERT_EQ(Login(L"url='" + Store() + L"' citrixusername='anna' citrixpassword='s3cr&amp;t' "
                  L"citrixdomain='ACME'")
                .text,
            L"");
  EXPECT_EQ(Step<CitrixListCommand>(L"<c type='citrixlist' name='s' variable='v'/>").text, L"");
  EXPECT_EQ(run.Value(L"v[1][name]"), L"n");
  EXPECT_EQ(Step<CitrixLogoffCommand>(L"<c type='citrixlogoff' name='s'/>").text, L"");
  EXPECT_EQ(run.Value(L"s"), L"LOGGED_OFF");
  // Remembered so that the second log-off can be shown to send nothing: LOGGED_OFF is not a
  // success value, and the action stops at that check.
  const size_t sent = server.Requests().size();
  EXPECT_EQ(Step<CitrixLogoffCommand>(L"<c type='citrixlogoff' name='s'/>").text,
            L"Citrix Client \"s\" was not successful");
  EXPECT_EQ(server.Requests().size(), sent);
  // The log names the session's members but shows no secret value.
  EXPECT_TRUE(log.Contains(L"New variable value: %s[CtxsAuthId]% = *****"));
  const std::string text = log.Text();
  for (const char* secret : {"s3cr&t", "s3cr%26t", kCsrf, kSessionId, kAuthId}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace

namespace {

// The whole session played by kestrix-play from a scenario file: the second login method, the
// list, the launch and the log-off; the player's log file holds no secret.
TEST_F(LaunchTest, PlayedByThePlayerLeavesNoSecretInItsLog) {
  Mode(R"({"user": "anna", "domain": "ACME", "password": "Pa&ss=w0rd+%x", "accept": "never",
           "answers": {"/Resources/List": {"json": {"resources": [
                           {"name": "Notepad", "launchurl": "Resources/LaunchIca/np.ica"}]}},
                       "/Resources/LaunchIca/np.ica": {"body": "[ApplicationServers]"},
                       "/Sessions/Logoff": {"json": {"status": "success"}}}})");
  // The player gets its launcher through the environment, as the override made in this test's own
  // settings does not reach another process. The variable is removed right after the run so that
  // later tests do not see it.
  setenv("KESTRIX_LAUNCHER", m_launcher.c_str(), 1);
  const kxtest::VarsRun result = kxtest::PlayForVars(
      std::string(KX_FIXTURES) + "/web/store_session.xml", {{"store", plat::ToUtf8(Store())}},
      {"--log-level", "zoltdebug"});
  unsetenv("KESTRIX_LAUNCHER");
  EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err;
  // The count comes first because `at` throws for a variable that the player did not report; an
  // absent one then shows up as an empty string in the failure.
  EXPECT_EQ(result.vars.count("s") ? result.vars.at("s") : "", "LOGGED_OFF");
  EXPECT_EQ(result.vars.count("v") ? result.vars.at("v") : "", "SUCCESS");
  const web::json::value record = Launched();
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.at("bytes").as_string(), "[ApplicationServers]");

  const auto requests = server.Requests();
  // Six requests for a login that ends in the second method, then one each for the list, the
  // launch file and the log-off. This puts the second method's request, whose token is searched
  // for below, at index 5.
  ASSERT_EQ(requests.size(), 9u);
  ASSERT_EQ(requests[5].Header("Csrf-Token").size(), 1u);
  // Confirms that the chosen log level did write the login request, so the searches that follow
  // look through a log where a secret could have stood.
  EXPECT_NE(result.log.find("Citrix Authenticate request to be sent:"), std::string::npos);
  for (const std::string& secret :
       {std::string("Pa&ss"), std::string("Pa%26ss"), requests[5].Header("Csrf-Token")[0],
        std::string("SECOND0SESSION"), std::string("BEEF0042"), std::string("FEED0042")}) {
    EXPECT_EQ(result.log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
