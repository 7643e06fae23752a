// The library-call step: its parameters are checked, and the step tells that it calls nothing,
// so that a scenario that relies on it is not misled by a silent success.
#include "actions/call_dll_command.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void CCallDllCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"dllname", m_LibraryName, false, true);
  if (m_LibraryName.empty()) {
    throw new CQelException(CQelException::kParameterNotDefined, L"dllname parameter is empty", 0,
                            L"");
  }
  parser->GetAttribute(node, L"function", m_FunctionName, false, true);
  if (m_FunctionName.empty()) {
    throw new CQelException(CQelException::kParameterNotDefined, L"function parameter is empty ",
                            0, L"");
  }
}

void CCallDllCommand::Execute(CPlayerContext* player) {
  std::wstring text = L"[WARNING]: calldll is not supported: function " + m_FunctionName +
                     L" of " + m_LibraryName + L" was not called";
  if (m_pParser) m_pParser->MaskStepSecrets(text);  // names built from a secret stay masked
  CLogManager::GetInstance()->WriteString(text, 1);
}

std::wstring CCallDllCommand::GetBalloonText() {
  const size_t slash = m_LibraryName.rfind(L'\\');
  return L"Call dll " + (slash == std::wstring::npos ? m_LibraryName : m_LibraryName.substr(slash + 1));
}
