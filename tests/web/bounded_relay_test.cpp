// HTTP steps in a row against the fixture server, which names the connection of every request:
// steps to one origin share one connection, answer after answer (a HEAD answer and a chunked
// body framed so that the next answer follows), each answer's head counted against the header
// limit; a change of credentials, of the client certificate or of the exchange's configuration
// takes a connection of its own, and so does a step after the connection stood idle.
#include "web/bounded_relay.h"

#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "web/bounded_exchange.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kxtest::ActionRun;
using kxtest::FixtureServer;
using kxtest::RunHttp;

class KeptConnectionTest : public ::testing::Test {
 protected:
  // Plays one step of the element's attributes and children; its error text, the output in
  // `out`.
  std::wstring Step(const std::wstring& attributes, std::wstring* out = nullptr,
                    const std::wstring& children = L"") {
    ActionRun run;
    auto action = run.Load<HttpClientCommand>(L"<command type='httpclient' name='out' " +
                                              attributes + L">" + children + L"</command>");
    const std::wstring error = RunHttp(run, *action);
    if (out) *out = run.Value(L"out");
    return error;
  }
  std::wstring Url(const std::string& path) {
    std::wstring url = server.Url(path);
    for (size_t at = url.find(L'&'); at != std::wstring::npos; at = url.find(L'&', at + 1)) {
      url.insert(at + 1, L"amp;");
    }
    return L"url='" + url + L"' ";
  }
  // The connection of the latest request the server received.
  std::string LatestConnection() {
    const auto requests = server.Requests();
    return requests.empty() ? "" : requests.back().connection;
  }

  kxtest::ScopedCurrentFolder folder;
  FixtureServer server{{}, 100, 60};
};

TEST_F(KeptConnectionTest, StepsToOneOriginShareOneConnection) {
  const struct {
    const char* path;
    const wchar_t* method;
    const wchar_t* out;
  } steps[] = {
      {"/one", L"get", L"ok"},
      {"/two?x=1&y=2", L"get", L"ok"},
      {"/chunked/3", L"get", L"ok"},  // framed by its chunks, and the next answer follows
      {"/", L"head", L""},            // a length but no body
      {"/status/404", L"post", L"status 404"},
      {"/three", L"get", L"ok"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.path);
    std::wstring out = L"unset";
    const std::wstring error = Step(Url(step.path) + L"method='" + step.method + L"'", &out);
    EXPECT_EQ(error.empty(), std::wstring(step.out) != L"status 404") << plat::ToUtf8(error);
    EXPECT_EQ(out, std::wstring(step.out) == L"status 404" ? L"" : step.out);
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(steps));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, steps[i].path);
    EXPECT_EQ(requests[i].connection, requests[0].connection) << requests[i].path;
  }
}

// Two steps in a row: the second takes the first one's connection only with the same
// credentials, no client certificate and the same configuration.
TEST_F(KeptConnectionTest, ACredentialCertificateOrConfigurationChangeTakesANewConnection) {
  const struct {
    const char* name;
    const wchar_t* first;
    const wchar_t* second;
    bool shared;
  } rows[] = {
      {"the same step", L"", L"", true},
      {"the same user", L"authenticate='1' username='ann' password='pw'",
       L"authenticate='1' username='ann' password='pw'", true},
      {"another user", L"authenticate='1' username='ann' password='pw'",
       L"authenticate='1' username='bob' password='pw'", false},
      {"another password", L"authenticate='1' username='ann' password='pw'",
       L"authenticate='1' username='ann' password='px'", false},
      {"credentials given up", L"authenticate='1' username='ann' password='pw'", L"", false},
      {"a client certificate", L"sslcertname='client'", L"sslcertname='client'", false},
      {"another time-out", L"timeout='5000'", L"timeout='6000'", false},
      {"ignorecerterrors", L"", L"ignorecerterrors='1'", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Step(Url("/first") + row.first), L"");
    const std::string first = LatestConnection();
    ASSERT_EQ(Step(Url("/second") + row.second), L"");
    EXPECT_EQ(LatestConnection() == first, row.shared);
  }
  // A header of the step's own that carries credentials counts as well.
  const wchar_t* const bearers[] = {L"Bearer 1", L"Bearer 1", L"Bearer 2"};
  std::vector<std::string> seen;
  for (const wchar_t* bearer : bearers) {
    ASSERT_EQ(Step(Url("/bearer"), nullptr,
                   L"<header value='Authorization: " + std::wstring(bearer) + L"'/>"),
              L"");
    seen.push_back(LatestConnection());
  }
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_NE(seen[2], seen[1]);
}

TEST_F(KeptConnectionTest, AConnectionIdleForAWhileIsNotUsedAgain) {
  plat::VirtualClock clock;
  plat::ScopedClock installed(clock);
  ASSERT_EQ(Step(Url("/a")), L"");
  const std::string first = LatestConnection();
  clock.Advance(kxweb::BoundedRelay::kIdleMs - 1);
  ASSERT_EQ(Step(Url("/b")), L"");
  EXPECT_EQ(LatestConnection(), first);
  clock.Advance(kxweb::BoundedRelay::kIdleMs);
  ASSERT_EQ(Step(Url("/c")), L"");
  const std::string third = LatestConnection();
  EXPECT_NE(third, first);
  ASSERT_EQ(Step(Url("/d")), L"");
  EXPECT_EQ(LatestConnection(), third);
}

// A later answer on a kept connection is bounded as the first, after answers of each framing
// (a length, none to a HEAD request, chunks): its headers past the limit fail the step, and
// the connection is not used again.
TEST_F(KeptConnectionTest, EveryAnswerOnAConnectionIsCountedAgainstTheHeaderLimit) {
  plat::Settings::Instance().Override(plat::setting::kHttpMaxHeaderBytes, L"4096");
  std::wstring out;
  ASSERT_EQ(Step(Url("/small"), &out), L"");
  EXPECT_EQ(out, L"ok");
  ASSERT_EQ(Step(Url("/") + L"method='head'"), L"");
  ASSERT_EQ(Step(Url("/chunked/2"), &out), L"");
  EXPECT_EQ(out, L"ok");
  const std::string first = LatestConnection();
  EXPECT_EQ(Step(Url("/bigheaders/8000"), &out),
            L"[ERROR]: \"" + kxweb::HeaderLimitText(4096) + L"\"");
  ASSERT_EQ(server.Requests().size(), 4u);
  for (const auto& request : server.Requests())
    EXPECT_EQ(request.connection, first) << request.path;
  ASSERT_EQ(Step(Url("/after"), &out), L"");
  EXPECT_EQ(out, L"ok");
  EXPECT_NE(LatestConnection(), first);
  plat::Settings::Instance().Reload();
  // The SDK did not send the refused request again on a connection of its own.
  EXPECT_EQ(server.Requests().size(), 5u);
}

}  // namespace
