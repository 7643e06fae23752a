// The library-call step: its parameters are checked, and the step tells that it calls nothing,
// so that a scenario that relies on it is not misled by a silent success.
#include "actions/call_dll_command.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/base/paths.h"

void CCallDllCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"dllname", m_LibraryName, false, true);
  if (m_LibraryName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"dllname parameter is empty");
  }
  parser->GetAttribute(node, L"function", m_FunctionName, false, true);
  if (m_FunctionName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"function parameter is empty ");
  }
}

void CCallDllCommand::Execute(CPlayerContext* player) {
  std::wstring text = L"[WARNING]: calldll is not supported: function " + m_FunctionName +
                     L" of " + m_LibraryName + L" was not called";
  if (m_pParser) m_pParser->MaskStepSecrets(text);  // names built from a secret stay masked
  CLogManager::GetInstance()->WriteString(text, kLogInfo);
}

std::wstring CCallDllCommand::GetBalloonText() {
  return L"Call dll " + plat::AfterLastBackslash(m_LibraryName);
}
