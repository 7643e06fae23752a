// The pause action ("pause"): in an interactive run under the authoring application, asks the
// person at the desktop whether to go on.
#pragma once

#include "core/script/command_container.h"

#include <string>

class CPauseCommand : public CCommandContainer {
 public:
  /// Outside an interactive run only logs that it skips. Answer No fails the step (type 1
  /// "User did not want to resume after Pause action"); a box that cannot be shown fails it
  /// with "Could not create dialog box". The time waiting counts as paused. No children play.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Pause Execution"; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Pause"; }
};

/// Opens the player's pause interval unless one is open already.
void OpenPauseInterval(CPlayerContext* player);
/// Closes an open pause interval and adds its length to the player's paused total.
void ClosePauseInterval(CPlayerContext* player);
/// Shows a message box on the desktop; the answer, or type 1 "Could not create dialog box"
/// when the box cannot be shown (the pause interval is closed first).
int AskOnDesktop(CPlayerContext* player, const std::wstring& text, const std::wstring& title,
                 uint32_t style, uint32_t timeoutMs);
