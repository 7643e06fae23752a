// The data-set read action: attributes read and checked, the execution an error.
#include "actions/get_from_dataset_command.h"

#include "actions/set_dataset_command.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void CGetFromDatasetCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"variable", m_VariableName, false, true);
  if (m_VariableName.empty()) {
    // Written to the log before the throw, so the message is recorded there however the error is
    // handled further up.
    CLogManager::GetInstance()->Write(L"ERROR: Variable parameter is empty", kLogAlways);
    qel::Throw(CQelException::kParameterNotDefined, L"Variable parameter is empty");
  }
  parser->GetIntAttribute(node, L"reuse", m_Reuse);
}

// Uses nothing from the player and plays no children; the variable name read above still shows in
// the step's description.
void CGetFromDatasetCommand::Execute(CPlayerContext* player) {
  ThrowUnimplementedAction(L"getfromdataset");
}
