// Loading of a container: its children, built by the command factory, and its on-failure
// section.
#include "core/script/command_container.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <typeinfo>
#include <utility>
#include <vector>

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
  WarnOfSharedStepNumbers(parser);
}

void CCommandContainer::WarnOfSharedStepNumbers(CXmlParser* parser) const {
  if (m_Children.size() < 2) return;
  // Two steps of one number make a jump to it and every message that names it ambiguous.
  // Numbers that rise from step to step, as written scenarios have them, share none: only
  // another order takes the sort (and the memory of a list as long as the container).
  int32_t last = 0;
  bool rising = true;
  for (const IQelCommand* child : m_Children) {
    if (child->m_Step <= 0) continue;
    rising = rising && child->m_Step > last;
    last = child->m_Step;
  }
  if (rising) return;
  std::vector<std::pair<int32_t, size_t>> numbers;
  numbers.reserve(m_Children.size());
  for (size_t i = 0; i < m_Children.size(); ++i) {
    if (m_Children[i]->m_Step > 0) numbers.emplace_back(m_Children[i]->m_Step, i);
  }
  std::sort(numbers.begin(), numbers.end());
  // The first few pairs are named; a container whose steps were all numbered alike is one
  // more line, not one for each of its steps.
  constexpr size_t kNamed = 3;
  size_t shared = 0;
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i].first != numbers[i - 1].first) continue;
    if (++shared > kNamed) continue;
    const IQelCommand* first = m_Children[numbers[i - 1].second];
    const IQelCommand* second = m_Children[numbers[i].second];
    CXmlParser::WarnAtLoad(
        fmt::format(L"two steps of one container have the number {}: {}{} and {}{}",
                    numbers[i].first, first->m_TypeWord.view(), parser->WhereText(first->m_pNode),
                    second->m_TypeWord.view(), parser->WhereText(second->m_pNode)));
  }
  if (shared > kNamed) {
    const size_t more = shared - kNamed;
    CXmlParser::WarnAtLoad(
        fmt::format(L"{} more step{} of that container share{} a number with "
                    L"another",
                    more, more == 1 ? L"" : L"s", more == 1 ? L"s" : L""));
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
