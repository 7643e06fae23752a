// Plays every XML example of the scenario reference (docs/actions.md) with the built
// kestrix-play and checks the outcome the reference states for it, so that the reference stays
// true. Each example block is preceded by an HTML comment that says how it is played and what
// it leaves:
//
//   <!-- played
//   exit 1                      the exit code (default 0)
//   set NAME=VALUE              a --set before the run
//   option ARG                  a further kestrix-play argument
//   env NAME=VALUE              an environment variable of the run (a setting, docs/settings.md)
//   file PATH=TEXT              a file of the project folder (variables/orders.csv, images/...;
//                               ../example/ is the run folder)
//   copy SOURCE=PATH            a file of the source tree copied into the project folder
//   scene LINE                  a line of the simulated desktop's scene (docs/desktop-scene.md)
//   http                        a loopback server answering /file/NAME with answers/NAME of
//                               the project folder; its address is %base%
//   store MODE                  the fake web store (tests/web/fake_store.py) with the mode
//                               (JSON); its address is %store%
//   serial [TEXT]               COM1 is a pseudo terminal whose peer says TEXT
//   eventlog                    the event log is a datagram socket of the test
//   var NAME=VALUE              a variable the run leaves (its --vars listing)
//   oneof NAME=A|B              a variable the run leaves with one of the values
//   novar NAME                  a variable the run does not leave
//   out TEXT / log TEXT         a text of standard output / of the run's log
//   nolog TEXT                  a text the log does not hold
//   journal TEXT / nojournal    a text the simulated desktop's journal holds / does not hold
//                               (docs/desktop-journal.md)
//   document NAME=TEXT          the content of a file the run wrote into the documents folder
//   made NAME                   a file the run wrote into the documents folder
//   cell FILE!CELL=VALUE        a cell of a workbook of the documents folder as Python's
//                               openpyxl reads it (repr: 7 is a number, '7' a text)
//   heard TEXT                  what the serial peer received
//   received TEXT               a text of what the event log received
//   loadonly REASON             played elsewhere (the reason says where); only loaded here
//   -->
//
// TEXT takes \n, \r and \t for a line feed, a carriage return and a tab. An example that is not a whole scenario plays
// as the steps of one. Every example runs in a project folder of its own (its scenario is
// scenarios/example.xml, its run folder example/ beside the project) on the simulated desktop;
// several play at once.
#include "../platform/serial_pty.h"
#include "../web/fixture_server.h"
#include "play_runner.h"
#include "reference_messages.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Example {
  int line = 0;  // of the ```xml fence in docs/actions.md
  std::string xml;
  std::vector<std::string> directives;
  bool annotated = false;
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '\\' && (next == 'n' || next == 't' || next == 'r')) {
      out += next == 'n' ? '\n' : next == 't' ? '\t' : '\r';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<Example> Examples() {
  std::ifstream in(fs::path(KX_SOURCE_DIR) / "docs" / "actions.md");
  std::vector<Example> examples;
  std::vector<std::string> comment;
  bool inComment = false, haveComment = false, inXml = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (inXml) {
      if (line == "```") {
        inXml = false;
      } else {
        examples.back().xml += line + "\n";
      }
      continue;
    }
    if (inComment) {
      if (line == "-->") {
        inComment = false;
        haveComment = true;
      } else {
        comment.push_back(line);
      }
      continue;
    }
    if (line == "<!-- played") {
      inComment = true;
      comment.clear();
      continue;
    }
    if (line == "```xml") {
      Example example;
      example.line = number;
      example.annotated = haveComment;
      if (haveComment) example.directives = comment;
      examples.push_back(std::move(example));
      inXml = true;
    }
    if (!line.empty()) haveComment = false;
  }
  return examples;
}

// The word of a directive and the rest of its line.
std::pair<std::string, std::string> Split(const std::string& directive) {
  const size_t blank = directive.find(' ');
  if (blank == std::string::npos) return {directive, ""};
  return {directive.substr(0, blank), directive.substr(blank + 1)};
}

std::pair<std::string, std::string> NameAndValue(const std::string& text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return {text, ""};
  return {text.substr(0, equals), Unescape(text.substr(equals + 1))};
}

struct Played {
  kxtest::VarsRun result;
  std::string journal;
  std::map<std::string, std::string> documents;
  std::map<std::string, std::string> cells;  // "FILE!CELL" -> repr
  std::string heard;
  std::string received;
  std::vector<std::string> problems;  // of the set-up
};

// A datagram socket bound to a path, read without waiting once the run has ended.
class DatagramSink {
 public:
  explicit DatagramSink(const fs::path& path) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (m_fd < 0 || name.size() >= sizeof address.sun_path) return;
    std::copy(name.begin(), name.end(), address.sun_path);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~DatagramSink() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  std::string Received() const {
    std::string all;
    char buffer[4096];
    for (ssize_t n; m_fd >= 0 && (n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      all.append(buffer, static_cast<size_t>(n)) += '\n';
    return all;
  }

 private:
  int m_fd = -1;
};

// The repr of a cell of a workbook, as openpyxl reads it.
std::string CellRepr(const fs::path& workbook, const std::string& cell, const fs::path& folder) {
  const fs::path out = folder / "cell.txt";
  const std::string command =
      "/usr/bin/python3 -c 'import openpyxl,sys\n"
      "print(repr(openpyxl.load_workbook(sys.argv[1]).active[sys.argv[2]].value))' " +
      kxtest::ShellQuote(workbook.string()) + " " + kxtest::ShellQuote(cell) + " > " +
      kxtest::ShellQuote(out.string());
  if (std::system(command.c_str()) != 0) return "not read";
  std::string text = kxtest::ReadFile(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool LoadOnly(const Example& example) {
  return std::any_of(example.directives.begin(), example.directives.end(),
                     [](const std::string& d) { return Split(d).first == "loadonly"; });
}

Played Play(const Example& example) {
  Played played;
  if (LoadOnly(example)) return played;
  kxtest::PlayRunner runner;
  const fs::path project = runner.folder() / "project";
  for (const char* folder : {"scenarios", "variables", "images", "answers"})
    fs::create_directories(project / folder);
  const fs::path documents = runner.folder() / "documents";
  const fs::path home = runner.folder() / "home";
  fs::create_directories(documents);
  fs::create_directories(home);
  std::string xml = example.xml;
  if (xml.find("<scenario") == std::string::npos)
    xml = "<scenario type=\"scenario\" name=\"example\">\n" + xml + "</scenario>\n";
  kxtest::WriteFile(project / "scenarios" / "example.xml", xml);

  std::vector<std::string> args = {"--desktop", "sim", "--log", "run.log", "--vars", "vars.txt",
                                   "--journal", "journal.txt"};
  std::string scene;
  std::string environment =
      "HOME=" + kxtest::ShellQuote(home.string()) +
      " XDG_DOCUMENTS_DIR=" + kxtest::ShellQuote(documents.string()) +
      " XDG_CONFIG_HOME=" + kxtest::ShellQuote((home / ".config").string()) +
      " XDG_DATA_HOME=" + kxtest::ShellQuote((home / ".local").string());
  std::unique_ptr<kxtest::FixtureServer> server;
  std::unique_ptr<kxtest::FixtureServer> store;
  std::unique_ptr<kxtest::PtyPair> serial;
  std::unique_ptr<DatagramSink> eventLog;
  const fs::path devices = runner.folder() / "devices";
  for (const std::string& directive : example.directives) {
    const auto [word, rest] = Split(directive);
    const auto [name, value] = NameAndValue(rest);
    if (word == "set") {
      args.insert(args.end(), {"--set", name + "=" + value});
    } else if (word == "option") {
      args.push_back(rest);
    } else if (word == "file") {
      fs::create_directories((project / name).parent_path());
      kxtest::WriteFile(project / name, value);
    } else if (word == "copy") {
      std::error_code ec;
      fs::create_directories((project / value).parent_path(), ec);
      fs::copy_file(fs::path(KX_SOURCE_DIR) / name, project / value,
                    fs::copy_options::overwrite_existing, ec);
      if (ec) played.problems.push_back("cannot copy " + name + ": " + ec.message());
    } else if (word == "scene") {
      scene += Unescape(rest) + "\n";
    } else if (word == "env") {
      environment += " " + kxtest::ShellQuote(name + "=" + value);
    } else if (word == "serial") {
      serial = std::make_unique<kxtest::PtyPair>();
      fs::create_directories(devices);
      fs::create_symlink(serial->SlavePath(), devices / "com1");
      environment += " KESTRIX_SERIALDEVICE=" + kxtest::ShellQuote((devices / "com{n}").string());
      if (!rest.empty()) serial->Say(Unescape(rest));
    } else if (word == "eventlog") {
      eventLog = std::make_unique<DatagramSink>(runner.folder() / "log.sock");
      if (!eventLog->ok()) played.problems.push_back("no event-log socket");
      environment += " KESTRIX_EVENTLOGSOCKET=" + kxtest::ShellQuote((runner.folder() / "log.sock").string());
    } else if (word == "store") {
      const fs::path mode = runner.folder() / "store-mode.json";
      kxtest::WriteFile(mode, rest);
      store = std::make_unique<kxtest::FixtureServer>(
          std::vector<std::string>{"--mode", mode.string()}, 50, 60, "fake_store.py");
      args.insert(args.end(), {"--set", "store=http://127.0.0.1:" + std::to_string(store->port()) +
                                            "/Citrix/Store"});
    } else if (word == "http") {
      server = std::make_unique<kxtest::FixtureServer>(
          std::vector<std::string>{"--root", (project / "answers").string()});
      args.insert(args.end(), {"--set", "base=http://127.0.0.1:" + std::to_string(server->port()) + "/file"});
    } else if (word != "exit" && word != "var" && word != "oneof" && word != "novar" &&
               word != "out" && word != "log" && word != "nolog" && word != "journal" &&
               word != "nojournal" && word != "document" && word != "made" && word != "cell" &&
               word != "heard" && word != "received") {
      played.problems.push_back("unknown directive: " + directive);
    }
  }
  if (!scene.empty()) {
    kxtest::WriteFile(runner.folder() / "scene.txt", scene);
    args.insert(args.end(), {"--scene", "scene.txt"});
  }
  args.push_back((project / "scenarios" / "example.xml").string());
  played.result.run = runner.Run(args, environment);
  if (serial) played.heard = serial->Heard();
  if (eventLog) played.received = eventLog->Received();
  for (const std::string& directive : example.directives) {
    const auto [word, rest] = Split(directive);
    const auto [name, value] = NameAndValue(rest);
    if (word == "cell") {
      const size_t bang = name.find('!');
      played.cells[name] = CellRepr(documents / name.substr(0, bang), name.substr(bang + 1), runner.folder());
    }
  }
  played.result.vars = kxtest::ReadVars(runner.folder() / "vars.txt");
  played.result.log = kxtest::ReadFile(runner.folder() / "run.log");
  played.journal = kxtest::ReadFile(runner.folder() / "journal.txt");
  for (const auto& entry : fs::directory_iterator(documents))
    played.documents[entry.path().filename().string()] = kxtest::ReadFile(entry.path());
  return played;
}

void Check(const Example& example, const Played& played) {
  const kxtest::VarsRun& result = played.result;
  const std::string everything = result.run.out + result.run.err + result.log;
  for (const std::string& problem : played.problems) ADD_FAILURE() << problem;
  int code = 0;
  for (const std::string& directive : example.directives) {
    const auto [word, rest] = Split(directive);
    const auto [name, value] = NameAndValue(rest);
    const std::string text = Unescape(rest);
    if (word == "exit") {
      code = std::stoi(rest);
    } else if (word == "var") {
      const auto found = result.vars.find(name);
      if (found == result.vars.end()) {
        ADD_FAILURE() << "no variable " << name;
      } else {
        EXPECT_EQ(found->second, value) << "variable " << name;
      }
    } else if (word == "oneof") {
      const auto found = result.vars.find(name);
      const std::string choices = "|" + value + "|";
      if (found == result.vars.end()) {
        ADD_FAILURE() << "no variable " << name;
      } else {
        EXPECT_NE(choices.find("|" + found->second + "|"), std::string::npos)
            << "variable " << name << " is " << found->second;
      }
    } else if (word == "made") {
      EXPECT_EQ(played.documents.count(rest), 1u) << "no document " << rest;
    } else if (word == "cell") {
      EXPECT_EQ(played.cells.at(name), value) << "cell " << name;
    } else if (word == "heard") {
      EXPECT_EQ(played.heard, text) << "what the serial peer heard";
    } else if (word == "received") {
      EXPECT_NE(played.received.find(text), std::string::npos)
          << "not received by the event log: " << text << "\n" << played.received;
    } else if (word == "nojournal") {
      EXPECT_EQ(played.journal.find(text), std::string::npos) << "in the journal: " << text;
    } else if (word == "novar") {
      EXPECT_EQ(result.vars.count(rest), 0u) << "variable " << rest;
    } else if (word == "out") {
      EXPECT_NE(result.run.out.find(text), std::string::npos) << "not on standard output: " << text;
    } else if (word == "log") {
      EXPECT_NE(result.log.find(text), std::string::npos) << "not in the log: " << text;
    } else if (word == "nolog") {
      EXPECT_EQ(result.log.find(text), std::string::npos) << "in the log: " << text;
    } else if (word == "journal") {
      EXPECT_NE(played.journal.find(text), std::string::npos) << "not in the journal: " << text;
    } else if (word == "document") {
      const auto found = played.documents.find(name);
      if (found == played.documents.end()) {
        ADD_FAILURE() << "no document " << name;
      } else {
        EXPECT_EQ(found->second, value) << "document " << name;
      }
    }
  }
  EXPECT_EQ(result.run.code, code) << "exit code\n" << everything;
}

// Every example played once, four at a time, for the tests of this file.
const std::vector<Played>& PlayedExamples(const std::vector<Example>& examples) {
  static const std::vector<Played> played = [&] {
    std::vector<Played> all(examples.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> players;
    for (int i = 0; i < 4; ++i) {
      players.emplace_back([&] {
        for (size_t k = next++; k < examples.size(); k = next++) all[k] = Play(examples[k]);
      });
    }
    for (std::thread& player : players) player.join();
    return all;
  }();
  return played;
}

TEST(ReferencePlayed, EveryExampleHasTheOutcomeTheReferenceStates) {
  const std::vector<Example> examples = Examples();
  ASSERT_FALSE(examples.empty());
  for (const Example& example : examples) {
    EXPECT_TRUE(example.annotated) << "docs/actions.md line " << example.line
                                   << ": the example has no \"<!-- played\" comment before it";
  }
  const std::vector<Played>& played = PlayedExamples(examples);
  for (size_t k = 0; k < examples.size(); ++k) {
    if (LoadOnly(examples[k])) continue;  // the reference test loads every example
    SCOPED_TRACE("docs/actions.md line " + std::to_string(examples[k].line) + ":\n" + examples[k].xml);
    Check(examples[k], played[k]);
  }
}

// Every message the reference quotes (after "Error", "fails with", "logs", a required
// attribute's "yes: ", or holding "[WARNING]") is the player's own: each fixed piece of it is
// made of whole texts of the player's sources, ends and all, or the whole message stands on a
// line of what a played example wrote (its log, standard output and error), so that a message
// the reference misquotes, a blank or a mark too many or too few, fails here.
TEST(ReferencePlayed, EveryQuotedMessageIsInTheSourcesOrTheLogOfAPlayedExample) {
  kxtest::SourceTexts sources;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(KX_SOURCE_DIR) / "src")) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".cpp" || extension == ".h") sources.Add(kxtest::ReadFile(entry.path()));
  }
  sources.Index();
  ASSERT_GT(sources.size(), 1000u);
  const std::vector<Example> examples = Examples();
  std::string logs;
  for (const Played& played : PlayedExamples(examples))
    logs += played.result.log + played.result.run.out + played.result.run.err + "\n";
  const std::vector<kxtest::QuotedMessage> messages =
      kxtest::QuotedMessages(kxtest::ReadFile(fs::path(KX_SOURCE_DIR) / "docs" / "actions.md"));
  EXPECT_GT(messages.size(), 100u);
  for (const kxtest::QuotedMessage& message : messages) {
    std::vector<std::string> missing, cut;
    for (const kxtest::FixedPiece& piece : kxtest::FixedPiecesOf(message.text)) {
      if (!sources.Holds(piece.text)) {
        missing.push_back(piece.text);
      } else if (!sources.HoldsWhole(piece)) {
        cut.push_back(piece.text);
      }
    }
    if ((missing.empty() && cut.empty()) || kxtest::LogHolds(logs, message.text)) continue;
    if (missing.empty()) {
      ADD_FAILURE() << "docs/actions.md line " << message.line << " quotes \"" << message.text
                    << "\", whose \"" << cut[0]
                    << "\" the sources hold only with other blanks or text at its ends";
      continue;
    }
    ADD_FAILURE() << "docs/actions.md line " << message.line << " quotes \"" << message.text
                  << "\", which neither the sources nor the log of a played example hold (\""
                  << missing[0] << "\" is in no source)";
  }
}

}  // namespace
