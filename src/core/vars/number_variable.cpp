/*
 * Keeps a double and derives its display text from it, so cut decimals and separators in the text
 * do not alter the stored number. Input text goes through ParseNumber, which undoes the current
 * format, into m_Number, and FormatNumber then produces m_Value. Both directions use the same
 * format fields, so a text is read under the format in force at that moment. Comparison works on
 * numbers where the other side can be read as one and otherwise falls back to the texts.
 */
#include "core/vars/number_variable.h"

#include "core/base/log_manager.h"
#include "core/vars/workbook.h"
#include "core/base/text_helpers.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <locale.h>

namespace {

locale_t ClassicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Puts the separator between groups of `size` digits counted from the right; a leading minus
// sign is not a digit.
std::wstring GroupDigits(const std::wstring& integer, int32_t size, const std::wstring& separator) {
  if (separator.empty() || size <= 0) return integer;
  const size_t signLength = (!integer.empty() && integer[0] == L'-') ? 1 : 0;
  const std::wstring digits = integer.substr(signLength);
  std::wstring grouped;
  const size_t group = static_cast<size_t>(size);
  for (size_t i = 0; i < digits.size(); ++i) {
    // The difference is the number of digits still to come: "1234567" with size 3 has 6 left at i
    // = 1 and 3 at i = 4, which gives "1,234,567" with a comma.
    if (i > 0 && (digits.size() - i) % group == 0) grouped += separator;
    grouped += digits[i];
  }
  return integer.substr(0, signLength) + grouped;
}

}  // namespace

std::wstring FormatFixedSix(double value) {
  // The thread's locale is switched, never the global one, so the point is always ".".
  const locale_t previous = uselocale(ClassicLocale());
  // The longest finite double needs 309 digits, a point, six decimals and a sign, 317 characters
  // in all, so it fits.
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof buffer, "%f", value);
  uselocale(previous);
  if (length <= 0) return L"";
  std::string printed(buffer, static_cast<size_t>(length) < sizeof buffer ? length : sizeof buffer - 1);
  return std::wstring(printed.begin(), printed.end());
}

CNumberVariable::CNumberVariable(std::wstring name, std::wstring value, std::wstring scope)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  // SetFormat rewrites m_Value from m_Number, which is still 0 at this point, so the given text
  // must be copied first or it would be lost.
  const std::wstring given = m_Value;
  SetType(L"number");
  SetFormat(0, 0, L".", L"", L"", L"");
  if (!given.empty()) {
    m_Read = ParseNumber(given, m_Number);
    m_Value = FormatNumber(m_Number);
  }
}

bool CNumberVariable::SetValue(const std::wstring& text) {
  m_Read = ParseNumber(text, m_Number);
  m_Value = FormatNumber(m_Number);
  return m_Read;
}

std::wstring CNumberVariable::GetValue() const { return FormatNumber(m_Number); }

bool CNumberVariable::WriteToCell(Workbook* book, Worksheet* sheet, int32_t row, int32_t col,
                                  WorkbookFormat* format) {
  if (!book || !sheet) return false;
  return sheet->WriteNum(row, col, m_Number, format);
}

int32_t CNumberVariable::Compare(const CVariable& other) const {
  // The display twins only decide what the log lines show: without those lines they are the
  // value texts themselves.
  const bool logged = CLogManager::WillWrite(kLogInfo);
  const std::wstring shownMine = logged ? ComparisonDisplay::ShownValue(*this) : GetValue();
  const std::wstring shownTheirs = logged ? ComparisonDisplay::ShownValue(other) : other.GetValue();
  const bool hideMine = logged && shownMine != GetValue();
  const bool hideTheirs = logged && shownTheirs != other.GetValue();
  if (const auto* number = dynamic_cast<const CNumberVariable*>(&other)) {
    const int32_t r = CompareNumbers(m_Number, number->m_Number, hideMine, hideTheirs);
    // The result -2 means the numbers have no order, as with NaN; the value texts then decide.
    if (r != -2) return r;
  } else {
    const std::wstring text = other.GetValue();
    double read = 0;
    // The form alone is not enough: "-" passes it without holding a digit, so the reading must
    // succeed as well.
    if (IsNumberText(text) && ReadNumberText(text, &read)) {
      const int32_t r = CompareNumbers(m_Number, read, hideMine, hideTheirs);
      if (r != -2) return r;
    }
  }
  return CompareStrings(GetValue(), other.GetValue(), shownMine, shownTheirs);
}

void CNumberVariable::SetFormat(int32_t decimals, int32_t groupSize,
                                std::wstring decimalSeparator, std::wstring thousandsSeparator,
                                std::wstring currencySymbol, std::wstring negativeSymbol) {
  m_Decimals = decimals < 0 ? 0 : (decimals > 6 ? 6 : decimals);
  // A size out of range falls back to 3 and not to the nearest limit: 11 gives 3, whereas 9
  // decimals give 6.
  m_GroupSize = (groupSize >= 2 && groupSize <= 10) ? groupSize : 3;
  m_DecimalSeparator = decimalSeparator.size() == 1 ? decimalSeparator : L".";
  m_ThousandsSeparator = thousandsSeparator.size() == 1 ? thousandsSeparator : L"";
  m_CurrencySymbol = currencySymbol.size() == 1 ? currencySymbol : L"";
  m_NegativeSymbol = negativeSymbol.size() == 2 ? negativeSymbol : L"";
  m_Value = FormatNumber(m_Number);
}

std::wstring CNumberVariable::FormatNumber(double value) const {
  // The pair takes the place of the minus sign, so the value is negated before printing: -5 with
  // the pair "()" becomes "(5)".
  const bool usePair = m_NegativeSymbol.size() == 2 && value < 0;
  const std::wstring open = usePair ? m_NegativeSymbol.substr(0, 1) : L"";
  const std::wstring close = usePair ? m_NegativeSymbol.substr(1, 1) : L"";
  const std::wstring printed = FormatFixedSix(usePair ? -value : value);
  const size_t point = printed.find(L'.');
  // "inf" and "nan" have no point: they are shown as printed.
  if (point == std::wstring::npos) return open + m_CurrencySymbol + printed + close;

  std::wstring shown = open + m_CurrencySymbol +
                       GroupDigits(printed.substr(0, point), m_GroupSize, m_ThousandsSeparator);
  // The decimals are cut from the six-decimal text: 2.999 with two decimals shows "2.99".
  if (m_Decimals > 0)
    shown += m_DecimalSeparator + printed.substr(point + 1, static_cast<size_t>(m_Decimals));
  return shown + close;
}

bool CNumberVariable::ParseNumber(std::wstring text, double& value) const {
  value = 0;
  if (!m_CurrencySymbol.empty()) ReplaceAll(text, m_CurrencySymbol, L"");
  bool negative = false;
  if (m_NegativeSymbol.size() == 2 && text.size() > 2 && text.front() == m_NegativeSymbol[0] &&
      text.back() == m_NegativeSymbol[1]) {
    text = text.substr(1, text.size() - 2);
    negative = true;
  }
  // Thousands separators must go before the decimal separator becomes a point: with "." for
  // thousands and "," for decimals, "1.234,5" turns into "1234,5" and then "1234.5". In the other
  // order both points would be removed.
  if (!m_ThousandsSeparator.empty()) ReplaceAll(text, m_ThousandsSeparator, L"");
  ReplaceAll(text, m_DecimalSeparator, L".");
  if (negative) text.insert(0, 1, L'-');

  const wchar_t* start = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const double read = wcstod_l(start, &end, ClassicLocale());
  // Overflow is refused, but a result too small for a double is kept. Text after the number is
  // ignored, so "12 kg" reads as 12.
  if (end == start || (errno == ERANGE && std::isinf(read))) return false;
  value = read;
  return true;
}
