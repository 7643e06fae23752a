/*
 * Writes and reads meet in one cell map: WriteStr, WriteNum and SetCell fill it, and the read
 * methods look a cell up through GetCell, so a test can read back what the tested code wrote. Only
 * the two write methods add lines to the sheet's journal. Merged ranges are kept apart from the
 * cells and matter to GetMerge alone. The book owns its sheets and formats and hands out plain
 * pointers, which stay valid as long as the book lives. Load and Save touch no file; they note the
 * path and return the result the test chose.
 */
#include "recording_workbook.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

int32_t RecordingSheet::FirstCol() const { return UsedFirstCol(m_cells); }

int32_t RecordingSheet::LastCol() const { return UsedLastCol(m_cells); }

int32_t RecordingSheet::LastRow() const { return UsedLastRow(m_cells); }

// Bounds are inclusive, so a merge of rows 1 to 2 and columns 0 to 3 holds (2,3) but not (3,0).
// The first match in the order of adding wins, and without a match the outputs stay untouched.
bool RecordingSheet::GetMerge(int32_t row, int32_t col, int32_t* rowFirst, int32_t* rowLast,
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

// Uses find, not operator[], because a mere read must not add an empty cell to the map from which
// the used range is computed.
RecordingSheet::Cell RecordingSheet::GetCell(int32_t row, int32_t col) const {
  auto it = m_cells.find({row, col});
  return it == m_cells.end() ? Cell{} : it->second;
}

CellKind RecordingSheet::CellType(int32_t row, int32_t col) const { return GetCell(row, col).kind; }

bool RecordingSheet::IsFormula(int32_t row, int32_t col) const { return GetCell(row, col).formula; }

bool RecordingSheet::IsDate(int32_t row, int32_t col) const { return GetCell(row, col).date; }

// Turns booleans and numbers into text as well. For empty, blank and error cells it returns false
// and leaves the text as it was.
bool RecordingSheet::ReadStr(int32_t row, int32_t col, std::wstring* text) const {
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

double RecordingSheet::ReadNum(int32_t row, int32_t col) const { return GetCell(row, col).number; }

bool RecordingSheet::ReadBool(int32_t row, int32_t col) const { return GetCell(row, col).boolean; }

WorkbookFormat* RecordingSheet::CellFormat(int32_t row, int32_t col) const {
  return GetCell(row, col).format;
}

// A null pointer or a format of another class gives 0, which cannot clash with a real id because
// those start at 1.
static int32_t FormatId(WorkbookFormat* format) {
  auto* recorded = dynamic_cast<RecordingFormat*>(format);
  return recorded ? recorded->Id() : 0;
}

bool RecordingSheet::WriteStr(int32_t row, int32_t col, const std::wstring& text,
                              WorkbookFormat* format, CellKind kind) {
  // Must come before operator[], which would create the cell even for a write that fails.
  if (m_failWrites) return false;
  Cell& cell = m_cells[{row, col}];
  // Clears the number, formula and date marks left by the former content.
  cell = Cell{};
  cell.kind = kind;
  cell.text = text;
  cell.format = format;
  m_journal.push_back(fmt::format(L"str {},{} \"{}\" f{} k{}", row, col, text, FormatId(format),
                                  static_cast<int32_t>(kind)));
  return true;
}

bool RecordingSheet::WriteNum(int32_t row, int32_t col, double value, WorkbookFormat* format) {
  if (m_failWrites) return false;
  Cell& cell = m_cells[{row, col}];
  // Read before the reset below: a date cell stays a date when a number is written into it,
  // whereas WriteStr drops the mark.
  const bool wasDate = cell.date;
  cell = Cell{};
  cell.kind = CellKind::Number;
  cell.number = value;
  cell.format = format;
  cell.date = wasDate;
  // 17 significant digits tell any two doubles apart, so 3.7 is journaled as 3.7000000000000002.
  m_journal.push_back(fmt::format(L"num {},{} {:.17g} f{}", row, col, value, FormatId(format)));
  return true;
}

void RecordingSheet::SetCell(int32_t row, int32_t col, Cell cell) {
  m_cells[{row, col}] = std::move(cell);
}

void RecordingSheet::AddMerge(int32_t rowFirst, int32_t rowLast, int32_t colFirst,
                              int32_t colLast) {
  m_merges.push_back({rowFirst, rowLast, colFirst, colLast});
}

bool RecordingWorkbook::Load(const std::wstring& path) {
  // Journaled before the result is known to the caller, so failed attempts leave a line too.
  m_journal.push_back(L"load " + path);
  return m_loadResult;
}

bool RecordingWorkbook::Save(const std::wstring& path) {
  m_journal.push_back(L"save " + path);
  return m_saveResult;
}

Worksheet* RecordingWorkbook::GetSheet(int32_t index) {
  if (index < 0 || index >= SheetCount()) return nullptr;
  return m_sheets[index].get();
}

WorkbookFormat* RecordingWorkbook::AddFormat(WorkbookFormat*) {
  // The id is the count before adding plus one. The initial format is ignored.
  m_formats.push_back(std::make_unique<RecordingFormat>(FormatCount() + 1));
  return m_formats.back().get();
}

double RecordingWorkbook::DatePack(int32_t year, int32_t month, int32_t day, int32_t hour,
                                   int32_t minute, int32_t second, int32_t millisecond) {
  return ExcelSerialFromDate({year, month, day, hour, minute, second, millisecond});
}

bool RecordingWorkbook::DateUnpack(double serial, int32_t* year, int32_t* month, int32_t* day,
                                   int32_t* hour, int32_t* minute, int32_t* second,
                                   int32_t* millisecond) {
  // Unpacked into a local first, so a serial that cannot be converted leaves the caller's values
  // alone.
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

RecordingSheet* RecordingWorkbook::AddSheet(std::wstring name) {
  m_sheets.push_back(std::make_unique<RecordingSheet>(std::move(name)));
  return m_sheets.back().get();
}
