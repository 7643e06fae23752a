// The simulated mouse: cursor position, buttons and wheel from synthetic mouse input.
#include "platform/desktop/sim/sim_desktop.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace plat::sim {

// Applies synthetic mouse events and direct cursor calls to the simulated cursor and records what
// happened. MouseInput handles one event in a fixed order, movement, then buttons, then wheel, so
// a combined event presses at the position it has just moved to. m_cursor is the state shared with
// DoGetCursorPos and DoSetCursorPos, which take the desktop's lock themselves.
void SimDesktop::MouseInput(const InputEvent& e) {
  if (e.flags & mouseflag::kMove) {
    if (e.flags & mouseflag::kAbsolute) {
      m_cursor.x = PixelFromAbsolute(e.dx, m_screen.width);
      m_cursor.y = PixelFromAbsolute(e.dy, m_screen.height);
    } else {
      m_cursor.x += e.dx;
      m_cursor.y += e.dy;
    }
    // On a screen 800 wide, x 790 moved by 20 becomes 810 and is held at 799. The inner max keeps
    // the upper bound at 0 for a screen without size, as std::clamp needs low <= high.
    m_cursor.x = std::clamp(m_cursor.x, 0, std::max(0, m_screen.width - 1));
    m_cursor.y = std::clamp(m_cursor.y, 0, std::max(0, m_screen.height - 1));
    if (e.flags & mouseflag::kAbsolute) {
      Record(L"mouse", fmt::format(L"move x={} y={} abs={},{}", m_cursor.x, m_cursor.y, e.dx, e.dy));
    } else {
      Record(L"mouse", fmt::format(L"move x={} y={}", m_cursor.x, m_cursor.y));
    }
  }
  struct ButtonRow {
    uint32_t flag;
    const wchar_t* name;
  };
  // The table order is the journal order: an event carrying both flags of a button records the
  // press before the release.
  static const ButtonRow kButtons[] = {
      {mouseflag::kLeftDown, L"leftdown"},     {mouseflag::kLeftUp, L"leftup"},
      {mouseflag::kRightDown, L"rightdown"},   {mouseflag::kRightUp, L"rightup"},
      {mouseflag::kMiddleDown, L"middledown"}, {mouseflag::kMiddleUp, L"middleup"},
  };
  for (const ButtonRow& b : kButtons) {
    if (!(e.flags & b.flag)) continue;
    Record(L"mouse", fmt::format(L"{} x={} y={} window=0x{:X}", b.name, m_cursor.x, m_cursor.y,
                                 DoWindowFromPoint(m_cursor)));
  }
  if (e.flags & mouseflag::kWheel) {
    Record(L"mouse", fmt::format(L"wheel data={} x={} y={}", e.mouseData, m_cursor.x,
                                 m_cursor.y));
  }
}

bool SimDesktop::DoGetCursorPos(Point& pos) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // On an injected failure pos keeps the caller's value.
  if (Injected(DesktopOp::kInput)) return false;
  pos = m_cursor;
  return true;
}

bool SimDesktop::DoSetCursorPos(int x, int y) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kInput)) return false;
  m_cursor.x = std::clamp(x, 0, std::max(0, m_screen.width - 1));
  m_cursor.y = std::clamp(y, 0, std::max(0, m_screen.height - 1));
  // The position is recorded after clamping, so the journal shows where the cursor ended, not what
  // was asked for.
  Record(L"cursor", fmt::format(L"set x={} y={}", m_cursor.x, m_cursor.y));
  return true;
}

}  // namespace plat::sim
