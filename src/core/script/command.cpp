// The common step attributes of every command and the few operations all commands share.
#include "core/script/command.h"

#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/ascii.h"

// WriteAttribute later writes through the node and parser kept here, so the parser must still
// exist whenever that is called.
void IQelCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  m_pNode = node;
  m_pParser = parser;
  m_OnFailName = -1;
  m_StepAliasFixed = -1;
  // Order and treatment of each attribute: (lower-cased, expanded).
  parser->GetAttribute(node, L"name", m_Name, false, true);
  parser->GetAttribute(node, L"statusvariable", m_StatusVariable, false, true);
  parser->GetIntAttribute(node, L"continueonfail", m_ContinueOnFail);
  parser->GetIntAttribute(node, L"step", m_Step);
  parser->GetIntAttribute(node, L"commentedout", m_CommentedOut);
  // Expanded only when the condition is evaluated.
  parser->GetAttribute(node, L"skipexpression", m_SkipExpression, false, false);
  parser->GetAttribute(node, L"id", m_Id, false, true);
  parser->GetAttribute(node, L"scenariosection", m_ScenarioSection, true, false);
  parser->GetAttribute(node, L"stylename", m_StyleName, true, false);
  parser->GetAttribute(node, L"stepalias", m_StepAlias, false, true);
}

xml::Node IQelCommand::OpenReportNode(xml::Node& out, CXmlParser* report,
                                      const xml::Node& parent) {
  // No node of its own is opened here: the caller gets the parent back, both in the out parameter
  // and as the result.
  out = parent;
  return parent;
}

xml::Node IQelCommand::CloseReportNode(xml::Node& out, CXmlParser* report,
                                       const xml::Node& node) {
  out = node;
  return node;
}

void IQelCommand::WriteAttribute(std::wstring name, std::wstring value) {
  if (m_pParser == nullptr || m_pNode.IsNull() || name.empty()) return;
  // Puts the alias state back to the -1 that loading sets, whatever the case of the attribute
  // name.
  if (plat::EqualsNoCase(name, L"stepalias")) m_StepAliasFixed = -1;
  m_pParser->SetAttribute(m_pNode, name, value);
}

// The first call saves the name as written in m_RawName and later calls restore it from there, so
// a %name% reference is resolved afresh each time instead of staying at its first value.
void IQelCommand::ResolveTransactionName(CVariableManager* variables) {
  if (m_RawName.empty()) {
    m_RawName = m_Name;
  } else {
    m_Name = m_RawName;
  }
  // A reference needs at least one character between the percent signs, so "%%" stays a literal
  // name, as does everything when there is no variable store.
  if (m_Name.size() <= 2 || m_Name.front() != L'%' || m_Name.back() != L'%' ||
      variables == nullptr) {
    return;
  }
  m_RawName = m_Name;
  const std::wstring reference = m_Name.substr(1, m_Name.size() - 2);
  std::wstring value;
  // A data set column takes precedence over a store variable of the same name.
  if (!variables->GetDataSetValue(reference, value)) {
    variables->EnsureVariable(reference);
    variables->GetVariableValue(value, reference);
  }
  m_Name = value;
}
