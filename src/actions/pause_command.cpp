// The pause action, and the pause-interval and message-box helpers it shares with the dialog
// box.
#include "actions/pause_command.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "platform/desktop/desktop.h"

void OpenPauseInterval(CPlayerContext* player) {
  // An interval already running keeps its start. Starting it again would lose the time waited so
  // far.
  if (player->m_PauseTimer.start <= 0) player->m_PauseTimer.Start();
}

void ClosePauseInterval(CPlayerContext* player) {
  // Zero means no interval is open, so a second close adds nothing to the total.
  if (player->m_PauseTimer.start == 0) return;
  player->m_PausedTotalMs += static_cast<uint32_t>(CElapsedTimer::Stop(player->m_PauseTimer));
  // The funnel and rendezvous actions test this field for zero before adding their own wait, so it
  // must be reset once the length is counted.
  player->m_PauseTimer.start = 0;
}

int AskOnDesktop(CPlayerContext* player, const std::wstring& text, const std::wstring& title,
                 uint32_t style, uint32_t timeoutMs) {
  // Stays 0 when the call throws, so an exception and a returned 0 end in the same error below.
  int answer = 0;
  try {
    answer = plat::GetDesktop().MessageBox(text, title, style, timeoutMs);
  } catch (const plat::DesktopError& error) {
    CLogManager::GetInstance()->WriteNarrow(std::string("message box: ") + error.what(), kLogAlways);
  }
  ClosePauseInterval(player);
  // A box nobody saw is no answer: going on as if the person had agreed would hide it.
  if (answer == 0) {
    qel::Throw(CQelException::kExecution, L"Could not create dialog box");
  }
  return answer;
}

void CPauseCommand::Execute(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  if (player->m_InteractiveRun <= 0) {
    log->Write(L"Skipping Pause Action since this is not executed in Tessaron", kLogAlways);
    return;
  }
  // Opened here because AskOnDesktop only closes the interval. Without this the wait would not
  // reach the paused total.
  OpenPauseInterval(player);
  const int answer = AskOnDesktop(
      player, L"The scenario execution is paused.\n\nDo you want to resume executing the scenario?",
      L"Tessaron - Scenario Paused", plat::mb::kYesNo | plat::mb::kIconWarning | plat::mb::kTopmost,
      0);
  // Only No stops the scenario; another nonzero answer resumes it.
  if (answer == plat::mb::kIdNo) {
    log->Write(L"Stop executing scenario upon user request", kLogAlways);
    qel::Throw(CQelException::kExecution,
                            L"User did not want to resume after Pause action");
  }
  log->Write(L"Resume executing scenario after Pause action", kLogUltra);
}
