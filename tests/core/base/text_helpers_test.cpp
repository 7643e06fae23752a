#include "core/base/text_helpers.h"

#include <gtest/gtest.h>

#include "core/base/qel_exception.h"
#include "platform/clock.h"

namespace {

TEST(TextHelpers, InPlaceEdits) {
  std::wstring s = L"aaa";
  ReplaceAll(s, L"a", L"aa");
  EXPECT_EQ(s, L"aaaaaa");
  ReplaceAll(s, L"", L"x");
  EXPECT_EQ(s, L"aaaaaa");

  struct Case {
    void (*op)(std::wstring&);
    std::wstring in, out;
  } cases[] = {
      {TrimWhitespace, L" \tx y \r\n", L"x y"},
      {TrimWhitespace, L"   ", L"   "},
      {TrimWhitespace, L"", L""},
      {StripTrailingNewlines, L"x\r\n\n", L"x\r"},
      {QuoteIfContainsBlank, L"C:\\My Dir\\a.exe", L"\"C:\\My Dir\\a.exe\""},
      {QuoteIfContainsBlank, L"a.exe", L"a.exe"},
      {QuoteIfContainsBlank, L"\"a b\" c", L"\"a b\" c"},
  };
  for (auto& c : cases) {
    std::wstring t = c.in;
    c.op(t);
    EXPECT_EQ(t, c.out);
  }
}

TEST(TextHelpers, NumbersAndSplits) {
  EXPECT_EQ(FormatThreeDigits(5), L"005");
  EXPECT_EQ(FormatThreeDigits(1234), L"234");
  EXPECT_EQ(FormatThreeDigits(-5), L"-005");
  EXPECT_EQ(FormatThreeDigits(0), L"000");
  EXPECT_EQ(FormatThreeDigits(-1234), L"-234");
  EXPECT_EQ(FormatThreeDigits(INT32_MIN), L"-648");

  EXPECT_EQ(SplitOnBlanksW(L"a  b"), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(SplitOnBlanksW(L"a b "), (std::vector<std::wstring>{L"a", L"b", L""}));
  EXPECT_EQ(SplitOnBlanksW(L""), (std::vector<std::wstring>{L""}));
  EXPECT_EQ(SplitOnBlanks("x y"), (std::vector<std::string>{"x", "y"}));
}

TEST(TextHelpers, ExpressionsCutTextIntoVariables) {
  struct Case {
    std::wstring expression, text;
    std::map<std::wstring, std::wstring> expected;
  } cases[] = {
      {L"name: #first#, #last#", L"NAME: Ann, Lee", {{L"first", L"Ann"}, {L"last", L"Lee"}}},
      {L"#x#[space]#y#", L"hello big world", {{L"x", L""}, {L"y", L""}}},
      {L"total=#n#", L"total=42\n", {{L"n", L"42\n"}}},
      {L"#whole#", L"all of it", {{L"whole", L"all of it"}}},
      {L"a=#a#[newline]", L"a=1\nb=2", {{L"a", L"1"}}},
      {L"id #n# end", L"no match here", {{L"n", L""}}},
      {L"plain", L"plain", {}},
  };
  for (const auto& c : cases) {
    std::map<std::wstring, std::wstring> got;
    AssignVariablesFromText({c.expression}, c.text,
                            [&got](const std::wstring& n, const std::wstring& v) { got[n] = v; });
    EXPECT_EQ(got, c.expected);
  }
}

TEST(TextHelpers, UnclosedNameIsAnError) {
  std::vector<std::wstring> literals, names;
  try {
    SplitExpression(L"a#b", literals, names);
    FAIL() << "no error";
  } catch (CQelException* e) {
    EXPECT_EQ(e->GetType(), 0);
    EXPECT_EQ(e->GetErrorText(), L"wrong expression missing # in a#b");
    DeleteQelException(e);
  }
  SplitExpression(L"a#b#c", literals, names);
  EXPECT_EQ(literals, (std::vector<std::wstring>{L"a", L"c"}));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"b"}));
}

TEST(ElapsedTimer, MeasuresOnTheSteadyClock) {
  plat::VirtualClock clock;
  plat::ScopedClock use(clock);
  CElapsedTimer t;
  t.Start(100);
  EXPECT_EQ(CElapsedTimer::Stop(t), 1);  // under a millisecond
  EXPECT_EQ(t.elapsed, 0);
  clock.Advance(250);
  clock.SetWallMillis(0);  // the user moves the system time back
  EXPECT_EQ(CElapsedTimer::Stop(t), 250);
  EXPECT_EQ(CElapsedTimer::StopExcludingPauses(t, 150), 200);
  EXPECT_EQ(t.elapsed, 250);
  EXPECT_NE(t.start, 0);
}

}  // namespace
