// The exit action. The containers decide which exit they take (the exit name of the error).
#include "actions/exit_command.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void CExitCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  std::wstring word;
  parser->GetAttribute(node, L"container", word, true, true);
  if (word == L"component") word = L"block";
  if (word.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"container parameter is empty ");
  }
  m_ContainerWord = word;
  m_ExitType = 0;
  parser->GetIntAttribute(node, L"exittype", m_ExitType);
  m_ExitMessage.clear();
  // Only the display twin is kept: the message is only ever shown (log, error variables,
  // balloon), and what came from a secret is "*****" in it.
  std::wstring expanded;
  parser->GetAttribute(node, L"exitmsg", expanded, false, true, &m_ExitMessage);
  if (m_ExitMessage.empty()) m_ExitMessage = L"'Exit' " + m_ContainerWord + L" command";
}

void CExitCommand::Execute(CPlayerContext* player) {
  if (m_ExitType == 1) {
    qel::Throw(CQelException::kExecution, m_ExitMessage);
  }
  CLogManager* log = CLogManager::GetInstance();
  if (m_ContainerWord == L"automation") {
    log->Write(L"Found Exit Scenario in RPA -> finishing the final iteration", kLogDebug);
    player->SetFinishFlag(true);
  }
  const std::wstring text = L"'Exit' " + m_ContainerWord + L" command.";
  log->WriteString(text + L" Step: " + std::to_wstring(m_Step), kLogUltra);
  auto* exit = new CQelException(CQelException::kExit, text, 0, L"");
  exit->m_ExitName = m_ContainerWord;
  throw exit;
}

std::wstring CExitCommand::GetLogDescription() {
  if (m_ContainerWord.empty() && m_ExitMessage.empty()) return L"Exit ";
  return GetBalloonText();
}

std::wstring CExitCommand::GetBalloonText() {
  return L"Exit " + m_ContainerWord + L" with message " + m_ExitMessage;
}
