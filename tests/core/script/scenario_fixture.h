// The set-up shared by the tests that play scenario files: a temporary folder, the virtual
// clock, a variable manager, a test host over both, a parser and the scenario it loaded last.
// Probe actions a test installs in the command factory are removed after every test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "player/command_factory.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "player_state_guard.h"
#include "test_host.h"
#include "../../test_support.h"

namespace kxtest {

class ScenarioFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host.m_pVariableManager = &variables;
    host.clock = &clock;
  }
  void TearDown() override { CCommandFactory::ClearCreatorsForTesting(); }

  /// The player's ("C:\...") name of a native path.
  static std::wstring Win(const std::filesystem::path& p) {
    return plat::FromNativePath(p.string());
  }
  /// Writes a scenario file whose root element carries the attributes and holds the body.
  static void WriteScenario(const std::filesystem::path& path, const std::string& body,
                            const std::string& rootAttributes = "") {
    WriteFile(path, "<?xml version=\"1.0\"?>\n<command type=\"scenario\"" +
                        (rootAttributes.empty() ? "" : " " + rootAttributes) + ">" + body +
                        "</command>");
  }
  /// Loads the scenario file into `scenario`; its steps then expand through `variables`.
  void Load(const std::filesystem::path& path) {
    scenario.reset(parser.LoadScenario(Win(path)));
    parser.SetVariableManager(&variables);
  }
  /// Loads the file, reads the root's settings and plays the whole scenario once.
  void LoadAndExecute(const std::filesystem::path& path) {
    Load(path);
    scenario->LoadParameters(&parser, parser.GetRoot());
    scenario->Execute(&host);
  }
  /// A step of the type "setvariable" (the word the probes are installed under).
  static std::string Step(const char* name, const std::string& extra = "") {
    return std::string("<command type=\"setvariable\" name=\"") + name + "\" " + extra + "/>";
  }

  PlayerStateGuard restoreState;  // first: restores after the folder below is gone
  TempDir dir;
  plat::VirtualClock clock;
  plat::ScopedClock useClock{clock};
  CVariableManager variables;
  TestHost host;
  CXmlParser parser;
  std::unique_ptr<CScenarioCommandContainer> scenario;
};

}  // namespace kxtest
