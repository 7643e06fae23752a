// Matchers for the fixed text patterns of the variables: the number form, the date and time
// forms and the day/month order of a date format. Each is written out by hand instead of
// being left to a regular-expression engine, whose recursion per character overflows the stack
// on a long text; these run in bounded depth and linear time. Each matcher answers exactly as
// the ECMAScript expression quoted beside it, matched against the whole text.
#pragma once

#include <string_view>

// "^(?=.)([+-]?([0-9]*)(\.([0-9]+))?)$"
bool MatchesNumberForm(std::wstring_view text);

// The date forms, in the order they are tried.
enum class DateForm {
  MonthDayYearSlash,  //!< "MM/dd/yyyy"
  MonthDayYearDash,   //!< "MM-dd-yyyy"
  DayMonthYearSlash,  //!< "dd/MM/yyyy"
  DayMonthYearDash,   //!< "dd-MM-yyyy"
  YearMonthDayDash,   //!< "yyyy-MM-dd"
};
// The time forms, in the order they are tried.
enum class TimeForm {
  Hour12Seconds,  //!< "hh:mm:ss tt"
  Hour12,         //!< "hh:mm tt"
  Hour24Seconds,  //!< "HH:mm:ss"
  Hour24,         //!< "HH:mm"
};

bool MatchesDateForm(DateForm form, std::wstring_view text);
bool MatchesTimeForm(TimeForm form, std::wstring_view text);

// "^.*(\%m|M\}\}).*(\%d|d\}\}).*$": a month conversion before a day conversion.
bool MatchesMonthBeforeDay(std::wstring_view format);
// "^.*(\%d|d\}\}).*(\%m|M\}\}).*$": a day conversion before a month conversion.
bool MatchesDayBeforeMonth(std::wstring_view format);
