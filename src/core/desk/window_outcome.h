// Whether a window action came about. A close, maximise, minimise or restore is a request the
// window's program and its window manager carry out later, or never, and a move or resize may
// be refused: the action has succeeded once the window shows what it asked. The player's
// window action and the channel agent's judge it by the same look and the same wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop/desktop.h"

class CPlayerContext;

/// What is looked at on a window to know whether an action came about.
struct WindowState {
  bool exists = false;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool placed = false;  // rect was read
  bool asks = false;    // a visible window owned by it (a program asking before it closes)
  plat::Rect rect;
};

/// The window's state now; the owned windows are looked for only for a "close".
WindowState ReadWindowState(plat::Hwnd window, const std::wstring& action);

/// Empty when the window shows what the action word asked ("close", "maximize", "minimize",
/// "restore" from the state before, "move" to the corner, "resize"); else what it shows
/// instead. "focus", "waitwindow" and any other word are done by the call itself.
std::wstring MissingWindowState(const std::wstring& action, const WindowState& before,
                                const WindowState& now, const std::optional<plat::Point>& corner);

/// Looks at the window every 50 ms, through the context's pause (the clock's without one), for
/// up to timeoutMs counted from the call. Empty when the state came; else the warning line that
/// says what the window shows.
std::wstring AwaitWindowState(CPlayerContext* context, const std::wstring& action,
                              plat::Hwnd window, const WindowState& before, int64_t timeoutMs,
                              const std::optional<plat::Point>& corner = std::nullopt);

/// A rectangle as the warnings write it: "(left, top) WIDTHxHEIGHT".
std::wstring WindowRectText(const plat::Rect& r);
