// The data-set manager of one scenario file: it owns the CSV and Excel data sets that the
// scenario's blocks and actions open, so that two steps naming the same file share one current
// line, and it writes and restores where each data set stopped (the position file
// "<base>_csv.xml"). One manager per scenario file lives in a process-wide registry.
#pragma once

#include "core/data/csv_position_file.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CCsvDataset;

/// The opening values of an Excel data set, as the position file records them.
struct ExcelDatasetOpening {
  std::wstring handleName;
  std::wstring fileName;
  std::wstring sheetName;
  std::wstring delimiter = L":";
  int32_t headersStartRow = 1;  // 1-based
  int32_t headersEndRow = 1;    // 1-based
};

/// What the manager needs of an Excel data set; the Excel data sets implement it. Rows are
/// 0-based sheet rows.
class ExcelDatasetEntry {
 public:
  virtual ~ExcelDatasetEntry() = default;
  /// Opens the workbook and sheet with the values; the result is the loaded flag.
  virtual bool Open(const ExcelDatasetOpening& opening) = 0;
  virtual bool IsLoaded() const = 0;
  /// The values it was opened with (the sheet name filled in when it was empty).
  virtual ExcelDatasetOpening GetOpening() const = 0;
  virtual bool GetPersist() const = 0;
  virtual void SetPersist(bool persist) = 0;
  virtual int32_t GetCurrentRow() const = 0;
  virtual void SetCurrentRow(int32_t row) = 0;
  virtual int32_t GetFirstDataRow() const = 0;
  /// One past the last used row of the sheet.
  virtual int32_t GetRowBound() const = 0;
  /// "first", "last", "next" or "previous"; false for any other direction.
  virtual bool Traverse(const std::wstring& direction) = 0;
  virtual void ReadCurrentLine(bool logValues) = 0;
};

/// Makes a new, unopened Excel data set in place of the workbook data sets (tests install one;
/// null puts the workbook data sets back).
using ExcelDatasetFactory = ExcelDatasetEntry* (*)();
void SetExcelDatasetFactory(ExcelDatasetFactory factory);

class CCsvManager {
 public:
  /// The manager of the scenario file (its name without folder), from the registry keyed by
  /// the lower-cased name; created empty on first use. An empty name raises CQelException
  /// type 0 "empty scenariofilename in csvmanager".
  static CCsvManager* GetInstance(const std::wstring& scenarioFileName);

  CCsvManager() = default;
  /// Deletes the data sets it owns (the registry's managers live as long as the process).
  ~CCsvManager();
  CCsvManager(const CCsvManager&) = delete;
  CCsvManager& operator=(const CCsvManager&) = delete;

  /// The data set of that file name (the text after the last separator), shared by every
  /// path with that file name; a new one is located (CFileManager::LocateFile) and loaded
  /// first. Errors of locating and loading pass on and register nothing. A path in another
  /// folder than the shared data set's file is logged once as a warning.
  CCsvDataset* GetCsvDataset(const std::wstring& fileName);

  /// The Excel data set of the handle; with redefine the existing one is dropped first. Null
  /// when the file name is empty or the workbook does not load. A new one is traversed to its
  /// first line and that line is read.
  ExcelDatasetEntry* GetExcelDataset(const std::wstring& handleName, const std::wstring& fileName,
                                     const std::wstring& sheetName, const std::wstring& delimiter,
                                     int32_t headersStartRow, int32_t headersEndRow, bool redefine);

  /// Restores the positions from the file (looked up through CFileManager::LocateFile). A
  /// missing or unreadable file restores nothing; a CSV file that can no longer be loaded is
  /// skipped. Errors of other types, and of reading a restored Excel line, pass on.
  void LoadPositions(const std::wstring& path);

  /// Writes the positions of the data sets whose persist mark is set: the file is replaced
  /// whole or left as it was. Raises CQelException type 2 "cannot write the data-set position
  /// file <path>: <step> failed: <reason>" on failure.
  void SavePositions(const std::wstring& path);

  std::vector<CCsvDataset*> m_CsvList;
  std::map<std::wstring, CCsvDataset*> m_CsvMap;
  std::map<std::wstring, ExcelDatasetEntry*> m_ExcelMap;

 private:
  void WarnIfOtherFolder(const CCsvDataset& shared, const std::wstring& requested);
  void RestoreExcel(const CsvPositionElement& element);

  std::set<std::wstring> m_WarnedPaths;
  CsvPositionDocument m_SavedPositions;  // the document saved last
};

/// The current row an Excel data set continues from after a restore of "lastusedrow" v: v
/// when it lies from the first data row to the row bound - 2, one before the first data row
/// when v is the last data row (so "next" starts over), else the current row unchanged.
int32_t RestoredExcelRow(int32_t v, int32_t currentRow, int32_t firstDataRow, int32_t rowBound);
