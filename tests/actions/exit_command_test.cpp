// The exit, resume and raise-failure actions: the errors they raise and the state they keep.
#include "action_fixture.h"

#include "core/script/scenario_command_container.h"

#include <set>

namespace kxtest {
namespace {

// Exit and raise-failure act by raising an error, so these tests look at the error they get: its
// type, text, exit name and, for raise-failure, its very address.
class ExitTest : public FlowStage {};

TEST_F(ExitTest, ExitRaisesTheErrorItsContainerTakes) {
  // Container words are read without regard to case. With exittype 1 the action raises an ordinary
  // execution failure with no exit name, and even the automation container then leaves the run
  // unfinished. The loop row shows that a message given without exittype 1 does not enter the
  // error text.
  struct Row {
    const wchar_t* name;
    const wchar_t* attributes;
    int type;
    const wchar_t* text;
    const wchar_t* exitName;
    bool finish;
  } rows[] = {
      {L"block", L"container='block'", CQelException::kExit, L"'Exit' block command.", L"block",
       false},
      {L"component reads as block", L"container='Component'", CQelException::kExit,
       L"'Exit' block command.", L"block", false},
      {L"loop", L"container='LOOP' exitmsg='done'", CQelException::kExit,
       L"'Exit' loop command.", L"loop", false},
      {L"automation finishes the run", L"container='automation'", CQelException::kExit,
       L"'Exit' automation command.", L"automation", true},
      {L"exit type 1 fails with the message", L"container='automation' exittype='1' exitmsg='bad'",
       CQelException::kExecution, L"bad", L"", false},
      {L"exit type 1 default message", L"container='block' exittype='1'",
       CQelException::kExecution, L"'Exit' block command", L"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The automation row sets this flag, and the host is shared by the rows, so it would otherwise
    // still be true in the next one.
    host.m_FinishRun = false;
    Load(std::wstring(L"<command type='exit' ") + row.attributes + L"/>");
    auto error = Run();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetType(), row.type);
    EXPECT_EQ(error->GetErrorText(), row.text);
    EXPECT_EQ(error->m_ExitName, row.exitName);
    EXPECT_EQ(host.m_FinishRun, row.finish);
  }
}

TEST_F(ExitTest, ExitTextsAndMissingContainer) {
  auto* exit = LoadAs<CExitCommand>(L"<command type='exit' container='block'/>");
  // Parameters are not loaded yet, so the container is empty and the text stops after the first
  // word.
  EXPECT_EQ(exit->GetLogDescription(), L"Exit ");
  exit->LoadParameters(&parser, exit->m_pNode);
  EXPECT_EQ(exit->GetLogDescription(), L"Exit block with message 'Exit' block command");
  EXPECT_TRUE(exit->m_CommandWait);
  Load(L"<command type='exit' container=''/>");
  ExpectParameterError(L"container parameter is empty ");
}

// The scenario on the stack remembers which resume action was active last, so the actions of one
// test influence each other through it.
class ResumeTest : public FlowStage {
 protected:
  void SetUp() override {
    FlowStage::SetUp();
    host.m_ScenarioStack.push_back(&scenario);
  }
  void TearDown() override {
    host.m_ScenarioStack.clear();
    FlowStage::TearDown();
  }
  // Runs the resume action; true when it raised the resume signal.
  bool Signals(IQelCommand* resume) {
    // Executes the action it is given, not the fixture's current command, so a test can hold
    // several actions and switch between them.
    const QelErrorPtr error = CatchQelError([&] { resume->Execute(&host); });
    return error && error->GetType() == CQelException::kResume;
  }
  CScenarioCommandContainer scenario;
};

TEST_F(ResumeTest, SignalsUntilItsRetriesAreUsed) {
  // A count of 0 and an empty count both act as 1, so a resume action signals at least once.
  struct Row {
    const wchar_t* retries;
    int signals;
  } rows[] = {{L"3", 3}, {L"1", 1}, {L"0", 1}, {L"", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.retries);
    // No action has the tag 0, so this means that none is active and the row starts with a full
    // count.
    scenario.m_ActiveResumeTag = 0;
    auto* resume = LoadAs<CResumeCommand>(std::wstring(L"<command type='resume' retries='") +
                                          row.retries + L"'/>");
    int signals = 0;
    // Six runs are more than the highest count of 3, so the later ones show that a used-up action
    // stays silent.
    for (int run = 0; run < 6; ++run) {
      // Set again before each run, because a signalling resume clears the flag.
      host.m_InConditional = true;
      if (Signals(resume)) {
        ++signals;
        EXPECT_FALSE(host.m_InConditional);
      }
    }
    EXPECT_EQ(signals, row.signals);
  }
}

TEST_F(ResumeTest, UsedUpActionWaitsUntilAnotherWasActive) {
  Load(L"<command type='resume' retries='1'/>");
  // Taken out of the fixture first, since the next Load would replace the command and destroy this
  // action.
  std::unique_ptr<IQelCommand> first = std::move(command);
  Load(L"<command type='resume' retries='1'/>");
  std::unique_ptr<IQelCommand> second = std::move(command);
  EXPECT_TRUE(Signals(first.get()));
  EXPECT_FALSE(Signals(first.get()));  // a later failure handled by it: no retry
  EXPECT_FALSE(Signals(first.get()));
  EXPECT_TRUE(Signals(second.get()));  // another one became active
  EXPECT_TRUE(Signals(first.get()));   // so the first starts again at 1
}

TEST_F(ResumeTest, TagsAreUniqueAndNeverZero) {
  std::set<uint32_t> tags;
  for (int i = 0; i < 1000; ++i) {
    auto* resume = new CResumeCommand();
    EXPECT_NE(resume->GetTag(), 0u);
    tags.insert(resume->GetTag());
    delete resume;  // the next one may reuse the address, never the tag
  }
  // A set keeps one copy of equal values, so 1000 entries prove that no tag came twice.
  EXPECT_EQ(tags.size(), 1000u);
}

TEST_F(ExitTest, RaiseFailureThrowsThePendingFailureItself) {
  Load(L"<command type='throwerror'/>");
  EXPECT_EQ(Run(), nullptr);  // outside an on-failure section: nothing
  auto* pending = new CQelException(CQelException::kExecution, L"first failure", 0, L"");
  PushPendingFailure(pending);
  // The pending failure itself is raised, and stays the section's to free.
  EXPECT_EQ(CatchQelError([&] { command->Execute(&host); }).release(), pending);
  // Taken off before the exception is deleted, so the global pointer does not refer to freed
  // memory.
  PopPendingFailure(pending);
  EXPECT_EQ(g_pPendingFailure, nullptr);
  DeleteQelException(pending);
  EXPECT_EQ(command->GetTypeName(), L"RaiseFailure");
  EXPECT_EQ(command->GetLogDescription(), L"CommandContainer");
}

}  // namespace
}  // namespace kxtest
