// Suspending and resuming the pause measurement of the player context.
#include "actions/timer_command.h"

#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"

void CTimerCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"action", m_Action, true, true);
  if (m_Action.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Action parameter is empty");
  }
}

void CTimerCommand::Execute(CPlayerContext* player) {
  CElapsedTimer& pause = player->m_PauseTimer;
  if (m_Action == L"suspend") {
    // A pause already being measured (by an earlier suspend or the player) goes on.
    if (pause.start != 0) return;
    pause.Start(pause.baseline);
    return;
  }
  if (m_Action == L"resume") {
    if (pause.start <= 0) return;
    const int32_t paused = CElapsedTimer::Stop(pause);
    pause.start = 0;
    player->m_PausedTotalMs += static_cast<uint32_t>(paused);
    return;
  }
  qel::Throw(CQelException::kResource, L"Unrecognized action ", m_Action);
}

std::wstring CTimerCommand::GetLogDescription() {
  std::wstring text = m_Action + L" timer";
  if (text.size() > 255) text.resize(255);
  return text;
}

std::wstring CTimerCommand::GetBalloonText() {
  return m_Action == L"suspend" ? L"Suspend timer" : L"Resume timer";
}
