// The wait action.
#include "actions/wait_command.h"

#include "core/script/player_context.h"
#include "core/script/xml_parser.h"
#include "platform/clock.h"

void CWaitCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetChildElementInt(node, L"Millisecs", m_Milliseconds);
  parser->GetIntAttribute(node, L"millisecs", m_Milliseconds);
  std::wstring raw;
  parser->GetAttribute(node, L"millisecs", raw, false, false);
  if (raw.size() > 2 && raw.front() == L'%' && raw.back() == L'%') m_Milliseconds *= 1000;
}

void CWaitCommand::Execute(CPlayerContext* player) {
  plat::Clock& clock = plat::GetClock();
  const int64_t start = clock.LocalFileTime();
  for (;;) {
    int64_t elapsed = (clock.LocalFileTime() - start) / 10000;
    if (elapsed < 1) elapsed = 1;
    if (elapsed > m_Milliseconds) break;
    player->Sleep(5);
  }
  if (GetChildCount() > 0) Play(player);
}

std::wstring CWaitCommand::GetLogDescription() {
  if (m_Milliseconds == 0) return L"Wait ";
  return GetBalloonText();
}

std::wstring CWaitCommand::GetBalloonText() {
  return L"Wait " + std::to_wstring(m_Milliseconds) + L" milliseconds";
}
