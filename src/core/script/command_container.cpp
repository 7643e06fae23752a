// Loading of a container: its children, built by the command factory, and its on-failure
// section.
#include "core/script/command_container.h"

#include <typeinfo>

#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

CCommandContainer::~CCommandContainer() {
  for (IQelCommand* child : m_Children) delete child;
  delete m_pOnFail;
}

void CCommandContainer::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  m_LoadedAsContainer = true;
  IQelCommand::LoadFromXml(parser, node);
  // Walked sibling by sibling: a list of every child would be one more allocation per
  // container, and a scenario has as many containers as it has steps.
  std::wstring name;
  for (xml::Node child = node.FirstChild(); child; child = child.NextSibling()) {
    parser->GetNodeName(child, name);
    if (name == L"command") {
      IQelCommand* command = parser->CreateCommand(child);
      m_Children.push_back(command);
    } else if (name == L"onfail") {
      CCommandContainer* section = parser->CreateCommandContainer(child);
      delete m_pOnFail;  // a later section replaces an earlier one
      m_pOnFail = section;
      EditText(Text::kOnFailMark) = SlimText::Interned(L"onfail");
    }
  }
}

void CCommandContainer::WriteExecTimes(CXmlParser* parser, const xml::Node& node) {
  for (IQelCommand* child : m_Children) child->WriteExecTimes(parser, node);
}

void CCommandContainer::WriteLogDescription(std::wstring& out) {
  // Most action classes derive from the container and describe themselves through
  // GetLogDescription alone.
  if (typeid(*this) == typeid(CCommandContainer)) {
    WriteFixedDescription(out, L"CommandContainer");
  } else {
    out = GetLogDescription();
  }
}
