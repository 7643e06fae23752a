// The workbook roles that variables and Excel data sets rely on: a book holds sheets and cell
// formats and converts dates to and from spreadsheet serial numbers; a sheet reads and writes
// cells. The real .xlsx layer implements these interfaces; the tests' recording workbook keeps
// everything in memory and journals every write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Kinds of cell content; the numbers are those the data sets test for.
enum class CellKind : int32_t {
  Empty = 0,    //!< nothing in the cell
  Number = 1,   //!< a number (dates are numbers with a date format)
  String = 2,   //!< a text
  Boolean = 3,  //!< true or false
  Blank = 4,    //!< formatted but without value
  Error = 5,    //!< an error value
};

// A cell format owned by its book. Variables only pass it along.
class WorkbookFormat {
 public:
  virtual ~WorkbookFormat() = default;
};

// One sheet of a book; row and column numbers are 0-based. Owned by its book.
class Worksheet {
 public:
  virtual ~Worksheet() = default;

  virtual std::wstring Name() const = 0;
  // The used range: first used column, one past the last used column and row.
  virtual int32_t FirstCol() const = 0;
  virtual int32_t LastCol() const = 0;
  virtual int32_t LastRow() const = 0;
  // True when the cell lies in a merged range, whose bounds are then given.
  virtual bool GetMerge(int32_t row, int32_t col, int32_t* rowFirst, int32_t* rowLast,
                        int32_t* colFirst, int32_t* colLast) const = 0;
  virtual CellKind CellType(int32_t row, int32_t col) const = 0;
  virtual bool IsFormula(int32_t row, int32_t col) const = 0;
  // True when a number cell holds a date.
  virtual bool IsDate(int32_t row, int32_t col) const = 0;
  // The cell's text; false when the cell gives none.
  virtual bool ReadStr(int32_t row, int32_t col, std::wstring* text) const = 0;
  virtual double ReadNum(int32_t row, int32_t col) const = 0;
  virtual bool ReadBool(int32_t row, int32_t col) const = 0;
  // The format of a cell; null when the cell has none.
  virtual WorkbookFormat* CellFormat(int32_t row, int32_t col) const = 0;
  // Writes a text with the given format (null: none) and cell kind; true on success.
  virtual bool WriteStr(int32_t row, int32_t col, const std::wstring& text, WorkbookFormat* format,
                        CellKind kind) = 0;
  // Writes a number with the given format (null: none); true on success.
  virtual bool WriteNum(int32_t row, int32_t col, double value, WorkbookFormat* format) = 0;
};

// The used range of cells kept by (row, column): first used column, one past the last used
// column and row; 0 for an empty sheet. Shared by the sheets that keep their cells in a map.
template <class CellMap>
int32_t UsedFirstCol(const CellMap& cells) {
  int32_t first = -1;
  for (const auto& [pos, cell] : cells)
    if (first < 0 || pos.second < first) first = pos.second;
  return first < 0 ? 0 : first;
}
template <class CellMap>
int32_t UsedLastCol(const CellMap& cells) {
  int32_t last = 0;
  for (const auto& [pos, cell] : cells) last = std::max(last, pos.second + 1);
  return last;
}
template <class CellMap>
int32_t UsedLastRow(const CellMap& cells) {
  return cells.empty() ? 0 : cells.rbegin()->first.first + 1;
}

// A workbook. Deleting it releases its sheets and formats.
class Workbook {
 public:
  virtual ~Workbook() = default;

  virtual bool Load(const std::wstring& path) = 0;
  virtual bool Save(const std::wstring& path) = 0;
  // Why the last Load or Save failed; empty when the book cannot tell.
  virtual std::wstring LastError() const { return {}; }
  // True when the last failure lies in the file's content (not a workbook, damaged, too big),
  // so that trying again cannot help; false for a file that could not be opened or read.
  virtual bool FailureIsFinal() const { return false; }
  virtual int32_t SheetCount() const = 0;
  // The sheet at an index from 0 to SheetCount() - 1, else null.
  virtual Worksheet* GetSheet(int32_t index) = 0;
  virtual int32_t ActiveSheet() const = 0;
  // A new format owned by the book, copied from the initial one when given.
  virtual WorkbookFormat* AddFormat(WorkbookFormat* initial = nullptr) = 0;
  // Packs a date into a serial number of the spreadsheet 1900 date system.
  virtual double DatePack(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second, int32_t millisecond) = 0;
  // Unpacks a serial number; false when it is negative or not finite.
  virtual bool DateUnpack(double serial, int32_t* year, int32_t* month, int32_t* day,
                          int32_t* hour, int32_t* minute, int32_t* second,
                          int32_t* millisecond) = 0;
};

// Calendar fields of a spreadsheet date; year, month and day all 0 stand for a time of day.
struct ExcelDateParts {
  int32_t year = 0;
  int32_t month = 0;  // 1..12
  int32_t day = 0;    // 1..31
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
};

// The spreadsheet 1900 date system: serial 1 is 1 January 1900, serial 60 the 29 February
// 1900 that the system counts although it never was, serial 61 is 1 March 1900; the fraction
// is the time of day. Year, month and day 0 give the time of day alone. Month and day out of
// range carry into the next unit.
double ExcelSerialFromDate(const ExcelDateParts& parts);
// The inverse; a serial below 1 gives year, month and day 0. False for negative or non-finite
// serials.
bool ExcelDateFromSerial(double serial, ExcelDateParts* parts);
