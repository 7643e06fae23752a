// The number variable: C's "%f" as the base of every shown number, the format's marks, reading
// formatted texts back, and comparing as numbers.
#include "core/vars/number_variable.h"

#include "recording_workbook.h"
#include "variable_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Carries one argument list for SetFormat, its text fields in call order. An empty negative field
// leaves a plain minus sign, while a two-character one such as "()" wraps the number.
struct Format {
  int32_t decimals, group;
  const wchar_t *point, *thousands, *currency, *negative;
};

struct ShowRow {
  const char* name;
  Format format;
  double value;
  const wchar_t* shown;
};

// The shown text starts from the "%f" text, and digits beyond the wanted decimals are dropped.
// 1234.567 becomes "1234.567000", is cut to "1234.56", then grouped to "1,234.56".
TEST(NumberVariable, ShowsValuesThroughItsFormat) {
  const Format money = {2, 3, L".", L",", L"$", L"()"};
  const Format european = {2, 3, L",", L".", L"", L""};
  const Format plain = {0, 3, L".", L",", L"", L""};
  const Format wide = {2, 4, L".", L" ", L"", L""};
  const Format none = {0, 0, L".", L"", L"", L""};
  // The pair of negative marks goes outside the currency sign, as in "($1,234.56)", whereas a
  // plain minus comes after it, as in "$-5". The sign survives the cut too, so -0.4 with no
  // decimals shows "-0".
  const ShowRow rows[] = {
      {"default cuts decimals", none, 3.7, L"3"},
      {"default negative", none, -3.7, L"-3"},
      {"negative zero", none, -0.4, L"-0"},
      {"money negative", money, -1234.567, L"($1,234.56)"},
      {"money positive", money, 1234.567, L"$1,234.56"},
      {"money cut not rounded", money, 0.999, L"$0.99"},
      {"money millions", money, 1234567, L"$1,234,567.00"},
      {"european", european, 1234567.891, L"1.234.567,89"},
      {"plain small negative", plain, -123, L"-123"},
      {"plain negative group", plain, -1234, L"-1,234"},
      {"groups of four", wide, 1234567, L"123 4567.00"},
      {"cut after %f", {2, 3, L".", L"", L"", L""}, 2.999, L"2.99"},
      {"eighth", {2, 3, L".", L"", L"", L""}, 0.125, L"0.12"},
      // "%f" rounds to six decimals first: 0.9999996 prints 1.000000.
      {"rounded by %f", {2, 3, L".", L"", L"", L""}, 0.9999996, L"1.00"},
      {"rounded by %f, six", {6, 3, L".", L"", L"", L""}, 2.0000005, L"2.000001"},
      {"currency before minus", {0, 3, L".", L"", L"$", L""}, -5, L"$-5"},
      {"infinity", none, INFINITY, L"inf"},
  };
  for (const ShowRow& row : rows) {
    SCOPED_TRACE(row.name);
    CNumberVariable v(L"n", L"", L"");
    const Format& f = row.format;
    v.SetFormat(f.decimals, f.group, f.point, f.thousands, f.currency, f.negative);
    v.SetValue(FormatFixedSix(row.value));
    EXPECT_EQ(v.FormatNumber(row.value), row.shown);
  }
}

// The shown fraction is the first digits of C's own "%f" text, for values where rounding at
// the sixth decimal and binary representation both matter.
TEST(NumberVariable, FractionFollowsPrintf) {
  // 999999.9999996 carries through to "1000000.000000", so the rounding must reach the integer
  // part. 1e15 + 0.3 is stored as 1e15 + 0.25, because doubles of that size lie 0.125 apart.
  const double values[] = {0.1,        0.125,       2.675,     1.0000005, 1.9999995,
                           123.4567895, -0.0000005, 1e15 + 0.3, 0.3 - 0.1, 999999.9999996};
  for (double value : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", value);
    SCOPED_TRACE(expected);
    EXPECT_EQ(Narrow(FormatFixedSix(value)), expected);
    CNumberVariable v(L"n", L"", L"");
    // Six decimals and no thousands mark make the shown text the same as the "%f" text, so the two
    // can be compared whole.
    v.SetFormat(6, 3, L".", L"", L"", L"");
    v.SetValue(FormatFixedSix(value));
    EXPECT_EQ(Narrow(v.FormatNumber(value)), expected);
  }
}

// The constructor and SetValue must read a text alike. A leading number is enough ("12abc" gives
// 12), hexadecimal and exponents count, and a number too large for a double ("1e999") fails like a
// text without digits.
TEST(NumberVariable, ConstructionAndSetValue) {
  struct Row {
    const wchar_t* text;
    const wchar_t* shown;
    bool read;
  } rows[] = {{L"", L"0", false},    {L"3.7", L"3", true}, {L"-3.7", L"-3", true},
              {L"-0.4", L"-0", true}, {L"abc", L"0", false}, {L"12", L"12", true},
              {L"12abc", L"12", true}, {L"  7", L"7", true}, {L"1e3", L"1000", true},
              {L"0x10", L"16", true},  {L"1e999", L"0", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.text));
    CNumberVariable made(L"n", row.text, L"");
    EXPECT_EQ(made.GetValue(), row.shown);
    EXPECT_EQ(made.GetValueText(), row.shown);
    EXPECT_EQ(made.GetType(), L"number");
    // Starting from 99 shows that a failed read resets the number to 0 and does not keep the old
    // one.
    CNumberVariable set(L"n", L"99", L"");
    EXPECT_EQ(set.SetValue(row.text), row.read);
    EXPECT_EQ(set.GetValue(), row.shown);
  }
}

// SetFormat judges its arguments one by one. Decimals are brought into 0 to 6, a group size
// outside 2 to 10 ends as 3, and marks of the wrong length are not taken.
TEST(NumberVariable, SetFormatTakesOnlyValuesInRange) {
  CNumberVariable v(L"n", L"", L"");
  v.SetFormat(9, 1, L"::", L",,", L"$$", L"(");
  EXPECT_EQ(v.GetDecimals(), 6);
  EXPECT_EQ(v.GetGroupSize(), 3);
  EXPECT_EQ(v.GetDecimalSeparator(), L".");
  EXPECT_EQ(v.GetThousandsSeparator(), L"");
  EXPECT_EQ(v.GetCurrencySymbol(), L"");
  EXPECT_EQ(v.GetNegativeSymbol(), L"");
  EXPECT_EQ(v.GetValueText(), L"0.000000");
  v.SetFormat(-1, 11, L",", L".", L"$", L"()");
  EXPECT_EQ(v.GetDecimals(), 0);
  EXPECT_EQ(v.GetGroupSize(), 3);
  // 10 and 2 are the outermost group sizes accepted; 11 and 1 above were not.
  v.SetFormat(2, 10, L"", L"", L"", L"");
  EXPECT_EQ(v.GetGroupSize(), 10);
  v.SetFormat(2, 2, L"", L"", L"", L"");
  EXPECT_EQ(v.GetGroupSize(), 2);
}

// SetValue undoes the format before it reads: thousands marks go, the decimal mark becomes a
// point, and the currency sign is skipped. The number turns negative only with both marks of the
// pair, so "(5)" is -5 but "5)" is 5.
TEST(NumberVariable, ReadsFormattedTexts) {
  struct Row {
    const char* name;
    Format format;
    const wchar_t* text;
    double value;
    bool read;
  } rows[] = {
      {"european", {2, 3, L",", L".", L"", L""}, L"1.234,5", 1234.5, true},
      {"pair", {0, 3, L".", L"", L"", L"()"}, L"(5)", -5, true},
      {"empty pair", {0, 3, L".", L"", L"", L"()"}, L"()", 0, false},
      {"half pair", {0, 3, L".", L"", L"", L"()"}, L"5)", 5, true},
      {"currency", {0, 3, L".", L"", L"$", L""}, L"$12", 12, true},
      {"money", {2, 3, L".", L",", L"$", L"()"}, L"($1,234.56)", -1234.56, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CNumberVariable v(L"n", L"", L"");
    const Format& f = row.format;
    v.SetFormat(f.decimals, f.group, f.point, f.thousands, f.currency, f.negative);
    EXPECT_EQ(v.SetValue(row.text), row.read);
    // Checked for failed reads too: "()" returns false and leaves 0.
    EXPECT_DOUBLE_EQ(v.GetNumber(), row.value);
  }
}

TEST(NumberVariable, WriteToCellWritesTheNumberWithTheGivenFormat) {
  RecordingWorkbook book;
  RecordingSheet* sheet = book.AddSheet(L"S");
  WorkbookFormat* format = book.AddFormat();
  CNumberVariable v(L"n", L"3.7", L"");
  // A null sheet is refused, and the journal size checked below shows that nothing was written for
  // it.
  EXPECT_FALSE(v.WriteToCell(&book, nullptr, 0, 0, format));
  ASSERT_TRUE(v.WriteToCell(&book, sheet, 4, 1, format));
  // Still the one format made above, so the variable used the given format and added none.
  EXPECT_EQ(book.FormatCount(), 1);
  ASSERT_EQ(sheet->Journal().size(), 1u);
  // The cell gets the stored 3.7 at 17 significant digits, not the shown "3".
  EXPECT_EQ(sheet->Journal()[0], L"num 4,1 3.7000000000000002 f1");
}

// Gives the tests StartCapture and StopCapture, since the log line tells which kind of comparison
// ran.
class NumberCompare : public LoggedTest {};

TEST_F(NumberCompare, UsesTheStoredNumber) {
  CNumberVariable two(L"a", L"2", L"");
  CNumberVariable ten(L"b", L"10", L"");
  // As texts "2" would sort after "10", so -1 proves a numeric comparison.
  EXPECT_EQ(two.Compare(ten), -1);
  EXPECT_EQ(two.Compare(CVariable(L"s", L"10", L"")), -1);
  // Shown as "3" but stored as 3.7, so it is greater than the text "3".
  CNumberVariable shown3(L"c", L"3.7", L"");
  EXPECT_EQ(shown3.Compare(CVariable(L"s", L"3", L"")), 1);
  StartCapture();
  // "ten" is no number, so the shown texts decide, and "2" sorts before "ten".
  EXPECT_EQ(two.Compare(CVariable(L"s", L"ten", L"")), -1);
  const std::string log = StopCapture();
  EXPECT_NE(log.find("  Comparing two strings: \"2\", \"ten\""), std::string::npos) << log;
  StartCapture();
  two.Compare(ten);
  EXPECT_NE(StopCapture().find("  Comparing two numbers: \"2.000000\", \"10.000000\""),
            std::string::npos);
  CNumberVariable nan(L"n", L"nan", L"");
  EXPECT_EQ(nan.Compare(two), 1);  // unordered: the shown texts "nan" and "2" decide
}

}  // namespace
