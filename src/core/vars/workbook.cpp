#include "core/vars/workbook.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cmath>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithms).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t* y, int32_t* m, int32_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int32_t>(yoe + era * 400 + (*m <= 2));
}

// The day that serial 0 stands for once the system's phantom 29 February 1900 is passed.
const int64_t kEpochAfterLeapBug = DaysFromCivil(1899, 12, 30);
// Serials 1 to 59 count from the day before 1 January 1900.
const int64_t kEpochBeforeLeapBug = DaysFromCivil(1899, 12, 31);

}  // namespace

double ExcelSerialFromDate(const ExcelDateParts& p) {
  const double timeOfDay =
      (p.hour * 3600.0 + p.minute * 60.0 + p.second + p.millisecond / 1000.0) / 86400.0;
  if (p.year == 0 && p.month == 0 && p.day == 0) return timeOfDay;
  if (p.year == 1900 && p.month == 2 && p.day == 29) return 60 + timeOfDay;
  // Months out of range carry into the year, days out of range into the month.
  int64_t monthIndex = static_cast<int64_t>(p.year) * 12 + (p.month - 1);
  const int64_t year = monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
  const int64_t month = monthIndex - year * 12 + 1;
  const int64_t days = DaysFromCivil(year, month, 1) + (p.day - 1);
  int64_t serial = days - kEpochAfterLeapBug;
  if (serial < 61) serial = days - kEpochBeforeLeapBug;
  return static_cast<double>(serial) + timeOfDay;
}

bool ExcelDateFromSerial(double serial, ExcelDateParts* parts) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return false;
  int64_t days = static_cast<int64_t>(std::floor(serial));
  int64_t millis = std::llround((serial - static_cast<double>(days)) * 86400000.0);
  if (millis >= 86400000) {
    ++days;
    millis -= 86400000;
  }
  ExcelDateParts p;
  p.hour = static_cast<int32_t>(millis / 3600000);
  p.minute = static_cast<int32_t>(millis / 60000 % 60);
  p.second = static_cast<int32_t>(millis / 1000 % 60);
  p.millisecond = static_cast<int32_t>(millis % 1000);
  if (days == 60) {
    p.year = 1900;
    p.month = 2;
    p.day = 29;
  } else if (days > 0) {
    CivilFromDays(days + (days < 60 ? kEpochBeforeLeapBug : kEpochAfterLeapBug), &p.year,
                  &p.month, &p.day);
  }
  *parts = p;
  return true;
}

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
