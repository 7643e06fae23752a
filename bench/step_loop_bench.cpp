// Steps per second of the step loop on a 10,000-step scenario of no-op steps, and the cost of
// expanding a text with 1, 10 and 50 %name% references, each beside a plain loop over the same
// work as the reference: per step the host's pause question, its two notifications and the
// action itself on a host that does nothing and allocates nothing; a find-and-replace over a
// map. The step loop runs at the lowest log level. After the table the step loop's cost per
// step is printed as a ratio to the plain loop's, beside its goal: both are timed in each of
// several rounds, and the median of the rounds' ratios is kept.
#include "bench_goal.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "core/script/command_container.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/paths.h"
#include "player/command_factory.h"
#include "core/base/log_manager.h"
#include "../tests/core/script/null_host.h"

namespace {

constexpr int kSteps = 10000;
constexpr double kGoalRatio = 10.0;

struct Scenario {
  Scenario() {
    CCommandFactory::GetInstance();  // the loader builds its steps through the factory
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
  kxtest::NullHost host;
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
    s.root->Play(&s.host);
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_StepLoop)->Unit(benchmark::kMillisecond);

// What the reference keeps of each step, as the player keeps it: the step counter, the step
// being run and its result.
struct StepBookkeeping {
  int32_t step = 0;
  IQelCommand* current = nullptr;
  bool succeeded = false;
};

// The reference: the same steps with the host's calls of a step and the step's bookkeeping,
// and nothing else; it allocates nothing.
void PlainLoop(Scenario& s) {
  CPlayerContext* host = &s.host;
  StepBookkeeping book;
  for (IQelCommand* child : s.root->m_Children) {
    ++book.step;
    book.current = child;
    book.succeeded = false;
    if (host->IsPaused()) host->WaitWhilePaused();
    host->OnCommandStarting(child);
    child->Execute(host);
    book.succeeded = true;
    host->OnCommandExecuted(child);
    benchmark::DoNotOptimize(book);
  }
}

void BM_PlainLoopReference(benchmark::State& state) {
  Scenario& s = TheScenario();
  for (auto _ : state) {
    PlainLoop(s);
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

}  // namespace

int main(int argc, char** argv) {
  CLogManager::SetLogLevel(L"none");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Scenario& s = TheScenario();
  // Both sides in every round, one thread, the same scenario; the ratio is the rounds' median.
  const kxbench::PairedMedians t =
      kxbench::MedianPaired([&] { s.root->Play(&s.host); }, [&] { PlainLoop(s); });
  std::printf("step loop: %.0f steps/s (%.0f ns a step); plain loop: %.0f steps/s (%.1f ns a step)\n",
              kSteps / t.ours, t.ours / kSteps * 1e9, kSteps / t.peer, t.peer / kSteps * 1e9);
  kxbench::PrintGoal("no-op step at the lowest log level <= 10x the plain loop", t.ratio, 1.0,
                     kGoalRatio);
  benchmark::Shutdown();
  return 0;
}
