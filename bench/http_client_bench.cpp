// Latency of the HTTP client action, in two pairs against peers on the same loopback fixture
// server in the same run:
// - 400 sequential GETs in a row, the connection kept from step to step, beside a Python
//   requests.Session loop, which keeps its connection too (goal: at most 1.0);
// - 400 GETs each on a fresh connection (the kept one idle past its time on a virtual clock),
//   beside a bare client of the REST SDK the action is built on, a client of its own for each
//   request (http_bare_client_peer.cpp; goal: at most 1.1).
// The sides are interleaved: a resident child makes its requests in batches on the bench's
// word, and the rounds alternate which side goes first, so that a swing of the shared
// machine's load moves both alike; each goal is the median over the rounds of the ratio of the
// rounds' times.
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "web/bounded_relay.h"
#include "web/http_client_command.h"
#include "platform/base/clock.h"
#include "../tests/core/script/test_host.h"
#include "../tests/web/fixture_server.h"
#include "resident_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

namespace {

constexpr int kRequests = 400;
constexpr int kWarmUp = 10;
constexpr int kRounds = 20;  // of kRequests / kRounds requests each side

struct Percentiles {
  double p50;
  double p95;
};

Percentiles Of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1) + 0.5)]; };
  return {at(0.50), at(0.95)};
}

// The action, loaded once; each Batch makes that many requests and gives their times. With a
// clock, each request finds the kept connection idle past its time, and makes a fresh one.
class ActionSide {
 public:
  ActionSide(const std::wstring& url, const std::wstring& attributes,
             plat::VirtualClock* fresh = nullptr)
      : m_fresh(fresh) {
    host.m_pVariableManager = &variables;
    parser.SetVariableManager(&variables);
    parser.GetDocument().LoadXml(L"<command type='httpclient' name='out' url='" + url + L"' " +
                                 attributes + L"/>");
    action = std::make_unique<HttpClientCommand>();
    parser.AttachCommand(parser.GetDocument().DocumentElement(), action.get());
  }
  std::vector<double> Batch(int requests) {
    std::vector<double> ms;
    for (int i = 0; i < requests; ++i) {
      if (m_fresh) m_fresh->Advance(kxweb::BoundedRelay::kIdleMs);
      const auto start = std::chrono::steady_clock::now();
      action->LoadParameters(&parser, action->m_pNode);
      action->Execute(&host);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      ms.push_back(took.count());
    }
    std::wstring out;
    if (variables.GetVariableValue(out, L"out") != L"ok") return {};  // a wrong answer is no time
    return ms;
  }

 private:
  plat::VirtualClock* m_fresh;
  CVariableManager variables;
  kxtest::TestHost host;
  CXmlParser parser;
  std::unique_ptr<HttpClientCommand> action;
};

// A client in a resident child: a line with a count makes that many requests and answers with
// their times on one line (none when an answer was wrong).
class PeerSide {
 public:
  explicit PeerSide(const std::vector<std::string>& command) { m_peer.Start(command); }
  std::vector<double> Batch(int requests) {
    std::vector<double> ms;
    std::istringstream values(m_peer.Ask(std::to_string(requests)));
    for (double value; values >> value;) ms.push_back(value);
    return ms;
  }

 private:
  kxbench::ResidentPeer m_peer;  // its input closed at the end: the child's loop ends
};

// The command of a Python peer: `get` is the request of the client made by `setup`.
std::vector<std::string> PythonPeer(const std::string& url, const std::string& name,
                                    const std::string& setup, const std::string& get) {
  const std::string script =
      "import sys,time,requests\n"
      "url=sys.argv[1]\n" +
      setup +
      "\n"
      "for line in sys.stdin:\n"
      "  times=[]\n"
      "  for i in range(int(line)):\n"
      "    t=time.perf_counter(); body=" +
      get +
      "\n"
      "    times.append((time.perf_counter()-t)*1000.0)\n"
      "    if body!=b'ok': times=[]; break\n"
      "  print(' '.join('%.6f' % d for d in times), flush=True)\n";
  const std::filesystem::path file = std::filesystem::current_path() / (name + "_bench.py");
  kxtest::WriteFile(file, script);
  return {kxtest::kPython, file.string(), url};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Pair {
  const char* name;  // of the goal
  const char* ours;
  const char* peer;
  std::vector<double> a, b, ratios;
};

// Interleaved rounds of the two sides, each round's ratio of the sums kept; false when a side
// failed.
template <typename Ours, typename Peer>
bool Measure(Ours& ours, Peer& peer, Pair& pair) {
  ours.Batch(kWarmUp);
  peer.Batch(kWarmUp);
  for (int r = 0; r < kRounds; ++r) {
    std::vector<double> a, b;
    if (r % 2 == 0) {
      a = ours.Batch(kRequests / kRounds);
      b = peer.Batch(kRequests / kRounds);
    } else {
      b = peer.Batch(kRequests / kRounds);
      a = ours.Batch(kRequests / kRounds);
    }
    if (a.empty() || b.empty()) return false;
    double sumA = 0, sumB = 0;
    for (double v : a) sumA += v;
    for (double v : b) sumB += v;
    pair.ratios.push_back(sumA / sumB);
    pair.a.insert(pair.a.end(), a.begin(), a.end());
    pair.b.insert(pair.b.end(), b.begin(), b.end());
  }
  return pair.a.size() == kRequests && pair.b.size() == kRequests;
}

void Print(const Pair& pair, double limit) {
  const Percentiles a = Of(pair.a);
  const Percentiles b = Of(pair.b);
  std::printf("  %-30s p50 %8.3f ms  p95 %8.3f ms\n", pair.ours, a.p50, a.p95);
  std::printf("  %-30s p50 %8.3f ms  p95 %8.3f ms\n", pair.peer, b.p50, b.p95);
  const double ratio = Median(pair.ratios);
  std::printf("goal %s: ratio %.3g %s\n", pair.name, ratio, ratio <= limit ? "met" : "NOT MET");
}

}  // namespace

int main() {
  kxtest::TempDir folder;
  std::filesystem::current_path(folder.path());
  kxtest::FixtureServer server({"--quiet-log"}, 4 * (kWarmUp + kRequests) + 10, 600);
  if (server.port() == 0) {
    std::fprintf(stderr, "the fixture server did not start\n");
    return 1;
  }
  const std::wstring url = server.Url("/bench");
  const std::string narrow = plat::ToUtf8(url);
  // The clock moves only for the fresh side, whose own time-out keeps it from the kept side's
  // connection; the times are taken on the steady clock.
  plat::VirtualClock clock;
  plat::ScopedClock installed(clock);
  ActionSide kept(url, L"");
  ActionSide fresh(url, L"timeout='9999'", &clock);
  PeerSide session(PythonPeer(narrow, "session", "s=requests.Session()", "s.get(url).content"));
  PeerSide bare({KX_BARE_CLIENT, narrow});
  Pair inRow{"GETs in a row at most a requests.Session loop's time",
             "httpclient, kept connection",
             "python requests.Session",
             {},
             {},
             {}};
  Pair once{"one request on a fresh connection at most 1.1 of a bare REST SDK client's",
            "httpclient, fresh connection",
            "bare REST SDK client",
            {},
            {},
            {}};
  if (!Measure(kept, session, inRow) || !Measure(fresh, bare, once)) {
    std::fprintf(stderr, "incomplete run: a side failed or answered wrongly\n");
    return 1;
  }
  std::printf("http_client_bench: %d sequential GET requests to the loopback fixture server\n",
              kRequests);
  Print(inRow, 1.0);
  Print(once, 1.1);
  return 0;
}
