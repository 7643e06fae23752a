// The move-mouse and move-and-click actions.
#include "desktop/move_mouse_command.h"

#include "core/base/log_manager.h"
#include "core/click/click_sequence.h"
#include "core/desk/anchor.h"
#include "core/script/player_context.h"
#include "core/script/xml_parser.h"
#include "desktop/desktop_action_support.h"

namespace {

// Places the cursor on a target and, for the second action, clicks there. MoveTo does the placing
// for both; the click action first leaves its step number in the player, so that MoveTo records
// the click point, and then runs its click part at the cursor. Both the action and its click part
// load from the same node.
std::wstring MoveText(int dx, int dy) {
  return L"Move mouse to coordinates (" + std::to_wstring(dx) + L"," + std::to_wstring(dy) + L")";
}

}  // namespace

void CMoveMouseCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"useanchor", m_AnchorMode, true, false);
  parser->GetIntAttribute(node, L"mousedrag", m_Glide);
  desk::ForEachChildNamed(parser, node, L"coords", [&](const xml::Node& child) {
    parser->GetIntAttribute(child, L"x", m_X);
    parser->GetIntAttribute(child, L"y", m_Y);
    parser->GetIntAttribute(child, L"dx", m_Dx);
    parser->GetIntAttribute(child, L"dy", m_Dy);
  });
}

std::wstring CMoveMouseCommand::GetLogDescription() { return MoveText(m_Dx, m_Dy); }

void CMoveMouseCommand::Execute(CPlayerContext* player) {
  MoveTo(player);
  if (GetChildCount() > 0) Play(player);
}

void CMoveMouseCommand::MoveTo(CPlayerContext* player) {
  plat::Desktop& desktop = plat::GetDesktop();
  plat::Point start;
  desktop.GetCursorPos(&start);
  const int width = desktop.ScreenWidth();
  const int height = desktop.ScreenHeight();
  // In these three modes the offsets count from the base: base (200,100) with offsets 15 and -5
  // gives (215,95). Any other mode takes m_X and m_Y as they are.
  if (m_AnchorMode == L"parent" || m_AnchorMode == L"1" || m_AnchorMode == L"mouse") {
    const plat::Point base = desk::AnchorBase(player, m_AnchorMode);
    m_Target = {base.x + m_Dx, base.y + m_Dy};
  } else {
    m_Target = {m_X, m_Y};
  }
  desk::HideBalloonIfCovered(player, m_Target.x, m_Target.y);
  WriteAttribute(L"e_coords", desk::CoordsText(m_Target.x, m_Target.y));
  if (m_Glide == 1)
    desk::WalkPath(start.x, start.y, m_Target.x, m_Target.y, width, height, L"Mouse move is not executed");
  // A positive step means a click is to follow. It is used up here, so a later plain move records
  // no click point.
  if (player->m_PendingClickStep > 0) {
    player->m_ClickPoints.push_back({m_Target.x, m_Target.y, player->m_PendingClickStep});
    player->m_PendingClickStep = -1;
  }
  // The position handed over lies one pixel right of and below the target; "e_coords" and the
  // click record keep the target itself.
  desk::PlaceCursor(m_Target.x + 1, m_Target.y + 1);
}

void CMoveClickMouseCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  m_ClickPart.LoadFromXml(parser, node);
  // The child actions belong to the action, played once after the click; the click part's
  // copies of them are dropped.
  for (IQelCommand* child : m_ClickPart.m_Children) delete child;
  // The list is cleared because its pointers have just been deleted; the click part would
  // otherwise still hold them.
  m_ClickPart.m_Children.clear();
  delete m_ClickPart.m_pOnFail;
  m_ClickPart.m_pOnFail = nullptr;
}

void CMoveClickMouseCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_ClickPart.LoadParameters(parser, node);
  CMoveMouseCommand::LoadParameters(parser, node);
}

std::wstring CMoveClickMouseCommand::GetLogDescription() {
  if (m_Dx == 0 && m_Dy == 0) return L"Move mouse and click";
  return MoveText(m_Dx, m_Dy) + L" and click";
}

std::wstring CMoveClickMouseCommand::GetBalloonText() { return MoveText(m_Dx, m_Dy) + L" and click"; }

void CMoveClickMouseCommand::Execute(CPlayerContext* player) {
  // Must be set before MoveTo, which reads and resets it.
  player->m_PendingClickStep = m_Step;
  MoveTo(player);
  WriteAttribute(L"e_coords", desk::CoordsText(m_Target.x, m_Target.y));
  m_ClickPart.Execute(player);
  if (GetChildCount() > 0) Play(player);
}
