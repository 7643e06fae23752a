// The condition action.
#include "actions/if_command.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/script/xml_parser.h"

// Either branch may be null when the element had no such child; deleting null does nothing.
CIfCommand::~CIfCommand() {
  delete m_pThen;
  delete m_pElse;
}

void CIfCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"expression", m_Expression, false, false);
  CCommandContainer::LoadFromXml(parser, node);
  for (const xml::Node& child : node.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    std::wstring name;
    parser->GetNodeName(child, name);
    CCommandContainer* branch = parser->CreateCommandContainer(child);
    // A reference to the member itself, so the delete and the assignment below act on the chosen
    // branch. With two "then" children the first is freed and the second stays.
    CCommandContainer*& slot = name == L"then" ? m_pThen : m_pElse;
    delete slot;
    slot = branch;
  }
}

void CIfCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_CurrentExpression.clear();
  parser->GetAttribute(node, L"expression", m_CurrentExpression, false, false);
  m_DisplayExpression = m_Expression;
  parser->ExpandVariablesAnnotated(m_DisplayExpression, L"%", L"%");
  // When expansion leaves nothing to show, the written form stands in, so the step is not
  // described as an empty statement.
  if (m_DisplayExpression.empty() && !m_CurrentExpression.empty()) {
    m_DisplayExpression = m_Expression;
  }
}

void CIfCommand::Execute(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  std::wstring result = m_Expression;
  // Expanded before a branch runs, so the result text shows the values as they were tested, not as
  // the branch leaves them.
  if (m_pParser != nullptr) m_pParser->ExpandVariablesAnnotated(result, L"<b>", L"</b>");

  bool holds = false;
  if (!m_CurrentExpression.empty()) {
    if (CLogManager::WillWrite(kLogUltra))
      log->WriteString(L"Resolved Expression: \"" + m_DisplayExpression + L"\"", kLogUltra);
    holds = EvaluateExpression(player, m_CurrentExpression);
  } else {
    if (CLogManager::WillWrite(kLogUltra))
      log->WriteString(L"Original Expression: \"" + m_Expression + L"\"", kLogUltra);
  }

  CCommandContainer* branch = holds ? m_pThen : m_pElse;
  result += holds ? L"    --> TRUE" : L"    --> FALSE";
  log->Write(holds ? L"Result is TRUE" : L"Result is FALSE", kLogInfo);
  if (branch != nullptr) {
    log->Write(holds ? L"Executing 'Then' statement" : L"Executing 'Else' statement", kLogInfo);
    // The branch takes over this step's scenario section before it runs, as it is executed as a
    // step of its own.
    branch->SetScenarioSection(GetScenarioSection());
    branch->ExecuteStep(player);
  } else {
    log->Write(holds ? L"There is no 'Then' statement" : L"There is no 'Else' statement", kLogInfo);
  }

  // Reached only when the branch did not throw: a failing branch leaves this result unwritten and
  // the step's own children unplayed.
  WriteAttribute(L"e_text", result);
  if (GetChildCount() > 0) Play(player);
}

std::wstring CIfCommand::GetLogDescription() {
  // The display form is filled by LoadParameters; until then the expression as loaded is used.
  if (!m_DisplayExpression.empty()) return L"If " + m_DisplayExpression;
  if (!m_Expression.empty()) return L"If " + m_Expression;
  return L"If 'empty statement'";
}
