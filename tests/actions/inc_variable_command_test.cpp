// The increment action: leading integers added in 32 bits, an existing variable's kind kept,
// and the two required attributes.
#include "actions/inc_variable_command.h"

#include "../core/base/log_capture.h"
#include "core/vars/variable.h"
#include "action_fixture.h"

#include <gtest/gtest.h>

namespace {

using kxtest::ActionRun;

TEST(IncVariableCommand, AddsTheLeadingIntegers) {
  struct Row {
    const wchar_t* before;  // null: no such variable
    const wchar_t* increment;
    const wchar_t* after;
  };
  // Text without leading digits and a missing variable both count as 0, so abc plus 5 gives 5.
  // Anything after the integer is cut off: 12apples plus 3.9 is 12 + 3 = 15. The largest 32-bit
  // value plus 1 wraps round to the smallest.
  const Row rows[] = {
      {L"abc", L"5", L"5"},
      {L"7", L"-2", L"5"},
      {L"12apples", L"3.9", L"15"},
      {nullptr, L"1", L"1"},
      {L"2147483647", L"1", L"-2147483648"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.increment));
    kxtest::LogCapture log;
    // Made anew for each row, so that n from one row cannot be found by the row without a
    // variable.
    ActionRun run;
    if (row.before != nullptr) {
      run.Set(L"n", row.before);
    }
    auto action = run.Load<CIncVariableCommand>(
        std::wstring(L"<command type='incvariable' variable='n' expression='") + row.increment +
        L"'/>");
    run.Run(*action);
    EXPECT_EQ(run.Value(L"n"), row.after);
    EXPECT_TRUE(log.Contains(std::wstring(L"New value is ") + row.after));
  }
}

TEST(IncVariableCommand, KeepsTheScopeOfAnExistingVariable) {
  ActionRun run;
  run.Set(L"n", L"1", L"global");
  run.Set(L"step", L"2");
  // The increment is itself a variable, resolved when the action runs: 1 + 2 = 3.
  auto action = run.Load<CIncVariableCommand>(
      L"<command type='incvariable' variable='n' expression='%step%'/>");
  run.Run(*action);
  EXPECT_EQ(run.Value(L"n"), L"3");
  EXPECT_EQ(run.variables.FindVariable(L"n")->GetScope(), L"global");
  // After the run the text shows the resolved increment 2, not %step%.
  EXPECT_EQ(action->GetBalloonText(), L"Increment the variable n by 2");
}

TEST(IncVariableCommand, RequiredAttributes) {
  struct Row {
    const wchar_t* element;
    const wchar_t* error;
  };
  // In the last row %none% names no variable and resolves to nothing, so it fails just like a
  // missing attribute.
  const Row rows[] = {
      {L"<command type='incvariable' expression='1'/>", L"Variable parameter is empty"},
      {L"<command type='incvariable' variable='n'/>", L"Expression parameter is empty"},
      {L"<command type='incvariable' variable='%none%' expression='1'/>",
       L"Variable parameter is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.element));
    ActionRun run;
    auto action = run.Load<CIncVariableCommand>(row.element);
    // Loading the element succeeds; the missing attribute is reported only when the action runs.
    kxtest::ExpectQelError([&] { run.Run(*action); }, CQelException::kParameterNotDefined,
                           row.error);
  }
  ActionRun run;
  auto empty = run.Load<CIncVariableCommand>(L"<command type='incvariable'/>");
  EXPECT_EQ(empty->GetLogDescription(), L"Increment variable");
  // The action has not run, so both names are still empty and only the fixed words with their
  // spaces remain.
  EXPECT_EQ(empty->GetBalloonText(), L"Increment the variable  by ");
}

}  // namespace
