// The wait action.
#include "actions/wait_command.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <limits>

#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/base/clock.h"

void CWaitCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetChildElementInt(node, L"Millisecs", m_Milliseconds);
  int64_t milliseconds = m_Milliseconds;
  std::wstring expanded;
  if (parser->GetAttribute(node, L"millisecs", expanded, false, true)) {
    parser->RequireNumber(node, L"millisecs", expanded);
    if (auto number = CXmlParser::ParseInt64Prefix(expanded)) milliseconds = *number;
  }
  std::wstring raw;
  parser->GetAttribute(node, L"millisecs", raw, false, false);
  const bool seconds = raw.size() > 2 && raw.front() == L'%' && raw.back() == L'%';
  if (seconds) milliseconds *= 1000;  // both factors far below the 64-bit limit
  if (milliseconds > kLongestWaitMs) {
    qel::Throw(CQelException::kExecution,
        fmt::format(L"Cannot wait {} {}: the longest wait is {} milliseconds",
                    seconds ? milliseconds / 1000 : milliseconds,
                    seconds ? L"seconds" : L"milliseconds", kLongestWaitMs));
  }
  // A wait of 0 or less ends at once, however far below 0 it is.
  m_Milliseconds = static_cast<int32_t>(
      std::max<int64_t>(milliseconds, std::numeric_limits<int32_t>::min()));
}

void CWaitCommand::Execute(CPlayerContext* player) {
  // A span on the steady clock: a wall clock set back or forward does not stretch the wait.
  plat::Clock& clock = plat::GetClock();
  const int64_t start = clock.SteadyMillis();
  for (;;) {
    const int64_t elapsed = std::max<int64_t>(clock.SteadyMillis() - start, 1);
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
