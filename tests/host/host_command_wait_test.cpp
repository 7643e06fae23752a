// The command wait of blocks in kestrix-play's own host, on the virtual clock: every step whose
// action takes the command wait sleeps the wait time of its block first; a block that does not
// use the scenario's think time has its own; excluded waits count as paused time.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../core/script/player_state_guard.h"
#include "../test_support.h"
#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "host/host_context.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"

namespace {

class HostCommandWait : public ::testing::Test {
 protected:
  void SetUp() override {
    CFileManager* files = CFileManager::GetInstance();
    files->m_BaseFolder = plat::FromNativePath(m_Run.str()) + L"\\";
    files->SetMyCurrentDirectory(files->m_BaseFolder);
  }

  struct Played {
    std::vector<int64_t> sleeps;
    uint32_t pausedMs = 0;
  };
  // Plays a scenario whose root carries the attributes and holds the body.
  Played Play(const std::string& rootAttributes, const std::string& body) {
    const auto file = m_Run.path() / "s.xml";
    kxtest::WriteFile(file, "<?xml version=\"1.0\"?>\n<scenario type=\"scenario\" name=\"s\" " +
                                rootAttributes + ">" + body + "</scenario>");
    std::FILE* out = std::fopen("/dev/null", "w");
    Played played;
    {
      HostContext host(out);
      host.GetVariableManager()->ResetBuiltinVariables();
      CXmlParser parser;
      std::unique_ptr<CScenarioCommandContainer> scenario(
          LoadScenarioFile(parser, plat::FromNativePath(file.string()), &host));
      m_Clock.ClearSleeps();
      kxtest::ExpectNoQelError([&] { PlayScenario(scenario.get(), &host); });
      played.sleeps = m_Clock.Sleeps();
      played.pausedMs = host.m_PausedTotalMs;
    }
    std::fclose(out);
    return played;
  }

  static std::string Set(const char* variable) {
    return std::string("<command type=\"setvariable\" variable=\"") + variable +
           "\" expression=\"x\"/>";
  }

  kxtest::PlayerStateGuard m_RestoreState;  // first: restores after the folder is gone
  kxtest::TempDir m_Run;
  plat::VirtualClock m_Clock;
  plat::ScopedClock m_UseClock{m_Clock};
};

TEST_F(HostCommandWait, BlocksWaitBeforeEachStepThatTakesTheCommandWait) {
  struct Row {
    const char* name;
    std::string root;
    std::string body;
    std::vector<int64_t> sleeps;
    uint32_t pausedMs;
  };
  const std::string inner = Set("b") + Set("c");
  const Row rows[] = {
      {"no wait time", "", Set("a") + Set("b"), {}, 0},
      {"the scenario's wait before each step; a wait step takes none", "commandwaittime=\"250\"",
       Set("a") + "<command type=\"wait\" millisecs=\"0\"/>" + Set("b"), {250, 250}, 0},
      {"a block keeps the scenario's think time", "commandwaittime=\"250\"",
       "<command type=\"block\" name=\"k\" commandwaittime=\"100\">" + inner + "</command>",
       {250, 250, 250}, 0},
      {"a block with its own think time", "commandwaittime=\"250\"",
       "<command type=\"block\" name=\"k\" commandwaittime=\"100\" usescenariothinktime=\"0\">" +
           inner + "</command>",
       {250, 100, 100}, 0},
      {"excluded waits are paused time", "commandwaittime=\"250\" excludecommandwaittime=\"1\"",
       Set("a") + Set("b"), {250, 250}, 500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Played played = Play(row.root, row.body);
    EXPECT_EQ(played.sleeps, row.sleeps);
    EXPECT_EQ(played.pausedMs, row.pausedMs);
  }
}

}  // namespace
