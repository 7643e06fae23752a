// The hand-written matchers of the fixed text patterns answer as std::wregex does on short
// texts, and stay within bounded stack on long ones.
#include "core/vars/text_patterns.h"

#include "form_expressions.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

// Pairs a reference regular expression with the hand-written function that must give the same
// answers.
struct PatternRow {
  std::string name;
  const wchar_t* expression;
  std::function<bool(std::wstring_view)> matcher;
};

// Cuts each wide character to one byte, which is enough for the ASCII pattern names it is used on.
std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

// Built once on first use and shared by later calls.
const std::vector<PatternRow>& Patterns() {
  static const std::vector<PatternRow> rows = [] {
    std::vector<PatternRow> made = {{"number", kNumberExpression, MatchesNumberForm}};
    // The order must be that of kDateExpressions, because the index below pairs the two; a swap
    // would test a matcher against the wrong expression.
    const DateForm dates[] = {DateForm::MonthDayYearSlash, DateForm::MonthDayYearDash,
                              DateForm::DayMonthYearSlash, DateForm::DayMonthYearDash,
                              DateForm::YearMonthDayDash};
    for (size_t i = 0; i < std::size(dates); ++i) {
      const DateForm form = dates[i];
      // The form is captured by value since the loop variable is gone by the time the matcher
      // runs.
      made.push_back({Narrow(kDateExpressions[i].pattern), kDateExpressions[i].expression,
                      [form](std::wstring_view t) { return MatchesDateForm(form, t); }});
    }
    // Paired by index with kTimeExpressions in the same way.
    const TimeForm times[] = {TimeForm::Hour12Seconds, TimeForm::Hour12, TimeForm::Hour24Seconds,
                              TimeForm::Hour24};
    for (size_t i = 0; i < std::size(times); ++i) {
      const TimeForm form = times[i];
      made.push_back({Narrow(kTimeExpressions[i].pattern), kTimeExpressions[i].expression,
                      [form](std::wstring_view t) { return MatchesTimeForm(form, t); }});
    }
    // In these expressions "." does not match a line end, so a newline anywhere in the text
    // prevents a match. The newline among the format pieces below tests that.
    made.push_back({"month before day", L"^.*(\\%m|M\\}\\}).*(\\%d|d\\}\\}).*$", MatchesMonthBeforeDay});
    made.push_back({"day before month", L"^.*(\\%d|d\\}\\}).*(\\%m|M\\}\\}).*$", MatchesDayBeforeMonth});
    return made;
  }();
  return rows;
}

// Every concatenation of up to `depth` pieces.
void Combine(const std::vector<std::wstring>& pieces, size_t depth, std::wstring prefix,
             std::vector<std::wstring>& out) {
  // Adding the prefix before going deeper also keeps the empty and the shorter texts. Eight pieces
  // at depth 4 give 1 + 8 + 64 + 512 + 4096 = 4681 texts.
  out.push_back(prefix);
  if (depth == 0) return;
  for (const std::wstring& p : pieces) Combine(pieces, depth - 1, prefix + p, out);
}

std::vector<std::wstring> ShortCases() {
  std::vector<std::wstring> cases;
  // Numbers: every text of up to four characters over the characters that matter.
  Combine({L"+", L"-", L".", L"0", L"9", L"a", L" ", L"e"}, 4, L"", cases);
  // Dates: fields of every shape around both separators.
  const std::vector<std::wstring> fields = {L"",   L"0",  L"1",  L"9",  L"00", L"01", L"09",
                                            L"10", L"12", L"13", L"19", L"20", L"29", L"30",
                                            L"31", L"32", L"40", L"001"};
  // The years lie just inside and outside 1900 to 2999, with some of wrong length and one with a
  // letter.
  const std::vector<std::wstring> years = {L"1899", L"1900", L"1999", L"2000", L"2999",
                                           L"3000", L"199",  L"20211", L"19x9"};
  for (const std::wstring& a : fields)
    for (const std::wstring& b : fields)
      for (const wchar_t* sep : {L"/", L"-"})
        for (const std::wstring& y : years) {
          // The year goes last and then first, to serve both families of date patterns.
          cases.push_back(a + sep + b + sep + y);
          cases.push_back(y + sep + a + sep + b);
        }
  // The loops use one separator for both places, so a mixed pair and a trailing separator are
  // added by hand.
  cases.push_back(L"12/31/2020-");
  cases.push_back(L"12/31-2020");
  // Times: hours, minutes and seconds of every shape, with every kind of day-half suffix.
  const std::vector<std::wstring> clock = {L"",   L"0",  L"1",  L"9",  L"00", L"01", L"12",
                                           L"13", L"19", L"20", L"23", L"24", L"59", L"60",
                                           L"000"};
  // Varies the case, the number and kind of blanks, and a missing blank before the half of the
  // day.
  const std::vector<std::wstring> suffixes = {L"",    L" AM", L"  pm", L" Am", L"AM",
                                              L" xm", L" aM ", L"\tPM", L"   PM"};
  for (const std::wstring& h : clock)
    for (const std::wstring& m : clock)
      for (const std::wstring& s : suffixes) {
        // The minute text serves as the seconds too, which keeps the table from growing by another
        // factor of 15.
        cases.push_back(h + L":" + m + s);
        cases.push_back(h + L":" + m + L":" + m + s);
      }
  // Formats: orders of the month and day conversions, with line ends and near misses.
  Combine({L"%m", L"M}}", L"%d", L"d}}", L"x", L"\n", L"%", L"}", L"M", L"d"}, 3, L"", cases);
  return cases;
}

TEST(TextPatterns, AgreeWithStdRegexOnShortTexts) {
  const std::vector<std::wstring> cases = ShortCases();
  for (const PatternRow& row : Patterns()) {
    SCOPED_TRACE(row.name);
    const std::wregex expression(row.expression, std::regex::ECMAScript);
    // Counts the matches because agreement alone would also hold if no text ever matched, and then
    // a matcher that returned false throughout would pass.
    int matched = 0;
    for (const std::wstring& text : cases) {
      const bool expected = std::regex_match(text, expression);
      matched += expected;
      // Stops at the first difference, as one wrong rule could otherwise report thousands of
      // texts.
      ASSERT_EQ(row.matcher(text), expected) << "text \"" << std::string(text.begin(), text.end())
                                             << "\"";
    }
    EXPECT_GT(matched, 0) << "the table has no matching case for this pattern";
  }
}

// The expected answers are written out here, not taken from std::wregex, which in libstdc++
// recurses along the text.
TEST(TextPatterns, LongTextsNeitherCrashNorMatchWrongly) {
  const size_t n = 2'000'000;
  const std::wstring digits(n, L'7');
  EXPECT_TRUE(MatchesNumberForm(digits));
  EXPECT_TRUE(MatchesNumberForm(L"-" + digits + L"." + digits));
  EXPECT_FALSE(MatchesNumberForm(digits + L"x"));
  // Any number of blanks may stand before the half of the day. Without "PM" after them, the next
  // line, the long run must end in a refusal.
  EXPECT_TRUE(MatchesTimeForm(TimeForm::Hour12, L"9:05" + std::wstring(n, L' ') + L"PM"));
  EXPECT_FALSE(MatchesTimeForm(TimeForm::Hour12, L"9:05" + std::wstring(n, L' ')));
  EXPECT_FALSE(MatchesDateForm(DateForm::MonthDayYearSlash, L"12/31/" + digits));
  std::wstring format;
  // Half a million "%m" give as many places where a match could begin. With no day after them, a
  // matcher that tried again from each would need quadratic time.
  for (size_t i = 0; i < n / 4; ++i) format += L"%m";
  EXPECT_FALSE(MatchesMonthBeforeDay(format));
  EXPECT_TRUE(MatchesMonthBeforeDay(format + L"%d"));
  // The only day conversion comes after the months, so the opposite order must fail.
  EXPECT_FALSE(MatchesDayBeforeMonth(format + L"%d"));
}

}  // namespace
