// The condition and switch actions: which section runs, and what they show.
#include "action_fixture.h"

namespace kxtest {
namespace {

// Each section holds a block that adds its mark to trace, so the trace tells which sections ran
// and in which order. Variables last for the whole test, so trace is emptied before a run that
// checks it.
class IfTest : public FlowStage {};

const wchar_t* const kIf =
    L"<command type='if' expression='%x% == 1'>"
    L"<then><command type='block' mark='then'/></then>"
    L"<else><command type='block' mark='else'/></else>"
    L"</command>";

TEST_F(IfTest, RunsTheBranchOfTheCondition) {
  struct Row {
    const wchar_t* x;
    const wchar_t* trace;
    const wchar_t* suffix;
  } rows[] = {{L"1", L"then;", L"    --> TRUE"}, {L"2", L"else;", L"    --> FALSE"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x);
    Set(L"x", row.x);
    Set(L"trace", L"");
    auto* branch = LoadAs<CIfCommand>(kIf);
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(Var(L"trace"), row.trace);
    // The run writes this text into the step: the variable's name with its value in brackets, then
    // the outcome. For x = 1 it reads x (1) == 1 and TRUE.
    EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"),
              std::wstring(L"<b>x (") + row.x + L")</b> == 1" + row.suffix);
    EXPECT_EQ(branch->GetLogDescription(), std::wstring(L"If %x (") + row.x + L")% == 1");
  }
}

// A missing expression raises no error. It counts as false, and without an else section nothing
// plays.
TEST_F(IfTest, EmptyExpressionIsFalse) {
  Set(L"trace", L"");
  auto* branch = LoadAs<CIfCommand>(
      L"<command type='if'><then><command type='block' mark='then'/></then></command>");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"trace"), L"");
  EXPECT_EQ(branch->GetLogDescription(), L"If 'empty statement'");
}

TEST_F(IfTest, ActionChildBecomesTheElseBranchAndIsPlayedToo) {
  Set(L"x", L"2");
  Set(L"trace", L"");
  auto* branch = LoadAs<CIfCommand>(
      L"<command type='if' expression='%x% == 1'>"
      L"<then><command type='block' mark='then'/></then>"
      L"<else><command type='block' mark='else'/></else>"
      L"<command type='block' mark='child'/></command>");
  // The action placed directly under the if takes the place of the written else section, so the
  // mark else does not appear in the trace.
  ASSERT_NE(branch->m_pElse, nullptr);
  EXPECT_EQ(branch->m_pElse->GetChildCount(), 0);  // built from the action element itself
  EXPECT_EQ(branch->GetChildCount(), 1);
  EXPECT_EQ(Run(), nullptr);
  // The child is played once, through the if's own children; the else branch made from it has none
  // to play.
  EXPECT_EQ(Var(L"trace"), L"child;");
}

TEST_F(IfTest, TrueWithoutThenStillPlaysChildren) {
  Set(L"trace", L"");
  Load(L"<command type='if' expression='1 == 1'><command type='block' mark='child'/></command>");
  // A true condition without a then section is no error, and the direct children do not depend on
  // that section.
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"trace"), L"child;");
}

// The if does not hold back a failure from its section; the block's own error comes out unchanged.
TEST_F(IfTest, BranchFailureLeavesThroughTheIf) {
  Set(L"fail_then", L"yes");
  Set(L"x", L"1");
  Load(kIf);
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(), L"failed then");
}

class SwitchTest : public FlowStage {};

// The block marked own lies outside the cases and plays after the chosen section, whichever that
// is.
const wchar_t* const kSwitch =
    L"<command type='switch' variable='%x%'>"
    L"<case value='1'><command type='block' mark='one'/></case>"
    L"<case value='2'><command type='block' mark='two'/></case>"
    L"<default><command type='block' mark='default'/></default>"
    L"<command type='block' mark='own'/>"
    L"</command>";

TEST_F(SwitchTest, RunsTheMatchingCaseOrTheDefault) {
  // Values are compared as text: 02 is not 2 and goes to the default, as does an empty value.
  struct Row {
    const wchar_t* x;
    const wchar_t* trace;
  } rows[] = {{L"2", L"two;own;"}, {L"3", L"default;own;"}, {L"02", L"default;own;"},
              {L"", L"default;own;"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x);
    Set(L"x", row.x);
    Set(L"trace", L"");
    auto* choice = LoadAs<CSwitchCommand>(kSwitch);
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(Var(L"trace"), row.trace);
    EXPECT_EQ(choice->GetLogDescription(), std::wstring(L"Switch command with variable ") + row.x);
    // Unlike the exit and Excel actions, a switch does not ask for the command wait.
    EXPECT_FALSE(choice->m_CommandWait);
  }
}

TEST_F(SwitchTest, NoMatchAndNoDefaultPlaysOnlyItsChildren) {
  Set(L"x", L"9");
  Set(L"trace", L"");
  Load(L"<command type='switch' variable='%x%'>"
       L"<case value='1'><command type='block' mark='one'/></case>"
       L"<command type='block' mark='own'/></command>");
  EXPECT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"trace"), L"own;");
  // The shown value is written into the step even when no case matches.
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), L"<b>x (9)</b>");
}

TEST_F(SwitchTest, DuplicateCaseFailsTheLoad) {
  ASSERT_TRUE(parser.GetDocument().LoadXml(
      L"<command type='switch' variable='%x%'><case value='1'/><case value='1'/></command>"));
  // The error comes while the command is built, before anything runs, so the test creates it
  // directly. The delete only matters if no error is raised.
  ExpectQelError([&] { delete parser.CreateCommand(parser.GetDocument().DocumentElement()); },
                 CQelException::kResource, L"Found duplicated case with  1");
}

}  // namespace
}  // namespace kxtest
