// The data-set write action: attributes read and checked, the execution an error.
#include "actions/set_to_dataset_command.h"

#include "actions/set_dataset_command.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void CSetToDatasetCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"variable", m_VariableName, false, true);
  if (m_VariableName.empty()) {
    // Logged first, since the throw leaves the method.
    CLogManager::GetInstance()->Write(L"ERROR: variable parameter is empty", kLogDebug);
    qel::Throw(CQelException::kParameterNotDefined, L"Variable parameter is empty");
  }
  // The child itself goes unused: a key is all this action takes from it, unlike setdataset, which
  // also reads a value.
  ForEachDatasetChild(parser, node, [&](const xml::Node&, std::wstring key) {
    if (key.empty()) {
      CLogManager::GetInstance()->Write(L"ERROR: key parameter is empty", kLogDebug);
      qel::Throw(CQelException::kParameterNotDefined, L"Key parameter is empty");
    }
    // A repeated key changes nothing, so two children with key a give one entry, and the map ends
    // up in key order rather than document order.
    m_Keys.emplace(std::move(key), L"");
  });
}

void CSetToDatasetCommand::Execute(CPlayerContext* player) {
  ThrowUnimplementedAction(L"settodataset");
}
