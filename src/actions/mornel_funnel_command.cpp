// Passing the host's funnel and counting the wait as paused time.
#include "actions/mornel_funnel_command.h"

#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void CMornelFunnelCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"name", m_FunnelName, true, false);
  parser->GetIntAttribute(node, L"userslimit", m_UsersLimit);
  parser->GetIntAttribute(node, L"timelimit", m_TimeLimit);
}

void CMornelFunnelCommand::Execute(CPlayerContext* player) {
  if (m_Name.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Missing Funnel name");
  }
  m_Timer.Start(static_cast<int32_t>(player->m_PausedTotalMs));
  player->PassFunnel(m_Name, m_UsersLimit, m_TimeLimit);
  m_WaitedMs = CElapsedTimer::StopExcludingPauses(m_Timer,
                                                  static_cast<int32_t>(player->m_PausedTotalMs));
  // Under a suspended timer the wait is part of the span the timer measures: counted here
  // too, it would be taken off the transaction twice.
  if (player->m_PauseTimer.start == 0) player->m_PausedTotalMs += static_cast<uint32_t>(m_WaitedMs);
}

std::wstring CMornelFunnelCommand::GetLogDescription() {
  if (m_Name.empty()) return L"Funnel Point";
  return L"Funnel Point " + m_Name;
}
