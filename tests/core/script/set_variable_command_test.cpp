// The set-variable action: its one-operation arithmetic, when arithmetic applies, formats,
// encrypted values (never in clear, never resolved as special values) and the channel folder.
#include "core/script/set_variable_command.h"

#include "core/script/block_command_container.h"

#include "../base/log_capture.h"
#include "core/vars/variable.h"
#include "../../actions/action_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kxtest::ActionRun;

TEST(SetVariableArithmetic, OneOperationOnTwoNumbers) {
  using Fault = CSetVariableCommand::ArithmeticFault;
  struct Row {
    const wchar_t* text;
    const wchar_t* result;  // empty: the value stays as written
    const wchar_t* logged;  // a line that must be logged, or null
    Fault fault;
  };
  const Row rows[] = {
      {L"3+4", L"7", L"Trying to evaluate arithmetic expression: 3+4", Fault::kNone},
      {L"10 / 4", L"2.500000", L"Trying to evaluate arithmetic expression: 10/4", Fault::kNone},
      {L"2.5\t+1", L"3.500000", nullptr, Fault::kNone},
      {L"2*3", L"6", nullptr, Fault::kNone},
      {L"0+0", L"0", nullptr, Fault::kNone},
      {L"100000*100000", L"10000000000.000000", nullptr, Fault::kNone},
      // An operand is a number when digits were read, whatever its value.
      {L"0.0+1", L"1", nullptr, Fault::kNone},
      {L"0.00+9.60", L"9.600000", nullptr, Fault::kNone},
      {L"-0+2", L"", L"Arithmatic Evaluation Error: Can't calculate more than one operation", Fault::kTwoOperations},
      {L"5*0.00", L"0", nullptr, Fault::kNone},
      {L"1.5+0.0", L"1.500000", nullptr, Fault::kNone},
      {L"12abc+1", L"13", nullptr, Fault::kNone},
      {L"8/0", L"", L"Arithmatic Evaluation Error: Divide by zero not allowed", Fault::kDivideByZero},
      {L"8/0.0", L"", L"Arithmatic Evaluation Error: Divide by zero not allowed", Fault::kDivideByZero},
      {L"1+2+3", L"", L"Arithmatic Evaluation Error: Can't calculate more than one operation", Fault::kTwoOperations},
      {L"5-3*2", L"", L"Arithmatic Evaluation Error: Can't calculate more than one operation", Fault::kTwoOperations},
      // A lone sign is a signed number, not an operation.
      {L"-5", L"", L"Arithmatic Evaluation Error: the first variable is not a number ()", Fault::kNone},
      {L"abc*2", L"", L"Arithmatic Evaluation Error: the first variable is not a number (abc)", Fault::kFirstNotNumber},
      {L".+1", L"", L"Arithmatic Evaluation Error: the first variable is not a number (.)", Fault::kFirstNotNumber},
      {L"4+x", L"", nullptr, Fault::kSecondNotNumber},
      {L"4+", L"", nullptr, Fault::kSecondNotNumber},
      {L"abc", L"", nullptr, Fault::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.text));
    kxtest::LogCapture log;
    Fault fault = Fault::kDivideByZero;
    EXPECT_EQ(CSetVariableCommand::EvaluateArithmetic(row.text, nullptr, &fault), row.result);
    EXPECT_EQ(fault, row.fault);
    if (row.logged != nullptr) {
      EXPECT_TRUE(log.Contains(row.logged));
    }
  }
}

TEST(SetVariableCommand, SetsTheValueWithArithmeticWhereItApplies) {
  struct Row {
    const char* name;
    const wchar_t* attributes;
    const wchar_t* a;  // value of the variable a beforehand
    const wchar_t* expected;
  };
  const Row rows[] = {
      {"plain text stays", L"expression='3+4'", L"", L"3+4"},
      {"number type computes", L"expression='3+4' vartype='number'", L"", L"7.0000"},
      {"reference mixed with text computes", L"expression='%a%+1'", L"41", L"42"},
      {"fractional result", L"expression='%a%+1'", L"2.5", L"3.500000"},
      {"string type never computes", L"expression='%a%+1' vartype='string'", L"41", L"41+1"},
      {"a lone reference does not compute", L"expression='%a%'", L"3+4", L"3+4"},
      {"divide by zero keeps the text", L"expression='%a%/0'", L"8", L"8/0"},
      {"two operations keep the text", L"expression='%a%+2+3'", L"1", L"1+2+3"},
      {"literal section", L"expression='{{%a%}}'", L"1", L"%a%"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ActionRun run;
    run.Set(L"a", row.a);
    auto action = run.Load<CSetVariableCommand>(std::wstring(L"<command type='setvariable' "
                                                             L"variable='x' ") +
                                                row.attributes + L"/>");
    run.Run(*action);
    EXPECT_EQ(run.Value(L"x"), row.expected);
    EXPECT_EQ(run.host.m_ScriptVariables[L"x"], row.expected);
    EXPECT_EQ(action->m_pNode.GetAttributeNode(L"e_text").Value(),
              std::wstring(L"%x% = ") + row.expected);
  }
}

TEST(SetVariableCommand, ScopeTypeAndFormat) {
  ActionRun run;
  auto action = run.Load<CSetVariableCommand>(
      L"<command type='setvariable' variable='d' expression='2024-02-29' scope='GLOBAL' "
      L"vartype='Date' varformat='yyyy-MM-dd'/>");
  run.Run(*action);
  CVariable* d = run.variables.FindVariable(L"d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetScope(), L"global");
  EXPECT_EQ(d->GetType(), L"date");
  EXPECT_EQ(d->GetValue(), L"2024-02-29");
  EXPECT_EQ(run.host.m_ScriptVariables.count(L"d"), 0u);
}

TEST(SetVariableCommand, KestrixFullPathSetsTheChannelFolderExactNameOnly) {
  ActionRun run;
  auto other = run.Load<CSetVariableCommand>(
      L"<command type='setvariable' variable='_KestrixFullPath' expression='C:\\other'/>");
  run.Run(*other);
  EXPECT_EQ(run.host.m_ChannelFolder, L"");
  auto exact = run.Load<CSetVariableCommand>(
      L"<command type='setvariable' variable='_kestrixfullpath' expression='C:\\bots\\kx'/>");
  run.Run(*exact);
  EXPECT_EQ(run.host.m_ChannelFolder, L"C:\\bots\\kx");
}

TEST(SetVariableCommand, DescriptionAndFailures) {
  ActionRun run;
  auto action = run.Load<CSetVariableCommand>(L"<command type='setvariable' expression='1'/>");
  EXPECT_EQ(action->GetLogDescription(), L"Set variable ");
  kxtest::ExpectQelError([&] { run.Run(*action); }, CQelException::kParameterNotDefined,
                         L"variable parameter is empty ");
  auto named = run.Load<CSetVariableCommand>(
      L"<command type='setvariable' variable='v' expression='it is'/>");
  named->LoadParameters(&run.parser, named->m_pNode);
  EXPECT_EQ(named->GetLogDescription(), L"Set variable v to 'it is'");
  EXPECT_EQ(named->GetTypeName(), L"SetVariable");
}

TEST(SetVariableCommand, ARunAfterTheElementChangedReadsItAgain) {
  // Each step runs three times (the later runs need not read an unchanged element again), has
  // its element changed, and runs once more.
  struct Row {
    const char* name;
    const wchar_t* attribute;
    const wchar_t* value;
    const wchar_t* variable;  // the variable the last run sets
    const wchar_t* expected;
  };
  const Row rows[] = {
      {"new value", L"expression", L"two", L"x", L"two"},
      {"new variable", L"variable", L"y", L"y", L"3+4"},
      {"a number now computes", L"vartype", L"number", L"x", L"7.0000"},
      {"a reference now expands", L"expression", L"%a%!", L"x", L"41!"},
      {"another scope", L"scope", L"global", L"x", L"3+4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ActionRun run;
    run.Set(L"a", L"41");
    auto action = run.Load<CSetVariableCommand>(
        L"<command type='setvariable' variable='x' expression='3+4'/>");
    for (int i = 0; i < 3; ++i) {
      run.Run(*action);
      ASSERT_EQ(run.Value(L"x"), L"3+4");
    }
    run.parser.SetAttribute(action->m_pNode, row.attribute, row.value);
    run.Run(*action);
    EXPECT_EQ(run.Value(row.variable), row.expected);
    EXPECT_EQ(action->m_pNode.GetAttributeNode(L"e_text").Value(),
              std::wstring(L"%") + row.variable + L"% = " + row.expected);
    const bool otherScope = std::wstring_view(row.attribute) == L"scope";
    if (otherScope) {
      EXPECT_EQ(run.variables.FindVariable(L"x")->GetScope(), L"global");
    }
    // The host's record: x as the last script-scope run set it, and a new variable beside it.
    const bool setsX = std::wstring_view(row.variable) == L"x";
    EXPECT_EQ(run.host.m_ScriptVariables[L"x"], setsX && !otherScope ? row.expected : L"3+4");
    if (!setsX) {
      EXPECT_EQ(run.host.m_ScriptVariables[row.variable], row.expected);
    }
  }
}

TEST(SetVariableCommand, AReferenceIsExpandedAtEveryRun) {
  ActionRun run;
  auto action = run.Load<CSetVariableCommand>(
      L"<command type='setvariable' variable='%which%' expression='%a%'/>");
  for (const wchar_t* a : {L"1", L"2", L"3"}) {
    run.Set(L"which", std::wstring(L"v") + a);
    run.Set(L"a", a);
    run.Run(*action);
    EXPECT_EQ(run.Value(std::wstring(L"v") + a), a);
  }
  // Each entry of the host's record keeps the value of its own run.
  EXPECT_EQ(run.host.m_ScriptVariables.size(), 3u);
  for (const wchar_t* a : {L"1", L"2", L"3"}) {
    EXPECT_EQ(run.host.m_ScriptVariables[std::wstring(L"v") + a], a);
  }
}

TEST(SetVariableCommand, EachHostsRecordGetsTheValueOfTheRunsItPlayed) {
  // One step played by a host, another host, the first again and then hosts made in the
  // place of a host gone: each record holds what its own runs set.
  ActionRun run;
  auto action = run.Load<CSetVariableCommand>(
      L"<command type='setvariable' variable='v' expression='%a%'/>");
  kxtest::TestHost other;
  other.m_pVariableManager = &run.variables;
  const auto playWith = [&](CPlayerContext& host, const wchar_t* a) {
    run.Set(L"a", a);
    action->LoadParameters(&run.parser, action->m_pNode);
    action->Execute(&host);
  };
  playWith(run.host, L"1");
  playWith(other, L"2");
  playWith(run.host, L"3");
  EXPECT_EQ(run.host.m_ScriptVariables[L"v"], L"3");
  EXPECT_EQ(other.m_ScriptVariables[L"v"], L"2");
  for (const wchar_t* a : {L"4", L"5"}) {
    auto fresh = std::make_unique<kxtest::TestHost>();
    fresh->m_pVariableManager = &run.variables;
    playWith(*fresh, a);
    EXPECT_EQ(fresh->m_ScriptVariables.size(), 1u);
    EXPECT_EQ(fresh->m_ScriptVariables[L"v"], a);
  }
}

TEST(SetVariableCommand, DataDrivenBlocksKeepTheirResultsButNothingOfTheirRuns) {
  // Many blocks of one step whose value refers to variables, as a data-driven scenario holds
  // them: after the play each has its result, and the memory the play added is no more than
  // those results. A step that kept its reading, or a block that kept its transactions, would
  // hold several hundred bytes of each run.
  constexpr int kBlocks = 400;
  std::wstring xml = L"<command type='block' name='all'>";
  for (int i = 1; i <= kBlocks; ++i) {
    const std::wstring n = std::to_wstring(i);
    xml += L"<command type='block' step='" + n + L"' name='order " + n +
           L"'><command type='setvariable' step='1' variable='last order' "
           L"expression='%quantity% pens for %customer%'/></command>";
  }
  xml += L"</command>";
  ActionRun run;
  run.host.m_ReportBlockTransactions = true;
  run.Set(L"quantity", L"3");
  run.Set(L"customer", L"Ada");
  auto all = run.Load<CBlockCommandContainer>(xml);
  ASSERT_EQ(all->GetChildCount(), kBlocks);
  const auto play = [&] {
    all->Execute(&run.host);
    // The host's own record of its calls is not the player's memory.
    const size_t reports = run.host.CallsOf("ReportTransaction").size();
    std::vector<kxtest::TestHost::Call>().swap(run.host.calls);
    return reports;
  };
  const size_t before = kxtest::LiveHeapBytes();
  // Each block reports its begin and its end (the outer one too), at every play.
  EXPECT_EQ(play(), 2u * kBlocks + 2);
  const size_t grown = kxtest::LiveHeapBytes() - before;
  EXPECT_EQ(run.Value(L"last order"), L"3 pens for Ada");
  const xml::Node lastStep =
      run.parser.GetDocument().DocumentElement().SelectSingleNode(L"command[last()]/command");
  EXPECT_EQ(lastStep.GetAttributeNode(L"e_text").Value(), L"%last order% = 3 pens for Ada");
  EXPECT_LT(grown, 200u * kBlocks) << grown / kBlocks << " bytes a block";
  // A second play reads every step again and makes the transactions again.
  run.Set(L"customer", L"Bo");
  EXPECT_EQ(play(), 2u * kBlocks + 2);
  EXPECT_EQ(run.Value(L"last order"), L"3 pens for Bo");
  EXPECT_LT(kxtest::LiveHeapBytes() - before, 200u * kBlocks);
}

// Hex of the ANSI text enciphered by python3-cryptography under the default key
// (tests/core/vars/blowfish_oracle.py's encipher).
constexpr const wchar_t* kSecret123 = L"2DCCC88E59DCEFFDE6C3BDE3254A8872";
constexpr const wchar_t* kEnvHome = L"0E5BCA0528863F9AAF62CA0E0A2D95CA";  // "[Env HOME]"
constexpr const wchar_t* kReferencePlusOne = L"6B724E12E8D0DF72";     // "%a%+1"

TEST(SetVariableCommand, EncryptedValueIsNeverShownInClear) {
  kxtest::LogCapture log;
  ActionRun run;
  auto action = run.Load<CSetVariableCommand>(
      std::wstring(L"<command type='setvariable' variable='pwd' encrypted='1' expression='") +
      kSecret123 + L"'/>");
  run.Run(*action);
  EXPECT_EQ(run.Value(L"pwd"), L"Secret123");
  EXPECT_TRUE(run.variables.IsSecret(L"pwd"));
  EXPECT_EQ(action->m_pNode.GetAttributeNode(L"e_text").Value(), L"%pwd% = *****");
  EXPECT_EQ(action->GetLogDescription(), L"Set variable pwd to *****");
  EXPECT_EQ(action->GetBalloonText(), L"Set variable pwd to *****");
  EXPECT_EQ(run.host.m_ScriptVariables[L"pwd"], L"*****");
  EXPECT_TRUE(log.Contains(L"%pwd% = *****"));
  kxtest::ExpectNeverLogged(log, L"Secret123");
}

TEST(SetVariableCommand, EncryptedValueIsSetAsItStands) {
  // A decrypted text that looks like a special value or an operation is the secret itself.
  const struct {
    const wchar_t* hex;
    const wchar_t* plain;
  } rows[] = {{kEnvHome, L"[Env HOME]"}, {kReferencePlusOne, L"%a%+1"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.plain));
    kxtest::LogCapture log;
    ActionRun run;
    run.Set(L"a", L"41");
    auto action = run.Load<CSetVariableCommand>(
        std::wstring(L"<command type='setvariable' variable='pwd' encrypted='1' expression='") +
        row.hex + L"'/>");
    run.Run(*action);
    EXPECT_EQ(run.Value(L"pwd"), row.plain);
    kxtest::ExpectNeverLogged(log, row.plain);
  }
}

TEST(SetVariableCommand, CopyOfASecretIsMaskedInTheLog) {
  kxtest::LogCapture log;
  ActionRun run;
  auto secret = run.Load<CSetVariableCommand>(
      std::wstring(L"<command type='setvariable' variable='pwd' encrypted='1' expression='") +
      kSecret123 + L"'/>");
  run.Run(*secret);
  auto copy = run.Load<CSetVariableCommand>(
      L"<command type='setvariable' variable='copy' expression='%pwd%'/>");
  // The step line, written from the step's reading before it runs, shows the expanded value,
  // and an operation logs its operands.
  copy->LoadParameters(&run.parser, copy->m_pNode);
  EXPECT_EQ(copy->GetLogDescription(), L"Set variable copy to '*****'");
  copy->Execute(&run.host);
  EXPECT_EQ(run.Value(L"copy"), L"Secret123");
  EXPECT_TRUE(log.Contains(L"%copy% = *****"));
  auto sum = run.Load<CSetVariableCommand>(
      L"<command type='setvariable' variable='sum' expression='%pwd%-1'/>");
  sum->LoadParameters(&run.parser, sum->m_pNode);
  EXPECT_EQ(sum->GetLogDescription(), L"Set variable sum to '*****-1'");
  sum->Execute(&run.host);
  EXPECT_EQ(run.Value(L"sum"), L"Secret123-1");
  EXPECT_TRUE(log.Contains(L"Trying to evaluate arithmetic expression: *****-1"));
  EXPECT_TRUE(
      log.Contains(L"Arithmatic Evaluation Error: the first variable is not a number (*****)"));
  kxtest::ExpectNeverLogged(log, L"Secret123");
}

}  // namespace
