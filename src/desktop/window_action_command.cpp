// The window action.
#include "desktop/window_action_command.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/desk/window_outcome.h"
#include "core/desk/windows_utils.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/script/scoped_anchor.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"

namespace {

// The action words LoadParameters accepts. A new word needs a branch in ActOn and in both text
// methods as well: whatever they do not recognise is handled there as "waitwindow", which succeeds
// without touching the window.
const wchar_t* const kActions[] = {L"close",  L"focus",   L"maximize", L"minimize",
                                   L"move",   L"resize",  L"restore",  L"waitwindow"};

// The common failure of the local road, whether the window refused, went away or did not reach the
// wanted state in time.
[[noreturn]] void FailAction() {
  desk::Throw(CQelException::kExecution, L"Failed to execute the window action");
}

// Moves the window. A window manager or the window itself may keep it elsewhere (a minimum
// size, a place it refuses): the call then fails, and the log tells where the window is.
bool PlaceWindow(plat::Hwnd window, const plat::Rect& wanted) {
  plat::Desktop& desktop = plat::GetDesktop();
  if (desktop.MoveWindow(window, wanted.left, wanted.top, wanted.Width(), wanted.Height(), true))
    return true;
  plat::Rect placed;
  // The warning is written only when the real place can be read and differs from the wanted one.
  // The result is false either way, so LocalRoad may try again.
  if (desktop.GetWindowRect(window, &placed) && placed != wanted) {
    CLogManager::GetInstance()->WriteString(L"[WARNING]: the window was placed at " +
                                                WindowRectText(placed) + L", not at " +
                                                WindowRectText(wanted),
                                            kLogAlways);
  }
  return false;
}

}  // namespace

// The base class loads first, then the fields of this action. An action that is empty or not in
// kActions ends the load with an exception, so Execute can rely on a known word.
void CWindowActionCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  CBaseWindowCommand::LoadParameters(parser, node);
  m_Action.clear();
  parser->GetAttribute(node, L"action", m_Action, true, true);
  if (m_Action.empty()) desk::Throw(CQelException::kParameterNotDefined, L"Parameter action is empty");
  parser->GetIntAttribute(node, L"waittodisappear", m_WaitToDisappear);
  parser->GetChildElementInt(node, L"X", m_X);
  parser->GetChildElementInt(node, L"Y", m_Y);
  parser->GetChildElementInt(node, L"Width", m_Width);
  parser->GetChildElementInt(node, L"Height", m_Height);
  m_IsRemote = 0;
  parser->GetIntAttribute(node, L"isremote", m_IsRemote);
  parser->GetAttribute(node, L"anchorx", m_AnchorX, true, true);
  parser->GetAttribute(node, L"anchory", m_AnchorY, true, true);
  // Place and size may be written as elements X, Y, Width and Height or as attributes of "coords"
  // and "size". The second form is read later, so its values win when both are present.
  for (xml::Node child = node.FirstChild(); child; child = child.NextSibling()) {
    std::wstring name;
    parser->GetNodeName(child, name);
    if (name == L"coords") {
      parser->GetIntAttribute(child, L"x", m_X);
      parser->GetIntAttribute(child, L"y", m_Y);
    } else if (name == L"size") {
      parser->GetIntAttribute(child, L"width", m_Width);
      parser->GetIntAttribute(child, L"height", m_Height);
    } else if (name == L"window") {
      // The title is read into a local for the log line only; m_WindowName is not set from it.
      std::wstring title;
      std::wstring shown;  // a title built from a secret is logged masked
      if (parser->GetAttribute(child, L"windowsname", title, false, true, &shown))
        CLogManager::GetInstance()->WriteString(L"The window name is: " + shown, kLogInfo);
    }
  }
  for (const wchar_t* word : kActions)
    if (m_Action == word) return;
  desk::Throw(CQelException::kResource, L"Unrecognized action: " + m_Action);
}

std::wstring CWindowActionCommand::GetLogDescription() {
  if (m_Action == L"close") return L"Close window " + m_WindowName;
  if (m_Action == L"focus") return L"Give focus to window " + m_WindowName;
  if (m_Action == L"maximize") return L"Maximize window " + m_WindowName;
  if (m_Action == L"minimize") return L"Minimize window " + m_WindowName;
  if (m_Action == L"move") return L"Move window " + m_WindowName;
  if (m_Action == L"resize") return L"Resize window " + m_WindowName;
  if (m_Action == L"restore") return L"Restore window " + m_WindowName;
  // LoadParameters lets only known words through, so what is left here is "waitwindow".
  return L"Wait for window " + m_WindowName + (m_WaitToDisappear == 1 ? L" to disappear" : L" to appear");
}

// The wording of GetLogDescription without the window name.
std::wstring CWindowActionCommand::GetBalloonText() {
  if (m_Action == L"close") return L"Close window";
  if (m_Action == L"focus") return L"Give focus to window";
  if (m_Action == L"maximize") return L"Maximize window";
  if (m_Action == L"minimize") return L"Minimize window";
  if (m_Action == L"move") return L"Move window";
  if (m_Action == L"resize") return L"Resize window";
  if (m_Action == L"restore") return L"Restore window";
  return m_WaitToDisappear == 1 ? L"Wait for window to disappear" : L"Wait for window to appear";
}

// Takes a width and height, not a right and bottom edge. With left 100, top 50, width 301 and
// height 200, "center" and "bottom" give x = 100 + 150 = 250 (the half is cut off) and y = 50 +
// 200 = 250.
std::optional<plat::Point> CWindowActionCommand::AnchorPoint(int left, int top, int width,
                                                             int height) const {
  if (m_AnchorX == L"none" && m_AnchorY == L"none") return std::nullopt;
  std::optional<int> x, y;
  if (m_AnchorX == L"left") x = left;
  if (m_AnchorX == L"center") x = left + width / 2;
  if (m_AnchorX == L"right") x = left + width;
  if (m_AnchorY == L"top") y = top;
  if (m_AnchorY == L"center") y = top + height / 2;
  if (m_AnchorY == L"bottom") y = top + height;
  // "none" counts only when both words are "none"; paired with a real word it leaves its axis
  // unset and is refused here.
  if (!x || !y) {
    desk::Throw(CQelException::kResource,
                L"Unrecognized anchor x " + m_AnchorX + L" and anchor y " + m_AnchorY);
  }
  return plat::Point{*x, *y};
}

void CWindowActionCommand::Execute(CPlayerContext* player) {
  // The guard lives to the end of Execute, so the anchor set by either road is still under it
  // while the child actions play.
  ScopedAnchor guard(desk::RunningScenario(player));
  if (m_IsRemote != 0) {
    RemoteRoad(player, guard.anchor);
  } else {
    LocalRoad(player, guard.anchor);
  }
  // Reached only when the road returned: a failed action throws, and its children do not run.
  if (GetChildCount() > 0) Play(player);
}

// Finds the window, sets the anchor, acts, and waits for the effect. A refused action starts the
// round again with a new search. One start time covers all searches and retries, so they share a
// single time-out; the wait for the effect in AwaitState is given m_Timeout anew.
void CWindowActionCommand::LocalRoad(CPlayerContext* player, CAnchor* anchor) {
  const int64_t start = plat::GetClock().SteadyMillis();
  // A negative pause would turn into a huge unsigned one: -1 would become 4294967295 ms, about 49
  // days.
  const uint32_t pause = static_cast<uint32_t>(m_SleepTime < 0 ? 0 : m_SleepTime);
  bool actedOnce = false;
  for (;;) {
    plat::Hwnd window = plat::kNullWindow;
    // When waiting for a window to go, nothing is searched here; window stays null and the branch
    // below does the waiting.
    if (m_WaitToDisappear != 1) {
      while (plat::ElapsedSince(start) <= m_Timeout) {
        window = FindTargetWindow();
        // The pause comes before the test, so a window just found also gets this time before it is
        // acted on.
        player->Sleep(pause);
        if (window != plat::kNullWindow) break;
      }
    }
    if (window == plat::kNullWindow) {
      // The window was there and refused or went away: the action is what failed.
      if (actedOnce) FailAction();
      if (m_Action == L"waitwindow" && m_WaitToDisappear == 1) {
        for (;;) {
          // The time is checked before each look, so a window that goes only after the time-out
          // still counts as a failure. Success returns without setting an anchor, as there is no
          // window left to measure.
          if (plat::ElapsedSince(start) >= m_Timeout) FailAction();
          if (FindTargetWindow() == plat::kNullWindow) return;
          player->Sleep(pause);
        }
      }
      // Built here instead of through desk::Throw because the note has to be attached before the
      // throw.
      auto* error = new CQelException(CQelException::kExecution, L"Failed to find the window", 0, L"");
      // A selector that names a title or class a little off (the program's name where the
      // title is "Untitled"): the log shows what there was to find.
      error->m_Note = CWindowsUtils::DescribeWindowsSeen(m_ProcessName.empty() && m_Visible);
      throw error;
    }
    // Cleared on every round: otherwise the point of a window found earlier would survive when the
    // new one yields none.
    anchor->m_IsSet = false;
    plat::Desktop& desktop = plat::GetDesktop();
    // The rectangle is read before ActOn runs, so the anchor describes the window as it was found.
    if (m_WaitToDisappear == 0) {
      plat::Rect rect;
      if (desktop.GetWindowRect(window, &rect)) {
        if (std::optional<plat::Point> point = AnchorPoint(rect.left, rect.top, rect.Width(), rect.Height())) {
          anchor->m_X = point->x;
          anchor->m_Y = point->y;
          anchor->m_IsSet = true;
        }
      }
    }
    // Must be read before the action, since AwaitState needs the earlier state to compare with.
    const WindowState before = ReadWindowState(window, m_Action);
    // Only a refused call leads to another round. Once the action is accepted, AwaitState either
    // returns or throws, and a state that does not come is not retried.
    if (ActOn(window)) return AwaitState(player, window, before);
    // A program may replace a window by another of the same title (or map it, or let it take
    // the focus, only a moment after it is found): within the time-out the window is looked up
    // again and the action tried on what is found then.
    actedOnce = true;
    if (plat::ElapsedSince(start) > m_Timeout) FailAction();
    CLogManager::GetInstance()->WriteString(
        L"[WARNING]: the window action failed on the window found; looking for the window again",
        kLogInfo);
  }
}

// For the posted messages (close, maximize, minimize) true means only that the message was queued;
// the program may still ignore it. That is why LocalRoad goes on to AwaitState.
bool CWindowActionCommand::ActOn(plat::Hwnd window) {
  plat::Desktop& desktop = plat::GetDesktop();
  plat::Rect rect;
  if (m_Action == L"close") return desktop.PostMessage(window, plat::wm::kClose, 0, 0);
  // Either call is enough; raising the window is tried only when it could not be made the
  // foreground one.
  if (m_Action == L"focus")
    return desktop.SetForegroundWindow(window) || desktop.BringWindowToTop(window);
  if (m_Action == L"maximize")
    return desktop.PostMessage(window, plat::wm::kSysCommand, plat::wm::kScMaximize, 0);
  if (m_Action == L"minimize")
    return desktop.PostMessage(window, plat::wm::kSysCommand, plat::wm::kScMinimize, 0);
  if (m_Action == L"move") {
    // A maximised window has no place of its own to move: it comes out of the maximised
    // state first (without taking the focus) and keeps its own size.
    if (desktop.IsZoomed(window)) desktop.ShowWindow(window, plat::ShowCommand::kShowNoActivate);
    if (!desktop.GetWindowRect(window, &rect)) return false;
    // The edges are worked out from the new corner and the present size: an 800 by 600 window
    // moved to 10, 20 gets the rectangle 10, 20, 810, 620.
    return PlaceWindow(window, plat::Rect{m_X, m_Y, m_X + rect.Width(), m_Y + rect.Height()});
  }
  if (m_Action == L"resize") {
    // Brings a minimised or maximised window back to its normal state first, so that the rectangle
    // read next is the normal one.
    desktop.ShowWindow(window, plat::ShowCommand::kShowNormal);
    if (!desktop.GetWindowRect(window, &rect)) return false;
    // The top left corner is kept unless it lies at a negative coordinate, which becomes 1. A
    // window at -8, 40 resized to 300 by 200 gets the rectangle 1, 40, 301, 240.
    const int left = rect.left < 0 ? 1 : rect.left, top = rect.top < 0 ? 1 : rect.top;
    return PlaceWindow(window, plat::Rect{left, top, left + m_Width, top + m_Height});
  }
  if (m_Action == L"restore") {
    // Its result tells the window's earlier visibility, not success; a window that is gone
    // was restored by nobody.
    desktop.ShowWindow(window, plat::ShowCommand::kRestore);
    return desktop.IsWindow(window);
  }
  return true;  // waitwindow: the window has appeared
}

void CWindowActionCommand::AwaitState(CPlayerContext* player, plat::Hwnd window,
                                      const WindowState& before) {
  // Only a move has a target corner to check; the other actions pass none.
  const std::optional<plat::Point> corner =
      m_Action == L"move" ? std::optional<plat::Point>(plat::Point{m_X, m_Y}) : std::nullopt;
  const std::wstring warning =
      AwaitWindowState(player, m_Action, window, before, m_Timeout, corner);
  // An empty text means the state was reached. Otherwise the text goes to the log, and the step
  // fails with the general message.
  if (warning.empty()) return;
  CLogManager::GetInstance()->WriteString(warning, kLogAlways);
  FailAction();
}

desk::RemoteRequest CWindowActionCommand::BuildRemoteRequest() const {
  desk::RemoteRequest request;
  request.word = L"windowsaction";
  request.param1 = m_Action;
  // The selector and options travel as key=value pairs joined by "||". The wait mark is sent as
  // "Y" for 1 and "N" for any other value.
  request.param2 = L"processname=" + m_ProcessName + L"||classname=" + m_ClassName +
                   L"||windowname=" + m_WindowName + L"||waittodisappear=" +
                   (m_WaitToDisappear == 1 ? L"Y" : L"N") + L"||timeout=" +
                   std::to_wstring(m_Timeout) + L"||anchor=1||width=" + std::to_wstring(m_Width) +
                   L"||height=" + std::to_wstring(m_Height);
  // The agent may search for the whole time-out: the answer is waited for that long and a
  // margin for the exchange, for this request only.
  request.answerTimeoutMs = m_Timeout + 2500;
  return request;
}

// An answer is judged twice: first the relay's status, then the agent's own text. That text is
// split into the result, the elapsed milliseconds and the window's coordinates; the last two may
// be absent, and the action still counts as done.
void CWindowActionCommand::RemoteRoad(CPlayerContext* player, CAnchor* anchor) {
  CLogManager* log = CLogManager::GetInstance();
  const desk::RemoteAnswer answer = desk::SendRemote(BuildRemoteRequest(), player);
  const std::wstring failure =
      L"Error: Failed to execute " + m_Action + L" window action on the remote session";
  if (answer.status != L"EXC_SUCCESS") {
    desk::Throw(CQelException::kExecution, m_Action + L" window",
                failure + desk::RelayReason(player, answer));
  }
  log->WriteString(L"Info: " + m_Action + L" window action sent successfully to remote session", kLogInfo);
  const std::vector<std::wstring> pieces = desk::SplitResponse(answer.detail);
  // An agent that could not act (no such window within the time-out) answers FAILURE and
  // its reason: the step has failed, it is not done.
  if (pieces[0].rfind(L"FAILURE", 0) == 0) {
    // Cuts off the seven letters of "FAILURE" and then the blanks: "FAILURE  no window" leaves "no
    // window". If only blanks follow, nothing is left, and the message goes out without a reason.
    std::wstring reason = pieces[0].substr(7);
    reason.erase(0, reason.find_first_not_of(L' '));
    desk::Throw(CQelException::kExecution, m_Action + L" window",
                reason.empty() ? failure : failure + L": " + reason);
  }
  int32_t execMs = 0;
  if (pieces.size() > 1) {
    // The agent has already acted, so an unreadable time is only a warning; the step succeeds, but
    // the coordinates are not looked at and no anchor is set.
    if (!desk::ParseDecimal(pieces[1], execMs)) {
      log->WriteString(L"Warning; Error converting ->" + pieces[1] + L"<- or windows coodinates <- to a number", kLogAlways);
      return;
    }
    log->WriteString(L"Exec time is :" + std::to_wstring(execMs) + L" and total Suspended is  :" +
                         std::to_wstring(player->m_PausedTotalMs), kLogInfo);
    // The time the agent spent is taken out of the player's paused total; zero or a negative
    // number changes nothing.
    if (execMs > 0) desk::TakeBackPaused(player, execMs);
  }
  if (pieces.size() > 2) {
    log->WriteString(L"Getting Windows coordinates : " + pieces[2], kLogUltra);
    // Splits at each comma and keeps empty parts, so a missing number does not shift the ones
    // after it: "10,,300,200" still gives four parts, and the empty one is left for ParseDecimal
    // to judge.
    const std::vector<std::wstring> coords = [&] {
      std::vector<std::wstring> out;
      size_t start = 0;
      for (;;) {
        const size_t comma = pieces[2].find(L',', start);
        out.push_back(pieces[2].substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        if (comma == std::wstring::npos) return out;
        start = comma + 1;
      }
    }();
    // Fewer than four parts set no anchor; parts after the fourth are ignored.
    if (coords.size() >= 4) {
      log->WriteString(L"My coords : 0: " + coords[0] + L" 1: " + coords[1] + L" 2: " + coords[2] +
                           L" 3 :" + coords[3], kLogInfo);
      int32_t values[4] = {};
      for (int i = 0; i < 4; ++i) {
        if (!desk::ParseDecimal(coords[i], values[i])) {
          log->WriteString(L"Warning; Error converting ->" + pieces[1] + L"<- or windows coodinates <- to a number", kLogAlways);
          return;
        }
      }
      // The four numbers are taken as left, top, width and height. "10,20,300,200" with "center"
      // for both words gives 160, 120. Unknown anchor words throw here, after the agent has
      // already done the action.
      if (std::optional<plat::Point> point = AnchorPoint(values[0], values[1], values[2], values[3])) {
        log->WriteString(L"Set win pos X :" + std::to_wstring(point->x) + L" Y:" + std::to_wstring(point->y), kLogInfo);
        anchor->m_X = point->x;
        anchor->m_Y = point->y;
        anchor->m_IsSet = true;
      }
    }
  }
}
