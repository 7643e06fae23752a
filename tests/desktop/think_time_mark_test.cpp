// The think-time mark around the steps that play steps of their own, on the virtual clock: the
// command wait before every listed step, an If or a Switch leaving the mark clear for the steps
// of its branch, and the execute and external-program actions giving the mark of their own step
// back after the steps they played (also when those fail).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../core/script/player_state_guard.h"
#include "../core/script/test_host.h"
#include "../test_support.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "player/command_factory.h"

namespace kxtest {
namespace {

constexpr int64_t kWaitMs = 700;

// The virtual clock; the runner's looks at a real child process (every 100 ms) give the child
// a moment of real time to start.
class PollingClock : public plat::VirtualClock {
 public:
  void SleepMs(int64_t ms) override {
    if (ms == 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    VirtualClock::SleepMs(ms);
  }
};

// Writes down, when each step starts and when it has run, the step's name, the mark and how
// many command waits have been slept so far.
class MarkHost : public TestHost {
 public:
  void OnCommandStarting(IQelCommand* command) override {
    Note("start", command);
    TestHost::OnCommandStarting(command);
  }
  void OnCommandExecuted(IQelCommand* command) override {
    Note("done", command);
    TestHost::OnCommandExecuted(command);
  }
  std::vector<std::string> notes;

 private:
  void Note(const char* event, IQelCommand* command) {
    int waits = 0;
    for (int64_t ms : clock->Sleeps()) waits += ms == kWaitMs ? 1 : 0;
    notes.push_back(std::string(event) + " " + plat::ToUtf8(command->GetName()) + " mark=" +
                    (m_ThinkTimeMark ? "1" : "0") + " waits=" + std::to_string(waits));
  }
};

class ThinkTimeMark : public ::testing::Test {
 protected:
  ThinkTimeMark() {
    CCommandFactory::GetInstance();
    host.m_pVariableManager = &variables;
    host.clock = &clock;
    host.m_BalloonMode = 2;
    // The host names the actions whose steps take the wait, by their descriptions (an execute
    // step describes itself before its first reading as "Open ", a block run as
    // "CommandContainer"); switches never take it, whatever the list says.
    host.m_CommandWaitActions = {L"Set variable", L"If ", L"Switch", L"Open ", L"CommandContainer",
                                 L"Execute "};
  }

  // Plays a scenario whose root waits kWaitMs before each listed step; the error that ended
  // it, or null.
  QelErrorPtr Play(const std::string& body) {
    const auto file = dir.path() / "s.xml";
    WriteFile(file, "<?xml version=\"1.0\"?>\n<command type=\"scenario\" name=\"s\" commandwaittime=\"" +
                        std::to_string(kWaitMs) + "\">" + body + "</command>");
    scenario.reset(parser.LoadScenario(plat::FromNativePath(file.string())));
    parser.SetVariableManager(&variables);
    return CatchQelError([&] {
      scenario->LoadParameters(&parser, parser.GetRoot());
      scenario->Execute(&host);
    });
  }

  static std::string Set(const std::string& name) {
    return "<command type=\"setvariable\" name=\"" + name + "\" variable=\"" + name +
           "\" expression=\"1\"/>";
  }
  static std::string If(const std::string& name, const std::string& expression,
                        const std::string& inside = "") {
    return "<command type=\"if\" name=\"" + name + "\" expression=\"" + expression + "\">" +
           inside + "</command>";
  }

  PlayerStateGuard restoreState;  // first: restores after the folder below is gone
  TempDir dir;
  PollingClock clock;
  plat::ScopedClock useClock{clock};
  CVariableManager variables;
  MarkHost host;
  CXmlParser parser;
  std::unique_ptr<CScenarioCommandContainer> scenario;
};

TEST_F(ThinkTimeMark, WaitsAndMarksAroundStepsThatPlayStepsOfTheirOwn) {
  const auto batch = dir.path() / "quiet.bat";
  WriteFile(batch, "exit 0\n");
  // Each block, program and branch ends with an If whose condition is false: it leaves the
  // mark clear, which the execute and external-program steps must not pass on.
  const std::string body =
      "<commandcontainer type=\"block\" name=\"blk\">" + Set("b1") + If("bi", "1 == 2") +
      "</commandcontainer>" + Set("s1") +
      If("i1", "1 == 1", "<then>" + Set("t1") + "</then>" + Set("i1c")) +
      "<command type=\"switch\" name=\"sw\" variable=\"%s1%\"><case value=\"1\">" + Set("c1") +
      "</case></command>" +
      "<command type=\"execute\" name=\"x1\" block=\"blk\"/>" +
      "<command type=\"execexternal\" name=\"e1\" externalfilename=\"" +
      plat::ToUtf8(plat::FromNativePath(batch.string())) + "\">" + Set("e1c") +
      If("ei", "1 == 2") + "</command>";
  auto error = Play(body);
  ASSERT_EQ(error, nullptr) << plat::ToUtf8(error->GetErrorText());
  EXPECT_EQ(host.notes, (std::vector<std::string>{
                            "start s1 mark=1 waits=1",
                            "done s1 mark=1 waits=1",
                            // The If waits and leaves the mark clear; its branch's steps and its
                            // own children wait and mark themselves.
                            "start i1 mark=0 waits=2",
                            "start t1 mark=1 waits=3",
                            "done t1 mark=1 waits=3",
                            "start i1c mark=1 waits=4",
                            "done i1c mark=1 waits=4",
                            "done i1 mark=1 waits=4",
                            // A switch takes no wait; the steps of its case do.
                            "start sw mark=0 waits=4",
                            "start c1 mark=1 waits=5",
                            "done c1 mark=1 waits=5",
                            "done sw mark=1 waits=5",
                            // The block's last step leaves the mark clear; the execute step has
                            // its own back.
                            "start x1 mark=1 waits=6",
                            "start b1 mark=1 waits=7",
                            "done b1 mark=1 waits=7",
                            "start bi mark=0 waits=8",
                            "done bi mark=0 waits=8",
                            "done blk mark=0 waits=8",
                            "done x1 mark=1 waits=8",
                            "start e1 mark=1 waits=9",
                            "start e1c mark=1 waits=10",
                            "done e1c mark=1 waits=10",
                            "start ei mark=0 waits=11",
                            "done ei mark=0 waits=11",
                            "done e1 mark=1 waits=11",
                        }));
}

TEST_F(ThinkTimeMark, AnExecuteWhoseBlockFailsGivesTheMarkBack) {
  // The If of the block fails to read its condition while the mark is clear.
  auto error = Play("<commandcontainer type=\"block\" name=\"bad\">" + If("bi", "(((") +
                    "</commandcontainer><command type=\"execute\" name=\"x1\" block=\"bad\"/>");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(host.notes, (std::vector<std::string>{"start x1 mark=1 waits=1",
                                                  "start bi mark=0 waits=2"}));
  EXPECT_TRUE(host.m_ThinkTimeMark);
}

}  // namespace
}  // namespace kxtest
