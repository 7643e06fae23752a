// Latency of the HTTP client action: 200 sequential requests to the loopback fixture server,
// p50 and p95, beside Python's urllib client doing the same 200 requests to the same server in
// the same run. Both open a new connection per request. The sides are interleaved: a resident
// Python child makes its requests in batches on the bench's word, and the rounds alternate
// which side goes first, so that a swing of the shared machine's load moves both alike; the
// ratio of each round's medians is printed with the median over the rounds.
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "web/http_client_command.h"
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

constexpr int kRequests = 200;
constexpr int kWarmUp = 10;
constexpr int kRounds = 10;  // of kRequests / kRounds requests each side

struct Percentiles {
  double p50;
  double p95;
};

Percentiles Of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1) + 0.5)]; };
  return {at(0.50), at(0.95)};
}

// The action, loaded once; each Batch makes that many requests and gives their times.
class ActionSide {
 public:
  explicit ActionSide(const std::wstring& url) {
    host.m_pVariableManager = &variables;
    parser.SetVariableManager(&variables);
    parser.GetDocument().LoadXml(L"<command type='httpclient' name='out' url='" + url + L"'/>");
    action = std::make_unique<HttpClientCommand>();
    parser.AttachCommand(parser.GetDocument().DocumentElement(), action.get());
  }
  std::vector<double> Batch(int requests) {
    std::vector<double> ms;
    for (int i = 0; i < requests; ++i) {
      const auto start = std::chrono::steady_clock::now();
      action->LoadParameters(&parser, action->m_pNode);
      action->Execute(&host);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      ms.push_back(took.count());
    }
    return ms;
  }

 private:
  CVariableManager variables;
  kxtest::TestHost host;
  CXmlParser parser;
  std::unique_ptr<HttpClientCommand> action;
};

// urllib in a resident Python child: a line with a count makes that many requests and answers
// with their times on one line.
class UrllibSide {
 public:
  explicit UrllibSide(const std::string& url) {
    const std::string script =
        "import sys,time,urllib.request\n"
        "url=sys.argv[1]\n"
        "for line in sys.stdin:\n"
        "  times=[]\n"
        "  for i in range(int(line)):\n"
        "    t=time.perf_counter(); urllib.request.urlopen(url).read()\n"
        "    times.append((time.perf_counter()-t)*1000.0)\n"
        "  print(' '.join('%.6f' % d for d in times), flush=True)\n";
    const std::filesystem::path file = std::filesystem::current_path() / "urllib_bench.py";
    kxtest::WriteFile(file, script);
    m_peer.Start({kxtest::kPython, file.string(), url});
  }
  std::vector<double> Batch(int requests) {
    std::vector<double> ms;
    std::istringstream values(m_peer.Ask(std::to_string(requests)));
    for (double value; values >> value;) ms.push_back(value);
    return ms;
  }

 private:
  kxbench::ResidentPeer m_peer;  // its input closed at the end: the child's loop ends
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  kxtest::TempDir folder;
  std::filesystem::current_path(folder.path());
  kxtest::FixtureServer server({"--quiet-log"}, 2 * (kWarmUp + kRequests) + 10, 600);
  if (server.port() == 0) {
    std::fprintf(stderr, "the fixture server did not start\n");
    return 1;
  }
  ActionSide action(server.Url("/bench"));
  UrllibSide urllib(plat::ToUtf8(server.Url("/bench")));
  // Untimed warm-up of both sides, then the rounds.
  action.Batch(kWarmUp);
  urllib.Batch(kWarmUp);
  std::vector<double> ours, peer, ratios;
  for (int r = 0; r < kRounds; ++r) {
    std::vector<double> a, b;
    if (r % 2 == 0) {
      a = action.Batch(kRequests / kRounds);
      b = urllib.Batch(kRequests / kRounds);
    } else {
      b = urllib.Batch(kRequests / kRounds);
      a = action.Batch(kRequests / kRounds);
    }
    if (a.empty() || b.empty()) break;
    ratios.push_back(Median(a) / Median(b));
    ours.insert(ours.end(), a.begin(), a.end());
    peer.insert(peer.end(), b.begin(), b.end());
  }
  if (ours.size() != kRequests || peer.size() != kRequests) {
    std::fprintf(stderr, "incomplete run: %zu and %zu requests\n", ours.size(), peer.size());
    return 1;
  }
  const Percentiles a = Of(ours);
  const Percentiles b = Of(peer);
  std::printf("http_client_bench: %d sequential GET requests to the loopback fixture server\n",
              kRequests);
  std::printf("  httpclient action  p50 %8.3f ms  p95 %8.3f ms\n", a.p50, a.p95);
  std::printf("  python urllib      p50 %8.3f ms  p95 %8.3f ms\n", b.p50, b.p95);
  std::printf("  ratio (action / urllib)  p50 %.2f  p95 %.2f; median of the %d rounds' ratios %.2f\n",
              a.p50 / b.p50, a.p95 / b.p95, kRounds, Median(ratios));
  return 0;
}
