// The mouse button action ("mousebutton"): presses, releases or clicks a button where the
// cursor stands; also the click part of the move-and-click and find-word actions.
#pragma once

#include "core/script/command_container.h"
#include "platform/desktop.h"

class CMouseButtonCommand : public CCommandContainer {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Mouse " + m_Button + L" button " + m_Action; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"MouseButton"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// Sends one button event with no movement; a refused event is retried twice (after 1000
  /// and 2000 ms), then type 2 "Mouse button action is not executed".
  static void SendMouseEvent(uint32_t flags, CPlayerContext* player = nullptr);
  /// When the player's interactive-run flag and click-marker switch are both 1, marks the
  /// point with a red cross for a little more than a second; otherwise returns at once. Used
  /// before this action's click and before the click of the click-on-image action.
  static void MarkClickPoint(CPlayerContext* player, plat::Point at);
  /// The event flags of the (button, action) pair in order; empty for a pair not in the table.
  static std::vector<uint32_t> EventSequence(const std::wstring& button, const std::wstring& action);

  std::wstring m_Action;
  std::wstring m_Button;
};
