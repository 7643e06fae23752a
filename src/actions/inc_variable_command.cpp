// Incrementing a variable by a whole number.
#include "actions/inc_variable_command.h"

#include "core/vars/encrypted_value.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"

#include <cstdint>

void CIncVariableCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"variable", m_VariableName, false, true);
  if (m_VariableName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Variable parameter is empty");
  }
  parser->GetAttribute(node, L"expression", m_Increment.Edit(), false, true, &m_ShownIncrement.Edit());
  if (m_Increment.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Expression parameter is empty");
  }
}

void CIncVariableCommand::Execute(CPlayerContext* player) {
  CVariableManager* variables = player->GetVariableManager();
  // A variable never set counts from 0, as a %name% of it does from empty, and with the same
  // warning: a misspelt name would otherwise start a count of its own without a word.
  variables->EnsureVariable(m_VariableName);
  std::wstring value;
  variables->GetVariableValue(value, m_VariableName);
  // 32-bit arithmetic that wraps, as the player always added; done unsigned to stay defined.
  const auto sum = static_cast<uint32_t>(CXmlParser::ParseIntPrefix(value).value_or(0)) +
                   static_cast<uint32_t>(CXmlParser::ParseIntPrefix(m_Increment).value_or(0));
  const std::wstring text = std::to_wstring(static_cast<int32_t>(sum));
  // An existing variable keeps its scope and type and only takes the new value.
  CVariable* existing = variables->FindVariable(m_VariableName);
  if (existing == nullptr || !existing->SetValue(text)) {
    variables->SetVariable(m_VariableName, text, L"script", L"string", L"", false);
  }
  // A sum with a secret increment is as secret as the increment.
  if (m_ShownIncrement != m_Increment) variables->SetShownValue(m_VariableName, kSecretMask);
  const std::wstring shown = variables->ShownValue(m_VariableName, text);
  CLogManager::GetInstance()->WriteLabeled(L"New value is ", shown.c_str(), kLogUltra);
  if (GetChildCount() > 0) Play(player);
}

std::wstring CIncVariableCommand::GetLogDescription() {
  if (m_VariableName.empty() && m_Increment.empty()) return L"Increment variable";
  return GetBalloonText();
}

std::wstring CIncVariableCommand::GetBalloonText() {
  return L"Increment the variable " + m_VariableName + L" by " + m_ShownIncrement;
}
