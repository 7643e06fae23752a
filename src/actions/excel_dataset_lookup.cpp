/*
 * Turns an Excel handle name into a loaded data set or leaves by an exception, so callers of
 * FindExcelDataset need no null check. The handle name it looks up can be read beforehand with
 * ReadExcelHandleName, which rejects an empty one.
 */
#include "actions/excel_dataset_lookup.h"

#include "core/data/excel_dataset.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"

void RaiseExcelError(const std::wstring& message) {
  qel::ThrowAsIs(CQelException::kExecution, message);
}

CExcelDataset* FindExcelDataset(CPlayerContext* player, const std::wstring& handleName) {
  CVariableManager* variables = player->GetVariableManager();
  CExcelDataset* dataSet = nullptr;
  if (variables != nullptr) {
    const auto& table = variables->GetExcelDatasets();
    auto it = table.find(handleName);
    // An entry of another type casts to null and is reported like a missing handle, as is a player
    // without a variable manager.
    if (it != table.end()) dataSet = dynamic_cast<CExcelDataset*>(it->second);
  }
  // Does not return on null, which keeps the IsLoaded call below valid.
  if (dataSet == nullptr) RaiseExcelError(L"Could not find Excel Dataset: " + handleName);
  if (!dataSet->IsLoaded()) RaiseExcelError(L"Excel Dataset is not initialized: " + handleName);
  return dataSet;
}

void ReadExcelHandleName(CXmlParser* parser, const xml::Node& node, const std::wstring& prefix,
                         std::wstring& handleName) {
  parser->GetAttribute(node, prefix + L"handlename", handleName, false, true);
  if (handleName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"Excel Dataset Name parameter is empty");
  }
}
