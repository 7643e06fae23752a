// The mouse button action.
#include "desktop/mouse_button_command.h"

// Loads and performs one click through the inherited click sequence, then plays the child actions.
void CMouseButtonCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) { LoadClick(parser, node); }

void CMouseButtonCommand::Execute(CPlayerContext* player) {
  Click(player, m_Step);
  if (GetChildCount() > 0) Play(player);
}
