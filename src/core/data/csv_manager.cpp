// The data-set manager, its registry and the position file's elements.
#include "core/data/csv_manager.h"

#include "core/data/csv_dataset.h"
#include "core/data/csv_paths.h"
#include "core/data/csv_position_file.h"
#include "core/data/excel_dataset.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/text_codec.h"

#include <memory>

namespace {

// Keeps one manager per lower-cased scenario name, through which steps that name the same CSV file
// or Excel handle share one data set and its current row. Opening looks the set up, then loads it,
// then registers it, so one that fails to load is not kept. Saving turns the sets marked to
// persist into position elements, and restoring opens the sets those elements name. A restore
// overwrites the current line even of a set already in use, so it belongs before the steps take
// lines.
ExcelDatasetFactory g_excelFactory = nullptr;

// The map is allocated once and never deleted, so the managers stay reachable while other statics
// are destroyed at exit.
std::map<std::wstring, CCsvManager*>& Registry() {
  static auto* registry = new std::map<std::wstring, CCsvManager*>();
  return *registry;
}

// A new Excel data set: the installed factory's (tests), else the workbook data set.
std::unique_ptr<ExcelDatasetEntry> NewExcelDataset() {
  return std::unique_ptr<ExcelDatasetEntry>(g_excelFactory ? g_excelFactory()
                                                           : NewExcelDatasetEntry());
}

void WriteExcelPosition(const ExcelDatasetEntry& dataSet,
                        std::vector<CsvPositionElement>& elements) {
  const ExcelDatasetOpening opening = dataSet.GetOpening();
  CsvPositionElement& element = elements.emplace_back();
  element.name = L"excelfile";
  element.Set(L"filename", opening.fileName);
  element.Set(L"handlename", opening.handleName);
  element.Set(L"sheetname", opening.sheetName);
  element.Set(L"delimiter", opening.delimiter);
  element.SetInt(L"headersstartrow", opening.headersStartRow);
  element.SetInt(L"headersendrow", opening.headersEndRow);
  element.SetInt(L"lastusedrow", dataSet.GetCurrentRow());
}

// Sets the row without reading it; an element without lastusedrow leaves the row alone.
void RestoreExcelRow(ExcelDatasetEntry& dataSet, const CsvPositionElement& element) {
  const std::optional<int32_t> lastUsed = element.GetInt(L"lastusedrow");
  if (!lastUsed) return;
  dataSet.SetCurrentRow(RestoredExcelRow(*lastUsed, dataSet.GetCurrentRow(),
                                         dataSet.GetFirstDataRow(), dataSet.GetRowBound()));
}

}  // namespace

void SetExcelDatasetFactory(ExcelDatasetFactory factory) { g_excelFactory = factory; }

// With first data row 1 and row bound 5 the data rows are 1 to 4: a saved 3 is kept so that "next"
// gives 4, a saved 4 becomes 0 so that "next" gives 1, and a saved 0 or 5 leaves the current row.
int32_t RestoredExcelRow(int32_t v, int32_t currentRow, int32_t firstDataRow, int32_t rowBound) {
  if (v >= firstDataRow && v <= rowBound - 2) return v;
  if (v == rowBound - 1) return firstDataRow - 1;
  return currentRow;
}

CCsvManager* CCsvManager::GetInstance(const std::wstring& scenarioFileName) {
  if (scenarioFileName.empty()) {
    qel::Throw(CQelException::kResource, L"empty scenariofilename in csvmanager");
  }
  CCsvManager*& manager = Registry()[plat::ToLowerAscii(scenarioFileName)];
  if (!manager) manager = new CCsvManager();
  return manager;
}

CCsvManager::~CCsvManager() {
  // m_CsvMap points to the same objects as this list, so they are deleted through the list alone.
  for (CCsvDataset* dataSet : m_CsvList) delete dataSet;
  for (auto& [handle, dataSet] : m_ExcelMap) delete dataSet;
}

CCsvDataset* CCsvManager::GetCsvDataset(const std::wstring& fileName) {
  const std::wstring key = GetFileNameFromPath(fileName);
  if (auto found = m_CsvMap.find(key); found != m_CsvMap.end()) {
    WarnIfOtherFolder(*found->second, fileName);
    return found->second;
  }
  // This pointer owns the set until Load has returned, so an exception from locating or loading
  // frees it and leaves the map and list unchanged.
  auto dataSet = std::make_unique<CCsvDataset>();
  std::wstring path = fileName;
  CFileManager::GetInstance()->LocateFile(path);
  dataSet->Load(path);
  CCsvDataset* added = dataSet.release();
  m_CsvMap[key] = added;
  m_CsvList.push_back(added);
  return added;
}

void CCsvManager::WarnIfOtherFolder(const CCsvDataset& shared, const std::wstring& requested) {
  // A bare file name is looked up the way the shared one was; only a path with a folder can
  // name a different file.
  if (GetFileNameFromPath(requested) == requested) return;
  const std::wstring full = CsvFullPath(requested);
  // The insert runs only for a differing path and reports false for one already noted, which
  // limits the warning to one per full path.
  if (plat::EqualsNoCase(full, shared.m_FilePath) || !m_WarnedPaths.insert(full).second) return;
  CLogManager::GetInstance()->WriteString(
      L"[WARNING]: " + full + L" is served by the data set of " + shared.m_FilePath +
          L": data sets of one scenario are shared by file name",
      kLogInfo);
}

ExcelDatasetEntry* CCsvManager::GetExcelDataset(
    const std::wstring& handleName, const std::wstring& fileName, const std::wstring& sheetName,
    const std::wstring& delimiter, int32_t headersStartRow, int32_t headersEndRow, bool redefine) {
  if (auto found = m_ExcelMap.find(handleName); found != m_ExcelMap.end()) {
    if (!redefine) return found->second;
    delete found->second;
    m_ExcelMap.erase(found);
  }
  // With redefine and an empty file name the old set is already gone here, so the call just drops
  // the handle.
  if (fileName.empty()) return nullptr;
  std::unique_ptr<ExcelDatasetEntry> dataSet = NewExcelDataset();
  if (!dataSet->Open({handleName, fileName, sheetName, delimiter, headersStartRow, headersEndRow})) {
    return nullptr;
  }
  ExcelDatasetEntry* added = dataSet.release();
  m_ExcelMap[handleName] = added;
  // The set is registered before this, so the map owns it even if reading the first line raises an
  // error.
  added->Traverse(L"first");
  // A sheet of headers alone (a template to be filled) has no first line to read yet.
  if (added->GetCurrentRow() < added->GetRowBound()) added->ReadCurrentLine(false);
  return added;
}

void CCsvManager::SavePositions(const std::wstring& path) {
  std::vector<CsvPositionElement> elements;
  for (const CCsvDataset* dataSet : m_CsvList) {
    if (dataSet->m_Persist) dataSet->WritePosition(elements);
  }
  for (const auto& [handle, dataSet] : m_ExcelMap) {
    if (dataSet->GetPersist()) WriteExcelPosition(*dataSet, elements);
  }
  WriteCsvPositionFile(path, elements, &m_SavedPositions);
}

void CCsvManager::LoadPositions(const std::wstring& path) {
  std::wstring located = path;
  try {
    CFileManager::GetInstance()->LocateFile(located);
  } catch (CQelException* e) {
    // The exception is caught by pointer and has to be released here; a position file that cannot
    // be located means nothing to restore.
    DeleteQelException(e);
    return;
  }
  std::string why;
  // ReadCsvPositionFile makes the same check but gives no reason, so checking here first lets the
  // log tell why.
  if (!plat::CheckOwnedOrMissing(plat::ToNativePath(located), why)) {
    if (CLogManager::WillWrite(kLogInfo))
      CLogManager::GetInstance()->WriteString(
          L"The data-set position file is refused: " + plat::FromUtf8(why), kLogInfo);
    return;
  }
  const std::optional<std::vector<CsvPositionElement>> elements = ReadCsvPositionFile(located);
  if (!elements) return;

  for (const CsvPositionElement& element : *elements) {
    if (element.name == L"csvfile") {
      CCsvDataset* dataSet = nullptr;
      try {
        // Loads the file unless it is already open. Only resource errors are skipped, so one lost
        // file does not stop the later elements from being restored.
        dataSet = GetCsvDataset(element.Get(L"name").value_or(L""));
      } catch (CQelException* e) {
        if (e->GetType() != CQelException::kResource) throw;
        DeleteQelException(e);
        continue;
      }
      if (const std::optional<int32_t> line = element.GetInt(L"lastlineused")) {
        // A saved line outside -1..rows-1 cannot come from a run: the entry is corrupted, and
        // the data set starts over rather than overflow or fail on it at every run.
        const int32_t rows = dataSet->RowCount();
        // A header and two data lines make 3 rows, so -1 to 2 pass. GetInt clamps oversized
        // numbers to the int32 limits, which fail here too; the log quotes the raw text instead.
        if (*line < -1 || *line >= rows) {
          if (CLogManager::WillWrite(kLogInfo))
            CLogManager::GetInstance()->WriteString(
                L"Corrupted entry in the data-set position file " + NativeForm(located) + L": lastlineused=\"" +
                    element.Get(L"lastlineused").value_or(L"") + L"\" for " + NativeForm(dataSet->m_FilePath) +
                    L" is out of range; the data set starts over",
                kLogInfo);
          dataSet->m_CurrentLine = -1;
        } else {
          dataSet->m_CurrentLine = *line;
        }
      }
    } else if (element.name == L"excelfile") {
      RestoreExcel(element);
    }
  }
}

void CCsvManager::RestoreExcel(const CsvPositionElement& element) {
  const std::wstring handle = element.Get(L"handlename").value_or(L"");
  if (auto found = m_ExcelMap.find(handle); found != m_ExcelMap.end()) {
    RestoreExcelRow(*found->second, element);
    return;
  }
  std::unique_ptr<ExcelDatasetEntry> dataSet = NewExcelDataset();
  // Marked so that the next SavePositions writes this set again.
  dataSet->SetPersist(true);
  ExcelDatasetOpening opening;
  opening.handleName = handle;
  opening.fileName = element.Get(L"filename").value_or(L"");
  opening.sheetName = element.Get(L"sheetname").value_or(L"");
  opening.delimiter = element.Get(L"delimiter").value_or(L":");
  opening.headersStartRow = element.GetInt(L"headersstartrow").value_or(1);
  opening.headersEndRow = element.GetInt(L"headersendrow").value_or(1);
  if (!dataSet->Open(opening)) return;
  RestoreExcelRow(*dataSet, element);
  ExcelDatasetEntry* added = dataSet.release();
  m_ExcelMap[handle] = added;
  // The saved row was already used, so the set moves on before reading. A later GetExcelDataset
  // for this handle without redefine returns this set as it stands.
  added->Traverse(L"next");
  added->ReadCurrentLine(false);
}
