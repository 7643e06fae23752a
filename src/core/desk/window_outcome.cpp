// Whether a window action came about.
#include "core/desk/window_outcome.h"

#include "core/desk/context_sleep.h"
#include "platform/base/clock.h"

#include <algorithm>

namespace {

// How often the window's state is looked at while the action waits for it to come about.
constexpr int64_t kStatePollMs = 50;

}  // namespace

std::wstring WindowRectText(const plat::Rect& r) {
  return L"(" + std::to_wstring(r.left) + L", " + std::to_wstring(r.top) + L") " +
         std::to_wstring(r.Width()) + L"x" + std::to_wstring(r.Height());
}

WindowState ReadWindowState(plat::Hwnd window, const std::wstring& action) {
  plat::Desktop& desktop = plat::GetDesktop();
  WindowState state;
  state.exists = desktop.IsWindow(window);
  state.visible = state.exists && desktop.IsWindowVisible(window);
  state.minimized = state.exists && desktop.IsIconic(window);
  state.maximized = state.exists && desktop.IsZoomed(window);
  state.placed = state.exists && desktop.GetWindowRect(window, &state.rect);
  if (state.exists && action == L"close") {
    // A program that asks before it closes (to save its work) shows a window of its own
    // over the one asked to close.
    desktop.EnumWindows([&](plat::Hwnd other) {
      if (other != window && desktop.GetWindow(other, plat::WindowRelation::kOwner) == window &&
          desktop.IsWindowVisible(other)) {
        state.asks = true;
      }
      return !state.asks;
    });
  }
  return state;
}

std::wstring MissingWindowState(const std::wstring& action, const WindowState& before,
                                const WindowState& now, const std::optional<plat::Point>& corner) {
  if (action == L"close") {
    if (!now.exists || !now.visible || now.asks) return {};
    return L"the window is still open";
  }
  if (!now.exists) return L"the window is gone";
  if (action == L"maximize") return now.maximized ? L"" : L"the window is not maximized";
  if (action == L"minimize") return now.minimized ? L"" : L"the window is not minimized";
  if (action == L"restore") {
    // From the minimised state a window returns to how it was before (maximised too); from
    // the maximised state to its own size.
    if (before.minimized) return now.minimized ? L"the window is still minimized" : L"";
    if (before.maximized) return now.maximized ? L"the window is still maximized" : L"";
    return now.visible ? L"" : L"the window is not shown";
  }
  if (action == L"move" || action == L"resize") {
    if (now.maximized) return L"the window is still maximized";
    if (now.minimized) return L"the window is minimized";
    if (action == L"move" && corner &&
        (!now.placed || now.rect.left != corner->x || now.rect.top != corner->y))
      return L"the window is at " + WindowRectText(now.rect);
  }
  return {};  // focus (the Z order is its fallback) and waitwindow: done by the call itself
}

std::wstring AwaitWindowState(CPlayerContext* context, const std::wstring& action,
                              plat::Hwnd window, const WindowState& before, int64_t timeoutMs,
                              const std::optional<plat::Point>& corner) {
  const int64_t acted = plat::GetClock().SteadyMillis();
  for (;;) {
    const std::wstring missing =
        MissingWindowState(action, before, ReadWindowState(window, action), corner);
    if (missing.empty()) return {};
    const int64_t left = timeoutMs - plat::ElapsedSince(acted);
    if (left <= 0) {
      return L"[WARNING]: " + action + L" did not come about within the time-out of " +
             std::to_wstring(timeoutMs) + L" ms: " + missing;
    }
    SleepThroughContext(context, static_cast<int32_t>(std::min(left, kStatePollMs)));
  }
}
