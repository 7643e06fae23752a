// Special value texts of the variable manager: random numbers, [Date ...], [Time ...],
// [Env ...] and ranges. The date and time pictures follow the platform formatter's syntax
// (d dd ddd dddd, M MM MMM MMMM, y yy yyyy, g; h hh H HH m mm s ss t tt; '...' literal) with the
// English names of the default user locale. Every text is scanned by hand in one pass, so a
// long value costs linear time and no recursion.
#include "core/vars/variable_manager.h"

#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/base/random.h"
#include "platform/base/text_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

constexpr int64_t kMaxOffsetAmount = 99999999;  // more would leave the formatter's range anyway
constexpr int64_t kSecondsPerDay = 86400;

const wchar_t* const kDayNames[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                    L"Thursday", L"Friday", L"Saturday"};
const wchar_t* const kMonthNames[] = {L"January", L"February", L"March",     L"April",
                                      L"May",     L"June",     L"July",      L"August",
                                      L"September", L"October", L"November", L"December"};

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t DaysInMonth(int64_t y, int64_t m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// A local date and time of day as plain fields. Once "now" was read no zone is involved: the
// arithmetic runs on the fields as if they were UTC, as the platform's file-time arithmetic
// runs on local file times, so a daylight-saving change never moves the calendar day.
struct Moment {
  int64_t year, month, day, hour, minute, second;

  static Moment Now() {
    plat::LocalTime t = plat::GetClock().Local();
    return {t.year, t.month, t.day, t.hour, t.minute, t.second};
  }
  // The years the platform's formatter accepts.
  bool InFormatterRange() const { return year >= 1601 && year <= 9999; }

  // Shifts by whole seconds; false (nothing changed) when the result leaves the formatter's
  // range.
  bool AddSeconds(int64_t seconds) {
    if (!InFormatterRange() || seconds > kMaxShiftSeconds || seconds < -kMaxShiftSeconds) {
      return false;
    }
    std::tm fields = ToFields();
    std::time_t shifted = timegm(&fields) + static_cast<std::time_t>(seconds);
    std::tm result{};
    if (gmtime_r(&shifted, &result) == nullptr) return false;
    Moment m{result.tm_year + 1900LL, result.tm_mon + 1LL, result.tm_mday,
             result.tm_hour,          result.tm_min,       result.tm_sec};
    if (!m.InFormatterRange()) return false;
    *this = m;
    return true;
  }
  int DayOfWeek() const {
    std::tm fields = ToFields();
    timegm(&fields);
    return fields.tm_wday;
  }

 private:
  // Beyond about 8,400 years any shift leaves the formatter's range.
  static constexpr int64_t kMaxShiftSeconds = 8400LL * 366 * kSecondsPerDay;

  std::tm ToFields() const {
    std::tm fields{};
    fields.tm_year = static_cast<int>(year - 1900);
    fields.tm_mon = static_cast<int>(month - 1);
    fields.tm_mday = static_cast<int>(day);
    fields.tm_hour = static_cast<int>(hour);
    fields.tm_min = static_cast<int>(minute);
    fields.tm_sec = static_cast<int>(second);
    return fields;
  }
};

std::wstring Padded(int64_t value) {
  std::wstring text = std::to_wstring(value);
  return text.size() < 2 ? L"0" + text : text;
}

// Copies a quoted literal starting at picture[i] == '\'' and returns the index after it;
// '' inside the quotes stands for one quote.
size_t CopyQuoted(const std::wstring& picture, size_t i, std::wstring& out) {
  for (++i; i < picture.size(); ++i) {
    if (picture[i] != L'\'') {
      out += picture[i];
      continue;
    }
    if (i + 1 < picture.size() && picture[i + 1] == L'\'') {
      out += L'\'';
      ++i;
      continue;
    }
    return i + 1;
  }
  return i;
}

size_t RunLength(const std::wstring& picture, size_t i) {
  size_t n = 1;
  while (i + n < picture.size() && picture[i + n] == picture[i]) ++n;
  return n;
}

// Formats a picture: quoted text is copied, every run of one letter is handed to `field`,
// which appends its text and returns true, or returns false to have the run copied as it is.
template <typename Field>
std::wstring FormatPicture(const std::wstring& picture, Field field) {
  std::wstring out;
  for (size_t i = 0; i < picture.size();) {
    if (picture[i] == L'\'') {
      i = CopyQuoted(picture, i, out);
      continue;
    }
    size_t n = RunLength(picture, i);
    if (!field(picture[i], n, out)) out.append(n, picture[i]);
    i += n;
  }
  return out;
}

std::wstring FormatDate(const Moment& m, const std::wstring& picture) {
  return FormatPicture(picture, [&m](wchar_t c, size_t n, std::wstring& out) {
    switch (c) {
      case L'd':
        out += n == 1 ? std::to_wstring(m.day)
               : n == 2 ? Padded(m.day)
               : n == 3 ? std::wstring(kDayNames[m.DayOfWeek()], 3)
                        : kDayNames[m.DayOfWeek()];
        return true;
      case L'M':
        out += n == 1 ? std::to_wstring(m.month)
               : n == 2 ? Padded(m.month)
               : n == 3 ? std::wstring(kMonthNames[m.month - 1], 3)
                        : kMonthNames[m.month - 1];
        return true;
      case L'y':
        out += n == 1 ? std::to_wstring(m.year % 100)
               : n == 2 ? Padded(m.year % 100)
                        : std::to_wstring(m.year);
        return true;
      case L'g':
        out += L"A.D.";
        return true;
      default:
        return false;
    }
  });
}

// The time picture with the 24-hour format forced: "h" counts hours as "H" does.
std::wstring FormatTime24(const Moment& m, const std::wstring& picture) {
  return FormatPicture(picture, [&m](wchar_t c, size_t n, std::wstring& out) {
    int64_t value = c == L'h' || c == L'H' ? m.hour
                    : c == L'm'            ? m.minute
                    : c == L's'            ? m.second
                                           : -1;
    if (value >= 0) {
      out += n == 1 ? std::to_wstring(value) : Padded(value);
      return true;
    }
    if (c != L't') return false;
    out += m.hour < 12 ? (n == 1 ? L"A" : L"AM") : (n == 1 ? L"P" : L"PM");
    return true;
  });
}

// Takes out every sign not at the start with its digits, as if the search for the sign
// restarted at the beginning each time: the unit is the character now before the sign.
void ExtractSignOffsets(std::wstring& picture, wchar_t sign, int64_t direction,
                        std::vector<std::pair<wchar_t, int64_t>>& offsets) {
  std::wstring kept;
  size_t i = 0;
  for (; i < picture.size(); ++i) {
    if (picture[i] != sign) {
      kept += picture[i];
      continue;
    }
    if (kept.empty()) break;  // a sign at the start ends the search
    int64_t amount = 0;
    size_t j = i + 1;
    for (; j < picture.size() && plat::IsAsciiDigit(picture[j]); ++j) {
      amount = std::min(kMaxOffsetAmount, amount * 10 + (picture[j] - L'0'));
    }
    offsets.emplace_back(kept.back(), direction * amount);
    i = j - 1;
  }
  kept.append(picture, i, std::wstring::npos);
  picture = std::move(kept);
}

// Doubles every `letter`, then reduces every run of four to two.
void DoubleLetter(std::wstring& format, wchar_t letter) {
  ReplaceAll(format, std::wstring(1, letter), std::wstring(2, letter));
  ReplaceAll(format, std::wstring(4, letter), std::wstring(2, letter));
}

// Sums of offsets are kept far inside 64 bits; anything this large leaves the formatter's range.
int64_t Saturated(int64_t value) {
  constexpr int64_t kLimit = 1000000000000LL;
  return std::clamp(value, -kLimit, kLimit);
}

std::wstring ResolveDate(std::wstring picture) {
  auto offsets = CVariableManager::ExtractUnitOffsets(picture);
  int64_t days = 0;
  for (const auto& [unit, amount] : offsets) {
    if (unit == L'd' || unit == L'D') days = Saturated(days + amount);
  }
  Moment m = Moment::Now();
  if (!m.AddSeconds(days * kSecondsPerDay)) return L"";
  for (const auto& [unit, amount] : offsets) {
    if (unit == L'y' || unit == L'Y') m.year += amount;
    if (unit != L'M' && unit != L'm') continue;
    m.year += amount / 12;
    m.month += amount % 12;
    if (m.month > 12) {
      m.month -= 12;
      m.year += 1;
    } else if (m.month < 1) {
      m.month += 12;
      m.year -= 1;
    }
  }
  if (!m.InFormatterRange()) return L"";
  // The formatter refuses a day the month does not have; the last day of the month is what a
  // script that moves the 31st by a month means.
  m.day = std::min(m.day, DaysInMonth(m.year, m.month));
  return FormatDate(m, picture);
}

std::wstring ResolveTime(std::wstring picture) {
  auto offsets = CVariableManager::ExtractUnitOffsets(picture);
  int64_t shift = 0;
  for (const auto& [unit, amount] : offsets) {
    if (unit == L'H' || unit == L'h') shift = Saturated(shift + amount * 3600);
    if (unit == L'M' || unit == L'm') shift = Saturated(shift + amount * 60);
    if (unit == L'S' || unit == L's') shift = Saturated(shift + amount);
  }
  Moment m = Moment::Now();
  return m.AddSeconds(shift) ? FormatTime24(m, picture) : L"";
}

// ECMAScript \s as the range pattern reads it: the ASCII blanks.
bool IsBlank(wchar_t c) { return plat::IsAsciiSpace(c); }
// ECMAScript "." stops at a line terminator.
bool IsLineTerminator(wchar_t c) {
  return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029;
}

}  // namespace

bool CVariableManager::MatchRangePattern(const std::wstring& value, std::wstring& lower, std::wstring& upper) {
  // \s*\[\s*\d+\s*-\s*\d+\s*\].* over the whole text; the classes never overlap, so one greedy
  // pass decides.
  size_t i = 0;
  const size_t n = value.size();
  auto skipBlanks = [&] {
    while (i < n && IsBlank(value[i])) ++i;
  };
  auto digits = [&](std::wstring& out) {
    size_t start = i;
    while (i < n && plat::IsAsciiDigit(value[i])) ++i;
    out = value.substr(start, i - start);
    return i > start;
  };
  auto expect = [&](wchar_t c) {
    if (i >= n || value[i] != c) return false;
    ++i;
    return true;
  };
  skipBlanks();
  if (!expect(L'[')) return false;
  skipBlanks();
  if (!digits(lower)) return false;
  skipBlanks();
  if (!expect(L'-')) return false;
  skipBlanks();
  if (!digits(upper)) return false;
  skipBlanks();
  if (!expect(L']')) return false;
  for (; i < n; ++i) {
    if (IsLineTerminator(value[i])) return false;
  }
  return true;
}

namespace {

// A number in 0 .. span - 1 (span at least 1). A span within the generator's 0..32767 takes
// one draw, rand() % span; a wider one is drawn from 15-bit pieces up to 64 bits, uniformly
// (draws in the uneven top are redone), so the whole range can come out.
uint64_t RandomBelow(uint64_t span) {
  constexpr uint64_t kOneDraw = 32768;
  if (span <= kOneDraw) return static_cast<uint64_t>(plat::Rand()) % span;
  const uint64_t uneven = (0 - span) % span;  // 2^64 mod span: the biased lowest draws
  for (;;) {
    uint64_t draw = 0;
    for (int piece = 0; piece < 5; ++piece) {  // 75 bits, the low 64 kept
      draw = (draw << 15) | (static_cast<uint64_t>(plat::Rand()) & 0x7FFF);
    }
    if (draw >= uneven) return draw % span;
  }
}

int64_t ParseRangeBound(const std::wstring& digits) {
  int64_t value = 0;
  for (wchar_t c : digits) {
    int digit = c - L'0';
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      qel::Throw(CQelException::kExecution,
                              L"the value " + digits + L" in the range is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<std::pair<wchar_t, int64_t>> CVariableManager::ExtractUnitOffsets(
    std::wstring& picture) {
  std::vector<std::pair<wchar_t, int64_t>> offsets;
  ExtractSignOffsets(picture, L'+', 1, offsets);
  ExtractSignOffsets(picture, L'-', -1, offsets);
  return offsets;
}

bool CVariableManager::ResolveSpecialValue(const std::wstring& value, std::wstring& resolved,
                                           std::wstring& type, std::wstring& format) {
  resolved = value;
  if (!value.empty() && value.front() == L'[' && value.back() == L']') {
    struct RandomWord {
      const wchar_t* word;
      int high;  // first rand() % high
      int low;   // second rand() % low, 0 = none
    };
    static const RandomWord kRandomWords[] = {
        {L"[2-Digit Random Number]", 99, 0},
        {L"[3-Digit Random Number]", 999, 0},
        {L"[4-Digit Random Number]", 9999, 0},
        {L"[6-Digit Random Number]", 99, 9999},
        {L"[8-Digit Random Number]", 9999, 9999},
    };
    for (const RandomWord& row : kRandomWords) {
      if (value != row.word) continue;
      int64_t number = plat::Rand() % row.high;
      if (row.low != 0) number = number * 10000 + plat::Rand() % row.low;
      resolved = std::to_wstring(number);
      type = L"number";
      return true;
    }
    const std::wstring inner = value.substr(1, value.size() - 2);
    if (inner.rfind(L"Date ", 0) == 0) {
      std::wstring picture = inner.substr(5);
      resolved = ResolveDate(picture);
      ExtractUnitOffsets(picture);
      type = L"date";
      DoubleLetter(picture, L'M');
      DoubleLetter(picture, L'd');
      format = picture;
      return true;
    }
    if (inner.rfind(L"Time ", 0) == 0) {
      std::wstring picture = inner.substr(5);
      resolved = ResolveTime(picture);
      ExtractUnitOffsets(picture);
      type = L"time";
      for (wchar_t letter : {L'h', L'H', L'm', L's'}) DoubleLetter(picture, letter);
      format = picture;
      return true;
    }
    if (inner.rfind(L"Env ", 0) == 0) {
      std::wstring name = inner.substr(4);
      const char* env = std::getenv(plat::ToUtf8(name).c_str());
      if (env == nullptr) {
        qel::Throw(CQelException::kResource,
                                L"cannot find enviromnent variable: " + name + L" in the system");
      }
      resolved = plat::FromUtf8(env);
      type = L"string";
      return true;
    }
  }

  std::wstring lowerText;
  std::wstring upperText;
  if (!MatchRangePattern(value, lowerText, upperText)) return false;
  int64_t lower = ParseRangeBound(lowerText);
  int64_t upper = ParseRangeBound(upperText);
  if (upper < lower) {
    qel::Throw(CQelException::kExecution,
                            L"the first value in the range is bigger than the second");
  }
  const uint64_t span = static_cast<uint64_t>(upper - lower) + 1;
  resolved = std::to_wstring(lower + static_cast<int64_t>(RandomBelow(span)));
  type = L"number";
  return true;
}
