// Steps per second of the step loop on a 10,000-step scenario of no-op steps, and the cost of
// expanding a text with 1, 10 and 50 %name% references, each beside a plain loop over the same
// work as the reference: per step the host's pause question, its two notifications and the
// action itself on a host that does nothing and allocates nothing; a find-and-replace over a
// map. The step loop runs at the lowest log level. After the table the step loop's cost per
// step is printed as a ratio to the plain loop's, beside its goal: both are timed in each of
// many short rounds, in CPU time, and the median of the rounds' ratios is kept.
//
// Then the step loop as users run it: a scenario of set-variable and comment steps loaded and
// played through kestrix-play's own host, at the lowest log level, its first play (right after
// the load) and a repeat play timed per step, each beside a plain C++ loop that assigns the same
// values to the same names in a hash map (into an empty map, then into the filled one). Both
// sides run in every round, one after the other on one thread, each in its CPU time, and both
// answers are checked: every variable holds its value; the goals are on the median of the
// rounds' ratios.
//
// Beside them, two passes against Python on one thread, interleaved round by round with the
// median of the rounds kept, both answers checked: a seekcsv step whose numeric comparison
// matches only the last of 1,000 and of 1,000,000 data lines, against a csv.reader loop doing
// the same comparison per line in a Python process kept running beside (each side's passes in
// its own thread's CPU time, the mean of a round's passes, the data set's load included); and
// whole runs of the real kestrix-play at log level none (start, load and play), each timed by
// the child's CPU time and its peak resident size kept: a 100,000-step scenario against a
// Python script that parses it with ElementTree and sets a dictionary entry per set-variable
// step (libxml2's own parse of the file printed beside), and 100,000 data-driven blocks, their
// transaction lines written to a pipe, against a Python script that reads the data set with
// csv, parses the file with ElementTree and writes a line a block.
//
// Last, the log: a 100,000-step run at the default level against a C program writing the same
// step lines one write() each (ReportLog).
#include "bench_goal.h"
#include "resident.h"
#include "resident_peer.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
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
// The peak resident size of a whole run, times the Python peer's on the same scenario: the
// shared libraries, the command objects and the parsed document, whose texts are wide, set the
// floor of the steps' run; the blocks' run holds its file once, at its size, while it loads.
constexpr double kStepsMemoryGoal = 0.9;
constexpr double kBlocksMemoryGoal = 0.67;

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
      : out(std::fopen("/dev/null", "w")), host(std::make_unique<HostContext>(out)) {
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
  std::unique_ptr<HostContext> host;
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
  std::string memoryWhat;  // the goal on the peak resident sizes
  double memoryLimit = 1;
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
  std::vector<double> ourCpu, peerCpu, ourWall, peerWall, ratios, ourPeak, peerPeak, peakRatios;
  bool ok = true;
  for (int r = 0; r < kRounds && ok; ++r) {
    double a = 0, b = 0, wa = 0, wb = 0;
    long pa = 0, pb = 0;
    const auto runOurs = [&] {
      wa = SecondsOf([&] { ok = kxbench::RunProgram(run.ours, text, &a, &pa) && ok; });
    };
    const auto runPeer = [&] {
      wb = SecondsOf([&] {
        ok = kxbench::RunProgram(run.python, text, &b, &pb) && run.peerRight(text) && ok;
      });
    };
    kxbench::InTurn(r, runOurs, runPeer);
    ourCpu.push_back(a);
    peerCpu.push_back(b);
    ourWall.push_back(wa);
    peerWall.push_back(wb);
    ratios.push_back(a / b);
    ourPeak.push_back(static_cast<double>(pa));
    peerPeak.push_back(static_cast<double>(pb));
    peakRatios.push_back(static_cast<double>(pa) / static_cast<double>(pb));
  }
  if (!ok) {
    std::printf("%s: a timed round failed\n", run.what.c_str());
    kxbench::PrintGoal(run.what, -1, 1, 1);
    kxbench::PrintGoal(run.memoryWhat, -1, 1, 1);
    return;
  }
  std::printf("%s: kestrix-play %.3f s of CPU (%.3f s wall); Python %.3f s of CPU (%.3f s wall)%s\n",
              run.what.c_str(), Median(ourCpu), Median(ourWall), Median(peerCpu), Median(peerWall),
              extra.c_str());
  kxbench::PrintGoal(run.what, Median(ratios), 1.0, run.limit);
  // The peak resident size of each whole run, as the system counts it at the child's end: the
  // load's own buffers and the libraries' pages included, on both sides.
  std::printf("%s: peak resident size kestrix-play %.1f MiB, Python %.1f MiB\n",
              run.memoryWhat.c_str(), Median(ourPeak) / (1 << 20), Median(peerPeak) / (1 << 20));
  kxbench::PrintGoal(run.memoryWhat, Median(peakRatios), 1.0, run.memoryLimit);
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
  stepRun.memoryWhat = "100,000-step play's peak resident size <= 0.9x the Python peer's";
  stepRun.memoryLimit = kStepsMemoryGoal;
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
  blockRun.memoryWhat = "100,000-block play's peak resident size <= 0.67x the Python peer's";
  blockRun.memoryLimit = kBlocksMemoryGoal;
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

// The peer: the same comparison on every line read with csv.reader, kept running for the whole
// measurement: each request line names a number of passes, each timed by itself in this
// thread's CPU time; the answer is the found line and the seconds of a pass, the passes' mean.
constexpr const char* kCsvPeer =
    "import csv, sys, time\n"
    "path, limit = sys.argv[1], float(sys.argv[2])\n"
    "for request in sys.stdin:\n"
    "    passes = int(request)\n"
    "    total = 0.0\n"
    "    for k in range(passes):\n"
    "        start = time.thread_time()\n"
    "        found = None\n"
    "        with open(path, newline='') as f:\n"
    "            reader = csv.reader(f)\n"
    "            next(reader)\n"
    "            for row in reader:\n"
    "                if float(row[0]) >= limit:\n"
    "                    found = row\n"
    "                    break\n"
    "        total += time.thread_time() - start\n"
    "    print(found[0], found[1], total / passes, flush=True)\n";

void ReportSeek(const std::filesystem::path& folder, int lines) {
  WriteSeekData(folder, lines);
  const std::filesystem::path scenario = WriteSeekScenario(folder, lines);
  const std::filesystem::path peer = folder / "seek_peer.py";
  std::ofstream(peer) << kCsvPeer;
  const std::string what = "seekcsv over " + std::to_string(lines) + " lines";
  const std::wstring wanted = std::to_wstring(lines) + L" Person " + std::to_wstring(lines);
  const std::string peerWanted = std::to_string(lines) + " Person " + std::to_string(lines) + " ";
  // The peer runs beside us for the whole measurement, so that the rounds can be short and
  // many: a few passes a round on the small file, about ten milliseconds on each side, in
  // rounds that alternate which side goes first.
  kxbench::ResidentPeer python;
  if (!python.Start({"/usr/bin/python3", peer.string(),
                     (folder / "variables" / ("seek_" + std::to_string(lines) + ".csv")).string(),
                     std::to_string(lines)})) {
    std::printf("%s: the Python peer did not start\n", what.c_str());
    kxbench::PrintGoal(what + " <= 1.0x Python csv.reader", -1, 1, 1);
    return;
  }
  const int passes = lines >= 1000000 ? 1 : 20;
  const int rounds = lines >= 1000000 ? 7 : 41;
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
      const std::string text = python.Ask(std::to_string(passes));
      ok = text.rfind(peerWanted, 0) == 0 && ok;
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
  python.Stop();
  std::printf("%s (numeric comparison per line, log level none): %.3f ms of CPU a pass; Python "
              "csv.reader loop: %.3f ms\n",
              what.c_str(), Median(ourTimes) * 1e3, Median(peerTimes) * 1e3);
  kxbench::PrintGoal(what + " <= 1.0x Python csv.reader", Median(ratios), 1.0, 1.0);
}

// --- The log of a 100,000-step run against a C program writing its lines ---

// Runs the command line with its standard output on /dev/null and returns the CPU time, user
// and system, that the child used; negative when it could not start or did not exit with 0.
double CpuOfQuietRun(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    const size_t at = text.find(end, from);
    const size_t stop = at == std::string::npos ? text.size() : at;
    lines.push_back(text.substr(from, stop - from));
    from = stop + end.size();
  }
  return lines;
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The three lines the log holds for each step at the default level.
bool IsStepLine(const std::string& text) {
  return text.rfind("Info: Executing Step ", 0) == 0 ||
         text.rfind("Get Command at step ", 0) == 0 || text.rfind("-> Step", 0) == 0;
}

// A 100,000-step run of kestrix-play at the default level writes three lines a step, each in
// its file with one write as it is written, and echoes them on standard output (here /dev/null).
// The log's cost is that run's CPU time less the same run's at level none (which writes only
// the start and end lines); the peer is a C program that writes the same step lines, read into
// its memory beforehand, one write() each to a file opened for appending, timed in its CPU
// time. Checked once: the log file holds, in order, the echoed lines with their time stamp and
// thread head, three step lines a step; the peer wrote every line. Then interleaved rounds,
// the median of the rounds' ratios kept. The whole run's CPU time against the peer's is printed
// beside.
void ReportLog(const std::filesystem::path& folder) {
  const std::string what =
      "log of a 100,000-step run at the default level <= 1.3x a C program's "
      "write() a line of the same lines";
  const std::filesystem::path scenario = folder / "log_steps.xml";
  const std::filesystem::path log = folder / "log_run.log";
  const std::filesystem::path lines = folder / "log_lines.txt";
  const std::filesystem::path peerLog = folder / "log_peer.log";
  WriteHostSteps(scenario, kMemorySteps);
  const auto removeLogs = [&] {
    std::filesystem::remove(log);
    std::filesystem::remove(log.string() + ".old");
  };
  removeLogs();
  std::string echo;
  if (!kxbench::RunProgram({KX_PLAY, "--log", log.string(), scenario.string()}, echo)) {
    std::printf("log: the checked run failed (%s)\n", LastLine(echo).c_str());
    kxbench::PrintGoal(what, -1, 1, 1);
    return;
  }
  // The file (the part after its last move aside) holds the echoed lines behind their heads,
  // in the same order.
  const std::vector<std::string> echoed = SplitLines(echo, "\n");
  const std::vector<std::string> written = SplitLines(FileText(log), "\r\n");
  constexpr size_t kHead = 33;  // time stamp, two blanks, six-character thread id, two blanks
  std::vector<std::string> stepLines;
  for (const std::string& line : echoed)
    if (IsStepLine(line)) stepLines.push_back(line);
  // The file's step lines, behind their heads, are the last of the echoed ones in order.
  std::vector<std::string> fileSteps;
  bool right = stepLines.size() == 3u * kMemorySteps;
  for (const std::string& line : written) {
    right = right && line.size() >= kHead;
    if (right && IsStepLine(line.substr(kHead))) fileSteps.push_back(line.substr(kHead));
  }
  right = right && fileSteps.size() > 1000 &&
          std::equal(fileSteps.rbegin(), fileSteps.rend(), stepLines.rbegin());
  if (!right) {
    std::printf("log: the log file does not hold the echoed step lines\n");
    kxbench::PrintGoal(what, -1, 1, 1);
    return;
  }
  {
    const std::string head = written.back().substr(0, kHead);
    std::ofstream out(lines, std::ios::binary);
    for (const std::string& line : stepLines) out << head << line << "\r\n";
  }
  const std::string peerWanted = std::to_string(stepLines.size()) + " ";
  constexpr int kRounds = 9;
  std::vector<double> ratios, wholeRatios, costs, peers;
  bool ok = true;
  for (int r = -1; r < kRounds && ok; ++r) {
    double info = 0, none = 0, peer = 0;
    const auto runOurs = [&] {
      removeLogs();
      info = CpuOfQuietRun({KX_PLAY, "--log", log.string(), scenario.string()});
      removeLogs();
      none =
          CpuOfQuietRun({KX_PLAY, "--log", log.string(), "--log-level", "none", scenario.string()});
      ok = ok && info > 0 && none > 0;
    };
    const auto runPeer = [&] {
      std::string text;
      ok = kxbench::RunProgram({KX_LOG_PEER, lines.string(), peerLog.string()}, text) &&
           text.rfind(peerWanted, 0) == 0 &&
           std::filesystem::file_size(peerLog) == std::filesystem::file_size(lines) && ok;
      if (ok) peer = std::stod(text.substr(peerWanted.size()));
    };
    kxbench::InTurn(r, runOurs, runPeer);
    if (!ok || r < 0) continue;
    ratios.push_back((info - none) / peer);
    wholeRatios.push_back(info / peer);
    costs.push_back(info - none);
    peers.push_back(peer);
  }
  removeLogs();
  std::filesystem::remove(peerLog);
  if (!ok) {
    std::printf("log: a timed round failed\n");
    kxbench::PrintGoal(what, -1, 1, 1);
    return;
  }
  std::printf(
      "log of a 100,000-step run (%zu step lines): %.3f s of CPU beyond the run at level "
      "none; the C program's writes %.3f s; the whole run %.3gx the C program\n",
      stepLines.size(), Median(costs), Median(peers), Median(wholeRatios));
  kxbench::PrintGoal(what, Median(ratios), 1.0, 1.3);
}

}  // namespace

int main(int argc, char** argv) {
  CLogManager::SetLogLevel(L"none");
  // The player makes the scenarios' run folders in the folder it started in (the file manager
  // keeps the one of its first use): a scratch one, entered before anything runs, also by the
  // programs the benchmark starts.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kx_step_loop_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  // The measured programs start from a process forked now, while the benchmark is small.
  kxbench::Spawner::Instance().Start();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Scenario& s = TheScenario();
  // Both sides in every round, one thread, the same scenario; the ratio is the rounds' median.
  // Many rounds of some tens of milliseconds a side: a swing of the machine's load moves few.
  const kxbench::PairedMedians t = kxbench::MedianPaired(
      [&] { s.root->Play(&s.host); }, [&] { PlainLoop(s); }, 31, kxbench::Timing::kThreadCpu, 0.02);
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
  ReportLog(folder);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
