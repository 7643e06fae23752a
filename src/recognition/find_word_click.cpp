// Mouse button events of the find-word click.
#include "recognition/find_word_click.h"

#include <vector>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "core/script/xml_parser.h"
#include "platform/clock.h"
#include "platform/desktop.h"

// Both members are cleared first so that a second load cannot pass the checks with values left
// from the first.
void CFindWordClick::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  m_Action.clear();
  m_Button.clear();
  parser->GetAttribute(node, L"action", m_Action, true, true);
  parser->GetAttribute(node, L"button", m_Button, true, true);
  if (m_Action.empty()) {
    throw new CQelException(CQelException::kParameterNotDefined,
                            L"Click Type parameter is empty ", 0, L"");
  }
  if (m_Button.empty()) {
    throw new CQelException(CQelException::kParameterNotDefined,
                            L"Mouse Button parameter is empty ", 0, L"");
  }
}

// SendInput returns how many events were accepted, so 1 means done. The third refusal leaves the
// loop before the pause is looked up, because kPauses has entries only for attempts 0 and 1.
void CFindWordClick::SendMouseEvent(uint32_t flags) {
  const std::vector<plat::InputEvent> event{plat::InputEvent::Mouse(0, 0, 0, flags)};
  static const int kPauses[] = {1000, 2000};
  for (int attempt = 0;; ++attempt) {
    if (plat::GetDesktop().SendInput(event) == 1) return;
    if (attempt == 2) break;
    CLogManager::GetInstance()->Write(L"Warning: Could not add mouse action to mouse input stream",
                                      1);
    plat::GetClock().SleepMs(kPauses[attempt]);
  }
  throw new CQelException(CQelException::kSystem, L"Mouse button action is not executed", 0,
                          L"");
}

// Builds the complete list of events first and sends it afterwards, so an unknown button or action
// is refused while no button has been touched.
void CFindWordClick::Execute(CPlayerContext* player) {
  plat::Point cursor;
  plat::GetDesktop().GetCursorPos(&cursor);
  // Takes the balloon out of the way when it lies under the cursor, since the events go to
  // whatever is there. A null player is allowed.
  if (player != nullptr && player->m_BalloonMode != 2 && player->m_pBalloon != nullptr) {
    player->m_pBalloon->HideIfCovered(cursor.x, cursor.y);
  }
  // A down flag still 0 after the comparisons marks an unknown button, and every branch that fills
  // the list tests it.
  uint32_t down = 0;
  uint32_t up = 0;
  if (m_Button == L"left") {
    down = plat::mouseflag::kLeftDown, up = plat::mouseflag::kLeftUp;
  } else if (m_Button == L"right") {
    down = plat::mouseflag::kRightDown, up = plat::mouseflag::kRightUp;
  } else if (m_Button == L"middle") {
    down = plat::mouseflag::kMiddleDown, up = plat::mouseflag::kMiddleUp;
  }
  std::vector<uint32_t> events;
  // 0 means the action is not a click kind and is left to the "down" and "up" branches.
  // "doubleclick" with "left" gives left down, left up, left down, left up.
  const int clicks = m_Action == L"click" ? 1 : m_Action == L"doubleclick" ? 2
                     : m_Action == L"tripleclick"                          ? 3
                                                                           : 0;
  if (down != 0 && clicks > 0) {
    for (int i = 0; i < clicks; ++i) events.insert(events.end(), {down, up});
  } else if (down != 0 && m_Action == L"down") {
    events.push_back(down);
  } else if (down != 0 && m_Action == L"up") {
    events.push_back(up);
  } else {
    throw new CQelException(CQelException::kResource,
                            L"Unrecognized parameters button=" + m_Button +
                                L" and action=" + m_Action,
                            0, L"");
  }
  for (uint32_t flags : events) SendMouseEvent(flags);
}
