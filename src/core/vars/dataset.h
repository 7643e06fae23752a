// What the variable manager reads of the data sets, as two small interfaces: the CSV and Excel
// data sets implement them, and tests can stand in for them.
#pragma once

#include <string>
#include <utility>
#include <vector>

class CVariable;

/// An active CSV data set: its header row and the columns of its current line.
class CsvDatasetView {
 public:
  virtual ~CsvDatasetView() = default;
  /// The header cells (line 0); null for a data set without any line.
  virtual const std::vector<std::wstring>* GetHeader() const = 0;
  /// The cell of the named column (exact, case-sensitive) in the current line; false with the
  /// value untouched when there is no such column. Raises CQelException when the current line
  /// has no such cell.
  virtual bool GetValue(const std::wstring& column, std::wstring& value) = 0;
};

/// An Excel data set registered under a handle name; its columns are named
/// handle:column, lower-cased.
class ExcelDatasetView {
 public:
  virtual ~ExcelDatasetView() = default;
  /// The workbook and sheet were read and at least one header column was found.
  virtual bool IsLoaded() const = 0;
  /// True when the lower-cased name is one of the full column names.
  virtual bool HasColumn(std::wstring name) const = 0;
  /// The current line's variable of the lower-cased name, or null; owned by the data set.
  virtual CVariable* GetVariable(std::wstring name) const = 0;
  /// The variable a value set into that column goes to: the current line's, or, for a column
  /// of a line that was never read (a new row below the headers), a new empty one that the
  /// data set keeps for writing; null for a name that is no column.
  virtual CVariable* VariableToSet(std::wstring name) { return GetVariable(std::move(name)); }
};
