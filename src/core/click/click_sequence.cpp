// The click sequence of the mouse actions.
#include "core/click/click_sequence.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/desk/context_sleep.h"
#include "core/script/player_context.h"
#include "core/script/rich_balloon.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "platform/base/clock.h"

namespace {

// While the interactive run asks for it, the click point is marked for about a second before
// the click: a red cross drawn over the screen every 100 ms, taken off again before the
// click. A desktop that cannot draw on the screen gets no marker and no wait; the run says
// so once, not at every click.
void ShowClickMarker(CPlayerContext* player, plat::Point at) {
  plat::Desktop& desktop = plat::GetDesktop();
  plat::Clock& clock = plat::GetClock();
  const int64_t start = clock.SteadyMillis();
  // The steady clock keeps a change of the system time from stretching the wait. The cross is
  // drawn again on each round, about every 100 ms.
  while (clock.SteadyMillis() - start <= 1000) {
    if (!desktop.DrawClickMarker(at)) {
      if (!player->m_ClickMarkerSkipNoted) {
        CLogManager::GetInstance()->WriteString(
            std::wstring(L"Click marker skipped: the ") + desktop.BackendName() +
                L" desktop does not draw on the screen",
            kLogInfo);
        // The flag lives in the player, so the note is held back for later clicks of the same
        // player too.
        player->m_ClickMarkerSkipNoted = true;
      }
      return;
    }
    clock.SleepMs(100);
  }
  desktop.EndClickMarker();
}

}  // namespace

namespace desk {

bool SendOne(const plat::InputEvent& event) { return plat::GetDesktop().SendInput({event}) == 1; }

void PlaceCursor(int x, int y) {
  if (!plat::GetDesktop().SetCursorPos(x, y)) qel::Throw(CQelException::kSystem, L"Mouse move is not executed");
}

void HideBalloonIfCovered(CPlayerContext* player, int x, int y) {
  // A null player is accepted here, whereas MarkClickPoint and Click need a real one.
  if (!player || player->m_BalloonMode == 2 || !player->m_pBalloon) return;
  player->m_pBalloon->HideIfCovered(x, y);
}

}  // namespace desk

void ClickSequence::MarkClickPoint(CPlayerContext* player, plat::Point at) {
  if (player->m_InteractiveRun == 1 && player->m_ClickMarker == 1) ShowClickMarker(player, at);
}

void ClickSequence::LoadClick(CXmlParser* parser, const xml::Node& node) {
  // Cleared first, so that a value from an earlier load cannot stand in for a missing attribute
  // and pass the checks below. With both missing, the click type is the one reported.
  m_Action.clear();
  m_Button.clear();
  parser->GetAttribute(node, L"action", m_Action, true, true);
  parser->GetAttribute(node, L"button", m_Button, true, true);
  if (m_Action.empty()) qel::Throw(CQelException::kParameterNotDefined, L"Click Type parameter is empty ");
  if (m_Button.empty()) qel::Throw(CQelException::kParameterNotDefined, L"Mouse Button parameter is empty ");
}

std::vector<uint32_t> ClickSequence::EventSequence(const std::wstring& button,
                                                   const std::wstring& action) {
  uint32_t down = 0;
  // The names are compared exactly and in lower case, which is how LoadClick asks for them; "Left"
  // would give an empty sequence.
  if (button == L"left") down = plat::mouseflag::kLeftDown;
  else if (button == L"right") down = plat::mouseflag::kRightDown;
  else if (button == L"middle") down = plat::mouseflag::kMiddleDown;
  else return {};
  const uint32_t up = down << 1;  // each button's up flag follows its down flag
  int clicks = 0;
  if (action == L"click") clicks = 1;
  else if (action == L"doubleclick") clicks = 2;
  else if (action == L"tripleclick") clicks = 3;
  else if (action == L"down") return {down};
  else if (action == L"up") return {up};
  else return {};
  std::vector<uint32_t> events;
  // Each click is a full press and release, so "doubleclick" gives down, up, down, up.
  for (int i = 0; i < clicks; ++i) {
    events.push_back(down);
    events.push_back(up);
  }
  return events;
}

void ClickSequence::SendMouseEvent(uint32_t flags, CPlayerContext* player) {
  const plat::InputEvent event = plat::InputEvent::Mouse(0, 0, 0, flags);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The first attempt goes out without a wait; the warning and the sleep come only before a
    // retry, so a third refusal throws at once.
    if (attempt > 0) {
      CLogManager::GetInstance()->WriteString(L"Warning: Could not add mouse action to mouse input stream", kLogInfo);
      SleepThroughContext(player, attempt * 1000);
    }
    if (desk::SendOne(event)) return;
  }
  // The error leaves Click's loop as well: the remaining events of the sequence are not sent and
  // no click point is recorded.
  qel::Throw(CQelException::kSystem, L"Mouse button action is not executed");
}

void ClickSequence::Click(CPlayerContext* player, int32_t step) {
  plat::Desktop& desktop = plat::GetDesktop();
  plat::Point cursor;
  desktop.GetCursorPos(&cursor);
  // Done before the marker and the events, because a balloon over the cursor would otherwise be
  // what gets clicked.
  desk::HideBalloonIfCovered(player, cursor.x, cursor.y);
  MarkClickPoint(player, cursor);
  const std::vector<uint32_t> events = EventSequence(m_Button, m_Action);
  // Checked before the first event goes out, so an unknown pair never leaves a sequence half sent.
  // The balloon and the marker have been handled by then.
  if (events.empty()) {
    qel::Throw(CQelException::kResource,
         L"Unrecognized parameters button=" + m_Button + L" and action=" + m_Action);
  }
  for (uint32_t flags : events) SendMouseEvent(flags, player);
  // -1 means that no record is wanted. The 0 stored below is not -1, so later clicks are recorded
  // too until the field is set back to -1.
  if (player->m_PendingClickStep != -1) {
    CScenarioCommandContainer* scenario = player->GetCurrentContainer();
    // By now the click has been sent; this error stops only the record of it.
    if (!scenario) qel::Throw(CQelException::kSystem, L"No running scenario");
    CAnchor* anchor = scenario->GetCurrentAnchor();
    player->m_ClickPoints.push_back({anchor->GetX(), anchor->GetY(), step});
    player->m_PendingClickStep = 0;
  }
}
