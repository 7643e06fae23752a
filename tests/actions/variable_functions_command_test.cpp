// The variable-function action: the function applied through the variable manager, patterns
// cutting the value into variables, the delimiter escapes, and its failures.
#include "actions/variable_functions_command.h"
#include "core/script/set_variable_command.h"

#include "../core/base/log_capture.h"
#include "action_fixture.h"

#include <gtest/gtest.h>

namespace {

using kxtest::ActionRun;

TEST(VariableFunctionsCommand, AppliesTheFunction) {
  struct Row {
    const char* name;
    const wchar_t* value;
    const wchar_t* attributes;
    const wchar_t* variable;  // what to read afterwards
    const wchar_t* expected;
  };
  // The delimiters are a backslash and a letter in the element, and the action turns them into the
  // control characters. XML turns a literal tab or line break in an attribute into a space, so it
  // could not be written directly. Split elements count from 1: a, b and c become s[1], s[2] and
  // s[3].
  const Row rows[] = {
      {"percent signs around the name", L"  padded ", L"variable='%s%' varfunction='Trim'", L"s",
       L"padded"},
      {"upper case", L"abc", L"variable='s' varfunction='touppercase'", L"s", L"ABC"},
      {"split on a tab escape", L"a\tb\tc", L"variable='s' varfunction='split' delimiter='\\t'",
       L"s[2]", L"b"},
      {"split on a line feed escape", L"a\nb", L"variable='s' varfunction='split' delimiter='\\n'",
       L"s[2]", L"b"},
      {"split on CR LF", L"a\r\nb", L"variable='s' varfunction='split' delimiter='\\r\\n'", L"s[2]",
       L"b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::LogCapture log;
    ActionRun run;
    run.Set(L"s", row.value);
    auto action = run.Load<CVariableFunctionsCommand>(
        std::wstring(L"<command type='varfunc' ") + row.attributes + L"/>");
    run.Run(*action);
    // In the CR LF row, cutting at the CR alone would leave a line feed in front of b, so this
    // comparison shows that both characters act as one delimiter.
    EXPECT_EQ(run.Value(row.variable), row.expected);
    EXPECT_TRUE(log.Contains(L"Variable function succeeded: "));
  }
}

TEST(VariableFunctionsCommand, PatternsCutTheValueIntoVariables) {
  kxtest::LogCapture log;
  ActionRun run;
  run.Set(L"line", L"Order 42: Widget Blue");
  // Literal text matches without regard to case, and each #name# takes the text up to the literal
  // after it. [space] stands for a blank, so item ends before Blue; colour has nothing after it
  // and runs to the end of the value.
  auto action = run.Load<CVariableFunctionsCommand>(
      L"<command type='varfunc' variable='line'>"
      L"<expression expression='ORDER #id#: #item#[space]'/><expression expression='widget #colour#'/>"
      L"<Expression expression='nothing like #this#'/>"
      L"<expression expression=''/>"
      L"</command>");
  run.Run(*action);
  // Four expression elements give three patterns: the empty one is dropped, and the one written
  // with a capital E is accepted.
  EXPECT_EQ(action->m_Patterns.size(), 3u);
  EXPECT_EQ(run.Value(L"id"), L"42");
  EXPECT_EQ(run.Value(L"item"), L"Widget");
  EXPECT_EQ(run.Value(L"colour"), L"Blue");
  EXPECT_EQ(run.Value(L"this"), L"");
  // A pattern that does not match still creates its variable, with an empty value, so later steps
  // find it defined.
  EXPECT_NE(run.variables.FindVariable(L"this"), nullptr);
  EXPECT_TRUE(log.Contains(L"%line% = Order 42: Widget Blue"));
}

TEST(VariableFunctionsCommand, Descriptions) {
  struct Row {
    const wchar_t* attributes;
    const wchar_t* description;
  };
  // The description puts percent signs around the variable name, and lists only the arguments that
  // are present. The delimiter and the format are quoted, the change value is not.
  const Row rows[] = {
      {L"variable='s'", L"Variable Function"},
      {L"variable='s' varfunction='split' delimiter=';'", L"Variable Function: split(%s%, ';')"},
      {L"variable='d' varfunction='adddays' changevalue='3' varformat='dd.MM.yyyy'",
       L"Variable Function: adddays(%d%, 3, 'dd.MM.yyyy')"},
      {L"variable='s' varfunction='trim'", L"Variable Function: trim(%s%)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.attributes));
    ActionRun run;
    // The child expression is there for the first row: with neither a function nor a pattern,
    // loading the parameters or running the step would end in an error.
    auto action = run.Load<CVariableFunctionsCommand>(
        std::wstring(L"<command type='varfunc' ") + row.attributes + L"><expression "
        L"expression='#x#'/></command>");
    // Only the parameters are loaded. Neither s nor d is set here, and a function applied to a
    // missing variable fails.
    action->LoadParameters(&run.parser, action->m_pNode);
    EXPECT_EQ(action->GetLogDescription(), row.description);
  }
}

TEST(VariableFunctionsCommand, Failures) {
  ActionRun run;
  // Percent signs around the name are removed, so %% leaves an empty name and counts as no
  // variable at all.
  auto noName = run.Load<CVariableFunctionsCommand>(
      L"<command type='varfunc' variable='%%' varfunction='trim'/>");
  kxtest::ExpectQelError([&] { run.Run(*noName); }, CQelException::kParameterNotDefined,
                         L"variable parameter is empty ");
  auto nothing = run.Load<CVariableFunctionsCommand>(L"<command type='varfunc' variable='s'/>");
  kxtest::ExpectQelError([&] { run.Run(*nothing); }, CQelException::kParameterNotDefined,
                         L"Function name and RegEx are empty");

  kxtest::LogCapture log;
  // With s defined, the next failure can come only from the unknown function name; the step after
  // it turns this round, with a known function and a variable that does not exist.
  run.Set(L"s", L"x");
  auto unknown = run.Load<CVariableFunctionsCommand>(
      L"<command type='varfunc' variable='s' varfunction='NoSuch'/>");
  kxtest::ExpectQelError([&] { run.Run(*unknown); }, CQelException::kExecution,
                         L"Failed to execute variable function: \"nosuch\"");
  EXPECT_TRUE(log.Contains(L"[ERROR]: Variable function failed: nosuch"));
  auto missing = run.Load<CVariableFunctionsCommand>(
      L"<command type='varfunc' variable='absent' varfunction='trim'/>");
  kxtest::ExpectQelError([&] { run.Run(*missing); }, CQelException::kExecution,
                         L"Failed to execute variable function: \"trim\"");
}

TEST(VariableFunctionsCommand, ValueHoldingASecretIsMaskedInTheLog) {
  // Capturing starts before the secret is set, so the check at the end covers the set-variable
  // step as well as the function.
  kxtest::LogCapture log;
  ActionRun run;
  // The last argument marks the variable as a secret.
  run.variables.SetVariable(L"pwd", L"Secret123", L"script", L"string", L"", false, true);
  // The copy is made as a scenario makes it: its value is built from the secret.
  auto copy = run.Load<CSetVariableCommand>(
      L"<command type='setvariable' variable='copy' expression='  %pwd% '/>");
  run.Run(*copy);
  auto action = run.Load<CVariableFunctionsCommand>(
      L"<command type='varfunc' variable='copy' varfunction='trim'/>");
  run.Run(*action);
  EXPECT_EQ(run.Value(L"copy"), L"Secret123");
  EXPECT_TRUE(log.Contains(L"%copy% = *****"));
  kxtest::ExpectNeverLogged(log, L"Secret123");
}

}  // namespace

namespace {

// A value a function derives from a secret, or from a value built from one, is a secret: the
// variable and its split elements show "*****", however the function changed the text.
TEST(VariableFunctionsCommand, ResultsDerivedFromASecretStayMasked) {
  struct Row {
    const char* name;
    const wchar_t* attributes;
    const wchar_t* shown;  // a variable to show afterwards
  };
  // Each function changes the text so that the full secret is no longer in it: SECRET123 MORE, for
  // example, or Secret123 alone in s[1]. Searching the result for the secret would find nothing,
  // so the mask has to follow the variable.
  const Row rows[] = {
      {"upper case", L"variable='s' varfunction='touppercase'", L"s"},
      {"split", L"variable='s' varfunction='split' delimiter=' '", L"s[1]"},
      {"truncate", L"variable='s' varfunction='truncate' changevalue='6'", L"s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each function runs twice: on a variable that is itself a secret, and on a plain one whose
    // shown text is masked. A new run each time keeps a mask from carrying over into the next
    // case.
    for (const bool direct : {true, false}) {
      ActionRun run;
      run.variables.SetVariable(L"pwd", L"Secret123 more", L"script", L"string", L"", false, true);
      if (direct) {
        run.variables.SetVariable(L"s", L"Secret123 more", L"script", L"string", L"", false,
                                  true);
      } else {
        // Built from the secret by a set-variable step: its twin masks the secret part.
        run.Set(L"s", L"Secret123 more");
        run.variables.SetShownValue(L"s", L"*****");
      }
      auto action = run.Load<CVariableFunctionsCommand>(std::wstring(L"<command type='varfunc' ") +
                                                        row.attributes + L"/>");
      run.Run(*action);
      const std::wstring value = run.Value(row.shown);
      // Makes sure the function changed the text; otherwise the mask checked next could simply be
      // the one s had before the step.
      EXPECT_NE(value, L"Secret123 more");
      EXPECT_EQ(run.variables.ShownValue(row.shown, value), L"*****") << plat::ToUtf8(value);
    }
  }
}

}  // namespace
