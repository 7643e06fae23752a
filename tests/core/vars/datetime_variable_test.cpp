// Date and time variables: user patterns, reading and showing values, date arithmetic (also
// across daylight-saving changes), comparison, and writing spreadsheet serials. Every table runs
// under UTC and under Europe/Berlin.
#include "core/vars/datetime_variable.h"

#include "core/base/qel_exception.h"
#include "recording_workbook.h"
#include "platform/base/clock.h"
#include "variable_test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

namespace {

// Both zones must give the same expected texts, so the tables hold wall-clock values without
// offsets. UTC has no clock changes; Europe/Berlin does, which is what makes the daylight-saving
// rows of the arithmetic table meaningful.
const char* const kZones[] = {"UTC", "Europe/Berlin"};

// 2022-12-12 06:22:42 UTC, a Monday.
constexpr int64_t kNowMillis = 1670826162007;

// Fixes both inputs that the results depend on: the current time, through the scoped virtual
// clock, and the local zone, through the test parameter. A test that needs the current date asks
// Today() instead of the system clock.
class DatetimeTest : public LoggedTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // Created here and released in TearDown, inside the base class's own setup and teardown, so
    // the zone of one run does not reach into the next.
    m_zone = std::make_unique<ScopedTimeZone>(GetParam());
  }
  void TearDown() override {
    m_zone.reset();
    LoggedTest::TearDown();
  }
  // Today in the zone of the test, as the virtual clock has it.
  std::tm Today() const {
    // The division drops the 7 milliseconds. The rest is 06:22:42 under UTC and 07:22:42 under
    // Europe/Berlin, on 12 December 2022 in both, so the zones differ in the hour but not in the
    // day.
    const time_t now = kNowMillis / 1000;
    std::tm t{};
    localtime_r(&now, &t);
    return t;
  }

  // Must stay declared before m_scopedClock, which takes it in its initializer: members are built
  // in declaration order and destroyed in reverse, so the clock outlives the scope that uses it.
  plat::VirtualClock m_clock{kNowMillis};
  plat::ScopedClock m_scopedClock{m_clock};
  std::unique_ptr<ScopedTimeZone> m_zone;
};

// Reads the value with one pattern and shows it with another. The constructor parses the value, so
// SetFormat afterwards changes only how the result is written. A null showPattern keeps the
// reading pattern for both.
std::wstring Shown(const wchar_t* type, const wchar_t* pattern, const wchar_t* value,
                   const wchar_t* showPattern = nullptr) {
  CDatetimeVariable v(L"d", value, L"", type, pattern);
  if (showPattern) v.SetFormat(showPattern);
  return v.GetValue();
}

TEST_P(DatetimeTest, UserPatternsBecomeFormats) {
  struct Row {
    const wchar_t* type;
    const wchar_t* pattern;
    // Two-letter and longer markers become strftime fields, while a lone d, M, h, H or m keeps its
    // letter and gets "}}" behind it, even inside a word: "weekday" turns into "weekd}}ay".
    // Lower-case mm means the month in a date (%m) but minutes in a datetime (%M). An empty
    // pattern gives the default of its type; a pattern with no known marker, such as "abc", gives
    // the full date and time format whatever the type.
    const wchar_t* format;
  } rows[] = {
      {L"date", L"dd/MM/yyyy", L"%d/%m/%Y"},
      {L"date", L"d/M/yy", L"d}}/M}}/%y"},
      {L"date", L"mm/dd/yyyy", L"%m/%d/%Y"},
      {L"date", L"MMMM d, yyyy", L"%B d}}, %Y"},
      {L"date", L"DD.MM.YYYY", L"%d.%m.%Y"},
      {L"date", L"weekday", L"weekd}}ay"},
      {L"date", L"yearday", L"yeard}}ay"},
      {L"time", L"hh:mm tt", L"%I:%M %p"},
      {L"time", L"h:m", L"h}}:m}}"},
      {L"time", L"HH:mm:ss", L"%H:%M:%S"},
      {L"datetime", L"yyyy-MM-dd HH:mm:ss", L"%Y-%m-%d %H:%M:%S"},
      {L"datetime", L"M/d/yyyy H:mm", L"M}}/d}}/%Y H}}:%M"},
      {L"datetime", L"mm/dd/yyyy", L"%M/%d/%Y"},
      {L"date", L"%d.%m.%Y", L"%m/%d/%Y %H:%M:%S"},
      {L"time", L"abc", L"%m/%d/%Y %H:%M:%S"},
      {L"datetime", L"abc", L"%m/%d/%Y %H:%M:%S"},
      {L"date", L"", L"%m/%d/%Y"},
      {L"time", L"", L"%H:%M:%S"},
      {L"datetime", L"", L"%m/%d/%Y %H:%M:%S"},
      {L"Other", L"", L"%m/%d/%Y %H:%M:%S"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.pattern));
    // The value is left empty because only the conversion of the pattern is under test here.
    CDatetimeVariable v(L"d", L"", L"", row.type, row.pattern);
    EXPECT_EQ(v.GetFormat(), row.format);
  }
  // An unknown type name is not kept: the variable becomes a datetime, which also explains the
  // format of the "Other" row.
  CDatetimeVariable other(L"d", L"", L"", L"Other", L"");
  EXPECT_EQ(other.GetType(), L"datetime");
}

// The expected texts pin down the counting rules. Weekdays run from Monday as 1 to Sunday as 7.
// The day of the year starts at 1, so 1 February is 31 + 1 = 32. Weeks are blocks of seven days
// from 1 January, whatever the weekday: 7 January is still in week 1 and 8 January opens week 2.
TEST_P(DatetimeTest, ShowsValuesThroughTheirPatterns) {
  struct Row {
    const char* name;
    const wchar_t* type;
    // Used only for parsing. Month names are read without regard to case ("march"), 12:30 am
    // becomes 00:30, and two-digit years split between 68, read as 2068, and 69, read as 1969.
    const wchar_t* readPattern;
    const wchar_t* value;
    // Lone markers are shown without leading zeros, and a lone h uses the 12-hour clock, so 0:07
    // through "h:m" gives "12:7".
    const wchar_t* showPattern;
    const wchar_t* shown;
  } rows[] = {
      {"d/M/yy", L"date", L"yyyy-MM-dd", L"2021-03-05", L"d/M/yy", L"5/3/21"},
      {"month name", L"date", L"yyyy-MM-dd", L"2021-03-05", L"MMMM d, yyyy", L"March 5, 2021"},
      {"weekday name", L"date", L"yyyy-MM-dd", L"2021-03-05", L"dddd", L"Friday"},
      {"short names", L"date", L"yyyy-MM-dd", L"2021-03-05", L"ddd MMM", L"Fri Mar"},
      {"12-hour", L"time", L"HH:mm", L"14:05", L"hh:mm tt", L"02:05 PM"},
      {"lone markers", L"time", L"HH:mm", L"0:07", L"h:m", L"12:7"},
      {"lone seconds", L"time", L"HH:mm:ss", L"13:04:09", L"H:m:s", L"13:4:9"},
      {"weekday number", L"date", L"yyyy-MM-dd", L"2021-03-07", L"weekday", L"7"},
      {"weekday monday", L"date", L"yyyy-MM-dd", L"2021-03-08", L"weekday", L"1"},
      {"yearday", L"date", L"yyyy-MM-dd", L"2021-02-01", L"yearday", L"32"},
      {"yearweek", L"date", L"yyyy-MM-dd", L"2021-01-08", L"yearweek/yyyy", L"2/2021"},
      {"yearweek first", L"date", L"yyyy-MM-dd", L"2021-01-07", L"yearweek/yyyy", L"1/2021"},
      {"datetime", L"datetime", L"yyyy-MM-dd HH:mm:ss", L"2021-03-05 08:09:10",
       L"M/d/yyyy H:mm", L"3/5/2021 8:09"},
      {"read month name", L"date", L"MMMM d, yyyy", L"march 5, 2021", L"yyyy-MM-dd",
       L"2021-03-05"},
      {"read short name", L"date", L"d MMM yyyy", L"5 Mar 2021", L"yyyy-MM-dd", L"2021-03-05"},
      {"read 12 AM", L"time", L"hh:mm tt", L"12:30 am", L"HH:mm", L"00:30"},
      {"read 12 PM", L"time", L"hh:mm tt", L"12:30 PM", L"HH:mm", L"12:30"},
      {"date drops time", L"date", L"yyyy-MM-dd", L"2021-03-05", L"yyyy-MM-dd", L"2021-03-05"},
      {"two-digit year", L"date", L"dd/MM/yy", L"05/03/68", L"yyyy", L"2068"},
      {"1900s two-digit year", L"date", L"dd/MM/yy", L"05/03/69", L"yyyy", L"1969"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Shown(row.type, row.readPattern, row.value, row.showPattern), row.shown);
  }
}

TEST_P(DatetimeTest, EmptyValuesHoldNow) {
  // The expected texts are built from the zone's own local time, since the hour differs between
  // the two runs.
  const std::tm today = Today();
  wchar_t date[16], time[16];
  // std::tm counts months from 0 and years from 1900, hence the two corrections.
  std::swprintf(date, 16, L"%02d/%02d/%04d", today.tm_mon + 1, today.tm_mday,
                today.tm_year + 1900);
  std::swprintf(time, 16, L"%02d:%02d:%02d", today.tm_hour, today.tm_min, today.tm_sec);
  EXPECT_EQ(Shown(L"date", L"", L""), date);
  EXPECT_EQ(Shown(L"time", L"", L""), time);
  EXPECT_EQ(Shown(L"datetime", L"", L""), std::wstring(date) + L" " + time);
  CDatetimeVariable v(L"d", L"", L"", L"date", L"");
  EXPECT_TRUE(v.IsValid());
  // A date holds midnight, not the current hour, which would be 6 or 7 here.
  EXPECT_EQ(v.GetFields().tm_hour, 0);
  // Setting an empty text later behaves like constructing with one: it succeeds and the variable
  // holds today again.
  EXPECT_TRUE(v.SetValue(L""));
  EXPECT_TRUE(v.IsValid());
  EXPECT_EQ(v.GetValue(), date);
}

TEST_P(DatetimeTest, UnreadableTextHoldsNowAndIsInvalid) {
  // Month 13 cannot be read with a month-first pattern. The variable then falls back to the
  // current date but reports itself invalid, so callers have to ask IsValid() rather than judge by
  // the fields.
  CDatetimeVariable v(L"d", L"13/25/2021", L"", L"date", L"MM/dd/yyyy");
  EXPECT_FALSE(v.IsValid());
  const std::tm today = Today();
  EXPECT_EQ(v.GetFields().tm_mday, today.tm_mday);
  EXPECT_EQ(v.GetFields().tm_year, today.tm_year);
  EXPECT_TRUE(v.SetValue(L"12/25/2021"));
  EXPECT_TRUE(v.IsValid());
  EXPECT_EQ(v.GetValueText(), L"12/25/2021");
  // SetValue returns true even for text it cannot read; only IsValid() tells the difference.
  EXPECT_TRUE(v.SetValue(L"garbage"));
  EXPECT_FALSE(v.IsValid());
}

TEST_P(DatetimeTest, TimeWithoutDateCarriesToday) {
  CDatetimeVariable v(L"t", L"10:30", L"", L"time", L"HH:mm");
  ASSERT_TRUE(v.IsValid());
  const std::tm today = Today();
  EXPECT_EQ(v.GetFields().tm_year, today.tm_year);
  // The day of the year together with the year identifies the whole date, so month and day need no
  // checks of their own.
  EXPECT_EQ(v.GetFields().tm_yday, today.tm_yday);
  StartCapture();
  // The string is parsed with this variable's own pattern, as the log line with "HH:mm" shows, and
  // both sides are then compared as times: 10:30 is later than 09:15, which gives 1.
  EXPECT_EQ(v.Compare(CVariable(L"s", L"09:15", L"")), 1);
  const std::string log = StopCapture();
  EXPECT_NE(log.find("  Time Object: \"09:15\" format: \"HH:mm\""), std::string::npos) << log;
  EXPECT_NE(log.find("  Comparing two Time Objects"), std::string::npos) << log;
}

struct ArithmeticRow {
  const char* name;
  const wchar_t* value;  // read with "yyyy-MM-dd HH:mm:ss"
  const wchar_t* function;
  // The lastdayofthemonth rows pass 0, as their result depends on the date alone.
  int32_t amount;
  const wchar_t* expected;
};

// A day that the target month lacks runs over into the next month instead of being clipped. 31
// January plus one month is 31 February, which is 31 - 28 = 3 March in 2021 and 31 - 29 = 2 March
// in 2020. In the daylight-saving rows, adding fixed 24-hour days would miss midnight under
// Europe/Berlin: 30 October 00:00 plus 48 hours is 31 October 23:00, not 1 November 00:00.
TEST_P(DatetimeTest, DateFunctionsCarryIntoTheNextUnit) {
  const ArithmeticRow rows[] = {
      {"addmonths end of january", L"2021-01-31 00:00:00", L"addmonths", 1, L"2021-03-03 00:00:00"},
      {"addmonths leap", L"2020-01-31 00:00:00", L"addmonths", 1, L"2020-03-02 00:00:00"},
      {"subtractdays leap", L"2020-03-01 00:00:00", L"subtractdays", 1, L"2020-02-29 00:00:00"},
      {"addyears leap day", L"2020-02-29 10:00:00", L"addyears", 1, L"2021-03-01 10:00:00"},
      {"subtractyears", L"2021-06-15 10:00:00", L"subtractyears", 2, L"2019-06-15 10:00:00"},
      {"subtractmonths", L"2021-03-31 10:00:00", L"subtractmonths", 1, L"2021-03-03 10:00:00"},
      {"addhours", L"2021-12-31 23:00:00", L"addhours", 2, L"2022-01-01 01:00:00"},
      {"subtracthours", L"2021-01-01 01:00:00", L"subtracthours", 2, L"2020-12-31 23:00:00"},
      {"addminutes", L"2021-01-01 23:59:00", L"addminutes", 1, L"2021-01-02 00:00:00"},
      {"subtractminutes", L"2021-01-01 00:00:00", L"subtractminutes", 90, L"2020-12-31 22:30:00"},
      {"addseconds", L"2021-01-01 23:59:59", L"addseconds", 1, L"2021-01-02 00:00:00"},
      {"subtractseconds", L"2021-01-01 00:00:00", L"subtractseconds", 1, L"2020-12-31 23:59:59"},
      // Across the daylight-saving changes of Europe (28 March and 31 October 2021): the calendar
      // day moves and the wall time stays.
      {"adddays into summer", L"2021-03-27 00:00:00", L"adddays", 2, L"2021-03-29 00:00:00"},
      {"adddays into winter", L"2021-10-30 00:00:00", L"adddays", 2, L"2021-11-01 00:00:00"},
      {"adddays a season", L"2021-07-01 00:00:00", L"adddays", 150, L"2021-11-28 00:00:00"},
      {"subtractdays a season", L"2021-12-01 00:00:00", L"subtractdays", 183, L"2021-06-01 00:00:00"},
      {"addmonths into winter", L"2021-10-15 00:00:00", L"addmonths", 1, L"2021-11-15 00:00:00"},
      {"subtractmonths into summer", L"2021-12-15 00:00:00", L"subtractmonths", 6,
       L"2021-06-15 00:00:00"},
      {"lastdayofthemonth leap", L"2024-02-10 14:30:00", L"lastdayofthemonth", 0,
       L"2024-02-29 00:00:00"},
      {"lastdayofthemonth march", L"2024-03-10 14:30:00", L"lastdayofthemonth", 0,
       L"2024-03-31 00:00:00"},
      {"lastdayofthemonth october", L"2021-10-31 23:30:00", L"lastdayofthemonth", 0,
       L"2021-10-31 00:00:00"},
      {"lastdayofthemonth december", L"2021-12-01 00:00:00", L"lastdayofthemonth", 0,
       L"2021-12-31 00:00:00"},
  };
  for (const ArithmeticRow& row : rows) {
    SCOPED_TRACE(row.name);
    CDatetimeVariable v(L"d", row.value, L"", L"datetime", L"yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(v.IsValid());
    EXPECT_TRUE(v.ApplyFunction(row.function, L"", L"", row.amount, nullptr));
    EXPECT_EQ(v.GetValue(), row.expected);
    // The new fields are a consistent point in time: converting them again changes nothing.
    std::tm again = v.GetFields();
    // A value of -1 leaves it to the conversion to work out whether daylight saving applies. A
    // date moved across a clock change with a stale flag would show up here as a shifted hour or
    // day.
    again.tm_isdst = -1;
    ASSERT_TRUE(NormalizeLocalTime(again));
    EXPECT_EQ(again.tm_mday, v.GetFields().tm_mday);
    EXPECT_EQ(again.tm_hour, v.GetFields().tm_hour);
  }
}

TEST_P(DatetimeTest, DateFunctionsWithFormatsAndUnknownWords) {
  CDatetimeVariable v(L"d", L"2021-03-05", L"", L"date", L"yyyy-MM-dd");
  // The format argument replaces the variable's format along with the date change, so GetValue()
  // answers in the new pattern from then on.
  EXPECT_TRUE(v.ApplyFunction(L"adddays", L"", L"dd.MM.yyyy", 1, nullptr));
  EXPECT_EQ(v.GetValue(), L"06.03.2021");
  // A word that is no date function still succeeds when a format comes with it: only the format is
  // applied. The same word without a format returns false on the next call.
  EXPECT_TRUE(v.ApplyFunction(L"reverse", L"", L"yyyy", std::nullopt, nullptr));
  EXPECT_EQ(v.GetValue(), L"2021");
  EXPECT_FALSE(v.ApplyFunction(L"reverse", L"", L"", std::nullopt, nullptr));
  EXPECT_FALSE(v.ApplyFunction(L"trim", L"", L"", std::nullopt, nullptr));
  // Function names are matched with their case, so "AddDays" is unknown.
  EXPECT_FALSE(v.ApplyFunction(L"AddDays", L"", L"", 1, nullptr));
  // Still 5 + 1 = 6: neither the format-only call nor the refused ones moved the date.
  EXPECT_EQ(v.GetFields().tm_mday, 6);
}

// Both the starting date and the result are checked: 2 January 1970 is accepted as a start, but
// five days earlier is 28 December 1969. The upper limit raises the same message, although its
// text speaks only of 1970. The word "time" or "date" in the message follows the function, not the
// variable's type. The amounts at both ends of int32_t must end in this error too and not wrap
// around to a plausible date.
TEST_P(DatetimeTest, DateFunctionsRefuseDatesBefore1970AndBeyond3000) {
  struct Row {
    const char* name;
    const wchar_t* value;
    const wchar_t* function;
    int32_t amount;
    const wchar_t* message;  // null: no error, result false
  } rows[] = {
      {"before 1970", L"1960-05-05", L"adddays", 1,
       L"Failed to update date variable. Date functions are for dates past 1970"},
      {"into 1969", L"1970-01-02", L"subtractdays", 5,
       L"Failed to update date variable. Date functions are for dates past 1970"},
      {"time before 1970", L"1969-05-05", L"addhours", 1,
       L"Failed to update time variable. Time functions are for dates past 1970"},
      {"beyond 3000", L"2999-12-01", L"addyears", 2,
       L"Failed to update date variable. Date functions are for dates past 1970"},
      {"huge amount", L"2021-01-01", L"addyears", 2147483647,
       L"Failed to update date variable. Date functions are for dates past 1970"},
      {"smallest amount", L"2021-01-01", L"subtractdays", -2147483647 - 1,
       L"Failed to update date variable. Date functions are for dates past 1970"},
      {"1900", L"1900-05-05", L"adddays", 1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CDatetimeVariable v(L"d", row.value, L"", L"date", L"yyyy-MM-dd");
    // Kept to show that a refused function leaves the variable as it was, whether it throws or
    // returns false.
    const std::wstring before = v.GetValue();
    // The 1900 row is refused without an exception: the result is false and the value stays.
    if (!row.message) {
      EXPECT_FALSE(v.ApplyFunction(row.function, L"", L"", row.amount, nullptr));
      EXPECT_EQ(v.GetValue(), before);
      continue;
    }
    kxtest::ExpectQelError([&] { v.ApplyFunction(row.function, L"", L"", row.amount, nullptr); }, 1,
                           row.message);
    EXPECT_EQ(v.GetValue(), before);
  }
}

TEST_P(DatetimeTest, ComparisonTable) {
  struct Row {
    const char* name;
    const wchar_t* type;
    const wchar_t* pattern;
    const wchar_t* value;
    const wchar_t* otherType;  // null: a string variable
    const wchar_t* otherPattern;
    const wchar_t* otherValue;
    int32_t expected;
    // A part of the expected log output. It tells which way of comparing was taken, which the
    // result alone would not show.
    const char* logged;
  } rows[] = {
      {"date against datetime", L"date", L"yyyy-MM-dd", L"2021-03-05", L"datetime",
       L"yyyy-MM-dd HH:mm", L"2021-03-05 08:00", -1, "  Comparing two Date/Time Objects"},
      {"two dates", L"date", L"yyyy-MM-dd", L"2021-03-05", L"date", L"dd/MM/yyyy",
       L"05/03/2021", 0, "  Comparing two Date Objects"},
      {"two times", L"time", L"HH:mm", L"10:30", L"time", L"hh:mm tt", L"10:30 PM", -1,
       "  Comparing two Time Objects"},
      {"day-first reads day-first", L"date", L"dd/MM/yyyy", L"03/04/2021", nullptr, nullptr,
       L"03/04/2021", 0, "  Date Object: \"03/04/2021\" format: \"dd/MM/yyyy\""},
      {"day-first later", L"date", L"dd/MM/yyyy", L"04/04/2021", nullptr, nullptr,
       L"03/04/2021", 1, "  Comparing two Date Objects"},
      {"month-first reads month-first", L"date", L"MM/dd/yyyy", L"03/04/2021", nullptr,
       nullptr, L"03/04/2021", 0, "  Date Object: \"03/04/2021\" format: \"MM/dd/yyyy\""},
      {"month-first against 4 March", L"date", L"MM/dd/yyyy", L"03/05/2021", nullptr, nullptr,
       L"03/04/2021", 1, "Comparing two Date Objects"},
      {"text falls back to strings", L"date", L"yyyy-MM-dd", L"2021-03-05", nullptr, nullptr,
       L"soon", -1, "  Comparing two strings: \"2021-03-05\", \"soon\""},
      {"before 1970 compares as text", L"date", L"yyyy-MM-dd", L"1960-01-02", nullptr, nullptr,
       L"1961-01-01", -1, "Comparing two strings"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A string on the other side is parsed with this variable's pattern. If it cannot be read, or
    // a date lies before 1970, the shown texts are compared instead: "2021-03-05" sorts before
    // "soon" because '2' comes before 's'.
    CDatetimeVariable mine(L"a", row.value, L"", row.type, row.pattern);
    std::unique_ptr<CVariable> other;
    if (row.otherType) {
      other = std::make_unique<CDatetimeVariable>(L"b", row.otherValue, L"", row.otherType,
                                                  row.otherPattern);
    } else {
      other = std::make_unique<CVariable>(L"b", row.otherValue, L"");
    }
    // The capture covers only this one comparison, so the reversed one below cannot supply the
    // expected log text.
    StartCapture();
    const int32_t result = mine.Compare(*other);
    const std::string log = StopCapture();
    EXPECT_EQ(result, row.expected);
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    // Asked the other way round, a string variable hands the comparison to the date.
    if (!row.otherType) {
      EXPECT_EQ(other->Compare(mine), -row.expected);
    }
  }
}

TEST_P(DatetimeTest, CompareTimeStructsOrdersPointsInTime) {
  // On this day the clocks of Europe/Berlin go back at 03:00. The two times are therefore four
  // hours apart there and three under UTC, but their order is the same, and neither falls into the
  // repeated hour.
  CDatetimeVariable a(L"a", L"2021-10-31 01:00:00", L"", L"datetime", L"yyyy-MM-dd HH:mm:ss");
  CDatetimeVariable b(L"b", L"2021-10-31 04:00:00", L"", L"datetime", L"yyyy-MM-dd HH:mm:ss");
  EXPECT_EQ(CompareTimeStructs(a.GetFields(), b.GetFields()), -1);
  EXPECT_EQ(CompareTimeStructs(b.GetFields(), a.GetFields()), 1);
  EXPECT_EQ(CompareTimeStructs(a.GetFields(), a.GetFields()), 0);
  // Zeroed fields mean January, and tm_year counts from 1900, so this is 1 January 1960. The day
  // has to be set because 0 would mean the last day of the month before.
  std::tm old{};
  old.tm_year = 60;
  old.tm_mday = 1;
  old.tm_isdst = -1;
  // -2 is a result apart from -1, 0 and 1: a time before 1970 could not be compared, so callers
  // must not treat every negative result as "earlier".
  EXPECT_EQ(CompareTimeStructs(old, a.GetFields()), -2);
}

// The candidate whose day and month stand in the same order as in the variable's own format is
// chosen; lone markers such as d/M count as well. A format without day and month gives the
// month-first candidate here, and an empty list gives an empty text.
TEST_P(DatetimeTest, ChoosePatternFollowsTheFormatsOrder) {
  const std::vector<std::wstring> both = {L"MM/dd/yyyy", L"dd/MM/yyyy"};
  EXPECT_EQ(CDatetimeVariable(L"d", L"", L"", L"date", L"dd/MM/yyyy").ChoosePattern(both),
            L"dd/MM/yyyy");
  EXPECT_EQ(CDatetimeVariable(L"d", L"", L"", L"date", L"d/M/yyyy").ChoosePattern(both),
            L"dd/MM/yyyy");
  EXPECT_EQ(CDatetimeVariable(L"d", L"", L"", L"date", L"MM/dd/yyyy").ChoosePattern(both),
            L"MM/dd/yyyy");
  EXPECT_EQ(CDatetimeVariable(L"d", L"", L"", L"date", L"yyyy").ChoosePattern(both),
            L"MM/dd/yyyy");
  EXPECT_EQ(CDatetimeVariable(L"d", L"", L"", L"date", L"dd/MM/yyyy").ChoosePattern({}), L"");
}

TEST_P(DatetimeTest, WriteToCellWritesTheSerialOf1900) {
  RecordingWorkbook book;
  RecordingSheet* sheet = book.AddSheet(L"S");
  WorkbookFormat* format = book.AddFormat();
  CDatetimeVariable v(L"d", L"2021-03-05 12:00:00", L"", L"datetime", L"yyyy-MM-dd HH:mm:ss");
  // Without a workbook nothing is written, which the single journal entry after the second call
  // confirms.
  EXPECT_FALSE(v.WriteToCell(nullptr, sheet, 0, 0, format));
  ASSERT_TRUE(v.WriteToCell(&book, sheet, 2, 3, format));
  ASSERT_EQ(sheet->Journal().size(), 1u);
  // The serial counts days, with 1 January 2021 as 44197. Adding 31 + 28 + 4 days gives 44260 for
  // 5 March, and noon adds half a day.
  EXPECT_EQ(sheet->Journal()[0], L"num 2,3 44260.5 f1");
}

// Runs each test of the fixture once per zone and names the runs after it.
INSTANTIATE_TEST_SUITE_P(Zones, DatetimeTest, ::testing::ValuesIn(kZones),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             // Test names may hold only letters, digits and underscores, so
                             // "Europe/Berlin" becomes "Europe_Berlin".
                             if (c == '/') c = '_';
                           }
                           return name;
                         });

}  // namespace
