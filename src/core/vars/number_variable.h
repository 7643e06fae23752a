// The number variable: a double shown through a number format of its own (decimals, digit
// groups, separators, currency symbol, negative pair). Its value text always holds the
// formatted value.
#pragma once

#include "core/vars/variable.h"

class CNumberVariable : public CVariable {
 public:
  /// Value 0 and the default format; a non-empty value text is read with ParseNumber.
  CNumberVariable(std::wstring name, std::wstring value, std::wstring scope);

  /// Reads the text (0 when it cannot be read); true when it was read as a number.
  bool SetValue(const std::wstring& text) override;
  /// The value formatted now with the current format.
  std::wstring GetValue() const override;
  /// Writes the number itself with the given format.
  bool WriteToCell(Workbook* book, Worksheet* sheet, int32_t row, int32_t col,
                   WorkbookFormat* format) override;
  int32_t Compare(const CVariable& other) const override;

  /// Resets to the default format and takes each value that is in range: decimals 0..6
  /// (above 6 gives 6), group size 2..10, separators and currency of one character, the
  /// negative pair of two; then the value text is formatted again.
  void SetFormat(int32_t decimals, int32_t groupSize, std::wstring decimalSeparator,
                 std::wstring thousandsSeparator, std::wstring currencySymbol,
                 std::wstring negativeSymbol);
  /// The value shown with the current format (from C's "%f", cut, not rounded again).
  std::wstring FormatNumber(double value) const;
  /// Reads a text written with the current format; false (value 0) when it gives no number.
  bool ParseNumber(std::wstring text, double& value) const;

  double GetNumber() const { return m_Number; }
  /// False while the value is the 0 left by a text that gave no number: a workbook cell must
  /// not take that 0 for a number the script meant.
  bool HoldsReadNumber() const { return m_Read; }
  int32_t GetDecimals() const { return m_Decimals; }
  int32_t GetGroupSize() const { return m_GroupSize; }
  const std::wstring& GetDecimalSeparator() const { return m_DecimalSeparator; }
  const std::wstring& GetThousandsSeparator() const { return m_ThousandsSeparator; }
  const std::wstring& GetCurrencySymbol() const { return m_CurrencySymbol; }
  const std::wstring& GetNegativeSymbol() const { return m_NegativeSymbol; }

 private:
  double m_Number = 0;
  bool m_Read = true;
  int32_t m_Decimals = 0;
  int32_t m_GroupSize = 3;
  std::wstring m_DecimalSeparator = L".";
  std::wstring m_ThousandsSeparator;
  std::wstring m_CurrencySymbol;
  std::wstring m_NegativeSymbol;
};

/// A double printed as C's "%f" does in the classic locale (six decimals, rounded).
std::wstring FormatFixedSix(double value);
