// Answers whose headers never end, over http and https: many header lines, and one header line
// without end. The header limit holds while they arrive: in a child under an address-space cap
// the step fails with the limit's text and the peak memory stays near the limit. A scenario
// played by kestrix-play goes on with its own handling of such a step and ends with its closing
// line. The loopback relay that bounds them serves only its own process. Normal answers through the
// same road are the other web tests.
#include "web/http_client_command.h"

#include "../e2e/play_runner.h"
#include "platform/base/settings.h"
#include "web/bounded_exchange.h"
#include "web/bounded_relay.h"
#include "web/certificate_store.h"
#include "web_test_support.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

constexpr int64_t kLimit = 1 << 20;
constexpr size_t kSlack = 8u << 20;  // what the SDK's buffers may add to the limit

using kxtest::StatusBytes;

struct Row {
  const char* name;
  const char* path;
  bool tls;
  const char* peer = "/";  // a normal answer on the same road
};

std::wstring Element(const std::wstring& url) {
  return L"<command type='httpclient' name='out' timeout='20000' url='" + url + L"'/>";
}

// One endless answer in this (child) process, after a normal exchange that starts the SDK's
// threads: 0 when it failed with the limit's text within the memory bound.
int EndlessExchange(const Row& row) {
  kxtest::ScopedCurrentFolder folder;
  std::optional<kxtest::TempDir> pki;
  std::vector<std::string> args;
  if (row.tls) {
    pki.emplace();
    kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::WebScript("make_test_pki.py") +
                       " " + pki->str() + " pw");
    args = {"--cert", (pki->path() / "server.pem").string(), "--key",
            (pki->path() / "server.key").string()};
    plat::Settings::Instance().Override(
        plat::setting::kCaFile, plat::FromNativePath((pki->path() / "ca.pem").string()));
  }
  plat::Settings::Instance().Override(plat::setting::kHttpMaxHeaderBytes, std::to_wstring(kLimit));
  const char* scheme = row.tls ? "https" : "http";
  kxtest::FixtureServer server(args, 10, 60);
  kxtest::ActionRun run;
  auto warm = run.Load<HttpClientCommand>(Element(server.Url("/", scheme)));
  const std::wstring warmError = kxtest::RunHttp(run, *warm);
  if (!warmError.empty()) {
    std::fprintf(stderr, "the normal exchange failed: %s\n", plat::ToUtf8(warmError).c_str());
    return 2;
  }
  // Room for the limit many times over, far less than endless headers would take.
  const rlimit cap{StatusBytes("VmSize") + (768u << 20), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cap) != 0) return 5;
  // The peak resident size of one exchange, from the present size on.
  const auto peakOf = [&](const std::wstring& url, std::wstring& error) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const size_t before = StatusBytes("VmRSS");
    auto action = run.Load<HttpClientCommand>(Element(url));
    error = kxtest::RunHttp(run, *action);
    return StatusBytes("VmHWM") - before;
  };
  // The peer: a normal exchange on the same road (a new relay thread, a new TLS context).
  std::wstring error;
  const size_t normal = peakOf(server.Url(row.peer, scheme), error);
  const size_t peak = peakOf(server.Url(row.path, scheme), error);
  std::fprintf(stderr, "peak %zu bytes above the start, %zu for a normal answer: %s\n", peak,
               normal, plat::ToUtf8(error).c_str());
  if (error != L"[ERROR]: \"" + kxweb::HeaderLimitText(kLimit) + L"\"") return 3;
  return peak <= normal + kLimit + kSlack ? 0 : 4;
}

TEST(EndlessHeadersTest, TheLimitHoldsWhileTheHeadersArrive) {
  // Each child starts afresh: the SDK's threads do not survive a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Row rows[] = {
      {"header lines without end", "/endless/lines", false},
      {"one header line without end", "/endless/line", false},
      {"header lines without end over TLS", "/endless/lines", true},
      {"one header line without end over TLS", "/endless/line", true},
      // Every hop of a redirect is bounded as the first.
      {"a redirect to header lines without end", "/redirect/302?to=/endless/lines", false,
       "/redirect/302?to=/"},
      {"a redirect to one header line without end over TLS", "/redirect/307?to=/endless/line", true,
       "/redirect/307?to=/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(std::_Exit(EndlessExchange(row)), ::testing::ExitedWithCode(0), "peak");
  }
}

// The failed step's own handling runs: continueonfail goes on with the next step, and an
// on-failure section runs for a step without it; the run ends with its closing line.
TEST(EndlessHeadersTest, TheScenarioHandlesTheFailedStep) {
  kxtest::FixtureServer server;
  kxtest::TempDir dir;
  const std::filesystem::path scenario = dir.path() / "endless.xml";
  kxtest::WriteFile(scenario, R"(<scenario type="scenario" name="endless">
  <command type="httpclient" step="1" name="a" url="%url%/endless/lines" timeout="20000"
           continueonfail="1"/>
  <command type="setvariable" step="2" variable="after" expression="%_error%"/>
  <command type="httpclient" step="3" name="b" url="%url%/endless/line" timeout="20000"/>
  <command type="setvariable" step="4" variable="never" expression="ran"/>
  <onfail>
    <command type="setvariable" step="1" variable="handled" expression="%_error%"/>
  </onfail>
</scenario>
)");
  const kxtest::VarsRun result =
      kxtest::PlayForVars(scenario.string(), {{"url", plat::ToUtf8(server.Url(""))}});
  const std::string limit = plat::ToUtf8(kxweb::HeaderLimitText(plat::setting::kDefaultHttpMaxHeaderBytes));
  // The section handled the failure: the run itself succeeds.
  EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err;
  ASSERT_EQ(result.vars.count("after"), 1u) << result.log;
  EXPECT_NE(result.vars.at("after").find(limit), std::string::npos) << result.vars.at("after");
  ASSERT_EQ(result.vars.count("handled"), 1u) << result.log;
  EXPECT_NE(result.vars.at("handled").find(limit), std::string::npos) << result.vars.at("handled");
  EXPECT_EQ(result.vars.count("never"), 0u);
  EXPECT_NE(result.log.find("The action has failed: [ERROR]: \"" + limit + "\""), std::string::npos);
  EXPECT_NE(result.run.out.find("kestrix-play: " + scenario.string() + ": "), std::string::npos)
      << result.run.out;
}

}  // namespace

namespace {

// One request on a connection to the port; what the answer holds goes to `out` (nothing when
// the connection was closed unanswered). Only system calls: a child of a threaded parent uses it.
bool Ask(int port, int out) {
  static const char kRequest[] = "GET /peer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) > 0;
  char data[4096];
  for (ssize_t n; ok && (n = recv(fd, data, sizeof data, 0)) > 0;) {
    ok = write(out, data, static_cast<size_t>(n)) == n;
  }
  if (fd >= 0) close(fd);
  return ok;
}

// What the answer to one request holds, asked by this process, or by a child running as `uid`.
std::string AnswerTo(int port, std::optional<uid_t> uid = std::nullopt) {
  int answer[2];
  if (pipe(answer) != 0) return "no pipe";
  bool asked = true;
  pid_t child = -1;
  if (!uid) {
    asked = Ask(port, answer[1]);  // an answer of a few hundred bytes fits the pipe
  } else if ((child = fork()) == 0) {
    close(answer[0]);
    const bool dropped = setresgid(*uid, *uid, *uid) == 0 && setresuid(*uid, *uid, *uid) == 0;
    _exit(dropped && Ask(port, answer[1]) ? 0 : 2);
  }
  close(answer[1]);
  std::string text;
  char data[4096];
  for (ssize_t n; (n = read(answer[0], data, sizeof data)) > 0;) text.append(data, static_cast<size_t>(n));
  close(answer[0]);
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
    asked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return asked ? text : "could not ask";
}

// The relay serves only its own process: another user's connection to its port is closed
// unanswered and reaches no server (it would reach it with this run's client certificate).
TEST(BoundedRelayTest, AnotherUsersConnectionIsClosedUnanswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr uid_t kNobody = 65534;
  kxtest::FixtureServer server;
  kxweb::RelayTarget target;
  target.host = "127.0.0.1";
  target.port = std::to_string(server.port());
  target.headerLimit = 65536;
  target.bodyLimit = 65536;
  kxweb::BoundedRelay relay(std::move(target));
  EXPECT_EQ(AnswerTo(relay.Port(), kNobody), "");
  EXPECT_EQ(relay.Failure(), L"");
  EXPECT_NE(AnswerTo(relay.Port()).find("\r\n\r\nok"), std::string::npos);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/peer");
}

}  // namespace
