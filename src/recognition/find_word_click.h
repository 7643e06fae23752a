// The click part of the find-word action: the mouse-button behaviour (button and click kind
// read from the action's own element, the event table, one synthetic event per call with two
// retries) pressed where the cursor stands.
#pragma once

#include <cstdint>
#include <string>

class CPlayerContext;
class CXmlParser;
namespace xml {
class Node;
}

class CFindWordClick {
 public:
  /// Reads "action" and "button" (lower-cased, expanded); an empty action throws type 9
  /// "Click Type parameter is empty ", then an empty button type 9 "Mouse Button parameter
  /// is empty ".
  void LoadParameters(CXmlParser* parser, const xml::Node& node);
  /// Sends the events of (button, action); a pair outside the table throws type 0
  /// "Unrecognized parameters button=... and action=..." before any event.
  void Execute(CPlayerContext* player);
  /// One mouse event with these flags and no movement; refused three times: type 2 "Mouse
  /// button action is not executed" (after the warnings and the 1 s and 2 s pauses).
  static void SendMouseEvent(uint32_t flags);

  std::wstring m_Action;
  std::wstring m_Button;
};
