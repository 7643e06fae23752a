// Steps per second of the step loop on a 10,000-step scenario of no-op steps, and the cost of
// expanding a text with 1, 10 and 50 %name% references, each beside a plain loop over the same
// work (a direct call per step; a find-and-replace over a map) as the reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "core/script/command_container.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/paths.h"
#include "../tests/core/script/test_host.h"

namespace {

constexpr int kSteps = 10000;

struct Scenario {
  Scenario() {
    path = std::filesystem::temp_directory_path() / "kx_step_loop_bench.xml";
    std::ofstream out(path);
    out << "<command type=\"scenario\" name=\"bench\">";
    for (int i = 0; i < kSteps; ++i) out << "<command type=\"filler\" name=\"f\"/>";
    out << "</command>";
    out.close();
    root.reset(parser.LoadScenario(plat::FromNativePath(path.string())));
    host.m_pVariableManager = &variables;
    host.m_InteractiveRun = 0;
    host.m_BalloonMode = 2;
  }
  ~Scenario() { std::filesystem::remove(path); }
  std::filesystem::path path;
  CVariableManager variables;
  kxtest::TestHost host;
  CXmlParser parser;
  std::unique_ptr<CScenarioCommandContainer> root;
};

Scenario& TheScenario() {
  static Scenario scenario;
  return scenario;
}

void BM_StepLoop(benchmark::State& state) {
  Scenario& s = TheScenario();
  for (auto _ : state) {
    s.host.calls.clear();
    s.root->Play(&s.host);
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_StepLoop)->Unit(benchmark::kMillisecond);

void BM_PlainLoopReference(benchmark::State& state) {
  Scenario& s = TheScenario();
  for (auto _ : state) {
    for (IQelCommand* child : s.root->m_Children) {
      s.host.OnCommandStarting(child);
      child->Execute(&s.host);
      s.host.OnCommandExecuted(child);
    }
    s.host.calls.clear();
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_PlainLoopReference)->Unit(benchmark::kMillisecond);

std::wstring ReferencesText(int count) {
  std::wstring text;
  for (int i = 0; i < count; ++i) text += L"value %v" + std::to_wstring(i) + L"% and ";
  return text;
}

void BM_Expand(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CVariableManager variables;
  for (int i = 0; i < count; ++i) {
    variables.SetVariable(L"v" + std::to_wstring(i), L"x" + std::to_wstring(i), L"script",
                          L"string", L"", false);
  }
  CXmlParser parser;
  parser.SetVariableManager(&variables);
  const std::wstring text = ReferencesText(count);
  for (auto _ : state) {
    std::wstring t = text;
    parser.ExpandVariables(t, true);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Expand)->Arg(1)->Arg(10)->Arg(50);

void BM_ExpandReference(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::map<std::wstring, std::wstring> values;
  for (int i = 0; i < count; ++i) values[L"v" + std::to_wstring(i)] = L"x" + std::to_wstring(i);
  const std::wstring text = ReferencesText(count);
  for (auto _ : state) {
    std::wstring t = text;
    size_t pos = 0;
    while ((pos = t.find(L'%', pos)) != std::wstring::npos) {
      const size_t end = t.find(L'%', pos + 1);
      if (end == std::wstring::npos) break;
      auto it = values.find(t.substr(pos + 1, end - pos - 1));
      const std::wstring value = it == values.end() ? L"" : it->second;
      t.replace(pos, end - pos + 1, value);
      pos += value.size();
    }
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ExpandReference)->Arg(1)->Arg(10)->Arg(50);

// Ratio of two timed runs of a function, printed after the table.
template <typename F>
double Seconds(F f, int repeat) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeat;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Scenario& s = TheScenario();
  const double loop = Seconds([&] { s.root->Play(&s.host); s.host.calls.clear(); }, 5);
  const double plain = Seconds([&] {
    for (IQelCommand* child : s.root->m_Children) child->Execute(&s.host);
  }, 5);
  std::printf("step loop: %.0f steps/s; plain loop: %.0f steps/s; step loop costs %.1fx the plain loop\n",
              kSteps / loop, kSteps / plain, loop / plain);
  benchmark::Shutdown();
  return 0;
}
