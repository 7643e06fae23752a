// The agent's handlers that type text, press keys and act on windows of its own desktop.
#include "channel_agent/channel_agent.h"
#include "core/base/log_manager.h"
#include "core/desk/key_names.h"
#include "core/desk/keyboard_input.h"
#include "core/desk/window_outcome.h"
#include "core/desk/windows_utils.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"

#include <algorithm>
#include <map>

namespace {

using KeyList = std::map<std::wstring, std::wstring>;

// The fallback stands in for an absent key only; a key that is present with an empty value gives
// the empty text.
std::wstring Value(const KeyList& keys, const wchar_t* key, const wchar_t* fallback = L"") {
  const auto found = keys.find(key);
  return found == keys.end() ? std::wstring(fallback) : found->second;
}

// Only A to Z change, which is enough for comparing with the plain English titles below.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

/// The text up to the next "|" (moving past it), or the whole rest.
std::wstring NextPart(const std::wstring& text, size_t& position, bool wholeRest) {
  // A position beyond the end means that nothing is left. For "press|a|b", starting at 6, the
  // calls return "a" (position 8) and "b" (position 10, one past the size of 9), and a third call
  // returns "".
  if (position > text.size()) return L"";
  const size_t bar = wholeRest ? std::wstring::npos : text.find(L'|', position);
  std::wstring part = text.substr(position, bar == std::wstring::npos ? std::wstring::npos
                                                                      : bar - position);
  position = bar == std::wstring::npos ? text.size() + 1 : bar + 1;
  return part;
}

constexpr const wchar_t* kWindowActionFailed = L"Failed to execute the window action";

// The player waits for the answer of a window action the request's time-out and 2500 ms more:
// the wait for the window's state ends in time for the answer to reach it.
constexpr int64_t kAnswerMarginMs = 2000;

// The key action words are the channel's own; any other text is shown by its length.
std::wstring ShownWord(const std::wstring& action) {
  return action == L"press" || action == L"combination" ? action : ShownLength(action);
}

}  // namespace

void ChannelAgent::HandleTypeText(const std::wstring& text, const std::wstring& keyList) {
  KeyList keys;
  ParseChannelParameters(keyList, keys);
  const auto delay = keys.find(L"delay");
  // The delay is per key and half of it becomes the pause after key-up: the default of 20 gives
  // 10, and 25 gives 12.
  const int pause = delay == keys.end() ? 20 : ChannelNumber(delay->second);
  CKeyboardInput keyboard;
  keyboard.m_PauseAfterKeyUp = pause / 2;
  keyboard.TypeString(text);
}

void ChannelAgent::HandleFunctionKeys(const std::wstring& text) {
  const size_t bar = text.find(L'|');
  if (bar == std::wstring::npos) return;
  const std::wstring action = text.substr(0, bar);
  size_t position = bar + 1;
  const std::wstring key1 = NextPart(text, position, false);
  const std::wstring key2 = NextPart(text, position, false);
  // The last part takes the rest of the text with any bars in it, so a key that is itself "|" can
  // only come third.
  const std::wstring key3 = NextPart(text, position, true);
  AgentLog(L"Processing Key functions: " + ShownWord(action) + L" 1- " + ShownLength(key1) +
               L" 2- " + ShownLength(key2) + L" 3- " + ShownLength(key3), kLogInfo);

  plat::Desktop& desktop = plat::GetDesktop();
  const std::wstring title = Lower(desktop.GetWindowText(desktop.GetForegroundWindow()).substr(0, 255));
  // Without a titled window in front there is no target for the keys, and the request ends with no
  // key sent.
  if (title.empty()) return;
  // The words are looked for anywhere in the lower-cased title, so a longer title that contains
  // one of them is passed over as well.
  for (const wchar_t* skipped : {L"program manager", L"start", L"cmd", L"windows task manager"}) {
    if (title.find(skipped) != std::wstring::npos) return;
  }

  // A combination is sent as one chord built from the three parts, whereas "press" strikes the
  // keys one after another.
  if (action == L"combination") {
    CKeyboardInput keyboard;
    keyboard.SendKeys(BuildKeyCombination(key1, key2, key3));
  } else if (action == L"press") {
    AgentLog(L"IN 11" + ShownLength(key1), kLogInfo);
    for (const std::wstring& key : {key1, key2, key3}) {
      // The first empty part ends the list: with "a", "" and "c" only "a" is pressed.
      if (key.empty()) break;
      AgentLog(L"IN 22" + action, kLogInfo);
      const int32_t code = GetHoldKeyCode(key, L"NO");
      // A key with a code is sent as a separate down and up event. Code 0 means the name has none,
      // and it goes through the key-name translation and SendKeys instead.
      if (code != 0) {
        AgentLog(L"IN KEY CODE" + action, kLogInfo);
        const auto vk = static_cast<uint16_t>(code);
        desktop.SendInput({plat::InputEvent::Key(vk, 0, plat::keyflag::kExtended)});
        desktop.SendInput(
            {plat::InputEvent::Key(vk, 0, plat::keyflag::kExtended | plat::keyflag::kKeyUp)});
      } else {
        AgentLog(L"KNo KEY COED" + action, kLogInfo);
        CKeyboardInput keyboard;
        keyboard.SendKeys(TranslateKeyName(key));
      }
      plat::GetClock().SleepMs(500);
    }
  } else {
    AgentLog(L"KeyboardKeyCommand unknown action" + ShownLength(action), kLogInfo);
  }
}

std::wstring ChannelAgent::HandleWindowsActions(const std::wstring& action,
                                                const std::wstring& keyList) {
  plat::Clock& clock = plat::GetClock();
  // Taken before anything else: the search, the wait for disappearance and the reported
  // milliseconds all count from here.
  const int64_t start = clock.SteadyMillis();
  KeyList keys;
  ParseChannelParameters(keyList, keys);
  const std::wstring processName = Value(keys, L"processname");
  const std::wstring className = Value(keys, L"classname");
  const std::wstring windowName = Value(keys, L"windowname");
  const std::wstring waitToDisappear = Value(keys, L"waittodisappear", L"N");
  const int width = ChannelNumber(Value(keys, L"width"));
  const int height = ChannelNumber(Value(keys, L"height"));
  const int64_t timeout = ChannelNumber(Value(keys, L"timeout"));
  const std::wstring limit = std::to_wstring(timeout);
  const std::wstring searched = L" process name: " + ShownLength(processName) +
                               L", window title contains: " + ShownLength(windowName) +
                               L" or classname: " + ShownLength(className);
  if (waitToDisappear == L"Y") {
    AgentLog(L"Executing wait for Windows to disappear for up to " + limit + L" ms =>" + searched, kLogInfo);
  } else {
    AgentLog(L"Executing Windows action " + ShownParameter1(L"WINDOWS_ACTIONS", action) +
                 L" for up to " + limit + L" ms" + searched, kLogInfo);
  }
  auto search = [&]() {
    // A process name decides the search alone with the window title; the class name counts only
    // when no process name is given.
    return processName.empty()
               ? CWindowsUtils::FindWindowByClassAndName(className, windowName, false, 4, true, true)
               : CWindowsUtils::FindWindowByProcessName(processName, windowName, false, false);
  };
  // The specific reason goes to the agent's log, while the player gets the same fixed text for
  // each failure.
  auto failure = [](const wchar_t* logLine) {
    AgentLog(logLine, kLogInfo);
    return L"FAILURE" + std::wstring(kWindowActionFailed);
  };

  // The search, every 1000 ms until a window is found or the time-out has passed.
  plat::Hwnd window = plat::kNullWindow;
  // The time is checked before each search, so a time-out of 0 never searches. With 2500 ms and
  // quick searches, they run at about 0, 1000 and 2000 ms, and the check at 3000 ends the loop.
  // The pause also follows a successful search.
  while (window == plat::kNullWindow) {
    if (timeout <= plat::ElapsedSince(start)) break;
    window = search();
    clock.SleepMs(1000);
  }
  if (window == plat::kNullWindow) return failure(L"Failed to find the window");

  plat::Desktop& desktop = plat::GetDesktop();
  // The window must have been seen once: one that never appears within the time-out is a failure
  // above, not a disappearance.
  if (waitToDisappear == L"Y") {
    // Found: now the same search until the window is gone, within the same time-out.
    for (;;) {
      if (timeout <= plat::ElapsedSince(start)) return failure(kWindowActionFailed);
      if (search() == plat::kNullWindow) break;
      clock.SleepMs(1000);
    }
    return L"SUCCESS|" + std::to_wstring(plat::ElapsedSince(start));
  }

  std::wstring rectangle;
  // Read before the action, so the answer gives the place and size the window had until then, as
  // left, top, width and height: "SUCCESS|1200|10,20,800,600". If the rectangle cannot be read,
  // the answer goes without it.
  if (waitToDisappear == L"N") {
    plat::Rect rect;
    if (desktop.GetWindowRect(window, &rect)) {
      rectangle = std::to_wstring(rect.left) + L"," + std::to_wstring(rect.top) + L"," +
                  std::to_wstring(rect.Width()) + L"," + std::to_wstring(rect.Height());
    }
  }
  // Must come before the act, since AwaitWindowState is given this earlier state along with the
  // window.
  const WindowState before = ReadWindowState(window, action);
  bool ok = false;
  if (action == L"close") {
    ok = desktop.PostMessage(window, plat::wm::kClose, 0, 0);
  } else if (action == L"focus") {
    // Bringing the window to the top is tried only when Windows refuses to make it the foreground
    // window.
    ok = desktop.SetForegroundWindow(window) || desktop.BringWindowToTop(window);
  } else if (action == L"maximize") {
    ok = desktop.PostMessage(window, plat::wm::kSysCommand, plat::wm::kScMaximize, 0);
  } else if (action == L"minimize") {
    ok = desktop.PostMessage(window, plat::wm::kSysCommand, plat::wm::kScMinimize, 0);
  } else if (action == L"resize") {
    // Shown as a normal window first, so that the rectangle read next is not that of a maximised
    // or minimised one.
    desktop.ShowWindow(window, plat::ShowCommand::kShowNormal);
    plat::Rect rect;
    if (desktop.GetWindowRect(window, &rect)) {
      // Without a size in the request the window keeps its own.
      const int newWidth = keys.count(L"width") ? width : rect.Width();
      const int newHeight = keys.count(L"height") ? height : rect.Height();
      // A negative corner is moved to 1, so a window at left -8 ends up at 1; other positions
      // stay.
      ok = desktop.MoveWindow(window, rect.left < 0 ? 1 : rect.left, rect.top < 0 ? 1 : rect.top,
                              newWidth, newHeight, true);
    }
  } else if (action == L"restore") {
    // ShowWindow reports whether the window was visible before, not whether the call worked, so
    // its result cannot decide success.
    desktop.ShowWindow(window, plat::ShowCommand::kRestore);
    ok = true;
  } else if (action == L"waitwindow") {
    // Finding the window was the whole task.
    ok = true;
  }
  // An action with an unknown name matches no branch and ends here too, like a call that Windows
  // refused.
  if (!ok) return failure(kWindowActionFailed);
  // A posted close, maximise or minimise is carried out by the window's program later, or
  // never: the request has succeeded once the window shows it, within the time-out counted
  // from the act as the player's own window action counts it.
  const int64_t wait = std::min(timeout, timeout + kAnswerMarginMs - plat::ElapsedSince(start));
  // An empty text means that the window reached the expected state; anything else is the reason it
  // did not, and turns the request into a failure.
  const std::wstring warning = AwaitWindowState(nullptr, action, window, before, wait);
  if (!warning.empty()) {
    AgentLog(warning, kLogInfo);
    return failure(kWindowActionFailed);
  }
  std::wstring result = L"SUCCESS|" + std::to_wstring(plat::ElapsedSince(start));
  if (!rectangle.empty()) result += L"|" + rectangle;
  return result;
}
