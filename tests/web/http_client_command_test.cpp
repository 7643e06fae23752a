// The HTTP client action against the loopback fixture server: the method table, header lines,
// status codes and their texts, answers kept byte for byte and decoded, time-outs, basic
// credentials, masked secrets in the log, the expected answer, and failures of the exchange.
#include "web/http_client_command.h"

#include "../core/base/log_capture.h"
#include "platform/base/settings.h"
#include "platform/base/paths.h"
#include "platform/base/system_info.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

namespace {

using kxtest::ActionRun;
using kxtest::FixtureServer;
using kxtest::RunHttp;

// KX_FIXTURES is set by the build. The same folder is the server's root and the source of the
// files a test reads directly, so an answer can be compared with the file it was served from.
std::string Fixtures() { return std::string(KX_FIXTURES) + "/web"; }

// Attributes and children are pasted in as they are, so a caller writes the XML escapes itself
// (&amp;amp; or &amp;#13;) and quotes attributes with single quotes. The fixed name 'out' is the
// variable the tests read the answer from, with mapped values in out[1], out[2] and so on.
std::wstring Element(const std::wstring& attributes, const std::wstring& children = L"") {
  return L"<command type='httpclient' name='out' " + attributes + L">" + children + L"</command>";
}

// The default "0" is the id in the file name when the step has no id attribute. The path is
// relative, so this depends on the fixture's current folder and does not find files sent to an
// output folder.
std::string RawFile(const std::string& id = "0") {
  return kxtest::ReadFile(plat::ToUtf8(plat::GetUserName()) + "_" + id + "_raw");
}

// GoogleTest builds a new fixture for each test, so the server's list of requests starts empty and
// tests may check exact counts and indexes. The folder comes first, so it is entered before the
// server starts and left after the server is gone.
class HttpClientTest : public ::testing::Test {
 protected:
  kxtest::ScopedCurrentFolder folder;
  FixtureServer server{{"--root", Fixtures()}};
};

// The method's text in any case; one the action does not send fails the step, naming it, and
// sends nothing.
TEST_F(HttpClientTest, MethodTable) {
  struct Row {
    const wchar_t* attribute;
    const char* sent;  // null: nothing, the step fails
  };
  // A missing and an empty method both mean GET. Case is ignored but nothing else is: ' post' with
  // its leading space and the shortened 'del' are refused like the unknown 'patch'.
  const Row rows[] = {
      {L"", "GET"},           {L"method='get'", "GET"},       {L"method='POST'", "POST"},
      {L"method='Head'", "HEAD"}, {L"method='put'", "PUT"},   {L"method='delete'", "DELETE"},
      {L"method=''", "GET"},  {L"method='patch'", nullptr},   {L"method=' post'", nullptr},
      {L"method='del'", nullptr},
  };
  // Collects the methods of the rows that should reach the server, in order. With ten rows and
  // three refused, seven entries must match seven recorded requests.
  std::vector<std::string> sent;
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.attribute));
    ActionRun run;
    auto action = run.Load<HttpClientCommand>(
        Element(L"url='" + server.Url("/m") + L"' " + row.attribute));
    const std::wstring error = RunHttp(run, *action);
    if (row.sent) {
      EXPECT_EQ(error, L"");
      sent.push_back(row.sent);
    } else {
      std::wstring value = row.attribute;
      // Cuts the bare value out of the attribute: "method='patch'" becomes "patch'" here, and
      // dropping the last quote leaves "patch". For ' post' the space stays, so the message must
      // quote the value untrimmed.
      value = value.substr(value.find(L'\'') + 1);
      value.pop_back();
      // rfind with position 0 matches only at the start, so this is a prefix test: the message may
      // go on after the quoted method.
      EXPECT_EQ(error.rfind(L"Unknown method \"" + value + L"\"", 0), 0u)
          << plat::ToUtf8(error);
    }
  }
  const auto requests = server.Requests();
  // Equal counts prove that the refused rows sent nothing. It is an ASSERT because the loop below
  // uses the same index for both lists.
  ASSERT_EQ(requests.size(), sent.size());
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].method, sent[i]) << i;
}

TEST_F(HttpClientTest, HeaderLinesAndBody) {
  ActionRun run;
  run.variables.SetStringVariable(L"token", L"t-1", L"script");
  // Each header element tries one rule of splitting: further colons in the value, no colon at all,
  // a repeated name with spaces and a tab around it, a variable, and a line break inside the
  // value.
  auto action = run.Load<HttpClientCommand>(
      Element(L"url='" + server.Url("/h") + L"' method='post'",
              L"<header value='X-Two: a:b: c'/><header value='NoColon here'/>"
              L"<header value='X-Dup: first'/><Header value='  X-Dup\t:  second  '/>"
              L"<header value='X-Token: %token%'/><header value='X-Inject: a&#13;&#10;X-Evil: 1'/>"
              L"<payload>caf\u00e9 %token%</payload>"));
  ASSERT_EQ(RunHttp(run, *action), L"");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  using Values = std::vector<std::string>;
  // The line is split at its first colon, so the later colons belong to the value.
  EXPECT_EQ(request.Header("X-Two"), Values{"a:b: c"});
  EXPECT_EQ(request.Header("NoColon here"), Values{});
  // The name is trimmed before it is compared, so '  X-Dup\t' is the same header as 'X-Dup', and
  // the later value replaces the earlier one instead of adding to it. The capitalised Header
  // element is read too.
  EXPECT_EQ(request.Header("X-Dup"), Values{"second"});
  EXPECT_EQ(request.Header("X-Token"), Values{"t-1"});
  // The CR LF in the value must not begin a header of its own. X-Inject still arrives, once, and
  // its exact value is left open.
  EXPECT_EQ(request.Header("X-Evil"), Values{});
  EXPECT_EQ(request.Header("X-Inject").size(), 1u);
  EXPECT_EQ(request.Header("Content-Type"), Values{"text/plain; charset=utf-8"});
  EXPECT_EQ(request.body, "caf\xc3\xa9 t-1");

  // A Content-Type of the script is the only one sent.
  auto typed = run.Load<HttpClientCommand>(
      Element(L"url='" + server.Url("/h") + L"' method='put'",
              L"<header value='Content-Type: application/json'/><payload>{}</payload>"));
  ASSERT_EQ(RunHttp(run, *typed), L"");
  // Index 1, because the server still holds the request of the first step. The one-element list
  // also proves that the default text/plain was not sent beside it.
  EXPECT_EQ(server.Requests().at(1).Header("Content-Type"), Values{"application/json"});
}

TEST_F(HttpClientTest, StatusCodesAndTheirTexts) {
  struct Row {
    int code;
    const wchar_t* text;
  };
  // The 429 row has no text, so its message ends in empty brackets: "429 ()".
  const Row rows[] = {
      {404, L"The server has not found anything that matches the requested URI."},
      {429, L""},
      {449, L"The request should be retried after doing the appropriate action."},
      {500, L"The server encountered an unexpected condition that prevented it from fulfilling "
            L"the request."},
      {304, L"The requested resource has not been modified."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    ActionRun run;
    auto action = run.Load<HttpClientCommand>(
        Element(L"url='" + server.Url("/status/" + std::to_string(row.code)) + L"'"));
    const std::wstring expected = L"[ERROR]: HTTP response status code: " +
                                  std::to_wstring(row.code) + L" (" + row.text + L")";
    EXPECT_EQ(RunHttp(run, *action), expected);
    // A status error leaves the variable empty although the body is written to the raw file, so
    // the two are checked separately.
    EXPECT_EQ(run.Value(L"out"), L"");
    // The body is still kept.
    EXPECT_EQ(RawFile(), row.code == 304 ? "" : "status " + std::to_string(row.code));
  }
  // Every 2xx is success, what REST services answer to POST, PUT and DELETE among them; a 204
  // has nothing to map.
  for (const int code : {200, 201, 202, 204}) {
    SCOPED_TRACE(code);
    ActionRun run;
    auto ok = run.Load<HttpClientCommand>(Element(
        L"method='post' responseformat='json' url='" + server.Url("/status/" + std::to_string(code)) + L"'"));
    EXPECT_EQ(RunHttp(run, *ok), L"");
    // The body "status 200" is not JSON, yet the step succeeds: without a variable element nothing
    // is parsed, whatever responseformat says.
    EXPECT_EQ(run.Value(L"out"), code == 204 ? L"" : L"status " + std::to_wstring(code));
    auto mapped = run.Load<HttpClientCommand>(Element(
        L"method='delete' responseformat='json' url='" + server.Url("/status/" + std::to_string(code)) + L"'",
        L"<variable path='[\"id\"]'/>"));
    // With a variable element the same body has to be parsed and fails. The empty 204 skips the
    // mapping and stays a success.
    EXPECT_EQ(RunHttp(run, *mapped), code == 204 ? L"" : L"Error processing json response for Web Service Client out");
  }
}

TEST_F(HttpClientTest, AnswersAreKeptByteForByteAndDecoded) {
  ActionRun run;
  auto binary = run.Load<HttpClientCommand>(Element(L"id='bin' url='" + server.Url("/bytes") + L"'"));
  ASSERT_EQ(RunHttp(run, *binary), L"");
  std::string expected;
  for (int i = 0; i < 256; ++i) expected.push_back(static_cast<char>(i));
  // The length 10 is given because the text holds a NUL byte, at which the plain constructor would
  // stop.
  expected += std::string("\r\n\0\x1a\r\r\n\n\xff\xfe", 10);
  EXPECT_EQ(RawFile("bin"), expected);
  // Not UTF-8: one character per byte, CR LF read as LF.
  EXPECT_EQ(binary->m_ResponseBody.size(), 256u + 8u);
  EXPECT_EQ(binary->m_ResponseBody.back(), L'\u00fe');

  struct Row {
    const char* file;
    const wchar_t* value;
  };
  const Row rows[] = {
      {"utf8.txt", L"Gr\u00fc\u00dfe\nline 2"},
      {"latin1.txt", L"Gr\u00fc\u00dfe"},
  };
  for (const Row& row : rows) {
    auto action = run.Load<HttpClientCommand>(
        Element(L"url='" + server.Url(std::string("/file/") + row.file) + L"'"));
    ASSERT_EQ(RunHttp(run, *action), L"");
    EXPECT_EQ(run.Value(L"out"), row.value) << row.file;
  }
}

TEST_F(HttpClientTest, TimeOutsInMilliseconds) {
  struct Row {
    const wchar_t* path;
    const wchar_t* timeout;
    bool succeeds;
  };
  // The same delay of 1500 ms is tried on both sides of the limit, so the failure of the first row
  // comes from the time-out and not from the path.
  const Row rows[] = {
      {L"/delay/1500", L"1000", false},
      {L"/delay/1500", L"2500", true},
      {L"/status/200", L"300", true},  // below one second is still a usable time-out
      {L"/status/200", L"0", true},    // the client's default
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.timeout));
    ActionRun run;
    auto action = run.Load<HttpClientCommand>(Element(
        L"url='" + server.Url(plat::ToUtf8(row.path)) + L"' timeout='" + row.timeout + L"'"));
    const std::wstring error = RunHttp(run, *action);
    if (row.succeeds) {
      EXPECT_EQ(error, L"");
    } else {
      // Only the opening of the message is fixed here; the text inside the quotes is not compared.
      EXPECT_EQ(error.rfind(L"[ERROR]: \"", 0), 0u) << plat::ToUtf8(error);
      EXPECT_EQ(run.Value(L"out"), L"");
    }
  }
}

TEST_F(HttpClientTest, BasicCredentialsOnceInUtf8AndSecretsMaskedInTheLog) {
  kxtest::LogCapture log;
  ActionRun run;
  run.variables.SetStringVariable(L"auth", L"1", L"script");
  auto action = run.Load<HttpClientCommand>(Element(
      L"url='" + server.Url("/login") + L"' method='post' authenticate='%auth%' "
      L"username='j\u00fcrgen' password='p\u00e4:ss\u20ac'",
      L"<header value='Cookie: session=c00kie'/><header value='X-CSRF-Token: tok3n'/>"
      L"<payload>user=ann&amp;password=s3cr3t&amp;keep=1</payload>"));
  ASSERT_EQ(RunHttp(run, *action), L"");
  // Off again when the run's attribute says 0.
  run.variables.SetStringVariable(L"auth", L"0", L"script");
  // The same loaded action runs twice, so authenticate has to be worked out from the variable at
  // each run and not kept from loading.
  ASSERT_EQ(RunHttp(run, *action), L"");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Comparing with a one-element list checks the count as well as the value: a second
  // Authorization header would fail it.
  EXPECT_EQ(requests[0].Header("Authorization"),
            std::vector<std::string>{"Basic asQ3xbyykmnpg5F1i3Utsnt="});
  EXPECT_EQ(requests[0].Header("Cookie"), std::vector<std::string>{"session=c00kie"});
  // Masking concerns the log alone; the server must receive the password as written, with
  // &amp;amp; read as a plain ampersand.
  EXPECT_EQ(requests[0].body, "user=ann&password=s3cr3t&keep=1");
  EXPECT_TRUE(requests[1].Header("Authorization").empty());

  const std::string text = log.Text();
  EXPECT_NE(text.find("Web Service Client request to be sent:"), std::string::npos);
  EXPECT_NE(text.find("*****"), std::string::npos);
  // The mask ends at the next ampersand, so the fields after the password stay readable.
  EXPECT_NE(text.find("password=*****&keep=1"), std::string::npos);
  // The credentials are looked for both encoded and plain. The plain password is given without its
  // last character, so a mask that hid only its end would still be found out.
  for (const char* secret : {"asQ3xbyykmnpg5F1i3Utsnt=", "p\xc3\xa4:ss", "c00kie", "tok3n", "s3cr3t"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(HttpClientTest, CertificateCheckingOffIsWarnedAtEveryRun) {
  kxtest::LogCapture log;
  ActionRun run;
  run.variables.SetStringVariable(L"ignore", L"1", L"script");
  auto action = run.Load<HttpClientCommand>(
      Element(L"url='" + server.Url("/") + L"' ignorecerterrors='%ignore%'"));
  // Counts over the whole captured log, so each result is the total of the runs so far and not of
  // the last one.
  const auto warnings = [&] {
    int count = 0;
    for (const std::wstring& line : log.Lines()) {
      count += line.find(L"[WARNING]: The server certificate is not checked") != std::wstring::npos;
    }
    return count;
  };
  ASSERT_EQ(RunHttp(run, *action), L"");
  ASSERT_EQ(RunHttp(run, *action), L"");
  EXPECT_EQ(warnings(), 2);
  run.variables.SetStringVariable(L"ignore", L"", L"script");
  ASSERT_EQ(RunHttp(run, *action), L"");
  // An empty value switches the check back on for the same action, and the total of 2 below shows
  // that this third run added no warning.
  EXPECT_FALSE(action->m_IgnoreCertErrors);
  EXPECT_EQ(warnings(), 2);
}

TEST_F(HttpClientTest, TheCertificateWarningShowsNoSecretOfTheUrl) {
  kxtest::LogCapture log;
  ActionRun run;
  run.variables.SetStringVariable(L"key", L"Secret123", L"script");
  // Marked before the step is loaded and run, so the value is already known as a secret when the
  // first line is logged.
  run.variables.MarkSecret(L"key");
  auto action = run.Load<HttpClientCommand>(
      Element(L"url='" + server.Url("/") + L"?key=%key%' ignorecerterrors='1'"));
  ASSERT_EQ(RunHttp(run, *action), L"");
  // The request itself carries the secret; no line shows it.
  EXPECT_EQ(server.Requests().at(0).path, "/?key=Secret123");
  EXPECT_TRUE(log.Contains(L"[WARNING]: The server certificate is not checked for this request "
                           L"(ignorecerterrors): " + server.Url("/") + L"?key=*****"));
  EXPECT_EQ(log.Text().find("Secret123"), std::string::npos) << log.Text();
}

// Interim answers before the final one are counted with its headers and never taken for the
// answer; an answer with two lengths that differ is refused, two that agree are one.
TEST_F(HttpClientTest, InterimAnswersAndContentLengths) {
  struct Row {
    const char* path;
    const wchar_t* headerLimit;
    const wchar_t* error;  // empty: the body is "body"
  };
  // The same many interim answers pass under the default limit and fail under 1024 bytes, which
  // shows that their headers are added up.
  const Row rows[] = {
      {"/raw/interim", nullptr, L""},
      {"/raw/manyinterim", nullptr, L""},
      {"/raw/manyinterim", L"1024",
       L"[ERROR]: \"the answer's headers are larger than 1024 bytes (setting httpmaxheaderbytes)\""},
      {"/raw/twolengths", nullptr, L"[ERROR]: \"the answer has Content-Length headers that differ (4 and 9)\""},
      {"/raw/samelengths", nullptr, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    if (row.headerLimit) plat::Settings::Instance().Override(L"httpmaxheaderbytes", row.headerLimit);
    ActionRun run;
    auto action = run.Load<HttpClientCommand>(Element(L"url='" + server.Url(row.path) + L"'"));
    const std::wstring error = RunHttp(run, *action);
    // Settings are shared by the whole process, so the override is taken back before the checks
    // and before the next row, which may rely on the default.
    plat::Settings::Instance().Reload();
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(run.Value(L"out"), row.error[0] ? L"" : L"body");
  }
  // curl takes the interim answers the same way.
  EXPECT_EQ(kxtest::RunCommand("curl -s --max-time 10 '" + plat::ToUtf8(server.Url("/raw/interim")) + "'"), "body");
}

TEST_F(HttpClientTest, ExpectedAnswer) {
  kxtest::LogCapture log;
  ActionRun run;
  run.variables.SetStringVariable(L"want", L"ok", L"script");
  auto action = run.Load<HttpClientCommand>(Element(
      L"url='" + server.Url("/") + L"'", L"<responsepayload>%want%</responsepayload>"));
  run.variables.SetStringVariable(L"want", L"OK", L"script");
  // The step was loaded while the variable was "ok" and fails now that it is "OK": the expected
  // text is expanded at run time and compared with case.
  EXPECT_EQ(RunHttp(run, *action),
            L"The actual Response Payload is not the same as the Expected Response Payload");
  // The answer is stored even though the comparison failed.
  EXPECT_EQ(run.Value(L"out"), L"ok");
  EXPECT_TRUE(log.Contains(L"The action has failed: The actual Response Payload"));
  // Trailing line feeds do not count, and a run after a failed one can succeed.
  run.variables.SetStringVariable(L"want", L"ok\n\n", L"script");
  EXPECT_EQ(RunHttp(run, *action), L"");
}

TEST_F(HttpClientTest, FailedExchanges) {
  ActionRun run;
  // Three ways to fail without an HTTP answer: a port where no server is expected, a host name
  // with a space, and a scheme the action does not send.
  for (const wchar_t* url : {L"http://127.0.0.1:1/", L"http://exa mple/\u00e9", L"ftp://127.0.0.1/"}) {
    auto action = run.Load<HttpClientCommand>(Element(std::wstring(L"url='") + url + L"'"));
    const std::wstring error = RunHttp(run, *action);
    EXPECT_EQ(error.rfind(L"[ERROR]: \"", 0), 0u) << plat::ToUtf8(error);
    EXPECT_EQ(error.back(), L'"');
    // The opening takes 10 characters and the closing quote one, so an empty reason would give 11.
    // More than 12 requires at least two characters of text between the quotes.
    EXPECT_GT(error.size(), 12u);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpClientTest, MappedAnswersOverTheWire) {
  kxtest::LogCapture log;
  ActionRun run;
  // responseformat is accepted with spaces around it and in any case, and the last path has a
  // leading space. Values are numbered by the order of the variable elements, so the missing third
  // path keeps its place as out[3].
  auto json = run.Load<HttpClientCommand>(Element(
      L"url='" + server.Url("/file/answer.json") + L"' responseformat=' Json '",
      L"<variable path='[\"data\"][\"items\"][0][\"NAME\"]'/><variable path='[\"quote\"]'/>"
      L"<variable path='[\"missing\"]'/><variable path=' [\"data\"][\"items\"][1] '/>"));
  ASSERT_EQ(RunHttp(run, *json), L"");
  EXPECT_EQ(run.Value(L"out[1]"), L"a b");
  EXPECT_EQ(run.Value(L"out[2]"), L"say \"hi\"");
  EXPECT_EQ(run.Value(L"out[3]"), L"");
  // An array element's string is decoded as a member's is.
  EXPECT_EQ(run.Value(L"out[4]"), L"x");
  EXPECT_EQ(run.Value(L"out"), json->m_ResponseBody);
  // A path that matches nothing is told at the default level, once.
  const auto warned = [&](const std::wstring& text) {
    int count = 0;
    for (const std::wstring& line : log.Lines()) count += line.find(text) != std::wstring::npos;
    return count;
  };
  EXPECT_EQ(warned(L"[WARNING]: the path [\"missing\"] matches nothing in the JSON answer of out"), 1);
  // The shorter text counts warnings about any path, proving that the three found paths raised
  // none. It has to stand before the XML step, which adds a warning of its own.
  EXPECT_EQ(warned(L"[WARNING]: the path"), 1);

  // No responseformat is given here, and the answer is mapped as XML.
  auto xml = run.Load<HttpClientCommand>(
      Element(L"id='x' url='" + server.Url("/file/answer.xml") + L"'",
              L"<variable path='/order/customer'/><variable path='/order/total'/>"
              L"<variable path='/order/tax'/>"));
  ASSERT_EQ(RunHttp(run, *xml), L"");
  EXPECT_EQ(run.Value(L"out[1]"), L"Gr\u00fc\u00dfe");
  EXPECT_EQ(run.Value(L"out[2]"), L"7");
  EXPECT_EQ(run.Value(L"out[3]"), L"");
  EXPECT_EQ(warned(L"[WARNING]: the path /order/tax matches nothing in the XML answer of out"), 1);

  auto broken = run.Load<HttpClientCommand>(Element(
      L"url='" + server.Url("/file/broken.json") + L"' responseformat='JSON'",
      L"<variable path='[\"a\"]'/>"));
  EXPECT_EQ(RunHttp(run, *broken), L"Error processing json response for Web Service Client out");
  // The XML step before left a value in out[1] of the same run; the failed mapping must not leave
  // it standing.
  EXPECT_EQ(run.Value(L"out[1]"), L"");
  // The body is stored as received although it could not be parsed.
  EXPECT_EQ(run.Value(L"out"), L"{\"a\": [1, 2");
}

TEST_F(HttpClientTest, AnswerFilesGoIntoTheOutputFolder) {
  // The folder is given in Windows form; the raw and the mapped files land there, none in
  // the current folder, also when the step runs again.
  kxtest::TempDir out;
  ActionRun run;
  run.host.m_OutputFolder = plat::FromNativePath(out.path().string());
  auto xml = run.Load<HttpClientCommand>(
      Element(L"id='o' url='" + server.Url("/file/answer.xml") + L"'",
              L"<variable path='/order/total'/>"));
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(RunHttp(run, *xml), L"");
    EXPECT_EQ(run.Value(L"out[1]"), L"7");
  }
  const std::string user = plat::ToUtf8(plat::GetUserName());
  // Equality after two rounds shows that the second run replaced the raw file and did not append
  // to it.
  EXPECT_EQ(kxtest::ReadFile(out.path() / (user + "_o_raw")),
            kxtest::ReadFile(Fixtures() + "/answer.xml"));
  EXPECT_TRUE(std::filesystem::exists(out.path() / (user + "_o.xml")));
  // These relative names point into the fixture's current folder, where the files would land
  // without an output folder.
  EXPECT_FALSE(std::filesystem::exists(user + "_o_raw"));
  EXPECT_FALSE(std::filesystem::exists(user + "_o.xml"));
}

}  // namespace

namespace {

// Answers past their limits fail the step with a clear execution error: a body beyond the body
// limit, headers beyond the header limit, and data that keeps arriving past the whole
// exchange's time-out (the SDK's own time-out restarts with every byte). Within the limits the
// same answers are kept whole.
TEST_F(HttpClientTest, AnswersAreBoundedInSizeAndTime) {
  struct Row {
    const char* name;
    const char* path;
    const wchar_t* timeout;
    const wchar_t* setting;
    const wchar_t* value;
    const wchar_t* error;  // empty: succeeds
    size_t bodyBytes;
  };
  // The body limit is inclusive: 300000 bytes pass a limit of 300000 and 300001 fail. The headers
  // that break the limit of 8192 are accepted in the next row, where no setting is overridden.
  const Row rows[] = {
      {"body within its limit", "/big/300000", L"10000", L"httpmaxbodybytes", L"300000", L"", 300000},
      {"body past its limit", "/big/300001", L"10000", L"httpmaxbodybytes", L"300000",
       L"[ERROR]: \"the answer's body is larger than 300000 bytes (setting httpmaxbodybytes)\"", 0},
      {"headers past their limit", "/bigheaders/20000", L"10000", L"httpmaxheaderbytes", L"8192",
       L"[ERROR]: \"the answer's headers are larger than 8192 bytes (setting httpmaxheaderbytes)\"",
       0},
      {"headers within the default", "/bigheaders/20000", L"10000", nullptr, nullptr, L"", 2},
      {"data arriving past the time-out", "/drip/20000", L"800", nullptr, nullptr,
       L"[ERROR]: \"the exchange did not end within its time-out of 800 ms\"", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.setting) plat::Settings::Instance().Override(row.setting, row.value);
    ActionRun run;
    auto action = run.Load<HttpClientCommand>(
        Element(L"url='" + server.Url(row.path) + L"' method='get' timeout='" + row.timeout + L"'"));
    const std::wstring error = RunHttp(run, *action);
    // Runs before the checks so that a limit set for one row does not reach the next, whose
    // setting may be null.
    plat::Settings::Instance().Reload();
    EXPECT_EQ(error, row.error);
    // On failure the size must be 0, so the part of a body that arrived before the limit or
    // time-out is not handed to the script.
    EXPECT_EQ(run.Value(L"out").size(), row.bodyBytes);
  }
}

}  // namespace
