// Latency of the HTTP client action: 200 sequential requests to the loopback fixture server,
// p50 and p95, beside Python's urllib client doing the same 200 requests to the same server in
// the same run. Both open a new connection per request.
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "web/http_client_command.h"
#include "../tests/core/script/test_host.h"
#include "../tests/web/fixture_server.h"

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

struct Percentiles {
  double p50;
  double p95;
};

Percentiles Of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1) + 0.5)]; };
  return {at(0.50), at(0.95)};
}

std::vector<double> TimeAction(const std::wstring& url) {
  CVariableManager variables;
  kxtest::TestHost host;
  host.m_pVariableManager = &variables;
  CXmlParser parser;
  parser.SetVariableManager(&variables);
  parser.GetDocument().LoadXml(L"<command type='httpclient' name='out' url='" + url + L"'/>");
  auto action = std::make_unique<HttpClientCommand>();
  parser.AttachCommand(parser.GetDocument().DocumentElement(), action.get());
  std::vector<double> ms;
  for (int i = 0; i < kWarmUp + kRequests; ++i) {
    const auto start = std::chrono::steady_clock::now();
    action->LoadParameters(&parser, action->m_pNode);
    action->Execute(&host);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (i >= kWarmUp) ms.push_back(took.count());
  }
  return ms;
}

std::vector<double> TimeUrllib(const std::string& url) {
  const std::string script =
      "import sys,time,urllib.request\n"
      "url=sys.argv[1]\n"
      "for i in range(" + std::to_string(kWarmUp + kRequests) + "):\n"
      "  t=time.perf_counter(); urllib.request.urlopen(url).read()\n"
      "  d=(time.perf_counter()-t)*1000.0\n"
      "  if i>=" + std::to_string(kWarmUp) + ": print(d)\n";
  const std::filesystem::path file = std::filesystem::current_path() / "urllib_bench.py";
  kxtest::WriteFile(file, script);
  std::istringstream out(kxtest::RunCommand(std::string(kxtest::kPython) + " " + file.string() +
                                            " " + url));
  std::vector<double> ms;
  for (double value; out >> value;) ms.push_back(value);
  return ms;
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
  const std::vector<double> ours = TimeAction(server.Url("/bench"));
  const std::vector<double> peer = TimeUrllib(plat::ToUtf8(server.Url("/bench")));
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
  std::printf("  ratio (action / urllib)  p50 %.2f  p95 %.2f\n", a.p50 / b.p50, a.p95 / b.p95);
  return 0;
}
