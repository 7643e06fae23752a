#include "recording_workbook.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

int32_t CRecordingSheet::FirstCol() const { return UsedFirstCol(m_cells); }

int32_t CRecordingSheet::LastCol() const { return UsedLastCol(m_cells); }

int32_t CRecordingSheet::LastRow() const { return UsedLastRow(m_cells); }

bool CRecordingSheet::GetMerge(int32_t row, int32_t col, int32_t* rowFirst, int32_t* rowLast,
                               int32_t* colFirst, int32_t* colLast) const {
  for (const Merge& m : m_merges) {
    if (row < m.rowFirst || row > m.rowLast || col < m.colFirst || col > m.colLast) continue;
    *rowFirst = m.rowFirst;
    *rowLast = m.rowLast;
    *colFirst = m.colFirst;
    *colLast = m.colLast;
    return true;
  }
  return false;
}

CRecordingSheet::Cell CRecordingSheet::GetCell(int32_t row, int32_t col) const {
  auto it = m_cells.find({row, col});
  return it == m_cells.end() ? Cell{} : it->second;
}

CellKind CRecordingSheet::CellType(int32_t row, int32_t col) const {
  return GetCell(row, col).kind;
}

bool CRecordingSheet::IsFormula(int32_t row, int32_t col) const {
  return GetCell(row, col).formula;
}

bool CRecordingSheet::IsDate(int32_t row, int32_t col) const { return GetCell(row, col).date; }

bool CRecordingSheet::ReadStr(int32_t row, int32_t col, std::wstring* text) const {
  const Cell cell = GetCell(row, col);
  switch (cell.kind) {
    case CellKind::String:
      *text = cell.text;
      return true;
    case CellKind::Boolean:
      *text = cell.boolean ? L"TRUE" : L"FALSE";
      return true;
    case CellKind::Number:
      *text = fmt::format(L"{}", cell.number);
      return true;
    case CellKind::Empty:
    case CellKind::Blank:
    case CellKind::Error:
      return false;
  }
  return false;
}

double CRecordingSheet::ReadNum(int32_t row, int32_t col) const {
  return GetCell(row, col).number;
}

bool CRecordingSheet::ReadBool(int32_t row, int32_t col) const {
  return GetCell(row, col).boolean;
}

IWorkbookFormat* CRecordingSheet::CellFormat(int32_t row, int32_t col) const {
  return GetCell(row, col).format;
}

static int32_t FormatId(IWorkbookFormat* format) {
  auto* recorded = dynamic_cast<CRecordingFormat*>(format);
  return recorded ? recorded->Id() : 0;
}

bool CRecordingSheet::WriteStr(int32_t row, int32_t col, const std::wstring& text,
                               IWorkbookFormat* format, CellKind kind) {
  if (m_failWrites) return false;
  Cell& cell = m_cells[{row, col}];
  cell = Cell{};
  cell.kind = kind;
  cell.text = text;
  cell.format = format;
  m_journal.push_back(fmt::format(L"str {},{} \"{}\" f{} k{}", row, col, text, FormatId(format),
                                  static_cast<int32_t>(kind)));
  return true;
}

bool CRecordingSheet::WriteNum(int32_t row, int32_t col, double value, IWorkbookFormat* format) {
  if (m_failWrites) return false;
  Cell& cell = m_cells[{row, col}];
  const bool wasDate = cell.date;
  cell = Cell{};
  cell.kind = CellKind::Number;
  cell.number = value;
  cell.format = format;
  cell.date = wasDate;
  m_journal.push_back(fmt::format(L"num {},{} {:.17g} f{}", row, col, value, FormatId(format)));
  return true;
}

void CRecordingSheet::SetCell(int32_t row, int32_t col, Cell cell) {
  m_cells[{row, col}] = std::move(cell);
}

void CRecordingSheet::AddMerge(int32_t rowFirst, int32_t rowLast, int32_t colFirst,
                               int32_t colLast) {
  m_merges.push_back({rowFirst, rowLast, colFirst, colLast});
}

bool CRecordingWorkbook::Load(const std::wstring& path) {
  m_journal.push_back(L"load " + path);
  return m_loadResult;
}

bool CRecordingWorkbook::Save(const std::wstring& path) {
  m_journal.push_back(L"save " + path);
  return m_saveResult;
}

IWorksheet* CRecordingWorkbook::GetSheet(int32_t index) {
  if (index < 0 || index >= SheetCount()) return nullptr;
  return m_sheets[index].get();
}

IWorkbookFormat* CRecordingWorkbook::AddFormat(IWorkbookFormat*) {
  m_formats.push_back(std::make_unique<CRecordingFormat>(FormatCount() + 1));
  return m_formats.back().get();
}

double CRecordingWorkbook::DatePack(int32_t year, int32_t month, int32_t day, int32_t hour,
                                    int32_t minute, int32_t second, int32_t millisecond) {
  return ExcelSerialFromDate({year, month, day, hour, minute, second, millisecond});
}

bool CRecordingWorkbook::DateUnpack(double serial, int32_t* year, int32_t* month, int32_t* day,
                                    int32_t* hour, int32_t* minute, int32_t* second,
                                    int32_t* millisecond) {
  ExcelDateParts p;
  if (!ExcelDateFromSerial(serial, &p)) return false;
  *year = p.year;
  *month = p.month;
  *day = p.day;
  *hour = p.hour;
  *minute = p.minute;
  *second = p.second;
  *millisecond = p.millisecond;
  return true;
}

CRecordingSheet* CRecordingWorkbook::AddSheet(std::wstring name) {
  m_sheets.push_back(std::make_unique<CRecordingSheet>(std::move(name)));
  return m_sheets.back().get();
}
