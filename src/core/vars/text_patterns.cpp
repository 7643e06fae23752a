/*
 * Matches short fixed forms by describing each as a row of elements and trying the possible
 * lengths of each element in turn. The date and time matchers pick a row by enum value and hand it
 * to MatchWhole, which starts the recursion in MatchFrom at the first element and first character.
 * The number form and the month/day order need no such table and are answered by direct scans. The
 * functions keep no state between calls.
 */
#include "core/vars/text_patterns.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

namespace {

constexpr bool InRange(wchar_t c, wchar_t lo, wchar_t hi) { return c >= lo && c <= hi; }
constexpr bool Digit(wchar_t c) { return InRange(c, L'0', L'9'); }

// One element of a fixed form: a field of one to four characters accepted by a predicate, a
// literal character, or a run of one or more blanks.
enum class Kind { Field, Literal, Blanks };
using FieldTest = bool (*)(std::wstring_view);

// The kind decides which member counts: test is called for a Field and must not be null there,
// literal is read for a Literal, and Blanks uses neither.
struct Element {
  Kind kind;
  FieldTest test = nullptr;
  wchar_t literal = 0;
};

// ([1-9]|0[1-9]|1[012])
bool Month(std::wstring_view s) {
  if (s.size() == 1) return InRange(s[0], L'1', L'9');
  return s.size() == 2 &&
         ((s[0] == L'0' && InRange(s[1], L'1', L'9')) || (s[0] == L'1' && InRange(s[1], L'0', L'2')));
}

// ([1-9]|[123]0|[012][1-9]|31)
bool Day(std::wstring_view s) {
  if (s.size() == 1) return InRange(s[0], L'1', L'9');
  if (s.size() != 2) return false;
  // The three parts cover 10, 20, 30, then 01 to 29 without those tens, then 31; "00" and "32"
  // fail. The month is not consulted, so 02/31 still has a valid form.
  return (InRange(s[0], L'1', L'3') && s[1] == L'0') ||
         (InRange(s[0], L'0', L'2') && InRange(s[1], L'1', L'9')) || (s[0] == L'3' && s[1] == L'1');
}

// (19[0-9]{2}|2[0-9]{3})
bool Year(std::wstring_view s) {
  if (s.size() != 4 || !Digit(s[2]) || !Digit(s[3])) return false;
  return (s[0] == L'1' && s[1] == L'9') || (s[0] == L'2' && Digit(s[1]));
}

// ([0-9]|[0-5][0-9])
bool Sexagesimal(std::wstring_view s) {
  if (s.size() == 1) return Digit(s[0]);
  return s.size() == 2 && InRange(s[0], L'0', L'5') && Digit(s[1]);
}

// ([0-9]|[0-1][0-9]|2[0-3])
bool Hour24(std::wstring_view s) {
  if (s.size() == 1) return Digit(s[0]);
  return s.size() == 2 &&
         ((InRange(s[0], L'0', L'1') && Digit(s[1])) || (s[0] == L'2' && InRange(s[1], L'0', L'3')));
}

// ([APap][mM])
bool AmPm(std::wstring_view s) {
  return s.size() == 2 && (s[0] == L'A' || s[0] == L'P' || s[0] == L'a' || s[0] == L'p') &&
         (s[1] == L'm' || s[1] == L'M');
}

// Year is the longest field. A longer field would need a higher limit here, since greater lengths
// are not tried.
constexpr size_t kLongestField = 4;

Element F(FieldTest test) { return {Kind::Field, test, 0}; }
Element L(wchar_t c) { return {Kind::Literal, nullptr, c}; }
Element Blanks() { return {Kind::Blanks, nullptr, 0}; }

// Tries every length of the element at `index` and recurses into the next: the depth is the
// number of elements (at most seven), never the length of the text.
bool MatchFrom(const Element* elements, size_t count, size_t index, std::wstring_view text,
               size_t pos) {
  if (index == count) return pos == text.size();
  const Element& e = elements[index];
  // This cannot wrap: each branch advances pos by no more than the characters left.
  const size_t left = text.size() - pos;
  switch (e.kind) {
    case Kind::Literal:
      return left > 0 && text[pos] == e.literal &&
             MatchFrom(elements, count, index + 1, text, pos + 1);
    case Kind::Field:
      // Shorter lengths come first, and a wrong guess is undone by the loop: in "12/5/2024" the
      // month first takes "1", the "/" fails against "2", and the second round takes "12".
      for (size_t len = 1; len <= std::min(left, kLongestField); ++len) {
        if (e.test(text.substr(pos, len)) && MatchFrom(elements, count, index + 1, text, pos + len))
          return true;
      }
      return false;
    case Kind::Blanks: {
      size_t run = 0;
      while (run < left && text[pos + run] == L' ') ++run;
      // Stopping at 1 makes at least one blank mandatory, so "10:30PM" does not match a 12-hour
      // form.
      for (size_t len = run; len >= 1; --len) {
        if (MatchFrom(elements, count, index + 1, text, pos + len)) return true;
      }
      return false;
    }
  }
  return false;
}

bool MatchWhole(std::initializer_list<Element> form, std::wstring_view text) {
  return MatchFrom(form.begin(), form.size(), 0, text, 0);
}

bool IsLineTerminator(wchar_t c) {
  return c == L'\n' || c == L'\r' || c == L'\u2028' || c == L'\u2029';
}

// The earliest end of an occurrence of either text at or after `from`; npos when none.
size_t EarliestEnd(std::wstring_view text, size_t from, std::wstring_view a, std::wstring_view b) {
  const size_t pa = text.find(a, from);
  const size_t pb = text.find(b, from);
  // npos must stay as it is: adding a length would wrap it to a small position. As the largest
  // size_t, it loses to a real position in the min below.
  const size_t ea = pa == std::wstring_view::npos ? pa : pa + a.size();
  const size_t eb = pb == std::wstring_view::npos ? pb : pb + b.size();
  return std::min(ea, eb);
}

// "^.*(first).*(second).*$" where `.` takes any character except a line terminator.
bool OneBeforeOther(std::wstring_view text, std::wstring_view first1, std::wstring_view first2,
                    std::wstring_view second1, std::wstring_view second2) {
  // The dots must cover the entire text and cannot cross a line terminator, so one anywhere rules
  // out a match.
  if (std::any_of(text.begin(), text.end(), IsLineTerminator)) return false;
  // The earliest end leaves the most text for the second conversion, so no later occurrence needs
  // trying. In "%m/%d" the first ends at 2 and the search from there finds "%d" at 3.
  const size_t end = EarliestEnd(text, 0, first1, first2);
  if (end == std::wstring_view::npos) return false;
  return EarliestEnd(text, end, second1, second2) != std::wstring_view::npos;
}

}  // namespace

bool MatchesNumberForm(std::wstring_view text) {
  if (text.empty()) return false;
  size_t i = 0;
  if (text[i] == L'+' || text[i] == L'-') ++i;
  while (i < text.size() && Digit(text[i])) ++i;
  // The digits are optional, so a lone "+" or "-" is accepted here; callers that need a value must
  // still read it.
  if (i == text.size()) return true;
  if (text[i] != L'.') return false;
  ++i;
  const size_t fractionStart = i;
  while (i < text.size() && Digit(text[i])) ++i;
  // A point needs a digit after it but none before: ".5" matches and "5." does not.
  return i > fractionStart && i == text.size();
}

// The forms overlap: "05/06/2024" fits both slash forms that end in the year, while "13/06/2024"
// fits just the one with the day first.
bool MatchesDateForm(DateForm form, std::wstring_view text) {
  switch (form) {
    case DateForm::MonthDayYearSlash:
      return MatchWhole({F(Month), L(L'/'), F(Day), L(L'/'), F(Year)}, text);
    case DateForm::MonthDayYearDash:
      return MatchWhole({F(Month), L(L'-'), F(Day), L(L'-'), F(Year)}, text);
    case DateForm::DayMonthYearSlash:
      return MatchWhole({F(Day), L(L'/'), F(Month), L(L'/'), F(Year)}, text);
    case DateForm::DayMonthYearDash:
      return MatchWhole({F(Day), L(L'-'), F(Month), L(L'-'), F(Year)}, text);
    case DateForm::YearMonthDayDash:
      return MatchWhole({F(Year), L(L'-'), F(Month), L(L'-'), F(Day)}, text);
  }
  return false;
}

bool MatchesTimeForm(TimeForm form, std::wstring_view text) {
  switch (form) {
    case TimeForm::Hour12Seconds:
      // Month accepts 1 to 12 with an optional leading zero, which is also the range of a 12-hour
      // clock, so it serves as the hour.
      return MatchWhole(
          {F(Month), L(L':'), F(Sexagesimal), L(L':'), F(Sexagesimal), Blanks(), F(AmPm)}, text);
    case TimeForm::Hour12:
      return MatchWhole({F(Month), L(L':'), F(Sexagesimal), Blanks(), F(AmPm)}, text);
    case TimeForm::Hour24Seconds:
      return MatchWhole({F(Hour24), L(L':'), F(Sexagesimal), L(L':'), F(Sexagesimal)}, text);
    case TimeForm::Hour24:
      return MatchWhole({F(Hour24), L(L':'), F(Sexagesimal)}, text);
  }
  return false;
}

// Letter case counts, so "%M" is not taken for a month. A format such as "%m %d %m" satisfies both
// this matcher and MatchesDayBeforeMonth, so the two answers do not exclude each other.
bool MatchesMonthBeforeDay(std::wstring_view format) {
  return OneBeforeOther(format, L"%m", L"M}}", L"%d", L"d}}");
}

bool MatchesDayBeforeMonth(std::wstring_view format) {
  return OneBeforeOther(format, L"%d", L"d}}", L"%m", L"M}}");
}
