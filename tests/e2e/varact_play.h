// Plays a scenario of tests/fixtures/actions/varact/e2e with kestrix-play and reads back the
// variables it writes with --vars, so that each action is checked through a whole run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../test_support.h"

namespace kxtest {

struct PlayResult {
  int exitCode = -1;
  std::map<std::string, std::string> vars;  // NAME=VALUE lines of --vars, UTF-8
};

/// The host program of the build, or empty when it is not built.
inline std::string KestrixPlayPath() {
  for (const char* relative : {"/src/host/kestrix-play", "/src/kestrix-play", "/kestrix-play"}) {
    const std::string path = std::string(KX_BINARY_DIR) + relative;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

inline std::string VaractFixtures() { return std::string(KX_FIXTURES) + "/actions/varact"; }

/// Plays the scenario with --set NAME=VALUE for each pair and returns the exit code and the
/// variables; a row of a table calls it once.
inline PlayResult PlayVaract(const std::string& scenario,
                             const std::vector<std::pair<std::string, std::string>>& sets) {
  PlayResult result;
  TempDir dir;
  const std::string vars = dir.str() + "/vars.txt";
  std::string command = "'" + KestrixPlayPath() + "' --desktop sim --log '" + dir.str() +
                        "/run.log' --vars '" + vars + "'";
  for (const auto& [name, value] : sets) command += " --set '" + name + "=" + value + "'";
  command += " '" + VaractFixtures() + "/e2e/" + scenario + "' > '" + dir.str() + "/out.txt' 2>&1";
  const int status = std::system(command.c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(ReadFile(vars));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) result.vars[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return result;
}

/// One scenario file with its settings and the variables it must leave.
struct ScenarioRow {
  const char* name;
  const char* scenario;
  std::vector<std::pair<std::string, std::string>> sets;
  std::map<std::string, std::string> expected;
  std::vector<std::string> absent;  // variables a skipped step must not have made
};

inline void CheckScenarioRows(const std::vector<ScenarioRow>& rows) {
  if (KestrixPlayPath().empty()) GTEST_SKIP() << "kestrix-play is not part of this build yet";
  for (const ScenarioRow& row : rows) {
    SCOPED_TRACE(row.name);
    const PlayResult result = PlayVaract(row.scenario, row.sets);
    EXPECT_NE(result.exitCode, 2) << "the scenario did not load";
    for (const auto& [name, value] : row.expected) {
      auto found = result.vars.find(name);
      ASSERT_NE(found, result.vars.end()) << name;
      EXPECT_EQ(found->second, value) << name;
    }
    for (const std::string& name : row.absent) EXPECT_EQ(result.vars.count(name), 0u) << name;
  }
}

}  // namespace kxtest
