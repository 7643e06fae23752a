// HTTP steps in a row against the fixture server, which names the connection of every request:
// steps to one origin share one connection, answer after answer (a HEAD answer and a chunked
// body framed so that the next answer follows), each answer's head counted against the header
// limit; a change of credentials, of the client certificate or of the exchange's configuration
// takes a connection of its own, and so does a step after the connection stood idle. Bytes a
// server sends that no request asked for are never the next step's answer; a request that may
// have reached the server goes out again only when it may be repeated; a kept relay ends whole
// after its idle time.
#include "web/bounded_relay.h"

#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "web/bounded_exchange.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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
  // How many requests of that method and path the server received.
  size_t Received(const std::string& method, const std::string& path) {
    size_t count = 0;
    for (const auto& request : server.Requests()) count += request.method == method && request.path == path;
    return count;
  }

  kxtest::ScopedCurrentFolder folder;
  FixtureServer server{{}, 100, 60};
};

// The loopback ports this process listens on.
std::set<int> OwnListeningPorts() {
  std::set<std::string> sockets;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      std::error_code error;
      const std::string target =
          std::filesystem::read_symlink(std::string("/proc/self/fd/") + entry->d_name, error).string();
      if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
    closedir(fds);
  }
  std::set<int> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && local.rfind("0100007F:", 0) == 0 && sockets.count(inode)) {
      ports.insert(std::stoi(local.substr(9), nullptr, 16));
    }
  }
  return ports;
}

size_t OwnThreads() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += !entry.path().empty();
  return count;
}

// Waits up to `seconds` for the condition; whether it held.
template <typename F>
bool WithinSeconds(double seconds, F&& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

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

// A request on a connection that the server closes without its answer: sent again by the SDK
// on a new connection only when it was a GET of which no answer byte came on a kept
// connection; otherwise the server received it once and the step fails saying so.
TEST_F(KeptConnectionTest, ARequestThatMayHaveReachedTheServerIsNotSentAgainByItself) {
  const std::wstring unanswered = L"[ERROR]: \"the server closed the connection without answering\"";
  const std::wstring cut = L"[ERROR]: \"the server closed the connection before the end of its answer\"";
  const struct {
    const char* name;
    const wchar_t* method;
    const char* path;
    bool kept;  // the step goes out on the connection of an earlier step
    size_t received;
    std::wstring error;
  } rows[] = {
      {"a POST on a kept connection", L"post", "/vanish", true, 1, unanswered},
      {"a POST on a new connection", L"post", "/vanish", false, 1, unanswered},
      {"a POST after part of a head", L"post", "/vanish/part", true, 1, unanswered},
      {"a GET after part of a head", L"get", "/vanish/part", true, 1, unanswered},
      {"a GET after part of a body", L"get", "/vanish/body", true, 1, cut},
      {"a GET on a new connection", L"get", "/vanish", false, 1, unanswered},
      // Repeated on a new connection, which ends the same way.
      {"a GET on a kept connection", L"get", "/vanish", true, 2, unanswered},
  };
  int32_t timeout = 7000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A time-out of its own keeps a new-connection row off every kept connection.
    const std::wstring own = row.kept ? L"" : L"timeout='" + std::to_wstring(++timeout) + L"' ";
    if (row.kept) {
      ASSERT_EQ(Step(Url("/before")), L"");
    }
    const std::string method = plat::ToUtf8(row.method) == "post" ? "POST" : "GET";
    const size_t before = Received(method, row.path);
    EXPECT_EQ(Step(Url(row.path) + own + L"method='" + row.method + L"'", nullptr,
                   L"<payload>order 1</payload>"),
              row.error);
    EXPECT_EQ(Received(method, row.path) - before, row.received);
    // The next step gets its answer on a new connection.
    std::wstring out;
    EXPECT_EQ(Step(Url("/after") + own, &out), L"");
    EXPECT_EQ(out, L"ok");
  }
}

// A kept relay that no later step takes ends whole once its idle time passed: its listener and
// its thread are gone.
TEST_F(KeptConnectionTest, AKeptRelayEndsWholeAfterItsIdleTime) {
  // A step whose relay is never kept (a client certificate) starts what stays for every
  // exchange; the relays that earlier tests kept end meanwhile.
  ASSERT_EQ(Step(Url("/warm") + L"sslcertname='nobody'"), L"");
  ASSERT_TRUE(WithinSeconds(kxweb::BoundedRelay::kIdleMs / 1000.0 + 2, [] { return OwnListeningPorts().empty(); }));
  // The relay threads that wait for a job end within a second: the count settles.
  size_t threads = OwnThreads();
  for (int look = 0; look < 5; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const size_t now = OwnThreads();
    if (now == threads) break;
    threads = now;
  }

  ASSERT_EQ(Step(Url("/kept")), L"");
  const auto kept = std::chrono::steady_clock::now();
  ASSERT_EQ(OwnListeningPorts().size(), 1u);
  EXPECT_GT(OwnThreads(), threads);
  ASSERT_TRUE(WithinSeconds(kxweb::BoundedRelay::kIdleMs / 1000.0 + 2, [] { return OwnListeningPorts().empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - kept,
            std::chrono::milliseconds(kxweb::BoundedRelay::kIdleMs - 100));
  EXPECT_TRUE(WithinSeconds(3, [&] { return OwnThreads() <= threads; }))
      << OwnThreads() << " threads, " << threads << " before";
}

// The SDK opens a second connection to the relay when its next request comes before it has
// put the first one back among its kept connections: the second is served at once, not once
// the first has stood idle for the relay's idle time.
TEST_F(KeptConnectionTest, ASecondConnectionWhileTheFirstIdlesIsServedAtOnce) {
  const std::set<int> before = OwnListeningPorts();
  ASSERT_EQ(Step(Url("/first")), L"");
  std::vector<int> added;
  for (int port : OwnListeningPorts()) {
    if (!before.count(port)) added.push_back(port);
  }
  ASSERT_EQ(added.size(), 1u);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_port = htons(static_cast<uint16_t>(added[0]));
  relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&relay), sizeof relay), 0);
  const auto start = std::chrono::steady_clock::now();
  const std::string request = "GET /second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string answer;
  pollfd wait{fd, POLLIN, 0};
  char part[4096];
  while (answer.find("\r\n\r\nok") == std::string::npos && poll(&wait, 1, 8000) == 1) {
    const ssize_t n = recv(fd, part, sizeof part, 0);
    if (n <= 0) break;
    answer.append(part, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(server.Requests().back().path, "/second");
}

// Bytes the server sends on a kept connection that no request asked for (a whole second
// answer, while the connection stands idle or right past the end of the answer, after an
// interim 100 Continue or not, over http and https) are never the next step's answer: they
// end that connection, and the next step gets its own answer on a new one.
class UnaskedBytesTest : public KeptConnectionTest {
 protected:
  static void SetUpTestSuite() {
    s_pki = new kxtest::TempDir();
    kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::WebScript("make_test_pki.py") +
                       " " + s_pki->str() + " pw");
  }
  static void TearDownTestSuite() {
    delete s_pki;
    s_pki = nullptr;
  }
  static std::string Pki(const char* file) { return (s_pki->path() / file).string(); }

  static kxtest::TempDir* s_pki;
};

kxtest::TempDir* UnaskedBytesTest::s_pki = nullptr;

TEST_F(UnaskedBytesTest, AreNeverTheNextStepsAnswer) {
  plat::Settings::Instance().Override(plat::setting::kCaFile, plat::FromNativePath(Pki("ca.pem")));
  FixtureServer secure({"--cert", Pki("server.pem"), "--key", Pki("server.key")}, 100, 60);
  int round = 0;
  for (FixtureServer* target : {&server, &secure}) {
    const char* scheme = target == &server ? "http" : "https";
    for (const char* path : {"/unasked/300", "/unasked/0", "/unasked/300?interim=1", "/unasked/0?interim=1"}) {
      SCOPED_TRACE(std::string(scheme) + " " + path);
      const std::string next = "/next/" + std::to_string(++round);
      std::wstring url = target->Url(path, scheme);
      std::wstring out;
      ASSERT_EQ(Step(L"url='" + url + L"'", &out), L"");
      EXPECT_EQ(out, L"ok");
      // The unasked answer went out before the next step.
      const auto sent = [&] {
        for (const auto& request : target->Requests()) {
          if (request.method == "UNASKED" && request.path == path) return true;
        }
        return false;
      };
      ASSERT_TRUE(WithinSeconds(5, sent));
      const std::string first = target->Requests().back().connection;
      ASSERT_EQ(Step(L"url='" + target->Url(next, scheme) + L"'", &out), L"");
      EXPECT_EQ(out, L"ok");
      const auto requests = target->Requests();
      EXPECT_EQ(requests.back().path, next);
      EXPECT_NE(requests.back().connection, first);
      EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == next; }), 1);
      // The new connection is kept in its turn.
      ASSERT_EQ(Step(L"url='" + target->Url("/then", scheme) + L"'", &out), L"");
      EXPECT_EQ(target->Requests().back().connection, requests.back().connection);
    }
  }
  plat::Settings::Instance().Reload();
}

}  // namespace
