#include "core/vars/variable.h"

#include "core/vars/datetime_variable.h"
#include "core/vars/encrypted_value.h"
#include "core/base/log_manager.h"
#include "core/vars/number_variable.h"
#include "core/base/text_helpers.h"
#include "core/vars/text_patterns.h"
#include "core/vars/workbook.h"
#include "platform/base/ascii.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cwchar>
#include <locale.h>
#include <typeinfo>

namespace {

// Callers build a text only when CLogManager::WillWrite(kLogInfo): at a lower level a comparison
// formats nothing.
void Log(const std::wstring& text) { CLogManager::GetInstance()->WriteString(text, kLogInfo); }

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

locale_t ClassicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Compares two recognised dates or times through temporaries read with each text's own first
// pattern; -2 when either is not valid or the date comparison cannot decide.
struct ShownText {
  const std::wstring& text;
  const std::wstring& shown;
};

int32_t CompareAsDatetimes(ShownText a, const std::wstring& patternA, ShownText b,
                           const std::wstring& patternB, const wchar_t* type,
                           const wchar_t* name1, const wchar_t* name2, const wchar_t* label) {
  CDatetimeVariable first(name1, a.text, L"script", type, patternA);
  CDatetimeVariable second(name2, b.text, L"script", type, patternB);
  if (!first.IsValid() || !second.IsValid()) return -2;
  if (CLogManager::WillWrite(kLogInfo)) {
    Log(label + Quoted(a.shown) + L" format: " + Quoted(patternA));
    Log(label + Quoted(b.shown) + L" format: " + Quoted(patternB));
  }
  return first.Compare(second);
}

thread_local ComparisonDisplay* t_comparisonDisplay = nullptr;

// What GetValue gives: the value text itself for the string variable, whose GetValue is the
// base's, and a copy made into `copy` for any other class.
const std::wstring& ValueTextOf(const CVariable& variable, std::wstring& copy) {
  if (typeid(variable) == typeid(CVariable)) return variable.GetValueText();
  copy = variable.GetValue();
  return copy;
}

// The digits of a number text read exactly: at most 15 digits make an integer below 2^53, and
// a fraction of at most 15 digits divides it by a power of ten that a double holds exactly, so
// the one division is rounded once, as the full decimal conversion rounds. False for a longer
// text, which the full conversion reads.
bool ReadShortNumberText(const std::wstring& text, double* value) {
  constexpr size_t kExactDigits = 15;
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == L'-';
  if (!text.empty() && (text[0] == L'+' || text[0] == L'-')) ++i;
  uint64_t digits = 0;
  size_t count = 0, fraction = 0;
  bool inFraction = false;
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'.' && !inFraction) {
      inFraction = true;
      continue;
    }
    if (c < L'0' || c > L'9' || ++count > kExactDigits) return false;
    digits = digits * 10 + static_cast<uint64_t>(c - L'0');
    if (inFraction) ++fraction;
  }
  if (count == 0) return false;
  const double read = static_cast<double>(digits) / kPowers[fraction];
  *value = negative ? -read : read;
  return true;
}

}  // namespace

ComparisonDisplay::ComparisonDisplay(const CVariable& a, std::wstring shownA, const CVariable& b,
                                     std::wstring shownB)
    : m_a(&a),
      m_shownA(std::move(shownA)),
      m_b(&b),
      m_shownB(std::move(shownB)),
      m_previous(t_comparisonDisplay) {
  t_comparisonDisplay = this;
}

ComparisonDisplay::~ComparisonDisplay() { t_comparisonDisplay = m_previous; }

std::wstring ComparisonDisplay::ShownValue(const CVariable& variable) {
  for (const ComparisonDisplay* d = t_comparisonDisplay; d != nullptr; d = d->m_previous) {
    if (d->m_a == &variable) return d->m_shownA;
    if (d->m_b == &variable) return d->m_shownB;
  }
  return variable.GetValue();
}

const SlimText& CVariable::KnownType(std::wstring_view type) {
  // The last word is the type of any other text.
  static const SlimText kTypes[] = {
      SlimText::Interned(L"datetime"), SlimText::Interned(L"date"),    SlimText::Interned(L"time"),
      SlimText::Interned(L"number"),   SlimText::Interned(L"list"),    SlimText::Interned(L"pointer"),
      SlimText::Interned(L"collection"), SlimText::Interned(L"string")};
  for (const SlimText& known : kTypes) {
    if (known == type) return known;
  }
  return kTypes[std::size(kTypes) - 1];
}

CVariable::CVariable(std::wstring name, std::wstring value, std::wstring scope)
    : m_Name(std::move(name)), m_Value(std::move(value)) {
  m_Type = StringTypeWord();
  SetScope(scope);
}

CVariable::CVariable(const SlimText& name, const SlimText& value, std::wstring_view scope)
    : m_Name(name), m_Value(value) {
  m_Type = StringTypeWord();
  SetScope(scope);
}

void CVariable::SetScope(std::wstring_view scope) {
  static const SlimText kScopes[] = {SlimText::Interned(L"global"), SlimText::Interned(L"internal"),
                                      ScriptScopeWord()};
  const auto is = [scope](std::wstring_view word) { return plat::EqualsNoCase(scope, word); };
  // Nearly every variable is a script variable, named so exactly or left without a scope.
  if (scope.empty() || scope == kScopes[2].view()) {
    m_Scope = kScopes[2];
    return;
  }
  m_Scope = is(L"global") ? kScopes[0] : is(L"internal") ? kScopes[1] : kScopes[2];
}

bool CVariable::SetValue(const std::wstring& text) {
  m_Value = text;
  return true;
}

std::wstring CVariable::GetValue() const { return m_Value; }

bool CVariable::WriteToCell(Workbook* book, Worksheet* sheet, int32_t row, int32_t col,
                            WorkbookFormat*) {
  if (!book || !sheet) return false;
  WorkbookFormat* own = book->AddFormat(nullptr);
  return sheet->WriteStr(row, col, GetValue(), own, CellKind::String);
}

bool CVariable::ApplyFunction(const std::wstring& function, const std::wstring& text,
                              const std::wstring&, std::optional<int32_t> number,
                              std::vector<CVariable*>* parts) {
  static const wchar_t* const kWords[] = {L"trim",         L"touppercase", L"tolowercase",
                                          L"firstcapital", L"split",       L"truncate"};
  const bool known = std::any_of(std::begin(kWords), std::end(kWords),
                                 [&](const wchar_t* w) { return function == w; });
  if (!known) return false;

  if (m_Value.empty()) {
    std::wstring shown = GetValue();
    if (!shown.empty()) m_Value = std::move(shown);
  }
  if (function == L"trim") {
    if (!m_Value.empty()) TrimWhitespace(m_Value.Edit());
  } else if (function == L"touppercase") {
    if (!m_Value.empty()) {
      for (wchar_t& c : m_Value.Edit()) c = plat::AsciiUpper(c);
    }
  } else if (function == L"tolowercase") {
    if (!m_Value.empty()) plat::LowerAsciiInPlace(m_Value.Edit());
  } else if (function == L"firstcapital") {
    CapitalizeWords();
  } else if (function == L"split") {
    std::vector<CVariable*> ignored;
    Split(parts ? *parts : ignored, text);
    for (CVariable* part : ignored) delete part;
  } else {
    return Truncate(number.value_or(0));
  }
  return true;
}

int32_t CVariable::Compare(const CVariable& other) const {
  // The display twins are looked up only for the log lines that show them: without those lines
  // each side is shown as its own value text, which no answer depends on.
  const bool logged = CLogManager::WillWrite(kLogInfo);
  std::wstring mineCopy, theirsCopy, shownMineCopy, shownTheirsCopy;
  const std::wstring& mine = ValueTextOf(*this, mineCopy);
  const std::wstring& theirs = ValueTextOf(other, theirsCopy);
  if (logged) {
    shownMineCopy = ComparisonDisplay::ShownValue(*this);
    shownTheirsCopy = ComparisonDisplay::ShownValue(other);
  }
  const std::wstring& shownMine = logged ? shownMineCopy : mine;
  const std::wstring& shownTheirs = logged ? shownTheirsCopy : theirs;
  // Only the typed classes answer for their type words: a string variable whose type word was
  // set to "number" has no number to compare, and asking it back would never end.
  if (typeid(other) != typeid(CVariable) && (dynamic_cast<const CNumberVariable*>(&other) ||
                                             dynamic_cast<const CDatetimeVariable*>(&other))) {
    const int32_t r = other.Compare(*this);
    if (r != -2) return -r;
    return CompareValueTexts(mine, theirs, shownMine, shownTheirs);
  }

  std::vector<std::wstring> minePatterns, theirPatterns;
  if (GetDatePatterns(mine, minePatterns) && GetDatePatterns(theirs, theirPatterns)) {
    const int32_t r = CompareAsDatetimes({mine, shownMine}, minePatterns.front(),
                                         {theirs, shownTheirs}, theirPatterns.front(), L"date",
                                         L"tempDateVar1", L"tempDateVar2", L"  Date Object: ");
    if (r != -2) return r;
  } else if (GetTimePatterns(mine, minePatterns) && GetTimePatterns(theirs, theirPatterns)) {
    const int32_t r = CompareAsDatetimes({mine, shownMine}, minePatterns.front(),
                                         {theirs, shownTheirs}, theirPatterns.front(), L"time",
                                         L"tempTimeVar1", L"tempTimeVar2", L"  Time Object: ");
    if (r != -2) return r;
  }
  return CompareValueTexts(mine, theirs, shownMine, shownTheirs);
}

void CVariable::SetType(std::wstring type) {
  plat::LowerAsciiInPlace(type);
  m_Type = KnownType(type);
}

void CVariable::CapitalizeWords() {
  if (m_Value.empty()) return;
  bool wordStart = true;
  for (wchar_t& c : m_Value.Edit()) {
    if (plat::IsAsciiAlpha(c) && wordStart) {
      c = plat::AsciiUpper(c);
      wordStart = false;
      continue;
    }
    wordStart = c == L' ' || c == L'\n' || c == L'\t';
  }
}

void CVariable::Split(std::vector<CVariable*>& parts, const std::wstring& separator) {
  parts.clear();
  std::wstring rest = m_Value.str();
  size_t k = 0;
  // An empty separator would be found at the same place forever: the whole value is one part.
  if (!separator.empty()) {
    for (size_t at = rest.find(separator); at != std::wstring::npos; at = rest.find(separator)) {
      std::wstring part = rest.substr(0, at);
      std::erase_if(part, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
      parts.push_back(new CVariable(m_Name + L"[" + std::to_wstring(++k) + L"]", part, m_Scope));
      rest.erase(0, at + separator.size());
    }
  }
  parts.push_back(new CVariable(m_Name + L"[" + std::to_wstring(k + 1) + L"]", rest, m_Scope));
}

bool CVariable::Truncate(int32_t count) {
  if (m_Value.empty()) return true;
  const size_t keep = count < 0 ? static_cast<size_t>(-static_cast<int64_t>(count))
                                : static_cast<size_t>(count);
  if (count == 0 || m_Value.size() <= keep) return true;
  m_Value = count > 0 ? m_Value.substr(0, keep) : m_Value.substr(m_Value.size() - keep);
  return true;
}

int32_t CompareValueTexts(const std::wstring& a, const std::wstring& b) {
  return CompareValueTexts(a, b, a, b);
}

int32_t CompareValueTexts(const std::wstring& a, const std::wstring& b, const std::wstring& shownA,
                          const std::wstring& shownB) {
  if (a == b) {
    if (CLogManager::WillWrite(kLogInfo)) Log(L"  Matching two values: " + Quoted(shownA) + L", " + Quoted(shownB));
    return 0;
  }
  double x = 0, y = 0;
  if (IsNumberText(a) && IsNumberText(b) && ReadNumberText(a, &x) && ReadNumberText(b, &y))
    return CompareNumbers(x, y, shownA != a, shownB != b);
  return CompareStrings(a, b, shownA, shownB);
}

bool IsNumberText(const std::wstring& text) { return MatchesNumberForm(text); }

bool ReadNumberText(const std::wstring& text, double* value) {
  if (ReadShortNumberText(text, value)) return true;
  const wchar_t* start = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const double read = wcstod_l(start, &end, ClassicLocale());
  if (end == start || (errno == ERANGE && std::isinf(read)) || !std::isfinite(read))
    return false;
  *value = read;
  return true;
}

int32_t CompareNumbers(double a, double b) { return CompareNumbers(a, b, false, false); }

int32_t CompareNumbers(double a, double b, bool hideA, bool hideB) {
  const auto shown = [](double x, bool hide) {
    return hide ? std::wstring(kSecretMask) : FormatFixedSix(x);
  };
  if (CLogManager::WillWrite(kLogInfo)) {
    Log(L"  Comparing two numbers: " + Quoted(shown(a, hideA)) + L", " + Quoted(shown(b, hideB)));
  }
  if (a == b) return 0;
  if (a > b) return 1;
  if (a < b) return -1;
  return -2;
}

int32_t CompareStrings(const std::wstring& a, const std::wstring& b) {
  return CompareStrings(a, b, a, b);
}

int32_t CompareStrings(const std::wstring& a, const std::wstring& b, const std::wstring& shownA,
                       const std::wstring& shownB) {
  const auto foldChar = [](wchar_t c) {
    c = plat::AsciiLower(c);
    return c == L'(' || c == L')' ? L'^' : c;
  };
  // The folding works character by character and leaves "*****" as it is, so the folded twin
  // is the folded text with the same parts masked.
  if (CLogManager::WillWrite(kLogInfo)) {
    const auto fold = [&](std::wstring text) {
      for (wchar_t& c : text) c = foldChar(c);
      return text;
    };
    Log(L"  Comparing two strings: " + Quoted(fold(shownA)) + L", " + Quoted(fold(shownB)));
  }
  // The order of the folded texts, folded as they are compared.
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const wchar_t x = foldChar(a[i]);
    const wchar_t y = foldChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool GetDatePatterns(const std::wstring& text, std::vector<std::wstring>& patterns) {
  patterns.clear();
  // Every date form is two fields of one or two digits and a year of four, with two "/" or
  // "-" between them: any other text matches none of the forms.
  if (text.size() < 8 || text.size() > 10 || text.find_first_of(L"/-") == std::wstring::npos)
    return false;
  static const struct {
    DateForm form;
    const wchar_t* pattern;
  } kForms[] = {
      {DateForm::MonthDayYearSlash, L"MM/dd/yyyy"}, {DateForm::MonthDayYearDash, L"MM-dd-yyyy"},
      {DateForm::DayMonthYearSlash, L"dd/MM/yyyy"}, {DateForm::DayMonthYearDash, L"dd-MM-yyyy"},
      {DateForm::YearMonthDayDash, L"yyyy-MM-dd"},
  };
  for (const auto& row : kForms) {
    if (MatchesDateForm(row.form, text)) patterns.push_back(row.pattern);
  }
  return !patterns.empty();
}

bool GetTimePatterns(const std::wstring& text, std::vector<std::wstring>& patterns) {
  patterns.clear();
  // Every time form holds a ":" and at least three characters: any other text matches none.
  if (text.size() < 3 || text.find(L':') == std::wstring::npos) return false;
  static const struct {
    TimeForm form;
    const wchar_t* pattern;
  } kForms[] = {
      {TimeForm::Hour12Seconds, L"hh:mm:ss tt"},
      {TimeForm::Hour12, L"hh:mm tt"},
      {TimeForm::Hour24Seconds, L"HH:mm:ss"},
      {TimeForm::Hour24, L"HH:mm"},
  };
  for (const auto& row : kForms) {
    if (MatchesTimeForm(row.form, text)) patterns.push_back(row.pattern);
  }
  return !patterns.empty();
}
