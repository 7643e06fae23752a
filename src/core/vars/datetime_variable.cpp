/*
 * Converts user patterns to formats, reads texts into calendar fields, prints them back, and
 * shifts and compares them. A format mixes percent codes for padded fields with markers ending in
 * }} for unpadded ones. SetValue turns the markers into codes for ParseText, stores the fields and
 * rebuilds the value text through FormatTime, which finishes in ExpandMarkers. The type selects
 * the conversion table and the default format, so it must be set before the format, and the format
 * before a text is read. Date functions change the fields alone; GetValue therefore formats them
 * afresh.
 */
#include "core/vars/datetime_variable.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/base/text_helpers.h"
#include "core/vars/text_patterns.h"
#include "core/vars/workbook.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"

#include <array>
#include <climits>

namespace {

const wchar_t* const kDefaultDateFormat = L"%m/%d/%Y";
const wchar_t* const kDefaultTimeFormat = L"%H:%M:%S";
const wchar_t* const kDefaultDatetimeFormat = L"%m/%d/%Y %H:%M:%S";

// Windows' calendar conversion ends with 3000-12-31 23:59:59 UTC; scripts rely on it refusing
// what lies outside 1970 to 3000, so ours refuses the same.
constexpr time_t kLastConvertible = 32535215999;

// The position is the tm_mon value, and in the next table tm_wday with Sunday as 0; ReadName
// returns it unchanged.
const std::array<const wchar_t*, 12> kMonthNames = {
    L"January", L"February", L"March",     L"April",   L"May",      L"June",
    L"July",    L"August",   L"September", L"October", L"November", L"December"};
const std::array<const wchar_t*, 7> kWeekdayNames = {
    L"Sunday", L"Monday", L"Tuesday", L"Wednesday", L"Thursday", L"Friday", L"Saturday"};

void Log(const wchar_t* text) { CLogManager::GetInstance()->Write(text, kLogInfo); }
// Callers of this one build the text only when CLogManager::WillWrite(kLogInfo).
void Log(const std::wstring& text) { CLogManager::GetInstance()->WriteString(text, kLogInfo); }

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring TwoDigits(int value) {
  std::wstring text = std::to_wstring(value);
  return text.size() < 2 ? L"0" + text : text;
}

bool Contains(const std::wstring& text, const wchar_t* part) {
  return text.find(part) != std::wstring::npos;
}

// One step of a user-pattern conversion: every `from` becomes `to`, only while none of the
// `unless` texts occurs.
struct PatternStep {
  const wchar_t* from;
  const wchar_t* to;
  // Unused slots stay null and are skipped by ApplySteps.
  std::array<const wchar_t*, 3> unless{};
};

// Order matters: longer runs come first, or yyyy would turn into %y%y. The guards on the single
// letters keep a step from rewriting the letter inside a code or marker made earlier. For example,
// d.M.yyyy becomes d.M.%Y, then d.M}}.%Y, then d}}.M}}.%Y.
const PatternStep kDateSteps[] = {
    {L"yyyy", L"%Y"}, {L"yy", L"%y"},  {L"YYYY", L"%Y"},
    {L"YY", L"%y"},   {L"MMMM", L"%B"}, {L"MMM", L"%b"},
    {L"MM", L"%m"},   {L"mmmm", L"%B"}, {L"mmm", L"%b"},
    {L"mm", L"%m"},   {L"M", L"M}}"},   {L"m", L"M}}", {L"%m", L"M}}"}},
    {L"dddd", L"%A"}, {L"ddd", L"%a"},  {L"dd", L"%d"},
    {L"DDDD", L"%A"}, {L"DDD", L"%a"},  {L"DD", L"%d"},
    {L"D", L"d}}"},   {L"d", L"d}}", {L"%d", L"d}}"}},
};

// Here m means minutes, and the case of h selects the 24-hour or 12-hour clock: h:mm tt becomes
// h}}:%M %p.
const PatternStep kTimeSteps[] = {
    {L"HH", L"%H"}, {L"hh", L"%I"}, {L"mm", L"%M"}, {L"m", L"m}}"},
    {L"ss", L"%S"}, {L"s", L"s}}"}, {L"tt", L"%p"}, {L"H", L"H}}", {L"%H", L"%I"}},
    {L"h", L"h}}", {L"%H", L"%I", L"H}}"}},
};

// With date and time in one pattern, M is the month and m the minute. The M step must run before
// mm yields %M, whose letter it would otherwise rewrite, and the m step is guarded against the
// month code %m. M/d/yyyy h:mm becomes M}}/d}}/%Y h}}:%M.
const PatternStep kDatetimeSteps[] = {
    {L"yyyy", L"%Y"}, {L"yy", L"%y"},  {L"MMMM", L"%B"},          {L"MMM", L"%b"},
    {L"MM", L"%m"},   {L"M", L"M}}"},  {L"dddd", L"%A"},          {L"ddd", L"%a"},
    {L"dd", L"%d"},   {L"HH", L"%H"},  {L"H", L"H}}", {L"%H"}},    {L"hh", L"%I"},
    {L"h", L"h}}"},   {L"mm", L"%M"},  {L"ss", L"%S"},            {L"s", L"s}}"},
    {L"tt", L"%p"},   {L"m", L"m}}", {L"%m"}}, {L"d", L"d}}", {L"%d"}},
};

// Each step works on the text left by the earlier ones. The result tells whether something was
// replaced, which is how ConvertPattern recognises a pattern without known fields.
template <size_t N>
bool ApplySteps(const PatternStep (&steps)[N], std::wstring& text) {
  bool changed = false;
  for (const PatternStep& step : steps) {
    const bool blocked = std::any_of(step.unless.begin(), step.unless.end(), [&](const wchar_t* u) {
      return u && Contains(text, u);
    });
    if (blocked || !Contains(text, step.from)) continue;
    ReplaceAll(text, step.from, step.to);
    changed = true;
  }
  return changed;
}

// Reads an unsigned decimal number the way the C library's time reader does: blanks first, at
// most `width` digits, no further digit once another would exceed `to`.
bool ReadNumber(const std::wstring& text, size_t& pos, int from, int to, int width, int* value) {
  while (pos < text.size() && text[pos] == L' ') ++pos;
  if (pos >= text.size() || !plat::IsAsciiDigit(text[pos])) return false;
  int read = 0;
  int left = width;
  // With a limit of 31, the text 45 stops after the 4, because 40 is already too large, and the 5
  // stays for the next format character. With a limit of 12, the text 13 is read whole and then
  // fails the range check.
  do {
    read = read * 10 + (text[pos++] - L'0');
  } while (--left > 0 && read * 10 <= to && pos < text.size() && plat::IsAsciiDigit(text[pos]));
  if (read < from || read > to) return false;
  *value = read;
  return true;
}

// Reads one of the names, full or abbreviated to three letters, in any ASCII case.
template <size_t N>
bool ReadName(const std::wstring& text, size_t& pos, const std::array<const wchar_t*, N>& names,
              int* index) {
  for (size_t i = 0; i < N; ++i) {
    const std::wstring full = names[i];
    // The full name is tried first; otherwise March would match as Mar and leave ch behind to
    // upset the rest of the format.
    for (const std::wstring& name : {full, full.substr(0, 3)}) {
      // The position may equal the text length, which gives an empty view and no match; a larger
      // one would make substr throw.
      if (plat::EqualsNoCase(std::wstring_view(text).substr(pos, name.size()), name)) {
        pos += name.size();
        *index = static_cast<int>(i);
        return true;
      }
    }
  }
  return false;
}

// Fills weekday, day of the year and carries with the plain calendar, for fields that the
// local-time conversion refuses (before 1970): they can still be shown.
void NormalizeCalendarOnly(std::tm& fields) {
  // timegm applies no time zone and also carries overflowing fields, so 31 February 1960 becomes 2
  // March 1960. It clears the daylight-saving flag, which is put back to -1 so that a later local
  // conversion decides it.
  std::tm copy = fields;
  copy.tm_isdst = 0;
  timegm(&copy);
  copy.tm_isdst = -1;
  fields = copy;
}

bool AddWithin(int& field, int64_t amount) {
  // The sum is formed in 64 bits, where it cannot overflow, and the field is left alone when the
  // sum does not fit an int.
  const int64_t sum = static_cast<int64_t>(field) + amount;
  if (sum < INT_MIN || sum > INT_MAX) return false;
  field = static_cast<int>(sum);
  return true;
}

}  // namespace

bool NormalizeLocalTime(std::tm& fields) {
  std::tm copy = fields;
  const time_t when = mktime(&copy);
  // mktime reports failure as -1, so the test for negative values catches failures together with
  // times before 1970.
  if (when < 0 || when > kLastConvertible) return false;
  fields = copy;
  return true;
}

int32_t CompareTimeStructs(const std::tm& a, const std::tm& b) {
  // mktime rewrites its argument, so both sides are converted on copies.
  std::tm ca = a;
  std::tm cb = b;
  const time_t ta = mktime(&ca);
  const time_t tb = mktime(&cb);
  if (ta < 0 || tb < 0 || ta > kLastConvertible || tb > kLastConvertible) return -2;
  if (ta == tb) return 0;
  return ta > tb ? 1 : -1;
}

CDatetimeVariable::CDatetimeVariable(std::wstring name, std::wstring value, std::wstring scope,
                                     std::wstring type, std::wstring userPattern)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  // Type, format and value go in this order because each step depends on the one before it.
  SetType(std::move(type));
  SetFormat(std::move(userPattern));
  if (m_Value.empty()) {
    // m_Value stays empty here; GetValue still shows the current time because it formats the
    // fields.
    SetToNow();
    m_Valid = true;
    return;
  }
  const std::wstring given = m_Value;
  SetValue(given);
}

void CDatetimeVariable::SetType(std::wstring type) {
  plat::LowerAsciiInPlace(type);
  // The format is not touched, so after a change of type it still belongs to the old one until
  // SetFormat runs.
  m_Type = KnownType(type == L"time" || type == L"date" ? std::wstring_view(type) : L"datetime");
}

void CDatetimeVariable::SetFormat(std::wstring userPattern) {
  if (userPattern.empty()) {
    if (m_Type == L"date") {
      m_Format = kDefaultDateFormat;
    } else if (m_Type == L"time") {
      m_Format = kDefaultTimeFormat;
    } else if (m_Format.empty()) {
      // An empty pattern resets a date or a time to its default, but a date-time keeps the format
      // it already has.
      m_Format = kDefaultDatetimeFormat;
    }
    return;
  }
  m_Format = ConvertPattern(userPattern);
  // A pattern without a known field gives the date-time default, whatever the type.
  if (m_Format.empty()) m_Format = kDefaultDatetimeFormat;
}

std::wstring CDatetimeVariable::ConvertPattern(const std::wstring& userPattern) const {
  std::wstring text = userPattern;
  bool changed = false;
  if (m_Type == L"date") {
    changed = ApplySteps(kDateSteps, text);
  } else if (m_Type == L"time") {
    changed = ApplySteps(kTimeSteps, text);
  } else {
    changed = ApplySteps(kDatetimeSteps, text);
  }
  // Text that already is a format matches no step: %m/%d/%Y on a date comes back empty.
  return changed ? text : L"";
}

void CDatetimeVariable::SetToNow() {
  const time_t now = static_cast<time_t>(plat::GetClock().UnixMillis() / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  // Leaves daylight saving to the next conversion. The flag that holds now need not hold at
  // midnight, where a date is moved below.
  local.tm_isdst = -1;
  if (m_Type == L"date") {
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
  }
  m_DateTime = local;
}

bool CDatetimeVariable::SetValue(const std::wstring& value) {
  m_Valid = false;
  std::wstring text = value;
  if (text.empty()) {
    SetToNow();
    text = GetValue();
    // Set before the reading below, so an empty value counts as valid even when the current time,
    // shown in this format, cannot be read back.
    m_Valid = true;
  }
  // Markers and codes differ just in padding on output, and the parser accepts one or two digits
  // for either. The format d}}.M}}.%Y is thus read as %d.%m.%Y and accepts 5.3.2024.
  std::wstring reading = m_Format;
  ReplaceAll(reading, L"M}}", L"%m");
  ReplaceAll(reading, L"d}}", L"%d");
  ReplaceAll(reading, L"H}}", L"%H");
  ReplaceAll(reading, L"h}}", L"%I");
  ReplaceAll(reading, L"m}}", L"%M");
  ReplaceAll(reading, L"s}}", L"%S");
  std::tm read{};
  if (ParseText(text, reading, read)) {
    m_DateTime = read;
    m_Valid = true;
  } else {
    SetToNow();
  }
  // The stored text is rebuilt from the fields: 5/3/2024 read with %m/%d/%Y is kept as 05/03/2024,
  // and an unreadable text is replaced by the current time.
  m_Value = FormatTime(m_Format);
  return true;
}

bool CDatetimeVariable::ParseText(const std::wstring& text, const std::wstring& format,
                                  std::tm& fields) const {
  // The fields are collected in a local copy and handed over at the end, so a failed reading
  // leaves the caller's structure alone. Text remaining after the end of the format is ignored:
  // 03/04/2024 10:00 can be read with %m/%d/%Y.
  if (text.empty() || format.empty()) return false;
  std::tm t{};
  bool havePm = false, isPm = false, haveTwelveHour = false;
  size_t pos = 0;
  for (size_t f = 0; f < format.size(); ++f) {
    const wchar_t fc = format[f];
    // White space in the format matches a run of any length in the text, including none.
    if (plat::IsAsciiSpace(fc)) {
      while (pos < text.size() && plat::IsAsciiSpace(text[pos])) ++pos;
      continue;
    }
    // A percent sign at the very end of the format has no code letter and is matched literally.
    if (fc != L'%' || f + 1 == format.size()) {
      if (pos >= text.size() || text[pos] != fc) return false;
      ++pos;
      continue;
    }
    int value = 0;
    switch (format[++f]) {
      case L'Y':
        if (!ReadNumber(text, pos, 0, 9999, 4, &value)) return false;
        t.tm_year = value - 1900;
        break;
      case L'y':
        if (!ReadNumber(text, pos, 0, 99, 2, &value)) return false;
        // Two-digit years split at 69: 68 gives 2068 and 69 gives 1969.
        t.tm_year = value < 69 ? value + 100 : value;
        break;
      case L'm':
        if (!ReadNumber(text, pos, 1, 12, 2, &value)) return false;
        t.tm_mon = value - 1;
        break;
      case L'd':
      case L'e':
        if (!ReadNumber(text, pos, 1, 31, 2, &value)) return false;
        t.tm_mday = value;
        break;
      case L'H':
        if (!ReadNumber(text, pos, 0, 23, 2, &value)) return false;
        t.tm_hour = value;
        // A 24-hour field after a 12-hour one wins, and AM or PM then has no effect on the hour.
        haveTwelveHour = false;
        break;
      case L'I':
        if (!ReadNumber(text, pos, 1, 12, 2, &value)) return false;
        t.tm_hour = value;
        haveTwelveHour = true;
        break;
      case L'M':
        if (!ReadNumber(text, pos, 0, 59, 2, &value)) return false;
        t.tm_min = value;
        break;
      case L'S':
        if (!ReadNumber(text, pos, 0, 60, 2, &value)) return false;
        t.tm_sec = value;
        break;
      case L'p': {
        const std::wstring_view rest = std::wstring_view(text).substr(pos, 2);
        if (plat::EqualsNoCase(rest, L"AM")) {
          isPm = false;
        } else if (plat::EqualsNoCase(rest, L"PM")) {
          isPm = true;
        } else {
          return false;
        }
        havePm = true;
        pos += 2;
        break;
      }
      case L'B':
      case L'b':
      case L'h':
        if (!ReadName(text, pos, kMonthNames, &value)) return false;
        t.tm_mon = value;
        break;
      case L'A':
      case L'a':
        if (!ReadName(text, pos, kWeekdayNames, &value)) return false;
        // The weekday is checked as a word, but normalisation recomputes it from the date, so a
        // weekday that contradicts the date is not rejected.
        t.tm_wday = value;
        break;
      case L'%':
        if (pos >= text.size() || text[pos] != L'%') return false;
        ++pos;
        break;
      default:
        return false;
    }
  }
  // On the 12-hour clock 12 AM is midnight and 12 PM noon; without AM or PM the hour is taken
  // as written.
  if (haveTwelveHour && havePm) t.tm_hour = t.tm_hour % 12 + (isPm ? 12 : 0);

  // No date was read, as with a plain time of day, so the time is placed on today. A day that was
  // read is at least 1, so a text with a day does not come here.
  if (t.tm_year == 0 && t.tm_mon == 0 && t.tm_mday == 0) {
    const time_t now = static_cast<time_t>(plat::GetClock().UnixMillis() / 1000);
    std::tm today{};
    localtime_r(&now, &today);
    t.tm_year = today.tm_year;
    t.tm_mon = today.tm_mon;
    t.tm_mday = today.tm_mday;
  } else if (m_Type == L"date") {
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
  }
  t.tm_isdst = -1;
  // Days beyond the end of the month are carried instead of refused: 02/31/2024 becomes 2 March
  // 2024. Dates that the local conversion rejects keep their fields and still count as read.
  if (!NormalizeLocalTime(t)) NormalizeCalendarOnly(t);
  fields = t;
  return true;
}

std::wstring CDatetimeVariable::GetValue() const {
  if (m_Format.empty()) return m_Value;
  // Formatted on every call, because AddDate, AddTime and SetFields change the fields without
  // updating m_Value.
  return FormatTime(m_Format);
}

std::wstring CDatetimeVariable::FormatTime(const std::wstring& format) const {
  if (format.empty()) return L"";
  const std::tm& t = m_DateTime;
  std::wstring out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const wchar_t conversion = format[++i];
    // Hour 0 shows as 12 and hour 13 as 1.
    const int twelveHour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    switch (conversion) {
      case L'Y': out += std::to_wstring(1900 + t.tm_year); break;
      // The second modulo keeps the result between 0 and 99 even for a negative year; the name
      // lookups below use the same form to stay inside their tables.
      case L'y': out += TwoDigits(((1900 + t.tm_year) % 100 + 100) % 100); break;
      case L'B': out += kMonthNames[(t.tm_mon % 12 + 12) % 12]; break;
      case L'b':
      case L'h': out += std::wstring(kMonthNames[(t.tm_mon % 12 + 12) % 12]).substr(0, 3); break;
      case L'm': out += TwoDigits(t.tm_mon + 1); break;
      case L'A': out += kWeekdayNames[(t.tm_wday % 7 + 7) % 7]; break;
      case L'a': out += std::wstring(kWeekdayNames[(t.tm_wday % 7 + 7) % 7]).substr(0, 3); break;
      case L'd': out += TwoDigits(t.tm_mday); break;
      case L'e': out += (t.tm_mday < 10 ? L" " : L"") + std::to_wstring(t.tm_mday); break;
      case L'j': {
        std::wstring day = std::to_wstring(t.tm_yday + 1);
        // Pads the day of the year to three digits: tm_yday 4 is day 5 and prints as 005.
        out += std::wstring(3 - std::min<size_t>(3, day.size()), L'0') + day;
        break;
      }
      case L'H': out += TwoDigits(t.tm_hour); break;
      case L'I': out += TwoDigits(twelveHour); break;
      case L'M': out += TwoDigits(t.tm_min); break;
      case L'S': out += TwoDigits(t.tm_sec); break;
      case L'p': out += t.tm_hour < 12 ? L"AM" : L"PM"; break;
      case L'%': out += L'%'; break;
      default:
        // An unknown code is printed as it stands, percent sign included.
        out += L'%';
        out += conversion;
        break;
    }
  }
  return ExpandMarkers(std::move(out));
}

std::wstring CDatetimeVariable::ExpandMarkers(std::wstring text) const {
  const std::tm& t = m_DateTime;
  if (m_Type == L"date" || m_Type == L"datetime") {
    // The word weekday in a pattern gets this form when its d becomes a marker. It and the yearday
    // form must be replaced before the plain day marker they contain, or on the 5th the text would
    // read week5ay. Sunday counts as 7, Monday as 1.
    ReplaceAll(text, L"weekd}}ay", std::to_wstring(t.tm_wday == 0 ? 7 : t.tm_wday));
    ReplaceAll(text, L"yeard}}ay", std::to_wstring(t.tm_yday + 1));
    // Weeks are counted in blocks of seven days from 1 January, whatever its weekday: days 1 to 7
    // are week 1 and day 8 starts week 2.
    ReplaceAll(text, L"yearweek", std::to_wstring(t.tm_yday / 7 + 1));
    ReplaceAll(text, L"d}}", std::to_wstring(t.tm_mday));
    ReplaceAll(text, L"M}}", std::to_wstring(t.tm_mon + 1));
  }
  if (m_Type == L"time" || m_Type == L"datetime") {
    ReplaceAll(text, L"H}}", std::to_wstring(t.tm_hour));
    ReplaceAll(text, L"h}}", std::to_wstring(t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12));
    ReplaceAll(text, L"m}}", std::to_wstring(t.tm_min));
    ReplaceAll(text, L"s}}", std::to_wstring(t.tm_sec));
  }
  // Markers that do not belong to this type lose their braces and keep their letter.
  ReplaceAll(text, L"}}", L"");
  return text;
}

bool CDatetimeVariable::WriteToCell(Workbook* book, Worksheet* sheet, int32_t row, int32_t col,
                                    WorkbookFormat* format) {
  if (!book || !sheet) return false;
  const std::tm& t = m_DateTime;
  // The fields count years from 1900 and months from 0, so both are shifted to calendar numbers.
  // The book makes the serial number, the sheet stores it.
  const double serial = book->DatePack(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                                       t.tm_min, t.tm_sec, 0);
  return sheet->WriteNum(row, col, serial, format);
}

bool CDatetimeVariable::ApplyFunction(const std::wstring& function, const std::wstring&,
                                      const std::wstring& text2, std::optional<int32_t> number,
                                      std::vector<CVariable*>*) {
  bool result = false;
  // The new format stays in place even if the date function that follows fails or throws. With an
  // unknown function name, a pattern alone is enough for a true result.
  if (!text2.empty()) {
    SetFormat(text2);
    result = true;
  }
  // A missing number counts as 0. The function names below are compared exactly, in lower case.
  const int32_t n = number.value_or(0);
  // The negation of the smallest count has no 32-bit form; it cannot give a valid date anyway.
  const int32_t minus = n == INT32_MIN ? INT32_MAX : -n;
  if (function == L"addyears") return AddDate(n, 0, 0);
  if (function == L"subtractyears") return AddDate(minus, 0, 0);
  if (function == L"addmonths") return AddDate(0, n, 0);
  if (function == L"subtractmonths") return AddDate(0, minus, 0);
  if (function == L"adddays") return AddDate(0, 0, n);
  if (function == L"subtractdays") return AddDate(0, 0, minus);
  if (function == L"addhours") return AddTime(n, 0, 0);
  if (function == L"subtracthours") return AddTime(minus, 0, 0);
  if (function == L"addminutes") return AddTime(0, n, 0);
  if (function == L"subtractminutes") return AddTime(0, minus, 0);
  if (function == L"addseconds") return AddTime(0, 0, n);
  if (function == L"subtractseconds") return AddTime(0, 0, minus);
  // If the last day cannot be found, the result still reports whether a pattern was applied.
  if (function == L"lastdayofthemonth" && LastDayOfMonth()) return true;
  return result;
}

bool CDatetimeVariable::AddDate(int32_t years, int32_t months, int32_t days) {
  return Shift(years, months, days, 0, 0, 0,
               L"Failed to update date variable. Date functions are for dates past 1970");
}

bool CDatetimeVariable::AddTime(int32_t hours, int32_t minutes, int32_t seconds) {
  return Shift(0, 0, 0, hours, minutes, seconds,
               L"Failed to update time variable. Time functions are for dates past 1970");
}

bool CDatetimeVariable::Shift(int32_t years, int32_t months, int32_t days, int32_t hours,
                              int32_t minutes, int32_t seconds, const wchar_t* failureText) {
  // Years up to 1900 are turned away quietly with false; other results that cannot be represented
  // throw below.
  if (m_DateTime.tm_year <= 0) return false;
  std::tm copy = m_DateTime;
  // The raw sums may leave their normal range, as NormalizeLocalTime carries them: 31 January 2024
  // plus one month is first 31 February and then 2 March 2024.
  const bool fits = AddWithin(copy.tm_year, years) && AddWithin(copy.tm_mon, months) &&
                    AddWithin(copy.tm_mday, days) && AddWithin(copy.tm_hour, hours) &&
                    AddWithin(copy.tm_min, minutes) && AddWithin(copy.tm_sec, seconds);
  // The daylight-saving flag of the old date says nothing about the new one: a flag kept from
  // summer would move a winter result back by an hour, onto the previous day at midnight.
  copy.tm_isdst = -1;
  if (!fits || !NormalizeLocalTime(copy)) qel::Throw(1, failureText);
  // Assigned after all checks, so a throw leaves the old date in place.
  m_DateTime = copy;
  return true;
}

bool CDatetimeVariable::LastDayOfMonth() {
  std::tm copy = m_DateTime;
  const int startMonth = copy.tm_mon;
  // Steps day by day until the carry changes the month, which gets month lengths and leap years
  // from mktime. From 10 February 2024 it stops at 1 March.
  while (copy.tm_mon == startMonth) {
    ++copy.tm_mday;
    copy.tm_isdst = -1;
    if (!NormalizeLocalTime(copy)) return false;
  }
  // Day 0 of the new month is normalised to the last day of the month before: 0 March 2024 becomes
  // 29 February.
  --copy.tm_mday;
  copy.tm_hour = 0;
  copy.tm_min = 0;
  copy.tm_sec = 0;
  copy.tm_isdst = -1;
  if (!NormalizeLocalTime(copy)) return false;
  m_DateTime = copy;
  return true;
}

std::wstring CDatetimeVariable::ChoosePattern(const std::vector<std::wstring>& candidates) const {
  if (candidates.empty()) return L"";
  if (candidates.size() < 2 || m_Format.empty()) return candidates.front();
  bool (*order)(std::wstring_view) = nullptr;
  // The format's own order selects the test for the candidates; a format that matches neither
  // order gives no preference.
  if (MatchesMonthBeforeDay(m_Format)) {
    order = MatchesMonthBeforeDay;
  } else if (MatchesDayBeforeMonth(m_Format)) {
    order = MatchesDayBeforeMonth;
  } else {
    return candidates.front();
  }
  for (const std::wstring& candidate : candidates) {
    // Candidates are user patterns, so they are converted first to give the test the same kind of
    // text as m_Format.
    if (order(ConvertPattern(candidate))) return candidate;
  }
  return candidates.front();
}

int32_t CDatetimeVariable::Compare(const CVariable& other) const {
  int32_t result = -2;
  const std::wstring& otherType = other.GetType();
  const auto* dated = dynamic_cast<const CDatetimeVariable*>(&other);
  const std::wstring otherText = other.GetValue();
  // This form goes into the log lines, while otherText is the one that gets parsed.
  const std::wstring shownOther = ComparisonDisplay::ShownValue(other);
  std::vector<std::wstring> patterns;
  if (dated && (otherType == L"date" || otherType == L"time" || otherType == L"datetime")) {
    if (m_Type == L"date" && otherType == L"date") {
      Log(L"  Comparing two Date Objects");
    } else if (m_Type == L"time" && otherType == L"time") {
      Log(L"  Comparing two Time Objects");
    } else {
      Log(L"  Comparing two Date/Time Objects");
    }
    // Both sides already hold fields, so neither text nor format plays a part.
    result = CompareTimeStructs(m_DateTime, dated->m_DateTime);
  } else if (GetDatePatterns(otherText, patterns)) {
    // The other side is just text here and is read into a temporary date. Its time of day is 0, so
    // a date-time of 03/04/2024 10:00 compares as later than the text 03/04/2024.
    std::wstring chosen = patterns.front();
    CDatetimeVariable temp(L"tempDateVar2", otherText, L"script", L"date", chosen);
    if (temp.IsValid() && patterns.size() > 1) {
      // The text fits several patterns, so the one that agrees with this variable's day and month
      // order is preferred.
      chosen = ChoosePattern(patterns);
      if (chosen != patterns.front()) {
        temp.SetFormat(chosen);
        // A new format does not reinterpret fields already read, so the text has to be read again.
        temp.SetValue(otherText);
      }
    }
    if (temp.IsValid()) {
      if (CLogManager::WillWrite(kLogInfo)) Log(L"  Date Object: " + Quoted(shownOther) + L" format: " + Quoted(chosen));
      Log(L"  Comparing two Date Objects");
      result = CompareTimeStructs(m_DateTime, temp.m_DateTime);
    }
  } else if (GetTimePatterns(otherText, patterns)) {
    // A time without a date is placed on today by ParseText, so a date-time from another day
    // differs by its date as well.
    CDatetimeVariable temp(L"tempTimeVar2", otherText, L"script", L"time", patterns.front());
    if (temp.IsValid()) {
      if (CLogManager::WillWrite(kLogInfo)) Log(L"  Time Object: " + Quoted(shownOther) + L" format: " + Quoted(patterns.front()));
      Log(L"  Comparing two Time Objects");
      result = CompareTimeStructs(m_DateTime, temp.m_DateTime);
    }
  }
  // Reached for texts that are no readable date or time, and also for two dates that have no
  // comparable time, such as those before 1970; the value texts are compared instead.
  if (result == -2) {
    return CompareStrings(GetValue(), otherText, ComparisonDisplay::ShownValue(*this), shownOther);
  }
  return result;
}
