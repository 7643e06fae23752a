// The date, time and date-time variable: broken-down local date-time fields and a
// strftime-style format made from the script's user pattern ("dd/MM/yyyy", "hh:mm tt"). It
// reads and shows value texts with the format, does date arithmetic and compares itself as a
// date or a time.
#pragma once

#include <ctime>

#include "core/vars/variable.h"

class CDatetimeVariable : public CVariable {
 public:
  /// Type "date", "time" or (anything else) "datetime"; the user pattern sets the format; an
  /// empty value holds now, any other is read with SetValue.
  CDatetimeVariable(std::wstring name, std::wstring value, std::wstring scope, std::wstring type,
                    std::wstring userPattern);

  /// Reads the text with the format; always true, IsValid() tells whether it was read (a text
  /// that cannot be read leaves the variable holding now).
  bool SetValue(const std::wstring& text) override;
  /// The fields shown with the format (the value text when the format is empty).
  std::wstring GetValue() const override;
  /// Writes the date as a spreadsheet serial number with the given format.
  bool WriteToCell(Workbook* book, Worksheet* sheet, int32_t row, int32_t col,
                   WorkbookFormat* format) override;
  /// The date functions ("addyears" ... "lastdayofthemonth"); `text2` is a user pattern applied
  /// first when not empty. Throws CQelException type 1 when the result cannot be normalised.
  bool ApplyFunction(const std::wstring& function, const std::wstring& text,
                     const std::wstring& text2, std::optional<int32_t> number,
                     std::vector<CVariable*>* parts) override;
  int32_t Compare(const CVariable& other) const override;
  /// "time" and "date" are kept, anything else becomes "datetime".
  void SetType(std::wstring type) override;

  /// Sets the format from a user pattern (empty: the type's default).
  void SetFormat(std::wstring userPattern);
  /// The current local time (seconds precision); a date has its time of day 0.
  void SetToNow();
  /// The strftime-style format of a user pattern for this variable's type; empty when the
  /// conversion changes nothing.
  std::wstring ConvertPattern(const std::wstring& userPattern) const;
  /// Reads the text with a format (without markers) into fields; false when it cannot be read.
  bool ParseText(const std::wstring& text, const std::wstring& format, std::tm& fields) const;
  /// The fields shown with a format, markers expanded.
  std::wstring FormatTime(const std::wstring& format) const;
  /// Replaces the markers ("M}}", "weekd}}ay", ...) of a formatted text by their values.
  std::wstring ExpandMarkers(std::wstring text) const;
  /// Adds to the date fields; false for a date in 1900 or earlier; throws CQelException type 1
  /// when the result cannot be normalised (before 1970 or beyond 3000).
  bool AddDate(int32_t years, int32_t months, int32_t days);
  /// Adds to the time fields; as AddDate.
  bool AddTime(int32_t hours, int32_t minutes, int32_t seconds);
  /// The candidate whose day/month order agrees with this variable's format; else the first.
  std::wstring ChoosePattern(const std::vector<std::wstring>& candidates) const;

  const std::tm& GetFields() const { return m_DateTime; }
  void SetFields(const std::tm& fields) { m_DateTime = fields; }
  const std::wstring& GetFormat() const { return m_Format; }
  bool IsValid() const { return m_Valid; }

 private:
  bool LastDayOfMonth();
  bool Shift(int32_t years, int32_t months, int32_t days, int32_t hours, int32_t minutes,
             int32_t seconds, const wchar_t* failureText);

  std::tm m_DateTime{};
  std::wstring m_Format;
  bool m_Valid = false;
};

/// Compares two local date-times: -1 earlier, 0 equal, 1 later, -2 when either cannot be
/// converted to a point in time.
int32_t CompareTimeStructs(const std::tm& a, const std::tm& b);
/// Normalises local fields the way the date functions accept: daylight saving decided by the
/// date, carries into the next unit; false (fields unchanged) for results before 1970 or after
/// the year 3000.
bool NormalizeLocalTime(std::tm& fields);
