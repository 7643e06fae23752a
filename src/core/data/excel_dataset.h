// CExcelDataset: one sheet of a workbook used by a scenario under a handle name. Its header
// rows name the columns (handle:column, lower-cased, nested header levels joined by the
// delimiter), one data row at a time is the current line, and the cells of that line are
// variables that scripts read and write through the variable manager. No workbook stays open
// between operations: each one loads the file, works on one sheet and lets the book go, so every
// read and write sees the workbook as it is on disk.
#pragma once

#include "core/data/csv_manager.h"
#include "core/vars/dataset.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CLogManager;
class CVariable;
class Workbook;
class Worksheet;

class CExcelDataset : public ExcelDatasetView {
 public:
  /// Not loaded: empty texts, delimiter ":", header rows 0, current row, first data row and
  /// row bound 1, persist mark set.
  CExcelDataset() = default;
  /// The default state, then Open with the values (header rows counted from 1).
  CExcelDataset(std::wstring handleName, std::wstring fileName, std::wstring sheetName,
                std::wstring delimiter, int32_t headersStartRow, int32_t headersEndRow);
  ~CExcelDataset() override;
  CExcelDataset(const CExcelDataset&) = delete;
  CExcelDataset& operator=(const CExcelDataset&) = delete;

  /// Opens the sheet (empty name: the active sheet, whose name is then kept) and reads the
  /// header names; nothing happens for an empty handle or file name or a start row of 0. A
  /// missing file returns the data set to the default state; a workbook or sheet that cannot
  /// be loaded is logged and leaves it not loaded.
  void Open(std::wstring handleName, std::wstring fileName, std::wstring sheetName,
            std::wstring delimiter, int32_t headersStartRow, int32_t headersEndRow);
  /// "first", "last", "next" (no bound check) or "previous" (not into the header), in any
  /// letter case; false with nothing changed for any other direction.
  bool Traverse(std::wstring direction);
  /// Makes one variable per header column from the current row. False when the workbook or
  /// sheet cannot be loaded or there are no columns; raises CQelException type 0 "No more lines
  /// in Excel => Exit Scenario" at or past the row bound.
  bool ReadCurrentLine(bool logValues);
  /// Writes the line variables into the current row and saves the workbook; a column without
  /// variable gets an empty string. A cell whose variable still holds the value read from it
  /// in this row is left as it is (formula, kind, format). False when the workbook cannot be
  /// loaded or saved, the sheet is missing, there are no columns, or a cell cannot take its
  /// value (an infinite number): then nothing is saved and every cell keeps what it had.
  bool WriteCurrentLine();
  /// Why the last WriteCurrentLine refused a cell (a number or date cell given a text: the
  /// cell, its sheet, its type and the column); empty when it did not.
  const std::wstring& WriteRefusal() const { return m_WriteRefusal; }

  bool IsLoaded() const override { return m_Loaded; }
  bool HasColumn(std::wstring name) const override;
  CVariable* GetVariable(std::wstring name) const override;
  CVariable* VariableToSet(std::wstring name) override;
  /// Deletes every line variable.
  void ClearLineVariables();

  /// Loads the file into the book: false without book, file name or file; else up to 4
  /// attempts with a random back-off of (rand() % 10 + 1) x k seconds before attempt k + 1.
  /// A file that is no workbook (a damaged package, a binary .xls file that LibreOffice cannot
  /// convert) fails at the first.
  bool LoadBook(Workbook* book);

  std::wstring m_HandleName;
  std::wstring m_FileName;
  std::wstring m_SheetName;
  std::wstring m_Delimiter = L":";
  std::map<int32_t, std::wstring> m_HeaderNames;     // column -> full column name
  std::map<std::wstring, CVariable*> m_LineVariables;  // full column name -> variable; owned
  CLogManager* m_pLogger = nullptr;                  // the log manager's; null until opened
  int32_t m_HeaderStartRow = 0;
  int32_t m_HeaderEndRow = 0;
  int32_t m_CurrentRow = 1;
  int32_t m_FirstDataRow = 1;
  int32_t m_RowBound = 1;  // one past the last used row of the sheet
  int32_t m_LoopEndRow = -1;  // the row a for-each over every line left it on; -1: moved since
  bool m_Loaded = false;
  bool m_Persist = true;

 private:
  void Reset();
  void Log(const std::wstring& text, int level) const;
  // Writes an error the user must see into the process-wide log at the error level.
  void LogError(const std::wstring& text) const;
  // Logs why the book failed to load or save, when it tells.
  void LogBookFailure(const Workbook& book) const;
  // False, with the reason logged, for header rows that start before row 1, end beyond the
  // sheet's used rows or are more than the setting allows (rows counted from 1).
  bool HeaderRowsFit(Worksheet* sheet, int32_t startRow, int32_t endRow) const;
  void ReadHeaderNames(Worksheet* sheet);
  void ReadHeaderColumns(Worksheet* sheet, const std::wstring& prefix, int32_t row, int32_t from,
                         int32_t before);
  std::wstring ReadMergedCellText(Worksheet* sheet, int32_t row, int32_t col) const;
  CVariable* MakeCellVariable(Workbook* book, Worksheet* sheet, const std::wstring& name,
                              int32_t col);
  bool SaveBook(Workbook* book);
  // Why the cell of the current row in that column cannot take the variable; empty when it can.
  std::wstring RefusedText(Worksheet* sheet, int32_t col, const CVariable& variable) const;
  /// The data set's sheet of the loaded book; null (a load failure logged) when the book does
  /// not load, the sheet is missing or no column is known.
  Worksheet* LoadSheet(Workbook* book);

  // The value of each column as read from the row last read, so that writing the line back
  // leaves the cells the script did not change as they are.
  std::map<int32_t, std::wstring> m_ReadValues;
  int32_t m_ReadRow = -1;
  std::wstring m_WriteRefusal;
};

/// A new book for the file name: every extension is read as an .xlsx package (a binary .xls
/// file through its LibreOffice conversion).
std::unique_ptr<Workbook> CreateExcelBook(const std::wstring& fileName);
/// The sheet of that name (ASCII case folded), or with an empty name the active sheet, whose
/// name is then written into `sheetName`; null when none matches.
Worksheet* FindSheet(Workbook* book, std::wstring& sheetName);

/// A new, unopened Excel data set as the data-set manager keeps it.
ExcelDatasetEntry* NewExcelDatasetEntry();
/// The data set behind a manager's entry; null for entries of another kind.
CExcelDataset* ExcelDatasetOf(ExcelDatasetEntry* entry);
