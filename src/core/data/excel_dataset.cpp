// Excel data sets: opening a sheet, naming its header columns, moving the current line and
// reading and writing it through a workbook loaded anew for every operation.
#include "core/data/excel_dataset.h"

#include "core/vars/datetime_variable.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/vars/number_variable.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable.h"
#include "core/vars/workbook.h"
#include "core/data/xlsx_workbook.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/base/random.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cwchar>
#include <vector>

namespace {

constexpr int kAttempts = 4;
constexpr int64_t kDefaultMaxHeaderRows = 1000;

int64_t MaxHeaderRows() {
  const std::wstring text = plat::Settings::Instance().Get(plat::setting::kExcelMaxHeaderRows);
  wchar_t* end = nullptr;
  const long long value = text.empty() ? 0 : std::wcstoll(text.c_str(), &end, 10);
  return value > 0 && *end == L'\0' ? value : kDefaultMaxHeaderRows;
}

// Up to 4 attempts of an operation on the workbook file, with the random back-off between them;
// a failure that lies in the file's content ends them at once.
template <class Attempt>
bool WithRetries(const Workbook& book, Attempt attempt) {
  bool ok = attempt();
  for (int k = 1; !ok && !book.FailureIsFinal() && k < kAttempts; ++k) {
    plat::GetClock().SleepMs(static_cast<int64_t>(plat::Rand() % 10 + 1) * k * 1000);
    ok = attempt();
  }
  return ok;
}

std::wstring CellText(Worksheet* sheet, int32_t row, int32_t col) {
  std::wstring text;
  if (!sheet->ReadStr(row, col, &text)) text.clear();
  return text;
}

// A header cell's own text: numbers as "%f", strings, "true"/"false"; false for other cells.
bool HeaderCellText(Worksheet* sheet, int32_t row, int32_t col, std::wstring* text) {
  switch (sheet->CellType(row, col)) {
    case CellKind::Number:
      *text = FormatFixedSix(sheet->ReadNum(row, col));
      return true;
    case CellKind::String:
      *text = CellText(sheet, row, col);
      return true;
    case CellKind::Boolean:
      *text = sheet->ReadBool(row, col) ? L"true" : L"false";
      return true;
    case CellKind::Empty:
    case CellKind::Blank:
    case CellKind::Error:
      return false;
  }
  return false;
}

// The number text of a cell and its count of decimals: "%f" cut before the "." when there is
// no fraction, else without trailing zeros.
std::wstring NumberText(double value, int32_t* decimals) {
  std::wstring text = FormatFixedSix(value);
  const size_t dot = text.find(L'.');
  *decimals = 0;
  if (dot == std::wstring::npos) return text;
  if (value == std::floor(value)) return text.substr(0, dot);
  text.erase(text.find_last_not_of(L'0') + 1);
  if (text.back() == L'.') {
    text.pop_back();  // a fraction below the sixth decimal
    return text;
  }
  *decimals = static_cast<int32_t>(text.size() - dot - 1);
  return text;
}

class ExcelDatasetHolder : public ExcelDatasetEntry {
 public:
  bool Open(const ExcelDatasetOpening& o) override {
    m_set.Open(o.handleName, o.fileName, o.sheetName, o.delimiter, o.headersStartRow,
               o.headersEndRow);
    return m_set.IsLoaded();
  }
  bool IsLoaded() const override { return m_set.IsLoaded(); }
  ExcelDatasetOpening GetOpening() const override {
    return {m_set.m_HandleName, m_set.m_FileName, m_set.m_SheetName, m_set.m_Delimiter,
            m_set.m_HeaderStartRow + 1, m_set.m_HeaderEndRow + 1};
  }
  bool GetPersist() const override { return m_set.m_Persist; }
  void SetPersist(bool persist) override { m_set.m_Persist = persist; }
  int32_t GetCurrentRow() const override { return m_set.m_CurrentRow; }
  void SetCurrentRow(int32_t row) override { m_set.m_CurrentRow = row; }
  int32_t GetFirstDataRow() const override { return m_set.m_FirstDataRow; }
  int32_t GetRowBound() const override { return m_set.m_RowBound; }
  bool Traverse(const std::wstring& direction) override { return m_set.Traverse(direction); }
  void ReadCurrentLine(bool logValues) override { m_set.ReadCurrentLine(logValues); }

  CExcelDataset m_set;
};

}  // namespace

ExcelDatasetEntry* NewExcelDatasetEntry() { return new ExcelDatasetHolder(); }

CExcelDataset* ExcelDatasetOf(ExcelDatasetEntry* entry) {
  auto* own = dynamic_cast<ExcelDatasetHolder*>(entry);
  return own ? &own->m_set : nullptr;
}

std::unique_ptr<Workbook> CreateExcelBook(const std::wstring&) {
  // Binary and XML books are one kind here: the package is recognised by its content.
  return std::make_unique<XlsxWorkbook>();
}

Worksheet* FindSheet(Workbook* book, std::wstring& sheetName) {
  if (!book) return nullptr;
  if (sheetName.empty()) {
    Worksheet* active = book->GetSheet(book->ActiveSheet());
    if (active) sheetName = active->Name();
    return active;
  }
  for (int32_t i = 0; i < book->SheetCount(); ++i) {
    Worksheet* sheet = book->GetSheet(i);
    if (sheet && plat::EqualsNoCase(sheet->Name(), sheetName)) return sheet;
  }
  return nullptr;
}

CExcelDataset::CExcelDataset(std::wstring handleName, std::wstring fileName,
                             std::wstring sheetName, std::wstring delimiter,
                             int32_t headersStartRow, int32_t headersEndRow) {
  Open(std::move(handleName), std::move(fileName), std::move(sheetName), std::move(delimiter),
       headersStartRow, headersEndRow);
}

CExcelDataset::~CExcelDataset() { ClearLineVariables(); }

void CExcelDataset::Reset() {
  ClearLineVariables();
  m_HandleName.clear();
  m_FileName.clear();
  m_SheetName.clear();
  m_Delimiter = L":";
  m_HeaderNames.clear();
  m_pLogger = nullptr;
  m_HeaderStartRow = m_HeaderEndRow = 0;
  m_CurrentRow = m_FirstDataRow = m_RowBound = 1;
  m_Loaded = false;
  m_Persist = true;
  m_ReadValues.clear();
  m_ReadRow = -1;
}

void CExcelDataset::ClearLineVariables() {
  for (auto& [name, variable] : m_LineVariables) delete variable;
  m_LineVariables.clear();
}

void CExcelDataset::Log(const std::wstring& text, int level) const {
  if (m_pLogger) m_pLogger->WriteString(text, level);
}

void CExcelDataset::LogError(const std::wstring& text) const {
  // The component logger forwards at a detailed level only; a reason the user must see goes to
  // the process-wide log at the error level.
  CLogManager::GetInstance()->WriteString(
      L"[ERROR]: Excel_Data_Set '" + m_HandleName + L"': " + text, kLogInfo);
}

void CExcelDataset::LogBookFailure(const Workbook& book) const {
  const std::wstring why = book.LastError();
  if (!why.empty()) LogError(why);
}

bool CExcelDataset::HasColumn(std::wstring name) const {
  name = plat::ToLowerAscii(name);
  return std::any_of(m_HeaderNames.begin(), m_HeaderNames.end(),
                     [&](const auto& header) { return header.second == name; });
}

CVariable* CExcelDataset::GetVariable(std::wstring name) const {
  auto it = m_LineVariables.find(plat::ToLowerAscii(name));
  return it == m_LineVariables.end() ? nullptr : it->second;
}

CVariable* CExcelDataset::VariableToSet(std::wstring name) {
  name = plat::ToLowerAscii(name);
  if (CVariable* variable = GetVariable(name)) return variable;
  // A sheet of headers alone (a template for new rows) has no line to read: the values a script
  // sets into its columns make the line that writing puts into the current row.
  if (!HasColumn(name)) return nullptr;
  CVariable*& slot = m_LineVariables[name];
  slot = new CVariable(name, L"", L"script");
  return slot;
}

bool CExcelDataset::LoadBook(Workbook* book) {
  if (!book || m_FileName.empty() || !PathExists(m_FileName)) return false;
  return WithRetries(*book, [&] { return book->Load(m_FileName); });
}

bool CExcelDataset::SaveBook(Workbook* book) {
  if (!PathExists(m_FileName)) return false;
  if (WithRetries(*book, [&] { return book->Save(m_FileName); })) return true;
  LogBookFailure(*book);
  return false;
}

void CExcelDataset::Open(std::wstring handleName, std::wstring fileName, std::wstring sheetName,
                         std::wstring delimiter, int32_t headersStartRow,
                         int32_t headersEndRow) {
  if (handleName.empty() || fileName.empty() || headersStartRow == 0) return;
  m_pLogger = CLogManager::GetInstance()->GetComponentLogger(L"Excel_Data_Set '" + handleName +
                                                             L"'");
  if (!PathExists(fileName)) {
    Reset();
    return;
  }
  m_HandleName = std::move(handleName);
  m_FileName = std::move(fileName);
  m_SheetName = std::move(sheetName);
  m_Delimiter = std::move(delimiter);
  m_HeaderNames.clear();
  ClearLineVariables();
  m_ReadValues.clear();
  m_ReadRow = -1;
  const int32_t last = std::max(headersStartRow, headersEndRow);
  m_HeaderStartRow = headersStartRow - 1;
  m_HeaderEndRow = last - 1;
  m_CurrentRow = m_FirstDataRow = m_RowBound = last;
  m_Loaded = false;

  std::unique_ptr<Workbook> book = CreateExcelBook(m_FileName);
  if (!LoadBook(book.get())) {
    Log(L"[ERROR]: could not load " + m_FileName, kLogInfo);
    LogBookFailure(*book);
    return;
  }
  Worksheet* sheet = FindSheet(book.get(), m_SheetName);
  if (!sheet) {
    Log(L"[ERROR]: could not load sheet" + m_SheetName, kLogInfo);
    return;
  }
  if (!HeaderRowsFit(sheet, headersStartRow, last)) return;
  ReadHeaderNames(sheet);
  m_RowBound = sheet->LastRow();
  m_Loaded = !m_HeaderNames.empty();
}

void CExcelDataset::ReadHeaderNames(Worksheet* sheet) {
  int32_t rowFirst, rowLast, colFirst, colLast;
  for (int32_t c = sheet->FirstCol(); c < sheet->LastCol();) {
    const int32_t spanEnd =
        sheet->GetMerge(m_HeaderStartRow, c, &rowFirst, &rowLast, &colFirst, &colLast) ? colLast
                                                                                       : c;
    ReadHeaderColumns(sheet, L"", m_HeaderStartRow, c, spanEnd + 1);
    c = spanEnd + 1;
  }
}

void CExcelDataset::ReadHeaderColumns(Worksheet* sheet, const std::wstring& prefix, int32_t row,
                                      int32_t from, int32_t before) {
  // The walk goes down one header level per row under each header cell. It keeps its levels on
  // a stack of its own rather than the call stack, so the number of header rows costs memory
  // in proportion, never the thread's stack; the order of the names is that of a depth-first
  // walk, each level's columns from left to right.
  struct Level {
    std::wstring prefix;
    int32_t row;
    int32_t column;  // the next column of this level to look at
    int32_t before;
  };
  std::vector<Level> levels;
  const auto descend = [&](std::wstring text, int32_t nextRow, int32_t c, int32_t end) {
    if (nextRow <= m_HeaderEndRow) levels.push_back({std::move(text), nextRow, c, end});
  };
  descend(prefix, row, from, before);
  const std::wstring handleSeparator = plat::ToLowerAscii(m_HandleName) + L":";
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.column >= level.before) {
      levels.pop_back();
      continue;
    }
    const int32_t c = level.column;
    if (m_HeaderNames.count(c) != 0) {
      ++level.column;
      continue;
    }
    const int32_t r = level.row;
    const std::wstring here = level.prefix;
    const std::wstring& separator = here.empty() ? handleSeparator : m_Delimiter;
    int32_t rowFirst, rowLast, colFirst, colLast;
    const bool merged = sheet->GetMerge(r, c, &rowFirst, &rowLast, &colFirst, &colLast);
    const int32_t spanEnd = merged ? colLast : c;
    const int32_t nextRow = merged ? rowLast + 1 : r + 1;
    level.column = spanEnd + 1;  // `level` is not used past this point: descend may move it
    std::wstring own;
    if (sheet->IsFormula(r, c)) {
      // A computed header names no column.
    } else if (HeaderCellText(sheet, r, c, &own)) {
      const std::wstring text = here + separator + own;
      if (r == m_HeaderEndRow || nextRow > m_HeaderEndRow) {
        const std::wstring name = plat::ToLowerAscii(text);
        m_HeaderNames[c] = name;
        Log(L"Variable Column: " + name + L" = " + std::to_wstring(c), kLogUltra);
      } else {
        descend(text, nextRow, c, spanEnd + 1);
      }
    } else {
      const std::wstring mergedText = ReadMergedCellText(sheet, r, c);
      descend(mergedText.empty() ? here : here + separator + mergedText, nextRow, c, spanEnd + 1);
    }
  }
}

bool CExcelDataset::HeaderRowsFit(Worksheet* sheet, int32_t startRow, int32_t endRow) const {
  // The header is read cell by cell down every column, so rows outside the sheet, or more of
  // them than any real header has, are refused before the walk.
  const std::wstring where = L" of sheet " + m_SheetName + L" of " + m_FileName;
  if (startRow < 1) {
    LogError(L"the first header row " + std::to_wstring(startRow) + where +
             L" must be 1 or more");
    return false;
  }
  if (m_HeaderEndRow >= sheet->LastRow()) {
    LogError(L"the last header row " + std::to_wstring(endRow) + L" is beyond the last used row " +
             std::to_wstring(sheet->LastRow()) + where);
    return false;
  }
  const int64_t limit = MaxHeaderRows();
  if (int64_t{endRow} - startRow + 1 > limit) {
    LogError(L"the header rows " + std::to_wstring(startRow) + L" to " + std::to_wstring(endRow) +
             where + L" are more than " + std::to_wstring(limit) + L" rows (setting " +
             plat::setting::kExcelMaxHeaderRows + L")");
    return false;
  }
  return true;
}

std::wstring CExcelDataset::ReadMergedCellText(Worksheet* sheet, int32_t row, int32_t col) const {
  int32_t rowFirst, rowLast, colFirst, colLast;
  std::wstring text;
  if (!sheet->GetMerge(row, col, &rowFirst, &rowLast, &colFirst, &colLast)) return text;
  if (!HeaderCellText(sheet, rowFirst, colFirst, &text)) text.clear();
  return text;
}

bool CExcelDataset::Traverse(std::wstring direction) {
  direction = plat::ToLowerAscii(direction);
  if (direction == L"first") {
    m_CurrentRow = m_FirstDataRow;
  } else if (direction == L"last") {
    m_CurrentRow = m_RowBound - 1;
  } else if (direction == L"next") {
    ++m_CurrentRow;
  } else if (direction == L"previous") {
    if (m_CurrentRow - 1 > m_HeaderEndRow) --m_CurrentRow;
  } else {
    return false;
  }
  m_LoopEndRow = -1;  // moved on by the script: no longer where a for-each left it
  Log(L"Traversed excel Dataset '" + m_HandleName + L"' to line: " +
          std::to_wstring(m_CurrentRow + 1),
      kLogUltra);
  return true;
}

CVariable* CExcelDataset::MakeCellVariable(Workbook* book, Worksheet* sheet,
                                           const std::wstring& name, int32_t col) {
  const int32_t row = m_CurrentRow;
  switch (sheet->CellType(row, col)) {
    case CellKind::Number: {
      if (!sheet->IsDate(row, col)) {
        int32_t decimals = 0;
        const std::wstring text = NumberText(sheet->ReadNum(row, col), &decimals);
        auto* number = new CNumberVariable(name, text, L"script");
        number->SetFormat(decimals, 0, L".", L"", L"", L"");
        return number;
      }
      auto* date = new CDatetimeVariable(name, L"", L"script", L"datetime", L"");
      int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
      // A serial before the first day of the date system counts as a year below 1900.
      if (!book->DateUnpack(sheet->ReadNum(row, col), &y, &mo, &d, &h, &mi, &s, &ms)) {
        y = -1;
        h = mi = s = -1;
      }
      const plat::LocalTime now = plat::GetClock().Local();
      std::tm t{};
      t.tm_year = now.year - 1900;
      t.tm_mon = now.month - 1;
      t.tm_mday = now.day;
      t.tm_hour = now.hour;
      t.tm_min = now.minute;
      t.tm_sec = now.second;
      t.tm_isdst = -1;
      if (y == 0 && mo == 0 && d == 0) {
        // A time of day: today's date.
      } else if (y < 1900) {
        Log(L"[WARNING]: Could not update datetime var value; Setting it to NOW", kLogUltra);
      } else {
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
      }
      if (h >= 0 && h <= 23) t.tm_hour = h;
      if (mi >= 0 && mi <= 59) t.tm_min = mi;
      if (s >= 0 && s <= 60) t.tm_sec = s;
      std::mktime(&t);
      date->SetFields(t);
      return date;
    }
    case CellKind::String:
    case CellKind::Boolean:
      return new CVariable(name, CellText(sheet, row, col), L"script");
    case CellKind::Empty:
    case CellKind::Blank:
    case CellKind::Error:
      break;
  }
  return new CVariable(name, L"", L"script");
}

Worksheet* CExcelDataset::LoadSheet(Workbook* book) {
  if (!LoadBook(book)) {
    Log(L"[ERROR]: could not load " + m_FileName, kLogInfo);
    if (book) LogBookFailure(*book);
    return nullptr;
  }
  Worksheet* sheet = FindSheet(book, m_SheetName);
  return m_HeaderNames.empty() ? nullptr : sheet;
}

bool CExcelDataset::ReadCurrentLine(bool logValues) {
  std::unique_ptr<Workbook> book = CreateExcelBook(m_FileName);
  Worksheet* sheet = LoadSheet(book.get());
  if (!sheet) return false;
  if (m_CurrentRow >= m_RowBound) {
    Log(L"No more lines in Excel => Exit Scenario", kLogUltra);
    qel::Throw(CQelException::kResource, L"No more lines in Excel => Exit Scenario");
  }
  m_ReadValues.clear();
  m_ReadRow = m_CurrentRow;
  for (const auto& [col, name] : m_HeaderNames) {
    // Formula cells give their value as last calculated; an error value reads as empty.
    CVariable* variable = MakeCellVariable(book.get(), sheet, name, col);
    m_ReadValues[col] = variable->GetValue();
    CVariable*& slot = m_LineVariables[name];
    delete slot;
    slot = variable;
    if (logValues) Log(L"Variable value: %" + name + L"% = " + variable->GetValue(), kLogUltra);
  }
  return true;
}

std::wstring CExcelDataset::RefusedText(Worksheet* sheet, int32_t col,
                                        const CVariable& variable) const {
  const std::wstring cell = plat::FromUtf8(XlsxCellRef(m_CurrentRow, col));
  const auto refusal = [&](const wchar_t* kind) {
    return L"cell " + cell + L" of sheet " + m_SheetName + L" is " + kind +
           L" cell and takes no text (column " + m_HeaderNames.at(col) + L")";
  };
  if (const auto* number = dynamic_cast<const CNumberVariable*>(&variable)) {
    return number->HoldsReadNumber() ? L"" : refusal(L"a number");
  }
  if (const auto* date = dynamic_cast<const CDatetimeVariable*>(&variable)) {
    return date->IsValid() ? L"" : refusal(L"a date");
  }
  // A text variable (from another row, or a text cell) over a number or date cell.
  if (variable.GetType() != L"string" || sheet->CellType(m_CurrentRow, col) != CellKind::Number) {
    return L"";
  }
  return refusal(sheet->IsDate(m_CurrentRow, col) ? L"a date" : L"a number");
}

bool CExcelDataset::WriteCurrentLine() {
  m_WriteRefusal.clear();
  std::unique_ptr<Workbook> book = CreateExcelBook(m_FileName);
  Worksheet* sheet = LoadSheet(book.get());
  if (!sheet) return false;
  const int32_t bound = sheet->LastCol();
  for (const auto& [col, name] : m_HeaderNames) {
    if (col > bound) break;
    CVariable* variable = GetVariable(name);
    // A number or date cell never takes a text: the 0 or the current time its variable holds
    // after a text it could not read is not what the script meant. The value itself is left
    // out of the message, as it may come from a secret.
    if (variable) {
      m_WriteRefusal = RefusedText(sheet, col, *variable);
      if (!m_WriteRefusal.empty()) {
        LogError(m_WriteRefusal + L"; nothing was saved");
        return false;
      }
    }
    // A cell is written only when the script changed its value: rewriting it from the text
    // form would lose its formula, its decimals past the sixth, its kind and its format.
    if (variable && m_ReadRow == m_CurrentRow) {
      auto read = m_ReadValues.find(col);
      if (read != m_ReadValues.end() && read->second == variable->GetValue()) continue;
    }
    // A column whose variable was removed is emptied. A value the sheet refuses (an infinite
    // number) fails the whole line: the workbook is not saved, so every cell keeps what it had.
    const bool written =
        variable ? variable->WriteToCell(book.get(), sheet, m_CurrentRow, col,
                                         sheet->CellFormat(m_FirstDataRow, col))
                 : sheet->WriteStr(m_CurrentRow, col, L"", nullptr, CellKind::String);
    if (!written) {
      LogError(L"could not write " +
               (variable ? L"the value of " + name : std::wstring(L"an empty text")) +
               L" into cell " + plat::FromUtf8(XlsxCellRef(m_CurrentRow, col)) + L" of line " +
               std::to_wstring(m_CurrentRow + 1) + L" of " + m_FileName + L"; nothing was saved");
      return false;
    }
  }
  return SaveBook(book.get());
}
