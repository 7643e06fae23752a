// Loading of the scenario root: steps, named blocks and the error-message template.
#include "core/scenario_command_container.h"

#include "core/qel_exception.h"
#include "core/xml_parser.h"

CScenarioCommandContainer::~CScenarioCommandContainer() {
  // The map holds raw pointers, each stored under a single name, so every block is freed exactly
  // once here.
  for (auto& [name, block] : m_NamedBlocks) delete block;
}

void CScenarioCommandContainer::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  for (const xml::Node& child : node.Children()) {
    std::wstring name;
    parser->GetNodeName(child, name);
    if (name == L"commandcontainer") {
      IQelCommand* block = parser->CreateCommand(child);
      // A copy of the name, so the duplicate error below can still quote it after the block is
      // deleted.
      const std::wstring blockName = block->GetName();
      if (blockName.empty()) {
        delete block;  // kept nowhere, so owned by nothing
        continue;
      }
      // Checked before storing, because the assignment below would overwrite the earlier pointer
      // and the destructor could then no longer free that block.
      if (m_NamedBlocks.count(blockName) != 0) {
        delete block;
        throw new CQelException(CQelException::kResource,
                                L"block with same name " + blockName + L" already found", 0, L"");
      }
      m_NamedBlocks[blockName] = block;
    } else if (name == L"errormessage") {
      parser->GetAttribute(child, L"message", m_ErrorMessageTemplate, false, false);
    }
  }
}

std::wstring CScenarioCommandContainer::GetLogDescription() {
  // Only the last dot counts: "a.b.xml" gives "SCENARIO a.b", and a name without a dot is used
  // whole.
  const size_t dot = m_BaseName.rfind(L'.');
  return L"SCENARIO " + (dot == std::wstring::npos ? m_BaseName : m_BaseName.substr(0, dot));
}
