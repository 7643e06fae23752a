// The loop, for-each and random-choice actions: passes, dropped failures and their ends.
#include "action_fixture.h"

#include "core/vars/list_variable.h"

namespace kxtest {
namespace {

// Each test loads an action from XML, runs it and reads the variable "trace", where a block adds
// its mark and a semicolon as it runs. Variables named "fail_" plus a mark make that block fail,
// so a test steers passes without other actions. The trace starts empty, and the start time is
// taken when the fixture is built, so elapsed time includes the setup.
class LoopTest : public FlowStage {
 protected:
  void SetUp() override {
    FlowStage::SetUp();
    Set(L"trace", L"");
  }
  int64_t ElapsedMs() { return clock.SteadyMillis() - start; }
  int64_t start = clock.SteadyMillis();
};

TEST_F(LoopTest, CountedLoopRunsItsChildrenAndPausesAfterEachPass) {
  auto* loop = LoadAs<CLoopCommand>(
      L"<command type='loop' iterations='3'><command type='block' mark='a'/></command>");
  EXPECT_EQ(Run(), nullptr);
  // The three passes appear as three marks, in the order they ran.
  EXPECT_EQ(Var(L"trace"), L"a;a;a;");
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"Loop with \"3\" iterations. (Ran 3 times)");
  // Three passes pause one second each, the last one included: 3 * 1000 = 3000. The comparison is
  // exact, so it relies on a clock that moves only by such pauses.
  EXPECT_EQ(ElapsedMs(), 3000);
  EXPECT_EQ(loop->GetLogDescription(), L"Loop with \"3\" iterations");
  EXPECT_FALSE(loop->m_CommandWait);
}

TEST_F(LoopTest, UntilConditionTestedBeforeEveryPass) {
  // The condition already holds before the loop starts, so not even a first pass may run.
  Set(L"done", L"1");
  auto* loop = LoadAs<CLoopCommand>(
      L"<command type='loop' iterations='5' loopuntil='%done% == 1'>"
      L"<command type='block' mark='a'/></command>");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"trace"), L"");
  // The step attribute shows the variable with its current value and adds the count of passes,
  // while the log description below keeps the reference as written and has no count.
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"),
            L"Loop with \"5\" iterations; Until: \"<b>done (1)</b> == 1\". (Ran 0 times)");
  EXPECT_EQ(loop->GetLogDescription(), L"Loop with \"5\" iterations Until: \"%done% == 1\"");
}

TEST_F(LoopTest, EndlessLoopEndsOnExitNamedLoop) {
  // Zero iterations means no limit, so without the failing second block this test would not end.
  Load(L"<command type='loop' iterations='0'><command type='block' mark='a'/>"
       L"<command type='block' mark='stop'/></command>");
  // The value "exit" makes the block leave its enclosing loop. That is no error for the caller, so
  // Run gives null, and the interrupted pass still counts as one.
  Set(L"fail_stop", L"exit");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"trace"), L"a;stop;");
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"Loop with \"0\" iterations. (Ran 1 times)");
}

TEST_F(LoopTest, FailedPassesAreDroppedExceptTheLast) {
  struct Row {
    const wchar_t* name;
    const wchar_t* attributes;
    bool fails;
    const wchar_t* trace;
  } rows[] = {
      {L"every pass fails: the last passes up", L"iterations='3'", true, L"a;a;a;"},
      {L"onfail exit: the first failure passes up", L"iterations='3' onfail='exit'", true,
       L"a;"},
      {L"onsuccess exit ends after a good pass", L"iterations='5' onsuccess='EXIT'", false,
       L"a;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Variables outlive a row, so the trace must be emptied or it would still hold the marks of
    // the row before.
    Set(L"trace", L"");
    Set(L"fail_a", row.fails ? L"always" : L"");
    Load(std::wstring(L"<command type='loop' ") + row.attributes +
         L"><command type='block' mark='a'/></command>");
    auto error = Run();
    EXPECT_EQ(error != nullptr, row.fails);
    if (error) {
      EXPECT_EQ(error->GetErrorText(), L"failed a");
    }
    EXPECT_EQ(Var(L"trace"), row.trace);
  }
}

TEST_F(LoopTest, WrongOptionsAreConfigurationErrors) {
  struct Row {
    const wchar_t* attributes;
    const wchar_t* text;
  } rows[] = {
      {L"onsuccess='again'", L"Unrecognized onsuccess option:  again"},
      {L"onfail='retry'", L"Unrecognized onfail option:  retry"},
      {L"csvaccess='First'", L"Wrong CSV access type:  first"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attributes);
    Load(std::wstring(L"<command type='loop' iterations='1' ") + row.attributes + L"/>");
    auto error = Run();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetType(), CQelException::kResource);
    EXPECT_EQ(error->GetErrorText(), row.text);
  }
  Load(L"<command type='loop' iterations='1' csvaccess='Next'/>");
  // Reading the parameters is enough to see the stored value, so no pass is run. "Next" is kept as
  // "next".
  command->LoadParameters(&parser, command->m_pNode);
  EXPECT_EQ(static_cast<CLoopCommand*>(command.get())->m_CsvAccess, L"next");
}

class ForeachTest : public LoopTest {
 protected:
  // The order of the elements matters, since the tests compare the trace with x, y, z.
  void MakeList() {
    variables.CreateListVariable(L"items", L"", {L"x", L"y", L"z"}, L"script");
  }
};

TEST_F(ForeachTest, VisitsEveryElementAndRemovesTheItem) {
  MakeList();
  // The mark is a reference to the item variable, expanded anew in each pass, so the trace shows
  // which element the pass saw.
  auto* each = LoadAs<CForeachCommand>(
      L"<command type='foreach' tmpvar='it' listvar='items'>"
      L"<command type='block' mark='%it%'/></command>");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"trace"), L"x;y;z;");
  EXPECT_EQ(variables.FindVariable(L"it"), nullptr);
  EXPECT_EQ(each->GetLogDescription(), L"Foreach it in items");
  EXPECT_EQ(ElapsedMs(), 0);  // no pause between passes
}

TEST_F(ForeachTest, FailureDroppedExceptInTheLastPass) {
  MakeList();
  // Only the middle pass fails. A later pass follows it, so its error is dropped and z is still
  // visited.
  Set(L"fail_y", L"yes");
  Load(L"<command type='foreach' tmpvar='it' listvar='items'>"
       L"<command type='block' mark='%it%'/></command>");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"trace"), L"x;y;z;");
  Set(L"trace", L"");
  // The same loaded action runs again with y still failing. Now z fails too, and as the last pass
  // its error is the one returned. The item variable is removed on this path as well.
  Set(L"fail_z", L"yes");
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(), L"failed z");
  EXPECT_EQ(variables.FindVariable(L"it"), nullptr);
}

TEST_F(ForeachTest, MissingListRunsNothing) {
  // A list that does not exist counts as one without elements: no error, no pass, and no item
  // variable left behind.
  Load(L"<command type='foreach' tmpvar='it' listvar='nothing'>"
       L"<command type='block' mark='a'/></command>");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"trace"), L"");
  EXPECT_EQ(variables.FindVariable(L"it"), nullptr);
}

TEST_F(ForeachTest, MissingNamesSkipTheStep) {
  for (const wchar_t* text : {L"<command type='foreach' listvar='l'/>",
                              L"<command type='foreach' tmpvar='t'/>"}) {
    SCOPED_TRACE(text);
    Load(text);
    // Both names are needed, and the error comes while the parameters are read. The text may be
    // anything here; only the error type is checked.
    ExpectQelError([&] { command->LoadParameters(&parser, command->m_pNode); },
                   CQelException::kParameterNotDefined, testing::_);
  }
}

TEST_F(LoopTest, RandomChoicePlaysOneChildAndKeepsThemAll) {
  auto* choice = LoadAs<RandomCommand>(
      L"<command type='randomcmd'><command type='block' mark='a'/>"
      L"<command type='block' mark='b'/></command>");
  std::set<std::wstring> seen;
  // If both children are equally likely, 40 runs miss one of them with a chance of 2 * (1/2)^40,
  // so the comparison of the set does not fail by luck.
  for (int i = 0; i < 40; ++i) {
    Set(L"trace", L"");
    EXPECT_EQ(Run(), nullptr);
    seen.insert(Var(L"trace"));
    // The count is checked after every run, because a choice that used up its children would leave
    // fewer for the next one.
    ASSERT_EQ(choice->GetChildCount(), 2);
  }
  EXPECT_EQ(seen, (std::set<std::wstring>{L"a;", L"b;"}));
  // Both children are made to fail, so the run must return an error whichever one is picked.
  Set(L"fail_a", L"yes");
  Set(L"fail_b", L"yes");
  EXPECT_NE(Run(), nullptr);
  EXPECT_EQ(choice->GetChildCount(), 2);
}

}  // namespace
}  // namespace kxtest
