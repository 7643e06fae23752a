// Meeting the host's rendezvous and counting the wait as paused time.
#include "actions/rendez_vous_command.h"

#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void CRendezVousCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  parser->GetAttribute(node, L"objid", m_ObjectId, false, true);
  if (m_ObjectId.empty()) m_ObjectId = L"-1";
}

void CRendezVousCommand::Execute(CPlayerContext* player) {
  if (m_Name.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Missing rendezvous name");
  }
  m_Timer.Start(static_cast<int32_t>(player->m_PausedTotalMs));
  player->MeetRendezvous(m_Name, player->CurrentScenarioFilePath());
  m_WaitedMs = CElapsedTimer::StopExcludingPauses(m_Timer,
                                                  static_cast<int32_t>(player->m_PausedTotalMs));
  // Under a suspended timer the wait is part of the span the timer measures: counted here
  // too, it would be taken off the transaction twice.
  if (player->m_PauseTimer.start == 0) player->m_PausedTotalMs += static_cast<uint32_t>(m_WaitedMs);
  if (GetChildCount() > 0) Play(player);
}

std::wstring CRendezVousCommand::GetLogDescription() {
  if (m_Name.empty()) return L"Rendezvous";
  return L"Rendezvous to " + m_Name;
}
