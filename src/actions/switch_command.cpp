// The switch action.
#include "actions/switch_command.h"

#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

CSwitchCommand::~CSwitchCommand() {
  for (auto& [value, section] : m_Cases) delete section;
  delete m_pDefault;
}

void CSwitchCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  for (const xml::Node& child : node.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    std::wstring name;
    parser->GetNodeName(child, name);
    if (name == L"case") {
      std::wstring value;
      parser->GetAttribute(child, L"value", value, false, true);
      // Tested before the section is built, so a duplicate throws without leaving a container that
      // nobody owns.
      if (m_Cases.count(value) != 0) {
        qel::Throw(CQelException::kResource, L"Found duplicated case with ", value);
      }
      m_Cases[value] = parser->CreateCommandContainer(child);
    } else if (name == L"default") {
      CCommandContainer* section = parser->CreateCommandContainer(child);
      // The earlier default is deleted only after the new section exists: if building it throws,
      // m_pDefault still points at a live object for the destructor to delete.
      delete m_pDefault;
      m_pDefault = section;
    }
  }
}

void CSwitchCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_SwitchValue.clear();
  parser->GetAttribute(node, L"variable", m_SwitchValue, false, true, &m_ShownSwitchValue);
  std::wstring shown;
  // Read a second time without expansion, because the display form needs the references still in
  // place to mark what each one expanded to.
  parser->GetAttribute(node, L"variable", shown, false, false);
  parser->ExpandVariablesAnnotated(shown, L"<b>", L"</b>");
  WriteAttribute(L"e_text", shown);
}

void CSwitchCommand::Execute(CPlayerContext* player) {
  auto found = m_Cases.find(m_SwitchValue);
  // With neither a matching case nor a default, section is null and only the action's own children
  // play.
  CCommandContainer* section = found != m_Cases.end() ? found->second : m_pDefault;
  if (section != nullptr) {
    // Handed over on each run, before the section starts, so that it runs under the same scenario
    // section as the switch.
    section->SetScenarioSection(GetScenarioSection());
    section->ExecuteStep(player);
  }
  if (GetChildCount() > 0) Play(player);
}
