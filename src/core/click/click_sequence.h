// The click sequence of the mouse actions: the button events of a (button, action) pair, each
// sent with its retries, the click marker of the interactive run, and the whole click where the
// cursor stands, as the mouse button action, the move-and-click action, the find-word action
// and the click-on-image action carry it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

class CPlayerContext;
class CXmlParser;
namespace xml {
class Node;
}

class ClickSequence {
 public:
  /// "action" and "button" (lower-cased, expanded); type 9 "Click Type parameter is empty " or
  /// "Mouse Button parameter is empty " when one is missing.
  void LoadClick(CXmlParser* parser, const xml::Node& node);
  /// The click where the cursor stands: the balloon hidden when it covers the cursor, the
  /// marker, the events of the pair (type 0 "Unrecognized parameters button=... and
  /// action=..." for a pair not in the table), then the click point of a pending record
  /// (the current anchor's position, with `step`).
  void Click(CPlayerContext* player, int32_t step);

  /// Sends one button event with no movement; a refused event is retried twice (after 1000
  /// and 2000 ms), then type 2 "Mouse button action is not executed".
  static void SendMouseEvent(uint32_t flags, CPlayerContext* player = nullptr);
  /// When the player's interactive-run flag and click-marker switch are both 1, marks the
  /// point with a red cross for a little more than a second; otherwise returns at once.
  static void MarkClickPoint(CPlayerContext* player, plat::Point at);
  /// The event flags of the (button, action) pair in order; empty for a pair not in the table.
  static std::vector<uint32_t> EventSequence(const std::wstring& button, const std::wstring& action);

  std::wstring m_Action;
  std::wstring m_Button;
};

namespace desk {

/// Submits one input record alone; true when exactly one event was inserted.
bool SendOne(const plat::InputEvent& event);
/// Puts the cursor on the point before a click or a hover; type 2 "Mouse move is not executed"
/// when the desktop refuses, so that no click follows where the cursor happened to be.
void PlaceCursor(int x, int y);
/// Hides the player's balloon when it covers the point, unless the balloon mode is 2.
void HideBalloonIfCovered(CPlayerContext* player, int x, int y);

}  // namespace desk
