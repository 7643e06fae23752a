// The window action ("windowaction"): finds a target window and closes, focuses, maximises,
// minimises, moves, resizes or restores it, or waits for it to appear or disappear, with an
// anchor on the window for the child actions; or asks the agent of a remote session to.
#pragma once

#include <optional>

#include "core/desk/window_outcome.h"
#include "desktop/base_window_command.h"
#include "desktop/desktop_action_support.h"

class CWindowActionCommand : public CBaseWindowCommand {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// The remote request of this action: "windowsaction", the action word and the selector
  /// keys; it waits the action's time-out plus 2500 ms for the answer.
  desk::RemoteRequest BuildRemoteRequest() const;
  /// The anchor point of a rectangle by the anchor words; none for "none"/"none"; type 0
  /// "Unrecognized anchor x .. and anchor y .." for any other pair.
  std::optional<plat::Point> AnchorPoint(int left, int top, int width, int height) const;

  std::wstring m_AnchorX = L"none";
  std::wstring m_AnchorY = L"none";
  std::wstring m_Action;
  int32_t m_X = 0;
  int32_t m_Y = 0;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_WaitToDisappear = 0;
  int32_t m_IsRemote = 0;

 private:
  /// Waits up to the time-out for the state; "Failed to execute the window action" when it
  /// does not come.
  void AwaitState(CPlayerContext* player, plat::Hwnd window, const WindowState& before);
  void LocalRoad(CPlayerContext* player, CAnchor* anchor);
  void RemoteRoad(CPlayerContext* player, CAnchor* anchor);
  /// One try of the action on the window; false when a call that is looked at failed.
  bool ActOn(plat::Hwnd window);
};
