// The step loop played over trees of probe actions: the order of steps, continue-on-failure,
// on-failure sections with resume and rethrow, jumps to labels and to the previous action,
// sections, comment marks, skip conditions, the command wait and the step log lines.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <vector>

#include "core/script/command_container.h"
#include "core/script/rich_balloon.h"
#include "platform/desktop/balloon.h"
#include "core/data/csv_memory.h"
#include "player/command_factory.h"
#include "core/base/qel_exception.h"
#include "../base/log_capture.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "scenario_fixture.h"

namespace {

std::vector<std::wstring> g_trace;


// A scripted action: records its name, then, as its attributes say, fails with a type
// ("fail", at most "failtimes" times), asks for a jump ("goto") or throws the resume signal.
class StepProbe : public CCommandContainer {
 public:
  static IQelCommand* Create() { return new StepProbe(); }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override {
    m_fail = -1;
    m_goto.clear();
    m_set.clear();
    parser->GetIntAttribute(node, L"fail", m_fail);
    parser->GetAttribute(node, L"set", m_set, false, true);
    if (!m_countRead) m_countRead = parser->GetIntAttribute(node, L"failtimes", m_failTimes) || true;
    parser->GetAttribute(node, L"goto", m_goto, false, true);
    m_allocateMiB = 0;
    parser->GetIntAttribute(node, L"allocatemib", m_allocateMiB);
    int32_t missing = 0;
    if (parser->GetIntAttribute(node, L"missing", missing) && missing) {
      throw new CQelException(CQelException::kParameterNotDefined, L"Parameter x is empty", 0, L"");
    }
  }
  void Execute(CPlayerContext* player) override {
    g_trace.push_back(m_Name);
    if (!m_set.empty()) {
      player->m_pVariableManager->SetVariable(m_set, L"1", L"script", L"string", L"", false);
    }
    if (m_fail >= 0 && m_failTimes != 0) {
      --m_failTimes;
      auto* e = new CQelException(m_fail, m_Name + L" failed", 0, L"");
      if (m_fail == CQelException::kExit) e->m_ExitName = L"block";
      throw e;
    }
    if (m_fail == -2) throw new CQelException();  // resume
    if (m_allocateMiB > 0) {
      // Mapped memory of its own, as a data set's arrays take it: past an address-space limit
      // the allocation throws std::bad_alloc.
      std::vector<char, CsvBulkAllocator<char>> held(static_cast<size_t>(m_allocateMiB) << 20);
      held.back() = 1;
    }
    if (!m_goto.empty() && !player->m_ExhaustedLabels.count(m_goto)) {
      player->m_PendingLabel = m_goto;
      m_JumpRequested = true;
    }
    Play(player);
  }
  std::wstring GetLogDescription() override { return L"Probe " + m_Name; }
  std::wstring GetBalloonText() override { return m_Name; }
  std::wstring GetTypeName() override { return m_TypeWord == L"wait" ? L"Wait" : L"Probe"; }

  int32_t m_fail = -1;
  int32_t m_failTimes = -1;
  bool m_countRead = false;
  std::wstring m_goto;
  std::wstring m_set;  // a variable the step sets to 1
  int32_t m_allocateMiB = 0;  // mebibytes the step takes and frees
};

// A label: ends a pending jump to its name.
class LabelProbe : public StepProbe {
 public:
  static IQelCommand* Create() { return new LabelProbe(); }
  void Execute(CPlayerContext* player) override {
    g_trace.push_back(m_Name);
    if (player->m_PendingLabel == m_Name) player->m_PendingLabel.clear();
  }
  std::wstring GetTypeName() override { return L"Label"; }
};

// A plain section as the if and switch actions build them: it plays its children.
class PlainProbe : public StepProbe {
 public:
  static IQelCommand* Create() { return new PlainProbe(); }
  void Execute(CPlayerContext* player) override { Play(player); }
  std::wstring GetLogDescription() override { return L"CommandContainer"; }
};

// A step that takes the milliseconds of its "ms" attribute on the clock.
class SleepProbe : public StepProbe {
 public:
  static IQelCommand* Create() { return new SleepProbe(); }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override {
    parser->GetIntAttribute(node, L"ms", m_ms);
  }
  void Execute(CPlayerContext* player) override { plat::GetClock().SleepMs(m_ms); }
  int32_t m_ms = 0;
};

class StepLoopTest : public kxtest::ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    g_trace.clear();
    CCommandFactory::SetCreatorForTesting(L"setvariable", &StepProbe::Create);
    CCommandFactory::SetCreatorForTesting(L"wait", &StepProbe::Create);
    CCommandFactory::SetCreatorForTesting(L"label", &LabelProbe::Create);
    CCommandFactory::SetCreatorForTesting(L"filler", &PlainProbe::Create);
    CCommandFactory::SetCreatorForTesting(L"timer", &SleepProbe::Create);
  }

  // Loads a scenario whose root holds the given elements and plays its steps.
  void Play(const std::string& body) {
    const auto path = dir.path() / "s.xml";
    WriteScenario(path, body, "name=\"s\"");
    Load(path);
    scenario->Play(&host);
  }
  std::wstring Var(const std::wstring& name) {
    std::wstring value;
    variables.GetVariableValue(value, name);
    return value;
  }
};

using Trace = std::vector<std::wstring>;

TEST_F(StepLoopTest, TheBalloonNamesEveryNumberedStep) {
  plat::SimBalloonWindow window;
  RichBalloon balloon;
  balloon.m_WindowCreated = true;
  balloon.m_hWnd = &window;
  balloon.m_pPictureControl = &window;
  host.m_pBalloon = &balloon;
  Play("<command type=\"wait\" step=\"7\" name=\"a\"/>"
       "<command type=\"wait\" step=\"1234\" name=\"b\"/>"
       "<command type=\"wait\" step=\"2147483647\" name=\"c\"/>");
  host.m_pBalloon = nullptr;
  std::vector<std::wstring> texts;
  for (const std::wstring& line : window.Journal()) {
    if (line.rfind(L"texts ", 0) == 0) texts.push_back(line);
  }
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"texts 'a' 'Step 7' '' 0", L"texts 'b' 'Step 1234' '' 0",
                                              L"texts 'c' 'Step 2147483647' '' 0"}));
}

TEST_F(StepLoopTest, ABalloonThatShowsNoTextsIsGivenNone) {
  // The headless run's window: nobody sees its texts, so the steps build none for it.
  plat::SimBalloonWindow window(/*keepJournal=*/false);
  RichBalloon balloon;
  balloon.m_WindowCreated = true;
  balloon.m_hWnd = &window;
  balloon.m_pPictureControl = &window;
  host.m_pBalloon = &balloon;
  Play("<command type=\"wait\" step=\"7\" name=\"a\"/>");
  host.m_pBalloon = nullptr;
  EXPECT_TRUE(balloon.m_Text1.empty());
  EXPECT_TRUE(balloon.m_Text2.empty());
  EXPECT_TRUE(window.GetState().text2.empty());
}

TEST_F(StepLoopTest, JumpsBackToASkippedLabelCountAgainstTheBudget) {
  kxtest::LogCapture log(3);
  variables.SetVariable(L"n", L"0", L"script", L"string", L"", false);
  host.callLimit = 1000;  // a loop that never ends fails instead of hanging
  Play("<command type=\"label\" name=\"L\" skipexpression=\"%n% == 1\"/>" +
       Step("set", "set=\"n\"") + Step("jump", "goto=\"L\"") + Step("after"));
  // The label is skipped where the jumps land, so every step after it jumps back again
  // until the third jump used up the budget; then the steps run on (the jump step no longer
  // asks for its exhausted label).
  EXPECT_EQ(g_trace, (Trace{L"L", L"set", L"jump", L"set", L"jump", L"after"}));
  EXPECT_EQ(host.m_ExhaustedLabels.count(L"L"), 1u);
  EXPECT_TRUE(host.m_PendingLabel.empty());
}

TEST_F(StepLoopTest, ContinueOnFailureOnlyForExecutionErrors) {
  Play(Step("a") + Step("b", "fail=\"1\" continueonfail=\"1\" statusvariable=\"st\"") +
       Step("c", "statusvariable=\"ok\""));
  EXPECT_EQ(g_trace, (Trace{L"a", L"b", L"c"}));
  EXPECT_EQ(Var(L"st"), L"failure");
  EXPECT_EQ(Var(L"ok"), L"success");
  EXPECT_EQ(Var(L"_error"), L"b failed");
  EXPECT_EQ(Var(L"_step"), L"0");  // no step attribute: step 0
  EXPECT_EQ(Var(L"_action"), L"Probe b");

  g_trace.clear();
  if (auto e = kxtest::ExpectQelError(
          [&] { Play(Step("a") + Step("b", "fail=\"2\" continueonfail=\"1\"") + Step("c")); }, 2,
          testing::_)) {
    EXPECT_EQ(e->m_ErrorStep, 0);
  }
  EXPECT_EQ(g_trace, (Trace{L"a", L"b"}));
}

// Reads this process's address-space size from the kernel.
size_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// A step that runs out of memory fails as an execution error once what it held is freed, so
// continue-on-failure and the on-failure section run. The limit is set in a child process
// (a little above what it uses already), so the machine's memory is never at stake.
TEST_F(StepLoopTest, OutOfMemoryInAStepIsAnExecutionError) {
  struct Row {
    const char* name;
    std::string body;
    Trace trace;
  };
  const Row rows[] = {
      {"continued past", Step("a") + Step("b", "allocatemib=\"4096\" continueonfail=\"1\" "
                                               "statusvariable=\"st\"") + Step("c"),
       {L"a", L"b", L"c"}},
      {"on-failure section", Step("a") + Step("b", "allocatemib=\"4096\"") + Step("c") +
                                 "<onfail>" + Step("h") + "</onfail>",
       {L"a", L"b", L"h"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto limitedRun = [&] {
      rlimit limit{};
      limit.rlim_cur = AddressSpaceBytes() + (size_t{256} << 20);
      limit.rlim_max = RLIM_INFINITY;
      if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
      Play(row.body);
      const bool handled =
          g_trace == row.trace && Var(L"_error") == L"Not enough memory to execute the step";
      std::_Exit(handled ? 0 : 1);
    };
    EXPECT_EXIT(limitedRun(), ::testing::ExitedWithCode(0), "");
  }
  // Without the limit the same step succeeds: the failure above was the limit's.
  g_trace.clear();
  Play(Step("b", "allocatemib=\"64\""));
  EXPECT_EQ(g_trace, (Trace{L"b"}));
}

TEST_F(StepLoopTest, OnFailureSectionEndsTheContainerAndIsReleased) {
  Play(Step("a") + Step("b", "fail=\"1\"") + Step("c") + "<onfail>" + Step("h") + "</onfail>");
  EXPECT_EQ(g_trace, (Trace{L"a", L"b", L"h"}));
  EXPECT_EQ(g_pPendingFailure, nullptr);  // released when the section completed
  EXPECT_EQ(Var(L"_error"), L"b failed");
}

TEST_F(StepLoopTest, OnFailureSectionWithRexpPassesTheFailureOn) {
  if (auto e = kxtest::ExpectQelError(
          [&] { Play(Step("a", "fail=\"1\"") + "<onfail rexp=\"1\">" + Step("h") + "</onfail>"); },
          testing::_, L"a failed")) {
    EXPECT_EQ(g_pPendingFailure, nullptr);
  }
  EXPECT_EQ(g_trace, (Trace{L"a", L"h"}));
}

TEST_F(StepLoopTest, ResumeRunsTheFailedStepAgain) {
  Play(Step("a") + Step("b", "fail=\"1\" failtimes=\"2\"") + Step("c") + "<onfail>" +
       Step("r", "fail=\"-2\"") + "</onfail>");
  EXPECT_EQ(g_trace, (Trace{L"a", L"b", L"r", L"b", L"r", L"b", L"c"}));
  EXPECT_EQ(g_pPendingFailure, nullptr);
}

// The failure a section handles is raised again inside it and meets another handler there:
// that handler disposes of it, and the section's own loop frees it once, when the section ends.
TEST_F(StepLoopTest, FailureRaisedAgainInsideItsSectionIsFreedOnce) {
  const std::string kThrow = "<command type=\"throwerror\" step=\"10\"";
  struct Row {
    const char* name;
    std::string section;
    Trace trace;
  };
  const Row rows[] = {
      {"continued past", kThrow + " continueonfail=\"1\"/>" + Step("h"), {L"a", L"h"}},
      {"nested on-failure section",
       kThrow + "/><onfail>" + Step("inner") + "</onfail>", {L"a", L"inner"}},
      {"resumed by a nested section",
       "<command type=\"filler\" name=\"wrap\">" + kThrow + "/><onfail>" + Step("inner") +
           "<command type=\"resume\" retries=\"2\"/></onfail></command>",
       {L"a", L"inner", L"inner", L"inner"}},
  };
  host.callLimit = 1000;  // a loop that never ends fails instead of hanging
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_trace.clear();
    host.calls.clear();
    const auto path = dir.path() / "s.xml";
    WriteScenario(path, Step("a", "fail=\"1\"") + "<onfail step=\"9\">" + row.section +
                            "</onfail>", "name=\"s\"");
    Load(path);
    // The resume action counts its retries in the running scenario.
    host.m_ScenarioStack.push_back(scenario.get());
    scenario->Play(&host);
    host.m_ScenarioStack.clear();
    EXPECT_EQ(g_trace, row.trace);
    EXPECT_EQ(g_pPendingFailure, nullptr);
    EXPECT_EQ(Var(L"_error"), L"a failed");
  }
}

// A plain container holding an on-failure section of its own (here an on-failure section
// with a nested one) still plays its own steps, and its section handles their failure.
TEST_F(StepLoopTest, PlainContainerWithItsOwnOnFailureSectionPlaysItsSteps) {
  Play(Step("a", "fail=\"1\"") + "<onfail>" + Step("h1", "fail=\"1\"") + Step("h2") +
       "<onfail>" + Step("inner") + "</onfail></onfail>");
  EXPECT_EQ(g_trace, (Trace{L"a", L"h1", L"inner"}));
  EXPECT_EQ(Var(L"_error"), L"h1 failed");
}

// A step that fails gets the desktop's screenshot when its error leaves the step as a
// failure; signals (stop, exit, resume) and a failure the step continues past get none.
TEST_F(StepLoopTest, FailureScreenshotOnlyForFailuresThatLeaveTheStep) {
  plat::sim::SimDesktop desktop;
  plat::ScopedDesktop useDesktop(desktop);
  struct Row {
    const char* name;
    std::string attributes;
    bool screenshot;
  };
  const Row rows[] = {
      {"resource", "fail=\"0\"", true},
      {"execution", "fail=\"1\"", true},
      {"system", "fail=\"2\"", true},
      {"stop playing", "fail=\"3\"", false},
      {"exit", "fail=\"6\"", false},
      {"resume", "fail=\"8\"", false},
      {"continued past", "fail=\"1\" continueonfail=\"1\"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = dir.path() / "s.xml";
    WriteScenario(path, Step("a", row.attributes), "name=\"s\"");
    Load(path);
    if (auto error = kxtest::ExpectQelError([&] { scenario->GetChild(0)->ExecuteStep(&host); },
                                            testing::_, testing::_)) {
      EXPECT_EQ(error->HasFailureImage(), row.screenshot);
    }
  }
}

TEST_F(StepLoopTest, ErrorInTheSectionAbsorbsTheFirst) {
  auto e = kxtest::ExpectQelError(
      [&] { Play(Step("a", "fail=\"1\"") + "<onfail>" + Step("h", "fail=\"2\"") + "</onfail>"); },
      testing::_, L"h failed");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->GetNested().size(), 1u);
  EXPECT_EQ(e->GetNested()[0]->GetErrorText(), L"a failed");
}

TEST_F(StepLoopTest, ExitPassesWithoutErrorVariables) {
  kxtest::ExpectQelError([&] { Play(Step("a", "fail=\"6\" continueonfail=\"1\"")); }, 6,
                         testing::_);
  EXPECT_EQ(Var(L"_error"), L"");
}

TEST_F(StepLoopTest, JumpBackRepeatsAtMostThreeTimes) {
  kxtest::LogCapture log(3);
  Play(Step("a") + "<command type=\"label\" name=\"L\"/>" + Step("b") + Step("c", "goto=\"L\""));
  EXPECT_EQ(g_trace, (Trace{L"a", L"L", L"b", L"c", L"L", L"b", L"c", L"L", L"b", L"c", L"L",
                            L"b", L"c"}));
  EXPECT_EQ(host.m_ExhaustedLabels.count(L"L"), 1u);
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      L"[WARNING]: Done looping with GoTo action (executed 3 times)"),
            lines.end());
}

TEST_F(StepLoopTest, JumpForwardSkipsToTheLabelAndStaysPendingWhenAbsent) {
  Play(Step("a", "goto=\"L\"") + Step("b") + Step("c") + "<command type=\"label\" name=\"L\"/>" +
       Step("d"));
  EXPECT_EQ(g_trace, (Trace{L"a", L"L", L"d"}));

  g_trace.clear();
  Play(Step("a", "goto=\"nowhere\"") + Step("b"));
  EXPECT_EQ(g_trace, (Trace{L"a"}));
  EXPECT_EQ(host.m_PendingLabel, L"nowhere");
}

TEST_F(StepLoopTest, PreviousActionPassesOverWaitsAndStopsAfterThree) {
  Play(Step("a") + Step("b") + "<command type=\"wait\" name=\"w\"/>" +
       Step("c", "goto=\"Previous Action\""));
  EXPECT_EQ(g_trace, (Trace{L"a", L"b", L"w", L"c", L"b", L"w", L"c", L"b", L"w", L"c", L"b",
                            L"w", L"c"}));
  EXPECT_EQ(host.m_ExhaustedLabels.count(L"Previous Action"), 1u);
  EXPECT_EQ(host.m_ExhaustedLabels.count(L"Prev Action If No Change"), 1u);
}

TEST_F(StepLoopTest, PreviousActionFromTheFirstStepIsAnError) {
  host.m_PendingLabel = L"Previous Action";
  kxtest::ExpectQelError([&] { Play(Step("a")); }, testing::_,
                         L"[ERROR]: Could not GoTo \"Previous Action\"");
}

TEST_F(StepLoopTest, SectionsCommentsAndSkipConditions) {
  variables.SetVariable(L"n", L"5", L"script", L"string", L"", false);
  host.m_SectionToPlay = L"login";
  Play(Step("a", "scenariosection=\"Login\"") + Step("b", "scenariosection=\"other\"") +
       Step("c") + Step("d", "scenariosection=\"login\" commentedout=\"1\" skipexpression=\"((\"") +
       Step("e", "scenariosection=\"login\" skipexpression=\"%n% == 5\"") +
       "<command type=\"setvariable\" name=\"k\" scenariosection=\"login\">" + Step("inner") +
       "</command>");
  EXPECT_EQ(g_trace, (Trace{L"a", L"k", L"inner"}));
}

TEST_F(StepLoopTest, CommandWaitSleepsBeforeListedSteps) {
  host.m_CommandWaitTime = 500;
  host.m_CommandWaitActions = {L"Probe"};
  Play(Step("a") + Step("b"));
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{500, 500}));
}

TEST_F(StepLoopTest, StepLinesAndParameterErrors) {
  kxtest::LogCapture log(1);
  Play(Step("a", "step=\"3\"") + Step("b", "step=\"12\" missing=\"1\"") + Step("c"));
  EXPECT_EQ(g_trace, (Trace{L"a", L"c"}));
  std::vector<std::wstring> steps;
  for (const auto& line : log.Lines()) {
    if (line.rfind(L"-> Step", 0) == 0 || line.rfind(L"             ", 0) == 0 ||
        line.rfind(L"Command at step", 0) == 0 || line.rfind(L"The error message", 0) == 0) {
      steps.push_back(line);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::wstring>{
                       L"-> Step   3: Probe a",
                       L"Command at step 12 (setvariable) is skipped because a parameter is not "
                       L"defined",
                       L"The error message: Parameter x is empty",
                       L"             Probe c",
                   }));
  EXPECT_EQ(Var(L"_step"), L"12");  // published before the parameters were read
}

TEST_F(StepLoopTest, EachStepWritesItsLinesWithItsNumberRightAlignedInFourCharacters) {
  kxtest::LogCapture log(1);
  Play(Step("a", "step=\"7\"") + Step("b", "step=\"1234\"") +
       Step("c", "step=\"12345\" fail=\"1\"") + "<onfail step=\"8\">" + Step("h") + "</onfail>");
  std::vector<std::wstring> lines;
  for (const auto& line : log.Lines()) {
    if (line.rfind(L"-> Step", 0) == 0 || line.rfind(L"Info: ", 0) == 0 ||
        line.rfind(L"Get ", 0) == 0 || line.rfind(L"             ", 0) == 0)
      lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::wstring>{
                       L"Info: Executing Step 0",
                       L"Get Command at step 0",
                       L"-> Step   7: Probe a",
                       L"Info: Executing Step 1",
                       L"Get Command at step 1",
                       L"-> Step1234: Probe b",
                       L"Info: Executing Step 2",
                       L"Get Command at step 2",
                       L"-> Step12345: Probe c",
                       // The section's own line, then its step without a number.
                       L"-> Step   8: ON-FAIL Section",
                       L"Info: Executing Step 0",
                       L"Get Command at step 0",
                       L"             Probe h",
                   }));
}

TEST_F(StepLoopTest, SignalsPassWithoutTouchingTheErrorVariables) {
  for (int type : {3, 8}) {
    variables.SetVariable(L"_error", L"earlier", L"script", L"string", L"", false);
    kxtest::ExpectQelError(
        [&] {
          Play(Step("a", ("fail=\"" + std::to_string(type) + "\" continueonfail=\"1\"").c_str()) +
               "<onfail>" + Step("h") + "</onfail>");
        },
        type, testing::_);
    EXPECT_EQ(Var(L"_error"), L"earlier");
  }
  EXPECT_EQ(g_trace, (Trace{L"a", L"a"}));  // the section never ran
}

TEST_F(StepLoopTest, ConditionalMarkIsRestoredWhenItsContainerEnds) {
  Play("<command type=\"filler\" name=\"section\" step=\"2\">" + Step("in", "step=\"5\"") +
       "</command>" + Step("after", "step=\"7\""));
  EXPECT_EQ(g_trace, (Trace{L"in", L"after"}));
  EXPECT_FALSE(host.m_InConditional);
  EXPECT_EQ(Var(L"_step"), L"7");
}

TEST_F(StepLoopTest, StepAliasFollowsItsVariablesAndWrites) {
  Play(Step("fixed", "stepalias=\"Fixed {{x}}\"") + Step("live", "stepalias=\"A %v%\"") +
       Step("none"));
  IQelCommand* fixed = scenario->m_Children[0];
  IQelCommand* live = scenario->m_Children[1];
  IQelCommand* none = scenario->m_Children[2];
  struct Round {
    const wchar_t* v;
    const wchar_t* fixed;
    const wchar_t* live;
  };
  const Round rounds[] = {{L"1", L"Fixed x", L"A 1"}, {L"2", L"Fixed x", L"A 2"}};
  for (const Round& round : rounds) {
    variables.SetVariable(L"v", round.v, L"script", L"string", L"", false);
    scenario->Play(&host);
    EXPECT_EQ(fixed->StepAlias(), round.fixed);
    EXPECT_EQ(live->StepAlias(), round.live);
    EXPECT_EQ(none->StepAlias(), L"");
  }
  // A written alias is read at the next step, also where the old one was fixed text.
  fixed->WriteAttribute(L"stepalias", L"B %v%");
  none->WriteAttribute(L"StepAlias", L"C");
  variables.SetVariable(L"v", L"3", L"script", L"string", L"", false);
  scenario->Play(&host);
  EXPECT_EQ(fixed->StepAlias(), L"B 3");
  EXPECT_EQ(none->StepAlias(), L"C");
}

TEST_F(StepLoopTest, StepDurationIsTheSpanOfItsActionAtLeastOneMillisecond) {
  for (const auto& [ms, recorded] : {std::pair{0, 1u}, std::pair{7, 7u}, std::pair{1500, 1500u}}) {
    Play("<command type=\"timer\" name=\"t\" ms=\"" + std::to_string(ms) + "\"/>");
    EXPECT_EQ(host.m_LastStepMs, recorded) << ms;
  }
}

}  // namespace
