/*
 * Turns the name of a workbook into an open, registered Excel data set. LoadParameters collects
 * the settings, then Execute has PrepareWorkbook settle the full path, copying a template if no
 * such file exists, and passes the result to the scenario's data set manager. The manager's map
 * and the variable manager's table both refer to the data set by handle, so a redefinition has to
 * drop the old registration before the manager replaces the object. Child steps play last, once
 * the handle is registered.
 */
#include "actions/setup_excel.h"

#include "actions/excel_dataset_lookup.h"
#include "core/data/csv_manager.h"
#include "core/data/excel_dataset.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "platform/files/user_folders.h"

#include <filesystem>

void CSetupExcel::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  const std::wstring& p = m_AttributePrefix;
  if (!parser->GetAttribute(node, p + L"filename", m_FileName, false, true) || m_FileName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Filename parameter is empty");
  }
  ReadExcelHandleName(parser, node, p, m_HandleName);
  parser->GetAttribute(node, p + L"sheetname", m_SheetName, false, true);
  parser->GetAttribute(node, p + L"delimiter", m_Delimiter, false, true);
  parser->GetIntAttribute(node, p + L"headersstartrow", m_HeadersStartRow);
  parser->GetIntAttribute(node, p + L"headersendrow", m_HeadersEndRow);
  int32_t redefine = 1;
  // Redefining is the default: true when the attribute gives no number, false for 0, true for any
  // other number.
  m_Redefine = !parser->GetIntAttribute(node, p + L"redefinedataset", redefine) || redefine != 0;
}

std::wstring CSetupExcel::GetLogDescription() {
  return L"Define Excel Worksheet: " + NativeForm(m_FileName);
}

std::wstring CSetupExcel::PrepareWorkbook() {
  CLogManager* log = CLogManager::GetInstance();
  // A file name built from a secret is logged with that part masked; paths in native form.
  const auto shown = [this](std::wstring text) {
    if (m_pParser) m_pParser->MaskStepSecrets(text);
    return text;
  };
  const auto native = [&shown](const std::wstring& path) { return NativeForm(shown(path)); };
  std::wstring fileName = m_FileName;
  // Only a bare name is placed in the Documents folder: "book" becomes "book.xlsx" there, while a
  // name with either kind of slash keeps its own folder.
  if (fileName.find_first_of(L"\\/") == std::wstring::npos)
    fileName = plat::GetDocumentsFolder() + L"\\" + fileName;
  log->WriteString(L"Trying to setup dataset from excel file: " + native(fileName), kLogUltra);
  // The dot is looked for in the last part only, so a folder such as "v1.2" does not count as an
  // extension and "v1.2\book" still gets ".xlsx".
  const std::wstring part = GetFileNameFromPath(fileName);
  if (part.find(L'.') == std::wstring::npos) fileName += L".xlsx";
  if (PathExists(fileName)) {
    log->WriteString(L"Using existing excel file: " + native(fileName), kLogInfo);
    return fileName;
  }

  const std::wstring templateName = GetFileNameFromPath(fileName);
  log->WriteString(L"Trying to copy template excel file: " + shown(templateName), kLogInfo);
  // LocateFile works on this copy, so templateName keeps the plain name for the messages below.
  std::wstring located = templateName;
  try {
    CFileManager::GetInstance()->LocateFile(located);
  } catch (CQelException* error) {
    // The lookup's own text says which folder was searched.
    log->WriteString(shown(L"[ERROR]: " + error->GetErrorText()), kLogInfo);
    // The exception is caught by pointer and has to be released here, after its text has been
    // logged and before RaiseExcelError leaves the block.
    DeleteQelException(error);
    const std::wstring text = L"Error: could not find excel file " + templateName;
    log->WriteString(shown(text), kLogAlways);
    RaiseExcelError(text);
  }
  // With an error code passed in, copy_file reports a file system failure through ec instead of
  // throwing. Whether the target exists decides the outcome; ec only adds its reason to the log
  // line.
  std::error_code ec;
  std::filesystem::copy_file(plat::ToNativePath(located), plat::ToNativePath(fileName),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (!PathExists(fileName)) {
    log->WriteString(L"[ERROR]: copying " + native(located) + L" to " + native(fileName) + L" failed" +
                         (ec ? L": " + plat::FromUtf8(ec.message()) : std::wstring()),
                     kLogInfo);
    RaiseExcelError(L"Error: Could not copy excel file " + templateName);
  }
  return fileName;
}

void CSetupExcel::Execute(CPlayerContext* player) {
  // From here on m_FileName is the full path, so the manager and the error text below use the file
  // that was actually found or made.
  m_FileName = PrepareWorkbook();
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  // A scenario without a file name gets no manager; dataSet then stays null and the step ends in
  // the same error as a failed opening.
  CCsvManager* manager = scenario != nullptr && !scenario->m_FileName.empty()
                             ? scenario->GetDataSetManager()
                             : nullptr;
  CVariableManager* variables = player->GetVariableManager();
  CExcelDataset* dataSet = nullptr;
  if (manager != nullptr) {
    // A redefinition destroys the manager's data set of that handle: the variable manager must
    // not keep pointing at it, whether or not the new one opens.
    auto old = manager->m_ExcelMap.find(m_HandleName);
    if (m_Redefine && old != manager->m_ExcelMap.end() && variables != nullptr) {
      auto& table = variables->GetExcelDatasets();
      auto registered = table.find(m_HandleName);
      // The entry is erased only if it points at the very data set about to be destroyed; one
      // registered under the same handle from elsewhere stays. The comparison needs the old
      // pointer, so it must come before GetExcelDataset.
      if (registered != table.end() && registered->second == ExcelDatasetOf(old->second))
        table.erase(registered);
    }
    ExcelDatasetEntry* entry =
        manager->GetExcelDataset(m_HandleName, m_FileName, m_SheetName, m_Delimiter,
                                 m_HeadersStartRow, m_HeadersEndRow, m_Redefine);
    dataSet = ExcelDatasetOf(entry);
    if (dataSet != nullptr) entry->SetPersist(false);
  }
  if (dataSet == nullptr) {
    RaiseExcelError(L"Could not initialize Excel Dataset from file: " + NativeForm(m_FileName));
  }
  // Must precede Play, so that the child steps can already resolve handle:column references.
  if (variables != nullptr) variables->RegisterExcelDataset(m_HandleName, dataSet);
  if (GetChildCount() > 0) Play(player);
}
