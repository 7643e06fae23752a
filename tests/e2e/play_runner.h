// Runs the built kestrix-play as a real process in a fresh working folder and collects its
// exit code, standard output and standard error; scenario tables play one file per row and
// check the variables the run left (its --vars listing).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "../test_support.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

struct PlayRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class PlayRunner {
 public:
  /// Runs the program with the arguments, its current directory the working folder; the
  /// environment's words (such as "HOME=/x" or "-u DISPLAY") go to env in front of it.
  PlayRun Run(const std::vector<std::string>& args, const std::string& environment = "") const {
    std::string command = "cd " + ShellQuote(dir.str()) + " && env " + environment + " " +
                          ShellQuote(std::string(KX_BINARY_DIR) + "/src/kestrix-play");
    for (const std::string& arg : args) command += " " + ShellQuote(arg);
    command += " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    PlayRun result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(dir.path() / "stdout.txt");
    result.err = ReadFile(dir.path() / "stderr.txt");
    return result;
  }

  const std::filesystem::path& folder() const { return dir.path(); }

  TempDir dir;
};

inline std::string Fixture(const std::string& name) {
  return std::string(KX_FIXTURES) + "/e2e/" + name;
}

/// A value of a --vars listing as the variable held it: \\, \r and \n decoded.
inline std::string UnescapeVarsValue(const std::string& text) {
  std::string value;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      value += text[i];
      continue;
    }
    const char next = text[++i];
    value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return value;
}

/// NAME=VALUE lines of a --vars listing.
inline std::map<std::string, std::string> ReadVars(const std::filesystem::path& file) {
  std::map<std::string, std::string> vars;
  std::istringstream lines(ReadFile(file));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos)
      vars[line.substr(0, equals)] = UnescapeVarsValue(line.substr(equals + 1));
  }
  return vars;
}

struct VarsRun {
  PlayRun run;
  std::map<std::string, std::string> vars;
  std::string log;
};

/// Plays the scenario on the simulated desktop with --set NAME=VALUE for each pair (and the
/// extra options given), and reads back its variables and log.
inline VarsRun PlayForVars(const std::string& scenario,
                           const std::vector<std::pair<std::string, std::string>>& sets,
                           const std::vector<std::string>& options = {}) {
  PlayRunner runner;
  std::vector<std::string> args = {"--desktop", "sim", "--log", "run.log", "--vars", "vars.txt"};
  args.insert(args.end(), options.begin(), options.end());
  for (const auto& [name, value] : sets) {
    args.push_back("--set");
    args.push_back(name + "=" + value);
  }
  args.push_back(scenario);
  VarsRun result;
  result.run = runner.Run(args);
  result.vars = ReadVars(runner.folder() / "vars.txt");
  result.log = ReadFile(runner.folder() / "run.log");
  return result;
}

/// An exit code a row accepts: any code of a scenario that loaded.
constexpr int kAnyLoaded = -1;

/// One scenario file with its settings and the variables it must leave.
struct ScenarioRow {
  const char* name;
  const char* scenario;  // relative to the table's fixture folder
  std::vector<std::pair<std::string, std::string>> sets;
  std::map<std::string, std::string> expected;
  std::vector<std::string> absent;  // variables a skipped step must not have made
  int code = kAnyLoaded;
  std::vector<std::string> options = {};  // further kestrix-play options (--scene, ...)
  std::function<void(const VarsRun&)> check = {};  // further checks of the run, when set
};

/// Plays every row's scenario from the folder and checks its exit code and variables.
inline void CheckScenarioRows(const std::string& folder, const std::vector<ScenarioRow>& rows) {
  for (const ScenarioRow& row : rows) {
    SCOPED_TRACE(row.name);
    const VarsRun result = PlayForVars(folder + "/" + row.scenario, row.sets, row.options);
    if (row.code == kAnyLoaded)
      EXPECT_NE(result.run.code, 2) << "the scenario did not load\n" << result.run.err;
    else
      EXPECT_EQ(result.run.code, row.code) << result.run.out << result.run.err;
    for (const auto& [name, value] : row.expected) {
      auto found = result.vars.find(name);
      if (found == result.vars.end()) {
        ADD_FAILURE() << "no variable " << name << "\n" << result.log;
        continue;
      }
      EXPECT_EQ(found->second, value) << name;
    }
    for (const std::string& name : row.absent) EXPECT_EQ(result.vars.count(name), 0u) << name;
    if (row.check) row.check(result);
  }
}

/// A row check: the log holds every text of `has` and none of `never`.
inline std::function<void(const VarsRun&)> LogHolds(std::vector<std::string> has,
                                                    std::vector<std::string> never = {}) {
  return [has, never](const VarsRun& result) {
    for (const std::string& text : has)
      EXPECT_NE(result.log.find(text), std::string::npos) << "not in the log: " << text;
    for (const std::string& text : never)
      EXPECT_EQ(result.log.find(text), std::string::npos) << "in the log: " << text;
  };
}

/// Expects each text in the output, in their order.
inline void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts) {
  size_t from = 0;
  for (const std::string& text : texts) {
    const size_t at = out.find(text, from);
    EXPECT_NE(at, std::string::npos) << "not in order: " << text << "\n" << out;
    if (at != std::string::npos) from = at + text.size();
  }
}

/// The fixture folder of one group of actions under tests/fixtures/actions.
inline std::string ActionFixtures(const std::string& group) {
  return std::string(KX_FIXTURES) + "/actions/" + group + "/e2e";
}

}  // namespace kxtest
