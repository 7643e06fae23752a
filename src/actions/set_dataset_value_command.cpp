// The data-set value action: attributes read and checked, a decrypted expression never shown,
// the execution an error.
#include "actions/set_dataset_value_command.h"

#include "actions/set_dataset_command.h"
#include "core/vars/encrypted_value.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void CSetDatasetValueCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  parser->GetIntAttribute(node, L"encrypted", m_Encrypted);
  // Any value but 1 leaves the expression as plain text, which LoadParameters then reads. With 1
  // the attribute holds cipher text, and m_Expression receives the decrypted form here.
  if (m_Encrypted != 1) return;
  std::wstring cipher;
  parser->GetAttribute(node, L"expression", cipher, false, true);
  BlowfishDecryptHexW(GetEncryptedValueKey(), m_Expression, cipher);
}

void CSetDatasetValueCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"variable", m_VariableName, false, true);
  if (m_VariableName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L" variable parameter is empty ");
  }
  parser->GetAttribute(node, L"key", m_Key, false, true);
  if (m_Key.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L" key parameter is empty ");
  }
  // Skipped for an encrypted expression, because reading the attribute again would replace the
  // text decrypted in LoadFromXml with its cipher text.
  if (m_Encrypted != 1) parser->GetAttribute(node, L"expression", m_Expression, false, true);
}

void CSetDatasetValueCommand::Execute(CPlayerContext* player) {
  ThrowUnimplementedAction(L"setdatasetvalue");
}

// Both descriptions take the expression from here, so a new text for display should too. The flag
// alone decides, so the mask does not vary with the secret's length.
std::wstring CSetDatasetValueCommand::ShownExpression() const {
  return m_Encrypted == 1 ? std::wstring(kSecretMask) : m_Expression;
}

std::wstring CSetDatasetValueCommand::GetLogDescription() {
  std::wstring text = L"Set a Dataset value ";
  // The log line stops at the bare prefix while any part is empty, whereas the balloon text is put
  // together regardless. With variable v, key k and plain expression 5 both read "Set a Dataset
  // value v.k = 5".
  if (m_VariableName.empty() || m_Key.empty() || m_Expression.empty()) return text;
  return text + m_VariableName + L"." + m_Key + L" = " + ShownExpression();
}

std::wstring CSetDatasetValueCommand::GetBalloonText() {
  return L"Set a Dataset value " + m_VariableName + L"." + m_Key + L" = " + ShownExpression();
}
