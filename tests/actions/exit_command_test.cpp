// The exit, resume and raise-failure actions: the errors they raise and the state they keep.
#include "flow_test_support.h"

namespace kxtest {
namespace {

class ExitTest : public FlowStage {};

TEST_F(ExitTest, ExitRaisesTheErrorItsContainerTakes) {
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
  EXPECT_EQ(exit->GetLogDescription(), L"Exit ");
  exit->LoadParameters(&parser, exit->m_pNode);
  EXPECT_EQ(exit->GetLogDescription(), L"Exit block with message 'Exit' block command");
  EXPECT_TRUE(exit->m_CommandWait);
  Load(L"<command type='exit' container=''/>");
  ExpectParameterError(L"container parameter is empty ");
}

TEST_F(ExitTest, RaiseFailureThrowsThePendingFailureItself) {
  Load(L"<command type='throwerror'/>");
  EXPECT_EQ(Run(), nullptr);  // outside an on-failure section: nothing
  auto* pending = new CQelException(CQelException::kExecution, L"first failure", 0, L"");
  PushPendingFailure(pending);
  try {
    command->Execute(&host);
    ADD_FAILURE() << "no error";
  } catch (CQelException* error) {
    EXPECT_EQ(error, pending);
  }
  PopPendingFailure(pending);
  EXPECT_EQ(g_pPendingFailure, nullptr);
  DeleteQelException(pending);
  EXPECT_EQ(command->GetTypeName(), L"RaiseFailure");
  EXPECT_EQ(command->GetLogDescription(), L"CommandContainer");
}

}  // namespace
}  // namespace kxtest
