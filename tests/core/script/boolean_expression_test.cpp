#include "core/script/boolean_expression.h"

#include <gtest/gtest.h>

#include "core/vars/dataset.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "../base/log_capture.h"
#include "test_host.h"

#include <map>

namespace {

// A CSV data set whose current line is a fixed map of columns.
class FakeCsv : public CsvDatasetView {
 public:
  explicit FakeCsv(std::map<std::wstring, std::wstring> line) : m_line(std::move(line)) {
    for (const auto& [column, value] : m_line) m_header.push_back(column);
  }
  const std::vector<std::wstring>* GetHeader() const override { return &m_header; }
  bool GetValue(const std::wstring& column, std::wstring& value) override {
    const auto it = m_line.find(column);
    if (it == m_line.end()) return false;
    value = it->second;
    return true;
  }

 private:
  std::map<std::wstring, std::wstring> m_line;
  std::vector<std::wstring> m_header;
};

class BooleanExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.m_pVariableManager = &vars;
    Set(L"a", L"1");
    Set(L"b", L"2");
    Set(L"c", L"3");
    Set(L"x", L"5.0", L"number");
    Set(L"xs", L"5.0");
    Set(L"s", L"");
    Set(L"t", L"x");
    Set(L"hello", L"HELLO");
    Set(L"city", L"New York");
    Set(L"total", L"Total (2)");
    Set(L"lt", L"1<2");
    Set(L"q", L"1 and 2==2");
    Set(L"r", L"1 AND");
    Set(L"d", L"31/12/2020", L"date", L"dd/MM/yyyy");
  }

  void Set(const std::wstring& name, const std::wstring& value, const std::wstring& type = L"string",
           const std::wstring& format = L"") {
    vars.SetVariable(name, value, L"script", type, format, false);
  }

  // The parser's expansion as it behaves for a literal: each %name% becomes the variable's
  // value, an unknown name being created empty first.
  LiteralExpander Expander() {
    return [this](std::wstring& text, std::wstring& shown) {
      std::wstring out;
      size_t pos = 0;
      while (true) {
        const size_t open = text.find(L'%', pos);
        const size_t close = open == std::wstring::npos ? open : text.find(L'%', open + 1);
        if (close == std::wstring::npos) break;
        out += text.substr(pos, open - pos);
        const std::wstring name = text.substr(open + 1, close - open - 1);
        vars.EnsureVariable(name);
        std::wstring value;
        out += vars.GetVariableValue(value, name);
        pos = close + 1;
      }
      text = out + text.substr(pos);
      shown = text;
    };
  }

  bool Eval(const std::wstring& condition) {
    return EvaluateBooleanExpression(&host, condition, Expander());
  }

  // The error's type and text, or "no error".
  std::wstring ErrorOf(CPlayerContext* player, const std::wstring& condition) {
    auto e =
        kxtest::CatchQelError([&] { EvaluateBooleanExpression(player, condition, Expander()); });
    if (!e) return L"no error";
    return std::to_wstring(e->GetType()) + L": " + e->GetErrorText();
  }

  CVariableManager vars;
  kxtest::TestHost host;
};

TEST_F(BooleanExpressionTest, ConditionsTable) {
  struct Case {
    const wchar_t* condition;
    bool expected;
  } cases[] = {
      // AND and OR share one precedence and group from the left.
      {L"%a% == 1 OR %b% == 9 AND %c% == 9", false},
      {L"%a% == 9 AND %b% == 2 OR %c% == 3", true},
      {L"%a% == 1 AND %b% == 2 OR %c% == 9", true},
      {L"%a% == 1 AND %b% == 9 OR %c% == 9", false},
      {L"%a%==1|%b%==9&%c%==9", false},
      // Parentheses group.
      {L"(%a% == 1 OR %b% == 9) AND %c% == 9", false},
      {L"%a% == 1 OR (%b% == 9 AND %c% == 9)", true},
      {L"((%a% == 1) AND (%b% == 2 OR %c% == 9))", true},
      // The six operators.
      {L"%b% == 2", true},   {L"%b% == 3", false},  {L"%b% != 2", false}, {L"%b% != 3", true},
      {L"%b% > 1", true},    {L"%b% > 2", false},   {L"%b% >= 2", true},  {L"%b% >= 3", false},
      {L"%b% < 3", true},    {L"%b% < 2", false},   {L"%b% <= 2", true},  {L"%b% <= 1", false},
      {L"%c% >= %b%", true}, {L"%b% <= %c%", true},
      // "==" decides before the one-character operators: the right side is "1<2".
      {L"%a%==1<2", false},
      {L"%lt%==1<2", true},
      // Lower-case "and" and "or" are text; without a blank after AND it is text too.
      {L"%q% == 1 and %b% == 2", true},
      {L"%a% == 1 and %b% == 2", false},
      {L"%r% == 1 AND", true},
      // Blanks around operators do not matter; those inside a value stay.
      {L"%a%==1", true},
      {L"%a%   ==   1", true},
      {L"%a%\t==\r\n1", true},
      {L"%city% == New York", true},
      // Numbers compare as numbers, texts in lower case.
      {L"%x% == 5", true},
      {L"%xs% == 5", true},
      {L"%x% == five", false},
      {L"%hello% == Hello", true},
      {L"%hello% == \"hello\"", false},
      {L"%total% == total ^2^", true},
      {L"%d% < 01/02/2021", true},
      {L"%d% > 01/02/2021", false},
      // "empty" in any case stands for the empty text.
      {L"%s% == empty", true},
      {L"%s% != EMPTY", false},
      {L"%t% != EMPTY", true},
      {L"%nosuch% == empty", true},
      // A literal on the left is expanded and lower-cased.
      {L"New York == %city%", true},
      {L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "condition: " << plat::ToUtf8(c.condition));
    EXPECT_EQ(Eval(c.condition), c.expected);
    // A single comparison gives what it gives in parentheses, where it is one of a group.
    const std::wstring condition = c.condition;
    if (!condition.empty() && condition.find_first_of(L"()&|") == std::wstring::npos &&
        condition.find(L" AND ") == std::wstring::npos && condition.find(L" OR ") == std::wstring::npos) {
      EXPECT_EQ(Eval(L"(" + condition + L")"), c.expected);
    }
  }
}

TEST_F(BooleanExpressionTest, ErrorTexts) {
  struct Case {
    const wchar_t* condition;
    const wchar_t* error;
  } cases[] = {
      {L"(%a% == 1", L"0: Cannot parse the expression (infix to posfix) (%a% == 1"},
      {L"%a% == 1 &", L"0: Cannot parse the expression (infix to posfix) %a% == 1 &"},
      {L"%a% == 1 AND ", L"0: Cannot parse the expression (infix to posfix) %a% == 1 & "},
      {L"%a% == 1)", L"0: Cannot parse the expression (parentheses I) %a% == 1)"},
      {L"   ", L"0: Cannot parse the expression (parentheses II)    "},
      {L"()", L"0: Cannot parse the expression (parentheses II) ()"},
      {L"(%a% == 1)(%b% == 2)", L"0: Cannot parse the expression (parentheses II) (%a% == 1)(%b% == 2)"},
      {L"x = 1",
       L"0: Cannot parse the expression (invalid operator in expression). expression: x=1"},
      {L"%a% == 1 AND %b%", L"0: Cannot parse the expression (invalid operator in expression). "
                            L"expression: %b%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "condition: " << plat::ToUtf8(c.condition));
    EXPECT_EQ(ErrorOf(&host, c.condition), c.error);
  }
}

TEST_F(BooleanExpressionTest, WithoutAVariableManagerItFailsAndLogs) {
  kxtest::LogCapture log(0);
  kxtest::TestHost bare;
  EXPECT_EQ(ErrorOf(&bare, L"%a% == 1"), L"0: Cannot find the Variable Manager of the robot.");
  EXPECT_EQ(ErrorOf(nullptr, L"%a% == 1"), L"0: Cannot find the Variable Manager of the robot.");
  EXPECT_EQ(log.Lines(),
            (std::vector<std::wstring>{L"[ERROR]: Cannot find the Variable Manager of the robot.",
                                       L"[ERROR]: Cannot find the Variable Manager of the robot."}));
}

TEST_F(BooleanExpressionTest, LogLines) {
  kxtest::LogCapture log(3);
  EXPECT_TRUE(Eval(L"%a% == 1 AND %city%  == New York "));
  std::vector<std::wstring> lines;
  for (const std::wstring& line : log.Lines())
    if (line.rfind(L"cExp", 0) == 0 || line.rfind(L"wExp", 0) == 0 || line.rfind(L"Result", 0) == 0)
      lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::wstring>{
                       L"cExp = '%a%==1&%city%==New York '",
                       L"wExp = '%a% == 1 & %city%  == New York '",
                       L"Result of expression: %a% == 1 & %city%  == New York  is TRUE",
                   }));
}

TEST_F(BooleanExpressionTest, AnEmptyConditionLogsOnlyItsResult) {
  kxtest::LogCapture log(3);
  EXPECT_FALSE(Eval(L""));
  EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{L"Result of expression:  is FALSE"}));
}

TEST_F(BooleanExpressionTest, DataSetColumnsComeFirstAndAreTakenAsTheyAre) {
  FakeCsv line({{L"city", L"Paris"}, {L"word", L"empty"}, {L"lower", L"MiXeD"}});
  vars.PushDataSet(&line);
  EXPECT_TRUE(Eval(L"%city% == paris"));     // the column, not the variable "New York"
  EXPECT_FALSE(Eval(L"%word% == empty"));    // the column's "empty" is not the empty text
  EXPECT_TRUE(Eval(L"%word% == %word%"));
  EXPECT_TRUE(Eval(L"%lower% == mixed"));
  vars.PopDataSet();
  EXPECT_TRUE(Eval(L"%city% == new york"));
}

TEST_F(BooleanExpressionTest, TheTemporariesNeverTouchTheStore) {
  Set(L"tempVar1", L"keep me");
  Set(L"tempVar2", L"and me");
  EXPECT_TRUE(Eval(L"abc == ABC"));
  ASSERT_NE(vars.FindVariable(L"tempVar1"), nullptr);
  EXPECT_EQ(vars.FindVariable(L"tempVar1")->GetValue(), L"keep me");
  ASSERT_NE(vars.FindVariable(L"tempVar2"), nullptr);
  EXPECT_EQ(vars.FindVariable(L"tempVar2")->GetValue(), L"and me");
}

TEST_F(BooleanExpressionTest, WithoutAnExpanderLiteralsStayAsWritten) {
  EXPECT_TRUE(EvaluateBooleanExpression(&host, L"%a% == 1", {}));  // a store variable
  EXPECT_TRUE(EvaluateBooleanExpression(&host, L"x%a%y == X%A%Y", {}));
  EXPECT_EQ(vars.FindVariable(L"nosuch"), nullptr);
  EXPECT_TRUE(EvaluateBooleanExpression(&host, L"%nosuch% == %NOSUCH%", {}));
}

TEST_F(BooleanExpressionTest, ComparisonErrorIsLogged) {
  kxtest::LogCapture log(0);
  kxtest::ExpectQelError(
      [&] { EvaluateComparison(vars, L"a=b", {}); }, 0,
      L"Cannot parse the expression (invalid operator in expression). expression: a=b");
  EXPECT_TRUE(log.Contains(
      L"[ERROR]: Cannot parse the expression (invalid operator in expression). expression: a=b"));
}

// A condition is prepared once for the calls that repeat its text, and still answers for the
// values of each call: the same text over changing data-set lines and variables, interleaved
// with other conditions, and the same answers without the log lines as with them.
TEST_F(BooleanExpressionTest, ARepeatedConditionFollowsTheValues) {
  FakeCsv low({{L"id", L"7"}, {L"name", L"Ann"}});
  FakeCsv high({{L"id", L"12"}, {L"name", L"ann (2)"}});
  FakeCsv empty({{L"id", L""}, {L"name", L"EMPTY"}});
  struct Step {
    FakeCsv* line;
    const wchar_t* condition;
    bool expected;
  } steps[] = {
      {&low, L"%id% >= 10", false},        {&high, L"%id% >= 10", true},
      {&low, L"%name% == ann", true},      {&low, L"%id% >= 10", false},
      {&high, L"%name% == ann ^2^", true}, {&empty, L"%id% == empty", true},
      {&empty, L"%id% >= 10", false},      {&empty, L"%name% == empty", false},
      {&high, L"%id% == %b%2", false},     {&high, L"%id% == 1%b%", true},
      {&low, L"%id% == 1%b%", false},      {nullptr, L"%id% == 1%b%", false},
      {nullptr, L"%a% >= 1 AND %id% == empty", true},
  };
  for (const int level : {0, 5}) {
    kxtest::LogCapture log(level);
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << "level " << level << ": " << plat::ToUtf8(step.condition));
      if (step.line) vars.PushDataSet(step.line);
      EXPECT_EQ(Eval(step.condition), step.expected);
      if (step.line) vars.PopDataSet();
    }
    // A store variable changed between two calls of the same condition.
    Set(L"n", L"3");
    EXPECT_FALSE(Eval(L"%n% > 5"));
    Set(L"n", L"8");
    EXPECT_TRUE(Eval(L"%n% > 5"));
    Set(L"n", L"8", L"number");
    EXPECT_TRUE(Eval(L"%n% > 5"));
    vars.RemoveVariable(L"n");
  }
}

}  // namespace
