// Loading a scenario: the time from the file to the command tree (through the command factory)
// beside libxml2 alone parsing the same file in the same run, and the resident memory the
// loaded scenario takes beside the size of its XML. Two scenarios: 100,000 steps of common
// actions (set-variable for half of them), and 100,000 data-driven blocks of one step each.
// Times are medians of several loads on one thread, the tree freed outside the timing on both
// sides; both sides must find the same number of steps. Memory is measured in a fresh child
// process per measurement (this program run again), as the growth of its resident set over the
// load, with the tree still alive.
#include "bench_goal.h"
#include "resident.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/base/log_manager.h"
#include "core/script/command_container.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "platform/base/paths.h"
#include "platform/xml/xml.h"
#include "player/command_factory.h"

namespace {

constexpr int kSteps = 100000;
constexpr double kTimeGoal = 3.0;
constexpr double kMemoryGoal = 4.0;
// The document alone gets part of those budgets: the rest is for the command tree.
constexpr double kDocumentTimeGoal = 1.5;
constexpr double kDocumentMemoryGoal = 2.0;

// The steps in the order they repeat: half of them set a variable. A '#' in the attributes
// stands for the step number.
struct StepKind {
  const char* type;
  const char* attributes;
};
constexpr StepKind kKinds[] = {
    {"setvariable", "variable=\"v#\" expression=\"value #\""},
    {"incvariable", "variable=\"count\" expression=\"1\""},
    {"setvariable", "variable=\"v#\" expression=\"value #\""},
    {"wait", "millisecs=\"10\""},
    {"setvariable", "variable=\"v#\" expression=\"value #\""},
    {"comment", "comment=\"check the order form\""},
    {"setvariable", "variable=\"v#\" expression=\"value #\""},
    {"keyboardtypetext", "text=\"%customer%\" delay=\"0\""},
    {"setvariable", "variable=\"v#\" expression=\"value #\""},
    {"label", "label=\"again #\""},
};

// One line per step, indented as an authoring tool writes it.
void WriteStep(std::ofstream& out, int i) {
  const std::string n = std::to_string(i + 1);
  const StepKind& kind = kKinds[i % std::size(kKinds)];
  std::string attributes = kind.attributes;
  for (size_t at = attributes.find('#'); at != std::string::npos; at = attributes.find('#', at)) {
    attributes.replace(at, 1, n);
  }
  out << "  <command type=\"" << kind.type << "\" step=\"" << n << "\" " << attributes << "/>\n";
}

void WriteBlock(std::ofstream& out, int i) {
  const std::string n = std::to_string(i + 1);
  out << "  <command type=\"block\" step=\"" << n << "\" name=\"order " << n
      << "\" csvfilename=\"orders.csv\">\n"
      << "    <command type=\"setvariable\" step=\"1\" variable=\"last order\" "
         "expression=\"%quantity% %item% for %customer%\"/>\n"
      << "  </command>\n";
}

std::filesystem::path WriteScenario(const std::filesystem::path& folder, const char* name,
                                    void (*write)(std::ofstream&, int)) {
  const std::filesystem::path path = folder / name;
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scenario type=\"scenario\" name=\"bench\">\n";
  for (int i = 0; i < kSteps; ++i) write(out, i);
  out << "</scenario>\n";
  return path;
}

// Loads through the player; the number of top-level steps, -1 on failure.
int LoadWithPlayer(const std::string& path, std::unique_ptr<CXmlParser>& parser,
                   std::unique_ptr<CScenarioCommandContainer>& root) {
  parser = std::make_unique<CXmlParser>();
  try {
    root.reset(parser->LoadScenario(plat::FromNativePath(path)));
  } catch (...) {
    return -1;
  }
  return static_cast<int>(root->m_Children.size());
}

int ParseWithLibxml2(const std::string& path, xmlDocPtr& doc) {
  doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return -1;
  int count = 0;
  for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) ++count;
  }
  return count;
}

// Loads the document service alone; the number of top-level elements, -1 on failure.
int LoadDocument(const std::string& path, std::unique_ptr<xml::Document>& doc) {
  doc = std::make_unique<xml::Document>();
  if (!doc->Load(plat::FromNativePath(path))) return -1;
  int count = 0;
  for (xml::Node n = doc->DocumentElement().FirstChild(); n; n = n.NextSibling()) {
    if (n.Type() == xml::NodeType::Element) ++count;
  }
  return count;
}

// The child's side of a memory measurement: prints the growth of the resident set over one
// load ("player") or parse ("libxml2"), then the number of steps found.
int MeasureInChild(const std::string& side, const std::string& path) {
  CCommandFactory::GetInstance();
  xmlInitParser();
  const long before = kxbench::ResidentBytes();
  std::unique_ptr<CXmlParser> parser;
  std::unique_ptr<CScenarioCommandContainer> root;
  std::unique_ptr<xml::Document> document;
  xmlDocPtr doc = nullptr;
  const int steps = side == "player"     ? LoadWithPlayer(path, parser, root)
                    : side == "document" ? LoadDocument(path, document)
                                         : ParseWithLibxml2(path, doc);
  const long after = kxbench::ResidentBytes();
  std::printf("%ld %d\n", after - before, steps);
  std::fflush(stdout);
  // The process ends here: nothing to free.
  std::_Exit(0);
}

// Runs this program again to measure one side; the growth in bytes, -1 on failure.
long MeasureResident(const char* self, const char* side, const std::string& path, int expected) {
  std::string text;
  const bool ran = kxbench::RunSelf(self, {"--resident", side, path}, text);
  long grown = -1;
  int steps = -1;
  if (!ran ||
      std::sscanf(text.c_str(), "%ld %d", &grown, &steps) != 2 || steps != expected) {
    std::printf("%s: the memory measurement failed (%s)\n", side, text.c_str());
    return -1;
  }
  return grown;
}

// The median seconds of one load on each side; false when the sides disagree.
bool TimeLoads(const std::string& path, int repetitions, double& player, double& libxml2,
               double& document) {
  std::vector<double> ours, peer, alone;
  // The first round is not timed: it grows the heap to what the largest side needs, so that no
  // timed load pays the first page faults of memory another side has touched before it.
  for (int r = -1; r < repetitions; ++r) {
    {
      std::unique_ptr<xml::Document> doc;
      const auto start = std::chrono::steady_clock::now();
      const int elements = LoadDocument(path, doc);
      if (r >= 0) {
        alone.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      if (elements != kSteps) return false;
    }
    std::unique_ptr<CXmlParser> parser;
    std::unique_ptr<CScenarioCommandContainer> root;
    auto start = std::chrono::steady_clock::now();
    const int steps = LoadWithPlayer(path, parser, root);
    if (r >= 0) {
      ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    root.reset();
    parser.reset();

    xmlDocPtr doc = nullptr;
    start = std::chrono::steady_clock::now();
    const int parsed = ParseWithLibxml2(path, doc);
    if (r >= 0) {
      peer.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (doc != nullptr) xmlFreeDoc(doc);
    if (steps != kSteps || parsed != kSteps) {
      std::printf("the sides disagree: the player found %d steps, libxml2 %d\n", steps, parsed);
      return false;
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(peer.begin(), peer.end());
  std::sort(alone.begin(), alone.end());
  player = ours[ours.size() / 2];
  libxml2 = peer[peer.size() / 2];
  document = alone[alone.size() / 2];
  return true;
}

void Report(const char* self, const char* what, const std::filesystem::path& path, int repetitions,
            double elements) {
  const std::string file = path.string();
  const double size = static_cast<double>(std::filesystem::file_size(path));
  double player = -1, libxml2 = -1, document = -1;
  if (!TimeLoads(file, repetitions, player, libxml2, document)) player = document = -1;
  const long ours = MeasureResident(self, "player", file, kSteps);
  const long peer = MeasureResident(self, "libxml2", file, kSteps);
  const long alone = MeasureResident(self, "document", file, kSteps);
  std::printf("%s: %.1f MB of XML; load %.3f s, libxml2 parse %.3f s; resident %.1f MB "
              "(libxml2's document %.1f MB)\n",
              what, size / 1e6, player, libxml2, ours / 1e6, peer / 1e6);
  kxbench::PrintGoal(std::string(what) + " load time <= 3x libxml2's parse", player, libxml2, kTimeGoal);
  kxbench::PrintGoal(std::string(what) + " resident memory <= 4x the XML's size",
                     ours < 0 ? -1.0 : static_cast<double>(ours), size, kMemoryGoal);
  std::printf("%s, document alone: load %.3f s; resident %.1f MB, %.0f bytes per element "
              "(libxml2 %.0f)\n",
              what, document, alone / 1e6, alone / elements, peer / elements);
  kxbench::PrintGoal(std::string(what) + " document load <= 1.5x libxml2's parse", document,
                     libxml2, kDocumentTimeGoal);
  kxbench::PrintGoal(std::string(what) + " document memory <= 2x the XML's size",
                     alone < 0 ? -1.0 : static_cast<double>(alone), size, kDocumentMemoryGoal);
}

}  // namespace

int main(int argc, char** argv) {
  CLogManager::SetLogLevel(L"none");
  if (argc == 4 && std::strcmp(argv[1], "--resident") == 0) return MeasureInChild(argv[2], argv[3]);
  const char* repetitionsText = std::getenv("KX_LOAD_REPETITIONS");
  const int repetitions = repetitionsText != nullptr ? std::max(1, std::atoi(repetitionsText)) : 5;
  // Freed memory stays with the process between the timed loads (the C library would hand the
  // top of the heap back and map large blocks afresh, and every load would pay page faults).
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);

  // The loader makes the scenario's run folder in the current folder: a scratch one.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kx_scenario_load_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  CCommandFactory::GetInstance();
  xmlInitParser();
  const std::filesystem::path steps = WriteScenario(folder, "steps.xml", WriteStep);
  const std::filesystem::path blocks = WriteScenario(folder, "blocks.xml", WriteBlock);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // An argument "steps" or "blocks" runs that scenario alone (for profiling).
  const std::string only = argc > 1 ? argv[1] : "";
  if (only != "blocks") Report(self.c_str(), "100,000-step scenario", steps, repetitions, kSteps + 1);
  if (only != "steps") {
    Report(self.c_str(), "100,000-block scenario", blocks, repetitions, 2.0 * kSteps + 1);
  }
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
  return 0;
}
