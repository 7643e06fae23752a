// Steps per second of the step loop on a 10,000-step scenario of no-op steps, and the cost of
// expanding a text with 1, 10 and 50 %name% references, each beside a plain loop over the same
// work as the reference: per step the host's pause question, its two notifications and the
// action itself on a host that does nothing and allocates nothing; a find-and-replace over a
// map. The step loop runs at the lowest log level. After the table the step loop's cost per
// step is printed as a ratio to the plain loop's, beside its goal: both are timed in each of
// several rounds, in CPU time, and the median of the rounds' ratios is kept.
//
// Then the step loop as users run it: a scenario of set-variable and comment steps loaded and
// played through kestrix-play's own host, at the lowest log level, its first play (right after
// the load) and a repeat play timed per step, each beside a plain C++ loop that assigns the same
// values to the same names in a hash map (into an empty map, then into the filled one). Both
// sides run in every round, one after the other on one thread, each in its CPU time, and both
// answers are checked: every variable holds its value; the goals are on the median of the
// rounds' ratios. Last, the resident memory a 100,000-step scenario and a 100,000-block
// data-driven scenario hold after their first play, beside their XML's size, each measured in
// a fresh child process (this program run again).
//
// Beside them, two passes against Python on one thread, interleaved round by round with the
// median of the rounds kept, both answers checked: a seekcsv step whose numeric comparison
// matches only the last of 1,000 and of 1,000,000 data lines, against a csv.reader loop doing
// the same comparison per line (each side's passes in its own thread's CPU time, the mean of a
// round's passes, the data set's load included); and
// whole runs of the real kestrix-play at log level none (start, load and play), each timed by
// the child's CPU time: a 100,000-step scenario against a Python script that parses it with
// ElementTree and sets a dictionary entry per set-variable step (libxml2's own parse of the
// file printed beside), and 100,000 data-driven blocks, their transaction lines written to a
// pipe, against a Python script that reads the data set with csv, parses the file with
// ElementTree and writes a line a block.
#include "bench_goal.h"
#include "resident.h"

#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/script/command_container.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "player/command_factory.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable.h"
#include "host/host_context.h"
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

// --- The step loop through kestrix-play's own host ---

constexpr int kHostSteps = 10000;
constexpr int kMemorySteps = 100000;
// Times the hash-map loop's time a step, in the same round and in CPU time: the machine's load
// moves both. The filled map's assignment is so cheap that the repeat play's ratio is the larger.
constexpr double kFirstPlayGoal = 16;
constexpr double kRepeatPlayGoal = 30;
constexpr double kMemoryGoal = 4.0;         // times the XML's size

// Step i (from 1) of the host's scenario: odd steps set v<i> to "value <i>", even ones are
// comments.
std::wstring VariableName(int i) { return L"v" + std::to_wstring(i); }
std::wstring VariableValue(int i) { return L"value " + std::to_wstring(i); }

void WriteHostSteps(const std::filesystem::path& path, int steps) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scenario type=\"scenario\" name=\"bench\">\n";
  for (int i = 1; i <= steps; ++i) {
    if (i % 2 == 1) {
      out << "  <command type=\"setvariable\" step=\"" << i << "\" variable=\"v" << i
          << "\" expression=\"value " << i << "\"/>\n";
    } else {
      out << "  <command type=\"comment\" step=\"" << i << "\" comment=\"check the order form\"/>\n";
    }
  }
  out << "</scenario>\n";
}

// Data-driven blocks of one step each over a one-line data set in the scenario's variables
// folder.
constexpr const wchar_t* kLastOrder = L"3 pens for Ada";

void WriteHostBlocks(const std::filesystem::path& path, int blocks) {
  const std::filesystem::path data = path.parent_path() / "variables";
  std::filesystem::create_directories(data);
  std::ofstream(data / "orders.csv") << "quantity,item,customer\n3,pens,Ada\n";
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scenario type=\"scenario\" name=\"bench\">\n";
  for (int i = 1; i <= blocks; ++i) {
    out << "  <command type=\"block\" step=\"" << i << "\" name=\"order " << i
        << "\" csvfilename=\"orders.csv\" csvaccess=\"reset\">\n"
        << "    <command type=\"setvariable\" step=\"1\" variable=\"last order\" "
           "expression=\"%quantity% %item% for %customer%\"/>\n"
        << "  </command>\n";
  }
  out << "</scenario>\n";
}

// A scenario loaded through the host as kestrix-play loads it, ready to play; the host's
// transaction lines go nowhere.
struct HostRun {
  explicit HostRun(const std::filesystem::path& path)
      : out(std::fopen("/dev/null", "w")), host(std::make_unique<CHostContext>(out)) {
    host->GetVariableManager()->ResetBuiltinVariables();
    scenario.reset(LoadScenarioFile(parser, plat::FromNativePath(path.string()), host.get()));
  }
  ~HostRun() {
    scenario.reset();
    host.reset();
    std::fclose(out);
  }
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;
  void Play() { PlayScenario(scenario.get(), host.get()); }
  std::wstring ValueOf(const std::wstring& name) const {
    const CVariable* v = host->GetVariableManager()->FindVariable(name);
    return v ? v->GetValue() : L"<none>";
  }
  // Every set-variable step of the scenario left its value.
  bool HoldsAll(int steps) const {
    for (int i = 1; i <= steps; i += 2) {
      if (ValueOf(VariableName(i)) != VariableValue(i)) return false;
    }
    return true;
  }

  std::FILE* out;
  std::unique_ptr<CHostContext> host;
  CXmlParser parser;  // outlives the scenario
  std::unique_ptr<CScenarioCommandContainer> scenario;
};

using Assignments = std::vector<std::pair<std::wstring, std::wstring>>;
using HashMap = std::unordered_map<std::wstring, std::wstring>;

void Assign(const Assignments& steps, HashMap& into) {
  for (const auto& [name, value] : steps) into[name] = value;
  benchmark::DoNotOptimize(into);
}

bool HoldsAll(const HashMap& map, int steps) {
  for (int i = 1; i <= steps; i += 2) {
    const auto it = map.find(VariableName(i));
    if (it == map.end() || it->second != VariableValue(i)) return false;
  }
  return true;
}

// The seconds of this thread's CPU time that f takes: a side descheduled by the shared
// machine's load is not charged for the wait.
double CpuSecondsOf(auto f) {
  const double start = kxbench::ThreadCpuSeconds();
  f();
  return kxbench::ThreadCpuSeconds() - start;
}

double SecondsOf(auto f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One round's seconds a step on each side.
struct HostRound {
  double first = 0, repeat = 0, peerFirst = 0, peerRepeat = 0;
};

// Our side: a fresh load (not timed), its first play, then repeat plays. False when a play
// left a variable without its value.
bool TimeHostSide(const std::filesystem::path& path, HostRound& round) {
  constexpr int kRepeats = 3;
  HostRun run(path);
  round.first = CpuSecondsOf([&] { run.Play(); }) / kHostSteps;
  if (!run.HoldsAll(kHostSteps)) return false;
  round.repeat = CpuSecondsOf([&] {
    for (int k = 0; k < kRepeats; ++k) run.Play();
  }) / (kRepeats * kHostSteps);
  return run.HoldsAll(kHostSteps);
}

// The peer: the same assignments into fresh hash maps, then again into a filled one; each
// side repeated for some milliseconds, the maps freed outside the timing.
bool TimePeerSide(const Assignments& steps, HostRound& round) {
  constexpr int kCalls = 40;
  std::vector<HashMap> fresh(kCalls);
  round.peerFirst = CpuSecondsOf([&] {
    for (HashMap& map : fresh) Assign(steps, map);
  }) / (kCalls * kHostSteps);
  HashMap& filled = fresh.front();
  round.peerRepeat = CpuSecondsOf([&] {
    for (int k = 0; k < kCalls; ++k) Assign(steps, filled);
  }) / (kCalls * kHostSteps);
  return HoldsAll(filled, kHostSteps) && HoldsAll(fresh.back(), kHostSteps);
}

std::string GoalText(const char* play, double limit) {
  char text[128];
  std::snprintf(text, sizeof text, "%s play through the host <= %gx the hash-map loop a step", play, limit);
  return text;
}
std::string FirstPlayGoal() { return GoalText("first", kFirstPlayGoal); }
std::string RepeatPlayGoal() { return GoalText("repeat", kRepeatPlayGoal); }

void ReportHostLoop(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "host_steps.xml";
  WriteHostSteps(path, kHostSteps);
  Assignments steps;
  for (int i = 1; i <= kHostSteps; i += 2) steps.emplace_back(VariableName(i), VariableValue(i));
  constexpr int kRounds = 9;
  std::vector<double> first, repeat, firstRatio, repeatRatio;
  // Round -1 is not timed: it grows the heap and warms the caches for both sides.
  for (int r = -1; r < kRounds; ++r) {
    HostRound round;
    bool ok = true;
    kxbench::InTurn(r, [&] { ok = TimeHostSide(path, round) && ok; },
                    [&] { ok = TimePeerSide(steps, round) && ok; });
    if (!ok) {
      std::printf("step loop through the host: a variable lacks its value\n");
      kxbench::PrintGoal(FirstPlayGoal(), -1, 1, 1);
      kxbench::PrintGoal(RepeatPlayGoal(), -1, 1, 1);
      return;
    }
    if (r < 0) continue;
    first.push_back(round.first);
    repeat.push_back(round.repeat);
    firstRatio.push_back(round.first / round.peerFirst);
    repeatRatio.push_back(round.repeat / round.peerRepeat);
  }
  const double f = Median(first), p = Median(repeat);
  std::printf("step loop through the host (set-variable and comment, log level none): first play "
              "%.3f us a step (%.3gx the hash-map loop), repeat play %.3f us a step (%.3gx)\n",
              f * 1e6, Median(firstRatio), p * 1e6, Median(repeatRatio));
  kxbench::PrintGoal(FirstPlayGoal(), Median(firstRatio), 1.0, kFirstPlayGoal);
  kxbench::PrintGoal(RepeatPlayGoal(), Median(repeatRatio), 1.0, kRepeatPlayGoal);
}

// --- A whole run of kestrix-play against a Python script on the same 100,000-step file ---

// The peer: parses the file with ElementTree and sets one dictionary entry per set-variable
// step; prints how many it holds and the last one's value.
constexpr const char* kElementTreePeer =
    "import sys, xml.etree.ElementTree as ET\n"
    "values = {}\n"
    "for c in ET.parse(sys.argv[1]).getroot():\n"
    "    if c.get('type') == 'setvariable':\n"
    "        values[c.get('variable')] = c.get('expression')\n"
    "print(len(values), values.get('v%d' % (int(sys.argv[2]) - 1)))\n";

// The values file kestrix-play wrote holds every set-variable step's value.
bool VarsFileHoldsAll(const std::filesystem::path& vars, int steps) {
  std::ifstream in(vars);
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (int i = 1; i <= steps; i += 2) {
    const auto it = values.find("v" + std::to_string(i));
    if (it == values.end() || it->second != "value " + std::to_string(i)) return false;
  }
  return true;
}

// The blocks' peer: reads the data set with csv.DictReader and parses the file with
// ElementTree; each block takes the next line of the data set (wrapping), expands its
// set-variable's %name% references from it into a dictionary entry and, as the player reports
// each block's transaction, writes one line with the block's time in milliseconds; then the
// number of blocks and the last value.
constexpr const char* kBlocksPeer =
    "import csv, os, re, sys, time, xml.etree.ElementTree as ET\n"
    "path = sys.argv[1]\n"
    "with open(os.path.join(os.path.dirname(path), 'variables', 'orders.csv'), newline='') as f:\n"
    "    rows = list(csv.DictReader(f))\n"
    "values = {}\n"
    "blocks = 0\n"
    "out = sys.stdout\n"
    "for block in ET.parse(path).getroot():\n"
    "    if block.get('type') != 'block':\n"
    "        continue\n"
    "    start = time.perf_counter()\n"
    "    row = rows[blocks % len(rows)]\n"
    "    for c in block:\n"
    "        if c.get('type') == 'setvariable':\n"
    "            values[c.get('variable')] = re.sub(r'%([^%]*)%', lambda m: row.get(m.group(1), ''),\n"
    "                                               c.get('expression'))\n"
    "    blocks += 1\n"
    "    out.write('transaction Start Component %s: %d ms\\n' %\n"
    "              (block.get('name'), int((time.perf_counter() - start) * 1000)))\n"
    "print(blocks, values.get('last order'))\n";

// The last line of a program's output.
std::string LastLine(const std::string& text) {
  const size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t from = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(from == std::string::npos ? 0 : from + 1, end - (from == std::string::npos ? 0 : from + 1));
}

// A whole run of kestrix-play against its Python peer: both checked in full once (untimed),
// then interleaved rounds timed by the children's CPU time (their wall time printed beside).
struct WholeRun {
  std::string what;
  std::vector<std::string> ours, checked, python;
  std::function<bool(const std::string& text)> oursRight;  // the checked run's answer
  std::function<bool(const std::string& text)> peerRight;
  double limit = 0.8;
};

void ReportWholeRun(const WholeRun& run, const std::string& extra = "") {
  std::string text;
  if (!kxbench::RunProgram(run.checked, text) || !run.oursRight(text) ||
      !kxbench::RunProgram(run.python, text) || !run.peerRight(text)) {
    std::printf("%s: an answer is wrong (%s)\n", run.what.c_str(), LastLine(text).c_str());
    kxbench::PrintGoal(run.what, -1, 1, 1);
    return;
  }
  constexpr int kRounds = 5;
  std::vector<double> ourCpu, peerCpu, ourWall, peerWall, ratios;
  bool ok = true;
  for (int r = 0; r < kRounds && ok; ++r) {
    double a = 0, b = 0, wa = 0, wb = 0;
    const auto runOurs = [&] {
      wa = SecondsOf([&] { ok = kxbench::RunProgram(run.ours, text, &a) && ok; });
    };
    const auto runPeer = [&] {
      wb = SecondsOf([&] { ok = kxbench::RunProgram(run.python, text, &b) && run.peerRight(text) && ok; });
    };
    kxbench::InTurn(r, runOurs, runPeer);
    ourCpu.push_back(a);
    peerCpu.push_back(b);
    ourWall.push_back(wa);
    peerWall.push_back(wb);
    ratios.push_back(a / b);
  }
  if (!ok) {
    std::printf("%s: a timed round failed\n", run.what.c_str());
    kxbench::PrintGoal(run.what, -1, 1, 1);
    return;
  }
  std::printf("%s: kestrix-play %.3f s of CPU (%.3f s wall); Python %.3f s of CPU (%.3f s wall)%s\n",
              run.what.c_str(), Median(ourCpu), Median(ourWall), Median(peerCpu), Median(peerWall),
              extra.c_str());
  kxbench::PrintGoal(run.what, Median(ratios), 1.0, run.limit);
}

// kestrix-play on the scenario at log level none, and the same run writing its variables.
WholeRun PlayerRun(std::string what, const std::filesystem::path& scenario,
                   const std::filesystem::path& vars, std::vector<std::string> python) {
  WholeRun run;
  run.what = std::move(what);
  run.ours = {KX_PLAY, "--log-level", "none", scenario.string()};
  run.checked = {KX_PLAY, "--log-level", "none", "--vars", vars.string(), scenario.string()};
  run.python = std::move(python);
  return run;
}

void ReportWholeRuns(const std::filesystem::path& folder) {
  const std::filesystem::path steps = folder / "whole_run.xml";
  const std::filesystem::path vars = folder / "whole_run_vars.txt";
  const std::filesystem::path stepsPeer = folder / "whole_run_peer.py";
  WriteHostSteps(steps, kMemorySteps);
  std::ofstream(stepsPeer) << kElementTreePeer;
  WholeRun stepRun =
      PlayerRun("100,000-step start, load and play <= 0.8x Python ElementTree", steps, vars,
                {"/usr/bin/python3", stepsPeer.string(), steps.string(), std::to_string(kMemorySteps)});
  const std::string stepsAnswer =
      std::to_string(kMemorySteps / 2) + " value " + std::to_string(kMemorySteps - 1) + "\n";
  // The checked run: every value the player set; the peer's count and last value.
  stepRun.oursRight = [&](const std::string&) { return VarsFileHoldsAll(vars, kMemorySteps); };
  stepRun.peerRight = [&](const std::string& text) { return text == stepsAnswer; };
  // libxml2's own parse of the same file, in this process: a part of the player's floor.
  std::vector<double> parses;
  for (int r = 0; r < 3; ++r) {
    parses.push_back(SecondsOf([&] {
      xmlDocPtr doc = xmlReadFile(steps.string().c_str(), nullptr, 0);
      xmlFreeDoc(doc);
    }));
  }
  char parse[96];
  std::snprintf(parse, sizeof parse, "; libxml2's parse alone: %.3f s", Median(parses));
  ReportWholeRun(stepRun, parse);

  // Data-driven blocks, their transaction lines on the pipe.
  const std::filesystem::path blocks = folder / "whole_blocks.xml";
  const std::filesystem::path blocksVars = folder / "whole_blocks_vars.txt";
  const std::filesystem::path blocksPeer = folder / "whole_blocks_peer.py";
  WriteHostBlocks(blocks, kMemorySteps);
  std::ofstream(blocksPeer) << kBlocksPeer;
  WholeRun blockRun =
      PlayerRun("100,000 data-driven blocks, start, load and play <= 0.8x Python csv and ElementTree",
                blocks, blocksVars, {"/usr/bin/python3", blocksPeer.string(), blocks.string()});
  const std::string order = plat::ToUtf8(kLastOrder);
  // One transaction line a block, the run's closing line last, and the data set's value set.
  blockRun.oursRight = [&, order](const std::string& text) {
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("transaction Start Component order ", at)) != std::string::npos; ++at) ++lines;
    std::ifstream in(blocksVars);
    bool value = false;
    for (std::string line; std::getline(in, line);) value = value || line == "last order=" + order;
    return lines == static_cast<size_t>(kMemorySteps) && value &&
           LastLine(text).find(": OK (1 iteration), ") != std::string::npos;
  };
  blockRun.peerRight = [&, order](const std::string& text) {
    return LastLine(text) == std::to_string(kMemorySteps) + " " + order;
  };
  ReportWholeRun(blockRun);
}

// --- A data-driven pass: seekcsv with a numeric comparison against Python's csv.reader ---

std::filesystem::path WriteSeekData(const std::filesystem::path& folder, int lines) {
  const std::filesystem::path data = folder / "variables";
  std::filesystem::create_directories(data);
  const std::filesystem::path path = data / ("seek_" + std::to_string(lines) + ".csv");
  std::ofstream out(path, std::ios::binary);
  out << "id,name,city\n";
  for (int i = 1; i <= lines; ++i) out << i << ",Person " << i << ",City" << (i % 97) << "\n";
  return path;
}

// The scenario seeks the last line by a numeric comparison and keeps what it found.
std::filesystem::path WriteSeekScenario(const std::filesystem::path& folder, int lines) {
  const std::filesystem::path path = folder / ("seek_" + std::to_string(lines) + ".xml");
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<scenario type=\"scenario\" name=\"seek\">\n"
                         "  <command type=\"seekcsv\" step=\"1\" csvfilename=\"seek_"
                      << lines << ".csv\" expression=\"%id% &gt;= " << lines
                      << "\"/>\n"
                         "  <command type=\"setvariable\" step=\"2\" variable=\"found\" "
                         "expression=\"%id% %name%\"/>\n"
                         "</scenario>\n";
  return path;
}

// The peer: the same comparison on every line read with csv.reader. A first pass is not timed,
// as our side's first round is not; then each pass is timed by itself in this thread's CPU time
// (its process start left out). Prints the found line and the seconds of a pass, the passes'
// mean.
constexpr const char* kCsvPeer =
    "import csv, sys, time\n"
    "path, limit, passes = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])\n"
    "total = 0.0\n"
    "for k in range(passes + 1):\n"
    "    start = time.thread_time()\n"
    "    found = None\n"
    "    with open(path, newline='') as f:\n"
    "        reader = csv.reader(f)\n"
    "        next(reader)\n"
    "        for row in reader:\n"
    "            if float(row[0]) >= limit:\n"
    "                found = row\n"
    "                break\n"
    "    if k > 0:\n"
    "        total += time.thread_time() - start\n"
    "print(found[0], found[1], total / passes)\n";

void ReportSeek(const std::filesystem::path& folder, int lines) {
  WriteSeekData(folder, lines);
  const std::filesystem::path scenario = WriteSeekScenario(folder, lines);
  const std::filesystem::path peer = folder / "seek_peer.py";
  std::ofstream(peer) << kCsvPeer;
  const std::string what = "seekcsv over " + std::to_string(lines) + " lines";
  const std::wstring wanted = std::to_wstring(lines) + L" Person " + std::to_wstring(lines);
  const std::string peerWanted = std::to_string(lines) + " Person " + std::to_string(lines) + " ";
  // Many passes a round on the small file, so that a round lasts tens of milliseconds on
  // each side; more rounds where they are short.
  const int passes = lines >= 1000000 ? 1 : 200;
  const int rounds = lines >= 1000000 ? 5 : 9;
  std::vector<double> ratios, ourTimes, peerTimes;
  // Round -1 is not timed; the ratio is taken within each round, both sides one after the
  // other, and the rounds' median kept.
  for (int r = -1; r < rounds; ++r) {
    double a = 0, b = 0;
    bool ok = true;
    // Each side's passes in its thread's CPU time, their mean: a side descheduled by the
    // shared machine's load is not charged for the wait, and a rare slow pass counts as it
    // costs.
    const auto runOurs = [&] {
      double total = 0;
      for (int k = 0; k < passes && ok; ++k) {
        HostRun run(scenario);  // a fresh data set each pass, loaded by the seek
        total += CpuSecondsOf([&] { run.Play(); });
        ok = run.ValueOf(L"found") == wanted;
      }
      a = total / passes;
    };
    const auto runPeer = [&] {
      std::string text;
      ok = kxbench::RunProgram({"/usr/bin/python3", peer.string(),
                       (folder / "variables" / ("seek_" + std::to_string(lines) + ".csv")).string(),
                       std::to_string(lines), std::to_string(passes)},
                      text) &&
           text.rfind(peerWanted, 0) == 0 && ok;
      if (ok) b = std::stod(text.substr(peerWanted.size()));
    };
    kxbench::InTurn(r, runOurs, runPeer);
    if (!ok) {
      std::printf("%s: an answer is wrong\n", what.c_str());
      kxbench::PrintGoal(what + " <= 1.0x Python csv.reader", -1, 1, 1);
      return;
    }
    if (r < 0) continue;
    ourTimes.push_back(a);
    peerTimes.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("%s (numeric comparison per line, log level none): %.3f ms of CPU a pass; Python "
              "csv.reader loop: %.3f ms\n",
              what.c_str(), Median(ourTimes) * 1e3, Median(peerTimes) * 1e3);
  kxbench::PrintGoal(what + " <= 1.0x Python csv.reader", Median(ratios), 1.0, 1.0);
}

// The child's side of a memory measurement: loads and plays the scenario once, then prints the
// growth of the resident set and whether the play left its values.
int MeasureInChild(const std::string& kind, const std::string& path) {
  CCommandFactory::GetInstance();
  const long before = kxbench::ResidentBytes();
  bool ok = false;
  try {
    HostRun run(path);
    run.Play();
    ok = kind == "steps" ? run.HoldsAll(kMemorySteps) : run.ValueOf(L"last order") == kLastOrder;
    const long after = kxbench::ResidentBytes();
    std::printf("%ld %d\n", after - before, ok ? 1 : 0);
    std::fflush(stdout);
  } catch (CQelException* error) {
    std::printf("-1 0 %s\n", plat::ToUtf8(error->GetErrorText()).c_str());
    std::fflush(stdout);
  }
  // The process ends here: nothing to free.
  std::_Exit(0);
}

void ReportPlayedMemory(const char* self, const char* what, const char* kind,
                        const std::filesystem::path& path) {
  std::string text;
  long grown = -1;
  int ok = 0;
  // The answer is the child's last line: the player may say something before it.
  const bool ran = kxbench::RunSelf(self, {"--resident", kind, path.string()}, text);
  const size_t last = text.find_last_of('\n', text.empty() ? 0 : text.size() - 2);
  const std::string answer = last == std::string::npos ? text : text.substr(last + 1);
  if (!ran || std::sscanf(answer.c_str(), "%ld %d", &grown, &ok) != 2 || ok != 1) {
    std::printf("%s: the memory measurement failed (%s)\n", what, text.c_str());
    grown = -1;
  }
  const double size = static_cast<double>(std::filesystem::file_size(path));
  std::printf("%s: %.1f MB of XML; resident after the first play %.1f MB\n", what, size / 1e6,
              grown / 1e6);
  kxbench::PrintGoal(std::string(what) + " resident memory after the first play <= 4x the XML's size",
                     grown < 0 ? -1.0 : static_cast<double>(grown), size, kMemoryGoal);
}

}  // namespace

int main(int argc, char** argv) {
  CLogManager::SetLogLevel(L"none");
  if (argc == 4 && std::strcmp(argv[1], "--resident") == 0) return MeasureInChild(argv[2], argv[3]);
  // The player makes the scenarios' run folders in the folder it started in (the file manager
  // keeps the one of its first use): a scratch one, entered before anything runs.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kx_step_loop_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Scenario& s = TheScenario();
  // Both sides in every round, one thread, the same scenario; the ratio is the rounds' median.
  const kxbench::PairedMedians t =
      kxbench::MedianPaired([&] { s.root->Play(&s.host); }, [&] { PlainLoop(s); }, 9,
                            kxbench::Timing::kThreadCpu);
  std::printf("step loop: %.0f steps/s (%.0f ns a step); plain loop: %.0f steps/s (%.1f ns a step)\n",
              kSteps / t.ours, t.ours / kSteps * 1e9, kSteps / t.peer, t.peer / kSteps * 1e9);
  kxbench::PrintGoal("no-op step at the lowest log level <= 10x the plain loop", t.ratio, 1.0,
                     kGoalRatio);

  try {
    ReportHostLoop(folder);
  } catch (CQelException* error) {
    std::printf("step loop through the host failed: %s\n", plat::ToUtf8(error->GetErrorText()).c_str());
    DeleteQelException(error);
  }
  try {
    ReportSeek(folder, 1000);
    ReportSeek(folder, 1000000);
  } catch (CQelException* error) {
    std::printf("seekcsv pass failed: %s\n", plat::ToUtf8(error->GetErrorText()).c_str());
    DeleteQelException(error);
  }
  ReportWholeRuns(folder);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::filesystem::path steps = folder / "played_steps.xml";
  const std::filesystem::path blocks = folder / "played_blocks.xml";
  WriteHostSteps(steps, kMemorySteps);
  WriteHostBlocks(blocks, kMemorySteps);
  ReportPlayedMemory(self.c_str(), "100,000-step scenario", "steps", steps);
  ReportPlayedMemory(self.c_str(), "100,000-block scenario", "blocks", blocks);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
