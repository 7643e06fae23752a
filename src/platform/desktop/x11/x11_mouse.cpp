// The x11 mouse: absolute (normalised 0..65535) and relative motion, buttons 1 to 3, the wheel
// as buttons 4 and 5 per notch, and the cursor position.
#include "platform/desktop/x11/x11_desktop.h"

#include "platform/base/win_error.h"

#include <X11/extensions/XTest.h>

#include <algorithm>

namespace plat::x11 {
namespace {

constexpr int kWheelDelta = 120;

struct ButtonFlag {
  uint32_t flag;
  int button;
  bool press;
};
const ButtonFlag kButtons[] = {
    {mouseflag::kLeftDown, 1, true},   {mouseflag::kLeftUp, 1, false},
    {mouseflag::kMiddleDown, 2, true}, {mouseflag::kMiddleUp, 2, false},
    {mouseflag::kRightDown, 3, true},  {mouseflag::kRightUp, 3, false},
};

}  // namespace

void X11Desktop::FakeButton(int button, bool press) {
  XTestFakeButtonEvent(m_dpy, static_cast<unsigned>(button), press ? True : False, CurrentTime);
  m_buttonPressed[button] = press ? 1 : 0;
  if (press && button <= 3) m_clickPending = true;
}

void X11Desktop::LetClickFocusSettle() {
  // A click on a window that has no focus is the window manager's to act on: it holds the
  // press (the pointer frozen under its grab) until it has focused the window and let the
  // press through. It is a client of its own: keys sent before it got to it go to the window
  // that had the focus, and a key combination right after a click into another window's field
  // is lost. xdotool's pauses between events leave the manager that time by chance; here the
  // keys wait for the focus itself, and only when it is to move.
  constexpr int kClickFocusMs = 2000;
  m_clickPending = false;
  if (!HasWm()) return;
  XSync(m_dpy, False);
  Window rootOut = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(m_dpy, m_root, &rootOut, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
    return;
  // The client inside the manager's frame under the pointer.
  Window target = 0;
  if (WmStateOf(child) >= 0) {
    target = child;
  } else {
    std::vector<Hwnd> inside;
    DoEnumWindows(child, true, inside);
    for (Hwnd w : inside) {
      if (WmStateOf(w) >= 0) {
        target = w;
        break;
      }
    }
  }
  const Hwnd before = DoGetForegroundWindow();
  if (!target || !IsManagedClient(target) || before == target) return;
  // A window that takes no focus (its hints say so and it asks for no WM_TAKE_FOCUS) is not
  // given it.
  bool takesFocus = true;
  ErrorTrap trap(m_dpy);
  if (XWMHints* hints = XGetWMHints(m_dpy, target)) {
    takesFocus = !(hints->flags & InputHint) || hints->input;
    XFree(hints);
  }
  if (!takesFocus) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(m_dpy, target, &protocols, &count)) {
      const Atom takeFocus = XInternAtom(m_dpy, "WM_TAKE_FOCUS", False);
      takesFocus = std::find(protocols, protocols + count, takeFocus) != protocols + count;
      XFree(protocols);
    }
  }
  trap.Check();
  if (!takesFocus) return;
  // Settled once the manager has moved the focus: to the window, or to the one it sends the
  // window's focus to (a modal dialog of it).
  WaitFor(kClickFocusMs, [&] { return DoGetForegroundWindow() != before; });
}

void X11Desktop::MouseEventX(const InputEvent& e) {
  if (e.flags & mouseflag::kMove) {
    if (e.flags & mouseflag::kAbsolute) {
      const int x = PixelFromAbsolute(e.dx, DisplayWidth(m_dpy, m_screen));
      const int y = PixelFromAbsolute(e.dy, DisplayHeight(m_dpy, m_screen));
      XTestFakeMotionEvent(m_dpy, m_screen, x, y, CurrentTime);
    } else {
      XTestFakeRelativeMotionEvent(m_dpy, e.dx, e.dy, CurrentTime);
    }
  }
  for (const ButtonFlag& b : kButtons) {
    if (e.flags & b.flag) FakeButton(b.button, b.press);
  }
  if (e.flags & mouseflag::kWheel) {
    // One click of button 4 (away from the user) or 5 per notch of 120; a part of a notch
    // waits for the rest.
    m_wheelRemainder += e.mouseData;
    while (m_wheelRemainder >= kWheelDelta || m_wheelRemainder <= -kWheelDelta) {
      const int button = m_wheelRemainder > 0 ? 4 : 5;
      FakeButton(button, true);
      FakeButton(button, false);
      m_wheelRemainder += m_wheelRemainder > 0 ? -kWheelDelta : kWheelDelta;
    }
  }
}

bool X11Desktop::DoGetCursorPos(Point& pos) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Window rootOut = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(m_dpy, m_root, &rootOut, &child, &rx, &ry, &wx, &wy, &mask))
    return Fail(winerr::kGenFailure);
  pos = Point{rx, ry};
  return true;
}

bool X11Desktop::DoSetCursorPos(int x, int y) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_hasXTest) return Fail(deskerr::kCallNotImplemented);
  const int w = DisplayWidth(m_dpy, m_screen), h = DisplayHeight(m_dpy, m_screen);
  // Windows keeps the cursor on the screen.
  x = x < 0 ? 0 : x >= w ? w - 1 : x;
  y = y < 0 ? 0 : y >= h ? h - 1 : y;
  XTestFakeMotionEvent(m_dpy, m_screen, x, y, CurrentTime);
  XSync(m_dpy, False);
  return true;
}

}  // namespace plat::x11
