// Scenarios played from files on the virtual clock: blocks over CSV data sets, block exits,
// transaction pairs, the error-message template, fatal and stop errors, the balloon setting,
// and the directory, data-set stack and scenario stack left as they were on every way out.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "core/script/command_container.h"
#include "player/command_factory.h"
#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/transaction_command.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/base/text_codec.h"
#include "platform/xml/xml.h"
#include "../base/log_capture.h"
#include "scenario_fixture.h"

namespace {

std::vector<std::wstring> g_trace;
plat::VirtualClock* g_clock = nullptr;

// A scripted step: records name=value (value expanded), advances the virtual clock by
// "advance" ms of which "paused" count as paused, and fails with the type "fail" (an exit
// takes its kind from "exitname").
class ScenarioProbe : public CCommandContainer {
 public:
  static IQelCommand* Create() { return new ScenarioProbe(); }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override {
    m_value.clear();
    m_exitName = L"block";
    parser->GetAttribute(node, L"value", m_value, false, true);
    parser->GetAttribute(node, L"exitname", m_exitName, false, true);
    parser->GetIntAttribute(node, L"fail", m_fail);
    parser->GetIntAttribute(node, L"advance", m_advance);
    parser->GetIntAttribute(node, L"paused", m_paused);
    parser->GetIntAttribute(node, L"sleep", m_sleep);
    m_throw.clear();
    parser->GetAttribute(node, L"throw", m_throw, false, true);
  }
  void Execute(CPlayerContext* player) override {
    g_trace.push_back(m_Name + L"=" + m_value);
    if (m_advance > 0 && g_clock != nullptr) g_clock->Advance(m_advance);
    player->m_PausedTotalMs += m_paused;
    if (m_sleep > 0) player->Sleep(static_cast<uint32_t>(m_sleep));
    if (m_throw == L"runtime") throw std::runtime_error("runtime trouble");
    if (m_throw == L"com") throw plat::ComError(plat::hr::kInvalidArg, L"bad document");
    if (m_throw == L"memory") throw std::bad_alloc();
    if (m_throw == L"unsupported") throw plat::DesktopUnsupported("sim: no such operation");
    if (m_fail >= 0) {
      auto* e = new CQelException(m_fail, m_Name + L" failed", 0, L"");
      e->m_ExitName = m_exitName;
      throw e;
    }
  }
  std::wstring GetLogDescription() override { return L"Probe " + m_Name; }
  std::wstring GetBalloonText() override { return m_Name; }
  std::wstring GetTypeName() override { return L"Probe"; }

  std::wstring m_value;
  std::wstring m_exitName;
  int32_t m_fail = -1;
  int32_t m_advance = 0;
  int32_t m_paused = 0;
  int32_t m_sleep = 0;  // a pause through the player context
  std::wstring m_throw;  // an error of another type than the player's
};

class ScenarioExecution : public kxtest::ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    g_trace.clear();
    g_clock = &clock;
    CCommandFactory::SetCreatorForTesting(L"setvariable", &ScenarioProbe::Create);
    CFileManager::GetInstance()->m_BaseFolder = Win(dir.path()) + L"\\";
    // A scenario's data sets live as long as the process, one per file name: each test reads
    // a file of a name of its own (after its folder's), so that it starts at the first line.
    csvName = "d-" + dir.path().filename().string() + ".csv";
    kxtest::WriteFile(dir.path() / "data" / csvName, "col\none\ntwo\n");
  }
  void TearDown() override {
    ScenarioFixture::TearDown();
    g_clock = nullptr;
  }

  std::string CsvPath() const { return plat::ToUtf8(Win(dir.path() / "data" / csvName)); }

  // Loads the scenario file s.xml with the root attributes and body and plays it once.
  void Run(const std::string& body, const std::string& rootAttributes = "") {
    const auto path = dir.path() / "proj" / "s.xml";
    WriteScenario(path, body, "name=\"s\" " + rootAttributes);
    LoadAndExecute(path);
  }
  std::string Block(const std::string& name, const std::string& body) {
    return "<command type=\"block\" name=\"" + name + "\" csvfilename=\"" + CsvPath() + "\">" +
           body + "</command>";
  }
  // The state every way out of a scenario must leave as it found it.
  void ExpectStateRestored(const std::wstring& directory) {
    EXPECT_EQ(CFileManager::GetInstance()->GetMyCurrentDirectory(), directory);
    EXPECT_TRUE(host.m_ScenarioStack.empty());
    std::wstring value;
    EXPECT_FALSE(variables.GetDataSetValue(L"col", value)) << value;
    EXPECT_EQ(host.m_CommandWaitTime, 0);
  }

  std::string csvName;  // the data set of the blocks, in data/
};

using Trace = std::vector<std::wstring>;

TEST_F(ScenarioExecution, EachExecutionOfABlockReadsTheNextCsvLineAndWraps) {
  const std::wstring before = CFileManager::GetInstance()->GetMyCurrentDirectory();
  const std::string inner = Step("a", "value=\"%col%\"");
  Run(Block("b1", inner) + Block("b2", inner) + Block("b3", inner) + Step("after", "value=\"%col%\""));
  EXPECT_EQ(g_trace, (Trace{L"a=one", L"a=two", L"a=one", L"after="}));
  ExpectStateRestored(before);
}

TEST_F(ScenarioExecution, ExitOfKindBlockEndsOnlyTheBlockAndItsEndTransactionRuns) {
  host.m_ReportBlockTransactions = true;
  Run(Block("b", Step("x", "fail=\"6\"") + Step("y")) + Step("z"));
  EXPECT_EQ(g_trace, (Trace{L"x=", L"z="}));
  const auto reports = host.CallsOf("ReportTransaction");
  ASSERT_EQ(reports.size(), 4u);  // scenario begin, block begin, block end, scenario end
  EXPECT_EQ(reports[2].text1, L"Ending transaction Start Component b");
  EXPECT_GE(reports[2].number1, 0);
}

TEST_F(ScenarioExecution, FailuresRecordTheirBlockAndTheScenarioFormatsItsMessage) {
  const std::string message = "<errormessage message=\"E:%_error% B:%_block% S:%_scenario%\"/>";
  if (auto e = kxtest::ExpectQelError([&] { Run(Step("x", "fail=\"1\"") + message); }, testing::_,
                                      testing::_)) {
    EXPECT_EQ(e->m_Block, L"-");
    EXPECT_EQ(e->m_Scenario, L"s.xml");
    EXPECT_EQ(e->m_ReportMessage, L"E:x failed B:- S:s.xml");
  }
  EXPECT_EQ(host.m_ErrorMessage, L"E:x failed B:- S:s.xml");

  host.m_ErrorMessage.clear();
  if (auto e =
          kxtest::ExpectQelError([&] { Run(Block("inner", Step("y", "fail=\"2\"")) + message); },
                                 testing::_, testing::_)) {
    EXPECT_EQ(e->m_Block, L"inner");
  }
  EXPECT_EQ(host.m_ErrorMessage, L"E:y failed B:inner S:s.xml");
}

TEST_F(ScenarioExecution, TransactionPairLeavesOutThePauseInsideIt) {
  host.m_ReportScriptTransactions = true;
  Run("<command type=\"transaction\" name=\"t\" begin=\"1\"/>" +
      Step("work", "advance=\"5000\" paused=\"2000\"") +
      "<command type=\"transaction\" name=\"t\" end=\"1\"/>");
  const auto reports = host.CallsOf("ReportTransaction");
  ASSERT_EQ(reports.size(), 2u);
  auto* end = static_cast<const CTransactionCommand*>(reports[1].object);
  EXPECT_NEAR(end->m_DurationMs, 3000, 50);
  EXPECT_EQ(host.m_CurrentTransaction, L"t");
}

TEST_F(ScenarioExecution, EndBeforeBeginWarnsWithDurationZeroAndStartsTheTimer) {
  kxtest::LogCapture log;
  host.m_ReportScriptTransactions = true;
  Run("<command type=\"transaction\" name=\"t\" begin=\"1\"/>"
      "<command type=\"transaction\" name=\"u\" begin=\"1\"/>");  // timers exist
  auto* begin = dynamic_cast<CTransactionCommand*>(scenario->GetChild(0));
  ASSERT_NE(begin, nullptr);
  // An end that shares a timer which never started.
  CTransactionCommand end;
  end.m_Name = L"never";
  end.m_End = 1;
  CElapsedTimer timer;
  end.m_pTimer = &timer;
  end.Execute(&host);
  EXPECT_EQ(end.m_DurationMs, 0);
  EXPECT_TRUE(log.Contains(L"WARNING: Transaction was not started:   never"));
  EXPECT_NE(timer.start, 0);
  clock.Advance(700);
  end.Execute(&host);
  EXPECT_NEAR(end.m_DurationMs, 700, 5);
}

TEST(TransactionDuration, SignedArithmeticNeverGoesBelowZero) {
  struct Case { int64_t span, baseline, paused, excluded, expected; } cases[] = {
      {5000, 0, 2000, 0, 3000},
      {5000, 100, 100, 0, 5000},        // pauses before the begin do not count
      {1000, 0, 4000, 0, 0},            // more paused than elapsed: 0, not a wrapped number
      {1000, 0, 0, 3000000000LL, 1000}, // an excluded total larger than the span is left out
      {0, 0, 0, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CTransactionCommand::ComputeDuration(c.span, c.baseline, c.paused, c.excluded),
              c.expected) << c.span << " " << c.paused;
}

TEST_F(ScenarioExecution, FatalIsSwallowedAndStopPassesUntouched) {
  const std::wstring before = CFileManager::GetInstance()->GetMyCurrentDirectory();
  Run(Block("b", Step("x", "fail=\"10\"")) + Step("never"));
  EXPECT_EQ(g_trace, (Trace{L"x="}));
  ExpectStateRestored(before);

  host.saveDataSets = true;
  kxtest::ExpectQelError([&] { Run(Step("x", "fail=\"3\"")); }, 3, testing::_);
  EXPECT_TRUE(host.m_ErrorMessage.empty());
  EXPECT_TRUE(host.CallsOf("ShouldSaveDataSets").empty());
  ExpectStateRestored(before);
}

TEST_F(ScenarioExecution, StateIsTheSameAfterSuccessAndEveryErrorType) {
  const std::wstring before = CFileManager::GetInstance()->GetMyCurrentDirectory();
  struct Case { const char* fail; const char* exitName; bool passes; } cases[] = {
      {"-1", "", false}, {"0", "", true}, {"1", "", true}, {"2", "", true}, {"3", "", true},
      {"6", "other", true}, {"6", "scenario", false},  // a type 9 skips the step
      {"9", "", false}, {"10", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    const bool passed =
        kxtest::CatchQelError([&] {
          Run(Block("outer", Block("inner", Step("x", std::string("fail=\"") + c.fail +
                                                          "\" exitname=\"" + c.exitName + "\""))),
              "commandwaittime=\"250\"");
        }) != nullptr;
    EXPECT_EQ(passed, c.passes);
    ExpectStateRestored(before);
  }
}

TEST_F(ScenarioExecution, BalloonAttributeModes) {
  struct Case { const char* attribute; int32_t mode; } cases[] = {
      {"", 1}, {"balloon=\"1\"", 2}, {"balloon=\"0\"", 1}, {"balloon=\"2\"", 1}};
  for (const Case& c : cases) {
    host.m_BalloonMode = 0;
    Run(Step("a"), c.attribute);
    EXPECT_EQ(scenario->m_BalloonSetting, c.mode) << c.attribute;
    EXPECT_EQ(host.m_BalloonMode, c.mode) << c.attribute;
  }
}

// The input lock on a desktop whose blocking fails: with an error code the scenario plays
// unlocked (a pause through the context then does not take the failed lock for a broken one),
// without one it fails; either way the context is left unlocked.
TEST_F(ScenarioExecution, FailedInputLockWithAnErrorCodeLeavesTheContextUnlocked) {
  struct Row {
    const char* name;
    int failWith;  // the Windows error of the failing block; -1: the block succeeds
    const wchar_t* error;  // the scenario's error, or null
  };
  const Row rows[] = {
      {"locked", -1, nullptr},
      {"failed with an error code", 5, nullptr},
      {"failed without an error code", 0, L"Cannot lock input, must run as an administrator"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plat::sim::SimDesktop desktop;
    plat::ScopedDesktop useDesktop(desktop);
    if (row.failWith >= 0) {
      desktop.FailNth(plat::DesktopOp::kSystem, 1, static_cast<uint32_t>(row.failWith));
    }
    g_trace.clear();
    kxtest::LogCapture log;
    if (row.error) {
      kxtest::ExpectQelError([&] { Run(Step("a", "sleep=\"10\""), "lockinput=\"1\""); }, testing::_,
                             row.error);
    } else {
      kxtest::ExpectNoQelError([&] { Run(Step("a", "sleep=\"10\""), "lockinput=\"1\""); });
      EXPECT_EQ(g_trace, (std::vector<std::wstring>{L"a="}));
    }
    EXPECT_FALSE(host.m_InputLocked);
    EXPECT_FALSE(desktop.InputBlocked());
    EXPECT_TRUE(host.m_ScenarioStack.empty());
  }
}

// Errors of other types than the player's fail their step as an execution error, and the
// scenario's clean-up runs: the input lock it took is released, it leaves the scenario stack.
TEST_F(ScenarioExecution, ErrorsOfOtherTypesStillCleanUpTheScenario) {
  const char* const kinds[] = {"runtime", "com", "memory"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    plat::sim::SimDesktop desktop;
    plat::ScopedDesktop useDesktop(desktop);
    kxtest::LogCapture log;
    try {
      kxtest::ExpectQelError(
          [&] { Run(Step("a", std::string("throw=\"") + kind + "\""), "lockinput=\"1\""); },
          CQelException::kExecution, testing::_);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "escaped as a standard error: " << error.what();
    }
    EXPECT_FALSE(host.m_InputLocked);
    EXPECT_FALSE(desktop.InputBlocked());
    EXPECT_TRUE(host.m_ScenarioStack.empty());
    EXPECT_EQ(CFileManager::GetInstance()->m_CurrentScenarioFolder, L"");
  }
}

// A desktop error, a COM error or a standard error fails the step as an execution error: the
// on-failure section sees it.
TEST_F(ScenarioExecution, OtherErrorsReachTheOnFailureSection) {
  const struct {
    const char* kind;
    const wchar_t* error;
  } rows[] = {
      {"unsupported", L"sim: no such operation"},
      {"com", L"COM error 0x80070057: bad document"},
      {"runtime", L"runtime trouble"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    kxtest::LogCapture log;
    g_trace.clear();
    Run(Step("a", std::string("throw=\"") + row.kind + "\"") + "<onfail>" +
        Step("h", "value=\"%_error%\"") + "</onfail>");
    EXPECT_EQ(g_trace, (std::vector<std::wstring>{L"a=", std::wstring(L"h=") + row.error}));
    EXPECT_TRUE(host.m_ScenarioStack.empty());
  }
}

}  // namespace
