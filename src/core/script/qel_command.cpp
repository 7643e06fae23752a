// The common step attributes of every command and the few operations all commands share.
#include "core/script/qel_command.h"

#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"

void IQelCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  using namespace std::string_view_literals;  // the names' lengths known when compiled
  m_pNode = node;
  m_pParser = parser;
  m_OnFailName = -1;
  m_StepAliasFixed = -1;
  KeepParametersRead(node, false);
  // Order and treatment of each attribute: (lower-cased, expanded).
  parser->GetAttribute(node, L"name"sv, m_Name, false, true);
  ReadText(parser, node, L"statusvariable"sv, Text::kStatusVariable, false, true);
  parser->GetIntAttribute(node, L"continueonfail"sv, m_ContinueOnFail);
  parser->GetIntAttribute(node, L"step"sv, m_Step);
  parser->GetIntAttribute(node, L"commentedout"sv, m_CommentedOut);
  // Expanded only when the condition is evaluated.
  ReadText(parser, node, L"skipexpression"sv, Text::kSkipExpression, false, false);
  ReadText(parser, node, L"id"sv, Text::kId, false, true);
  ReadText(parser, node, L"scenariosection"sv, Text::kScenarioSection, true, false);
  ReadText(parser, node, L"stylename"sv, Text::kStyleName, true, false);
  // Without the attribute the alias stays as it is at every step, until one is written.
  if (!ReadText(parser, node, L"stepalias"sv, Text::kStepAlias, false, true)) m_StepAliasFixed = 1;
}

bool IQelCommand::ReadText(CXmlParser* parser, const xml::Node& node, std::wstring_view name,
                           Text which, bool lowerCase, bool expand) {
  SlimText value;
  if (!parser->GetAttribute(node, name, value, lowerCase, expand)) return false;
  SetText(which, std::move(value));
  return true;
}

SlimText& IQelCommand::EditText(Text which) {
  if (!m_pTexts) m_pTexts = std::make_unique<SlimText[]>(static_cast<size_t>(Text::kCount));
  return m_pTexts[static_cast<size_t>(which)];
}

void IQelCommand::SetText(Text which, SlimText value) {
  if (m_pTexts || !value.empty()) EditText(which) = std::move(value);
}

xml::Node IQelCommand::OpenReportNode(xml::Node& out, CXmlParser* report,
                                      const xml::Node& parent) {
  out = parent;
  return parent;
}

xml::Node IQelCommand::CloseReportNode(xml::Node& out, CXmlParser* report,
                                       const xml::Node& node) {
  out = node;
  return node;
}

void IQelCommand::WriteAttribute(std::wstring_view name, std::wstring_view value) {
  if (m_pParser == nullptr || m_pNode.IsNull() || name.empty()) return;
  using namespace std::string_view_literals;
  if (plat::EqualsNoCase(name, L"stepalias"sv)) m_StepAliasFixed = -1;
  // The "e_" attributes are the step's results: no step reads one as a parameter.
  m_pParser->SetAttribute(m_pNode, name, value,
                          name.starts_with(L"e_"sv) ? xml::Write::kResult : xml::Write::kEdit);
}

void IQelCommand::ResolveTransactionName(CVariableManager* variables) {
  if (RawName().empty()) {
    SetText(Text::kRawName, SlimText(m_Name));
  } else {
    m_Name = RawName();
  }
  if (m_Name.size() <= 2 || m_Name.front() != L'%' || m_Name.back() != L'%' ||
      variables == nullptr) {
    return;
  }
  SetText(Text::kRawName, SlimText(m_Name));
  const std::wstring reference = m_Name.substr(1, m_Name.size() - 2);
  std::wstring value;
  if (!variables->GetDataSetValue(reference, value)) {
    variables->EnsureVariable(reference);
    variables->GetVariableValue(value, reference);
  }
  m_Name = value;
}
