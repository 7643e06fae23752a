// An in-memory workbook for the tests of variables and data sets: it keeps its sheets and cells
// and journals every write, load and save.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/vars/workbook.h"

class RecordingWorkbook;

// A cell format of the recording workbook; formats are numbered from 1 in creation order.
class RecordingFormat : public WorkbookFormat {
 public:
  explicit RecordingFormat(int32_t id) : m_id(id) {}
  int32_t Id() const { return m_id; }

 private:
  int32_t m_id;
};

// An in-memory sheet that keeps its cells and a journal of every write.
class RecordingSheet : public Worksheet {
 public:
  struct Cell {
    CellKind kind = CellKind::Empty;
    std::wstring text;
    double number = 0;
    bool boolean = false;
    bool formula = false;
    bool date = false;
    WorkbookFormat* format = nullptr;
  };

  explicit RecordingSheet(std::wstring name) : m_name(std::move(name)) {}

  std::wstring Name() const override { return m_name; }
  int32_t FirstCol() const override;
  int32_t LastCol() const override;
  int32_t LastRow() const override;
  bool GetMerge(int32_t row, int32_t col, int32_t* rowFirst, int32_t* rowLast, int32_t* colFirst,
                int32_t* colLast) const override;
  CellKind CellType(int32_t row, int32_t col) const override;
  bool IsFormula(int32_t row, int32_t col) const override;
  bool IsDate(int32_t row, int32_t col) const override;
  bool ReadStr(int32_t row, int32_t col, std::wstring* text) const override;
  double ReadNum(int32_t row, int32_t col) const override;
  bool ReadBool(int32_t row, int32_t col) const override;
  WorkbookFormat* CellFormat(int32_t row, int32_t col) const override;
  bool WriteStr(int32_t row, int32_t col, const std::wstring& text, WorkbookFormat* format,
                CellKind kind) override;
  bool WriteNum(int32_t row, int32_t col, double value, WorkbookFormat* format) override;

  // Test set-up: puts a cell in place without journaling it.
  void SetCell(int32_t row, int32_t col, Cell cell);
  void AddMerge(int32_t rowFirst, int32_t rowLast, int32_t colFirst, int32_t colLast);
  // The cell as it is now (an empty cell when never written).
  Cell GetCell(int32_t row, int32_t col) const;
  // One line per write: "str r,c \"text\" f<format id> k<kind>" or "num r,c <%.17g> f<id>";
  // a null format is f0.
  const std::vector<std::wstring>& Journal() const { return m_journal; }
  // Makes every later write fail (returns false, stores nothing, journals nothing).
  void FailWrites(bool fail) { m_failWrites = fail; }

 private:
  struct Merge {
    int32_t rowFirst, rowLast, colFirst, colLast;
  };
  std::wstring m_name;
  std::map<std::pair<int32_t, int32_t>, Cell> m_cells;
  std::vector<Merge> m_merges;
  std::vector<std::wstring> m_journal;
  bool m_failWrites = false;
};

// An in-memory book: sheets added by the test, formats counted, loads and saves journaled.
class RecordingWorkbook : public Workbook {
 public:
  bool Load(const std::wstring& path) override;
  bool Save(const std::wstring& path) override;
  int32_t SheetCount() const override { return static_cast<int32_t>(m_sheets.size()); }
  Worksheet* GetSheet(int32_t index) override;
  int32_t ActiveSheet() const override { return m_active; }
  WorkbookFormat* AddFormat(WorkbookFormat* initial = nullptr) override;
  double DatePack(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second, int32_t millisecond) override;
  bool DateUnpack(double serial, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                  int32_t* minute, int32_t* second, int32_t* millisecond) override;

  RecordingSheet* AddSheet(std::wstring name);
  void SetActiveSheet(int32_t index) { m_active = index; }
  int32_t FormatCount() const { return static_cast<int32_t>(m_formats.size()); }
  // "load <path>" and "save <path>" lines.
  const std::vector<std::wstring>& Journal() const { return m_journal; }
  // Results that Load and Save give.
  void SetLoadResult(bool ok) { m_loadResult = ok; }
  void SetSaveResult(bool ok) { m_saveResult = ok; }
  // What the failures say: the reason, and whether trying again can help.
  void SetFailure(std::wstring reason, bool final) {
    m_failure = std::move(reason);
    m_failureFinal = final;
  }
  std::wstring LastError() const override { return m_failure; }
  bool FailureIsFinal() const override { return m_failureFinal; }

 private:
  std::vector<std::unique_ptr<RecordingSheet>> m_sheets;
  std::vector<std::unique_ptr<RecordingFormat>> m_formats;
  std::vector<std::wstring> m_journal;
  int32_t m_active = 0;
  bool m_loadResult = true;
  bool m_saveResult = true;
  std::wstring m_failure;
  bool m_failureFinal = false;
};
