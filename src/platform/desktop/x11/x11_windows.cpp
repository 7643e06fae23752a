// The x11 windows: top-level windows in stacking order (the window manager's client list
// where EWMH is there, the root's children where it is not), their class, title, process,
// rectangle with frame and state, their children, and focus, raise, move, resize,
// minimise, maximise, restore and close. Changes that a window manager carries out later are
// awaited for a bounded time, so a hung client or manager never blocks the player.
#include "platform/desktop/x11/x11_desktop.h"

#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace plat::x11 {
namespace {

constexpr int kSettleMs = 1500;  // how long a window manager may take to carry out a change
constexpr long kNetWmStateRemove = 0, kNetWmStateAdd = 1;
constexpr long kSourcePager = 2;  // EWMH source indication: a pager-like tool asks

std::wstring TextProperty(Display* d, Window w, Atom property, Atom utf8) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 65536, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success || !data) {
    return {};
  }
  std::wstring text;
  const std::string bytes(reinterpret_cast<char*>(data), count);
  if (type == utf8) {
    text = FromUtf8(bytes);
  } else if (type == XA_STRING) {
    for (unsigned char c : bytes) text += static_cast<wchar_t>(c);
  } else {
    XTextProperty prop{data, type, format, count};
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) == Success && n > 0) {
      text = FromUtf8(list[0]);
      XFreeStringList(list);
    }
  }
  XFree(data);
  return text;
}

bool SameSize(const Rect& a, const Rect& b) {
  return a.Width() == b.Width() && a.Height() == b.Height();
}

}  // namespace

// ---- properties -------------------------------------------------------------------------

bool X11Desktop::ReadCardinals(Window w, Atom property, Atom type,
                               std::vector<unsigned long>& out) {
  out.clear();
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(m_dpy, w, property, 0, 1 << 20, False, type, &actual, &format, &count,
                         &after, &data) != Success) {
    return false;
  }
  if (!data) return false;
  if (format == 32) {
    const auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  XFree(data);
  return actual == type && format == 32;
}

bool X11Desktop::HasAtomInList(Window w, Atom property, Atom value) {
  std::vector<unsigned long> atoms;
  if (!ReadCardinals(w, property, XA_ATOM, atoms)) return false;
  return std::find(atoms.begin(), atoms.end(), value) != atoms.end();
}

long X11Desktop::WmStateOf(Window w) {
  std::vector<unsigned long> state;
  if (!ReadCardinals(w, m_atoms.wmState, m_atoms.wmState, state) || state.empty()) return -1;
  return static_cast<long>(state[0]);
}

bool X11Desktop::Minimized(Window w) {
  if (m_minimizedNoWm.count(w)) return true;
  return WmStateOf(w) == IconicState || HasAtomInList(w, m_atoms.netWmState, m_atoms.netWmStateHidden);
}

bool X11Desktop::Maximized(Window w) {
  if (m_maximizedNoWm.count(w)) return true;
  return HasAtomInList(w, m_atoms.netWmState, m_atoms.netWmStateMaxVert) &&
         HasAtomInList(w, m_atoms.netWmState, m_atoms.netWmStateMaxHorz);
}

void X11Desktop::SendClientMessage(Window w, Atom type, long d0, long d1, long d2, long d3,
                                   long d4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = d0;
  event.xclient.data.l[1] = d1;
  event.xclient.data.l[2] = d2;
  event.xclient.data.l[3] = d3;
  event.xclient.data.l[4] = d4;
  XSendEvent(m_dpy, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void X11Desktop::SendWmState(Window w, long action, Atom a, Atom b) {
  SendClientMessage(w, m_atoms.netWmState, action, static_cast<long>(a), static_cast<long>(b),
                    kSourcePager);
  XFlush(m_dpy);
}

bool X11Desktop::FrameExtents(Window w, int& left, int& right, int& top, int& bottom) {
  left = right = top = bottom = 0;
  std::vector<unsigned long> e;
  if (!ReadCardinals(w, m_atoms.netFrameExtents, XA_CARDINAL, e) || e.size() < 4) return false;
  left = static_cast<int>(e[0]);
  right = static_cast<int>(e[1]);
  top = static_cast<int>(e[2]);
  bottom = static_cast<int>(e[3]);
  return true;
}

bool X11Desktop::ClientGeometry(Window w, Rect& client) {
  XWindowAttributes attributes;
  ErrorTrap trap(m_dpy);
  if (!XGetWindowAttributes(m_dpy, w, &attributes) || trap.Check()) return false;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(m_dpy, w, m_root, 0, 0, &x, &y, &child);
  if (trap.Check()) return false;
  client = Rect{x, y, x + attributes.width, y + attributes.height};
  return true;
}

// ---- the tree ---------------------------------------------------------------------------

std::vector<Window> X11Desktop::ChildrenTopFirst(Window w) {
  std::vector<Window> out;
  Window rootOut = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ErrorTrap trap(m_dpy);
  if (!XQueryTree(m_dpy, w, &rootOut, &parent, &children, &count) || trap.Check()) return out;
  for (unsigned i = count; i > 0; --i) out.push_back(children[i - 1]);
  if (children) XFree(children);
  return out;
}

std::vector<Window> X11Desktop::TopLevels() {
  std::vector<Window> out;
  // Where a window manager keeps a client list, the top-level windows are its clients and
  // nothing else: its own windows (the check window, frames, panels of its own) and
  // override-redirect windows (menus, tooltips) are no application's windows.
  std::vector<unsigned long> clients;
  if (HasWm() && (ReadCardinals(m_root, m_atoms.netClientListStacking, XA_WINDOW, clients) ||
                  ReadCardinals(m_root, m_atoms.netClientList, XA_WINDOW, clients))) {
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) out.push_back(*it);
    return out;
  }
  // Otherwise the viewable clients that a manager marked with WM_STATE (at the root, or inside
  // the frame it put around them), and in a session without any manager the root's children
  // that have a class.
  XClassHint hint{};
  for (Window w : ChildrenTopFirst(m_root)) {
    XWindowAttributes attributes;
    ErrorTrap trap(m_dpy);
    if (!XGetWindowAttributes(m_dpy, w, &attributes) || trap.Check() != 0) continue;
    if (WmStateOf(w) >= 0) {
      if (attributes.map_state == IsViewable) out.push_back(w);
      continue;
    }
    Window client = 0;
    for (Window child : ChildrenTopFirst(w)) {
      if (WmStateOf(child) >= 0) {
        client = child;
        break;
      }
    }
    if (client != 0) {
      if (attributes.map_state == IsViewable) out.push_back(client);
      continue;
    }
    if (attributes.override_redirect) continue;
    const bool named = XGetClassHint(m_dpy, w, &hint) != 0;
    if (trap.Check() != 0 || !named) continue;
    XFree(hint.res_name);
    XFree(hint.res_class);
    out.push_back(w);
  }
  return out;
}

bool X11Desktop::IsManagedClient(Window w) {
  std::vector<unsigned long> clients;
  if (!HasWm() || !ReadCardinals(m_root, m_atoms.netClientList, XA_WINDOW, clients)) return false;
  return std::find(clients.begin(), clients.end(), w) != clients.end();
}

bool X11Desktop::IsTopLevel(Window w) {
  if (w == m_root) return false;
  return ParentOf(w) == m_root || WmStateOf(w) >= 0;
}

Window X11Desktop::ParentOf(Window w) {
  Window rootOut = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ErrorTrap trap(m_dpy);
  if (!XQueryTree(m_dpy, w, &rootOut, &parent, &children, &count) || trap.Check()) return 0;
  if (children) XFree(children);
  return parent;
}

Window X11Desktop::TopLevelOf(Window w) {
  for (Window cur = w; cur && cur != m_root; cur = ParentOf(cur)) {
    if (IsTopLevel(cur)) return cur;
  }
  return 0;
}

Hwnd X11Desktop::DoGetDesktopWindow() { return m_root; }

bool X11Desktop::DoEnumWindows(Hwnd parent, bool allDescendants, std::vector<Hwnd>& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (parent == kNullWindow) {
    for (Window w : TopLevels()) out.push_back(w);
    return true;
  }
  if (!DoIsWindow(parent)) return Fail(winerr::kInvalidWindowHandle);
  const std::vector<Window> level = parent == m_root ? TopLevels() : ChildrenTopFirst(parent);
  for (Window w : level) {
    out.push_back(w);
    if (allDescendants) DoEnumWindows(w, true, out);
  }
  return true;
}

Hwnd X11Desktop::DoGetWindow(Hwnd window, WindowRelation relation) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!DoIsWindow(window)) return Fail(winerr::kInvalidWindowHandle), kNullWindow;
  if (relation == WindowRelation::kChild) {
    const auto children = ChildrenTopFirst(window);
    return children.empty() ? kNullWindow : children.front();
  }
  if (relation == WindowRelation::kOwner) {
    Window owner = 0;
    return XGetTransientForHint(m_dpy, window, &owner) ? owner : kNullWindow;
  }
  const std::vector<Window> siblings =
      IsTopLevel(window) ? TopLevels() : ChildrenTopFirst(ParentOf(window));
  if (siblings.empty()) return kNullWindow;
  const auto at = std::find(siblings.begin(), siblings.end(), window);
  switch (relation) {
    case WindowRelation::kFirst: return siblings.front();
    case WindowRelation::kLast: return siblings.back();
    case WindowRelation::kNext:
      return at == siblings.end() || at + 1 == siblings.end() ? kNullWindow : *(at + 1);
    case WindowRelation::kPrev:
      return at == siblings.end() || at == siblings.begin() ? kNullWindow : *(at - 1);
    case WindowRelation::kOwner:
    case WindowRelation::kChild: break;
  }
  return kNullWindow;
}

Hwnd X11Desktop::DoGetParent(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!DoIsWindow(window)) return Fail(winerr::kInvalidWindowHandle), kNullWindow;
  if (window == m_root || IsTopLevel(window)) return kNullWindow;
  return ParentOf(window);
}

Hwnd X11Desktop::DoFindWindowEx(Hwnd parent, Hwnd childAfter, const std::wstring* className,
                                const std::wstring* title) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const std::vector<Window> candidates =
      parent == kNullWindow || parent == m_root ? TopLevels() : ChildrenTopFirst(parent);
  auto it = candidates.begin();
  if (childAfter != kNullWindow) {
    it = std::find(candidates.begin(), candidates.end(), childAfter);
    if (it == candidates.end()) return kNullWindow;
    ++it;
  }
  for (; it != candidates.end(); ++it) {
    std::wstring cls, text;
    if (className && !className->empty() &&
        (!DoGetClassName(*it, cls) || !EqualsNoCase(cls, *className))) {
      continue;
    }
    if (title && (!DoGetWindowText(*it, text) || !EqualsNoCase(text, *title))) continue;
    return *it;
  }
  return kNullWindow;
}

bool X11Desktop::DoIsWindow(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (window == m_root) return true;
  XWindowAttributes attributes;
  ErrorTrap trap(m_dpy);
  return XGetWindowAttributes(m_dpy, window, &attributes) != 0 && trap.Check() == 0;
}

uint32_t X11Desktop::DoGetWindowStyle(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  XWindowAttributes attributes;
  ErrorTrap trap(m_dpy);
  if (!XGetWindowAttributes(m_dpy, window, &attributes) || trap.Check()) {
    return Fail(winerr::kInvalidWindowHandle), 0;
  }
  if (window == m_root) return ws::kVisible;
  uint32_t style = 0;
  const bool top = IsTopLevel(window);
  if (!top) style |= ws::kChild;
  const bool minimized = top && Minimized(window);
  // A minimised window is still a shown one for Windows.
  if (attributes.map_state != IsUnmapped || minimized) style |= ws::kVisible;
  if (minimized) style |= ws::kMinimize;
  if (top && Maximized(window)) style |= ws::kMaximize;
  return style;
}

bool X11Desktop::DoGetWindowText(Hwnd window, std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!DoIsWindow(window)) return Fail(winerr::kInvalidWindowHandle);
  ErrorTrap trap(m_dpy);
  text = TextProperty(m_dpy, window, m_atoms.netWmName, m_atoms.utf8String);
  if (text.empty()) text = TextProperty(m_dpy, window, XA_WM_NAME, m_atoms.utf8String);
  SetLastError(0);
  return trap.Check() == 0 || Fail(winerr::kInvalidWindowHandle);
}

bool X11Desktop::DoGetClassName(Hwnd window, std::wstring& name) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (window == m_root) {
    name = L"#32769";  // the desktop window's class, as Windows names it
    return true;
  }
  XClassHint hint{};
  ErrorTrap trap(m_dpy);
  const bool got = XGetClassHint(m_dpy, window, &hint) != 0;
  if (trap.Check()) return Fail(winerr::kInvalidWindowHandle);
  name.clear();
  if (!got) return true;
  if (hint.res_class) name = FromUtf8(hint.res_class);
  XFree(hint.res_name);
  XFree(hint.res_class);
  return true;
}

uint32_t X11Desktop::DoGetWindowThreadProcessId(Hwnd window, uint32_t& pid) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!DoIsWindow(window)) return Fail(winerr::kInvalidWindowHandle), 0;
  std::vector<unsigned long> value;
  ErrorTrap trap(m_dpy);
  for (Window w = window; w && w != m_root && pid == 0; w = ParentOf(w)) {
    if (ReadCardinals(w, m_atoms.netWmPid, XA_CARDINAL, value) && !value.empty())
      pid = static_cast<uint32_t>(value[0]);
  }
  trap.Check();
  // X knows no threads of a window: its process stands for the creating thread.
  return pid ? pid : 1;
}

bool X11Desktop::DoQueryProcessImageName(uint32_t pid, std::wstring& path) {
  char buffer[PATH_MAX];
  const std::string link = fmt::format("/proc/{}/exe", pid);
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return Fail(errno == EACCES ? winerr::kAccessDenied : winerr::kInvalidParameter);
  path = FromNativePath(std::string(buffer, static_cast<size_t>(n)));
  return true;
}

bool X11Desktop::DoGetWindowRect(Hwnd window, Rect& rect) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (window == m_root) {
    rect = Rect{0, 0, DisplayWidth(m_dpy, m_screen), DisplayHeight(m_dpy, m_screen)};
    return true;
  }
  Rect client;
  if (!ClientGeometry(window, client)) return Fail(winerr::kInvalidWindowHandle);
  if (!IsTopLevel(window)) {
    rect = client;
    return true;
  }
  if (Minimized(window)) {
    rect = Rect{-32000, -32000, -32000 + 160, -32000 + 28};
    return true;
  }
  int left = 0, right = 0, top = 0, bottom = 0;
  FrameExtents(window, left, right, top, bottom);
  rect = Rect{client.left - left, client.top - top, client.right + right, client.bottom + bottom};
  return true;
}

Hwnd X11Desktop::DoWindowFromPoint(Point p) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Window current = m_root, found = 0, client = 0;
  for (;;) {
    int x = 0, y = 0;
    Window child = 0;
    ErrorTrap trap(m_dpy);
    if (!XTranslateCoordinates(m_dpy, m_root, current, p.x, p.y, &x, &y, &child) ||
        trap.Check() || child == None) {
      break;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_dpy, child, &attributes) || attributes.map_state != IsViewable)
      break;
    current = child;
    if (!client && IsTopLevel(child) && (WmStateOf(child) >= 0 || !HasWm())) client = child;
    if (client) found = child;
  }
  if (found) return found;
  // The point is on a frame of the manager: the frame's client window stands for it.
  if (current != m_root) {
    std::vector<Hwnd> inside;
    DoEnumWindows(current, true, inside);
    for (Hwnd w : inside) {
      if (WmStateOf(w) >= 0) return w;
    }
  }
  return m_root;
}

// ---- focus and changes -----------------------------------------------------------------

Hwnd X11Desktop::DoGetForegroundWindow() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::vector<unsigned long> active;
  if (HasWm() && ReadCardinals(m_root, m_atoms.netActiveWindow, XA_WINDOW, active) &&
      !active.empty() && active[0] != 0) {
    return active[0];
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(m_dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot) return kNullWindow;
  return TopLevelOf(focus);
}

Hwnd X11Desktop::DoGetFocus() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(m_dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot) return DoGetForegroundWindow();
  return focus;
}

bool X11Desktop::Activate(Window top) {
  if (HasWm()) {
    Watch(top);
    SendClientMessage(top, m_atoms.netActiveWindow, kSourcePager, CurrentTime, 0);
    XFlush(m_dpy);
    return WaitFor(kSettleMs, [&] { return DoGetForegroundWindow() == top; });
  }
  XWindowAttributes attributes;
  ErrorTrap trap(m_dpy);
  if (!XGetWindowAttributes(m_dpy, top, &attributes) || attributes.map_state != IsViewable)
    return false;
  XRaiseWindow(m_dpy, top);
  XSetInputFocus(m_dpy, top, RevertToParent, CurrentTime);
  return trap.Check() == 0;
}

bool X11Desktop::DoSetForegroundWindow(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A window that is gone (a program may replace a window by another of the same title) is
  // an invalid handle, found without a request failing on it.
  if (!DoIsWindow(window)) return Fail(winerr::kInvalidWindowHandle);
  const Window top = IsTopLevel(window) ? window : TopLevelOf(window);
  if (!top) return Fail(winerr::kInvalidWindowHandle);
  if (!Activate(top)) return Fail(winerr::kAccessDenied);
  if (top != window) {
    ErrorTrap trap(m_dpy);
    XSetInputFocus(m_dpy, window, RevertToParent, CurrentTime);
    trap.Check();
  }
  return true;
}

bool X11Desktop::DoBringWindowToTop(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!DoIsWindow(window)) return Fail(winerr::kInvalidWindowHandle);
  ErrorTrap trap(m_dpy);
  XRaiseWindow(m_dpy, window);
  return trap.Check() == 0 || Fail(winerr::kInvalidWindowHandle);
}

bool X11Desktop::DoShowWindow(Hwnd window, ShowCommand command) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!DoIsWindow(window)) return Fail(winerr::kInvalidWindowHandle);
  const bool wasVisible = (DoGetWindowStyle(window) & ws::kVisible) != 0;
  const bool wm = HasWm();
  const Window w = window;
  if (wm) Watch(w);
  auto restoreFromMax = [&] {
    if (wm) {
      LeaveMaximized(w);
    } else if (m_maximizedNoWm.count(w)) {
      const Rect r = m_maximizedNoWm[w];
      m_maximizedNoWm.erase(w);
      XMoveResizeWindow(m_dpy, w, r.left, r.top, static_cast<unsigned>(std::max(1, r.Width())),
                        static_cast<unsigned>(std::max(1, r.Height())));
    }
  };
  auto showIt = [&](bool activate) {
    if (m_minimizedNoWm.erase(w) || !(DoGetWindowStyle(w) & ws::kVisible) || Minimized(w)) {
      XMapRaised(m_dpy, w);
      XFlush(m_dpy);
      if (wm) WaitFor(kSettleMs, [&] { return !Minimized(w) && WmStateOf(w) == NormalState; });
    }
    if (activate) Activate(w);
  };
  switch (command) {
    case ShowCommand::kHide:
      XWithdrawWindow(m_dpy, w, m_screen);
      XFlush(m_dpy);
      break;
    case ShowCommand::kShowMinimized:
    case ShowCommand::kMinimize:
    case ShowCommand::kShowMinNoActive:
    case ShowCommand::kForceMinimize:
      if (wm) {
        XIconifyWindow(m_dpy, w, m_screen);
        XFlush(m_dpy);
        WaitFor(kSettleMs, [&] { return Minimized(w); });
      } else {
        XUnmapWindow(m_dpy, w);
        m_minimizedNoWm.insert(w);
      }
      break;
    case ShowCommand::kMaximize:
      showIt(true);
      if (wm) {
        Rect before;
        const bool had = Maximized(w) || !ClientGeometry(w, before);
        SendWmState(w, kNetWmStateAdd, m_atoms.netWmStateMaxVert, m_atoms.netWmStateMaxHorz);
        // The manager sets the state before it gives the window the screen's size: a window
        // moved or read in between would be moved or read at its old size.
        WaitFor(kSettleMs, [&] {
          Rect now;
          return Maximized(w) && (had || (ClientGeometry(w, now) && !SameSize(now, before)));
        });
      } else if (!m_maximizedNoWm.count(w)) {
        Rect before;
        ClientGeometry(w, before);
        m_maximizedNoWm[w] = before;
        XMoveResizeWindow(m_dpy, w, 0, 0, static_cast<unsigned>(DisplayWidth(m_dpy, m_screen)),
                          static_cast<unsigned>(DisplayHeight(m_dpy, m_screen)));
      }
      break;
    case ShowCommand::kShowNormal:
    case ShowCommand::kRestore:
    case ShowCommand::kShowDefault:
      showIt(true);
      restoreFromMax();
      break;
    case ShowCommand::kShowNoActivate:
      // The normal size and place, as kShowNormal, with the focus where it is.
      showIt(false);
      restoreFromMax();
      break;
    case ShowCommand::kShowNa:
      showIt(false);
      break;
    case ShowCommand::kShow:
      showIt(true);
      break;
  }
  XSync(m_dpy, False);
  return wasVisible;
}

void X11Desktop::LeaveMaximized(Window w) {
  const auto either = [&] {
    return HasAtomInList(w, m_atoms.netWmState, m_atoms.netWmStateMaxVert) ||
           HasAtomInList(w, m_atoms.netWmState, m_atoms.netWmStateMaxHorz);
  };
  if (!either()) return;
  Rect maximised;
  ClientGeometry(w, maximised);
  SendWmState(w, kNetWmStateRemove, m_atoms.netWmStateMaxVert, m_atoms.netWmStateMaxHorz);
  // The manager drops the state before the window has its own size back: a rectangle read
  // in between is still the screen's (only its place may have moved, by the frame's border).
  WaitFor(kSettleMs, [&] {
    Rect now;
    return !either() && ClientGeometry(w, now) && !SameSize(now, maximised);
  });
}

bool X11Desktop::DoMoveWindow(Hwnd window, int x, int y, int width, int height, bool) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!DoIsWindow(window) || window == m_root) return Fail(winerr::kInvalidWindowHandle);
  const bool topLevel = IsTopLevel(window);
  Watch(window);
  // A window manager keeps a maximised window where it is (openbox does): a window that is
  // moved or resized comes out of the maximised state first, as one that a user drags does.
  if (topLevel && HasWm()) LeaveMaximized(window);
  m_maximizedNoWm.erase(window);
  int left = 0, right = 0, top = 0, bottom = 0;
  if (topLevel) FrameExtents(window, left, right, top, bottom);
  // The rectangle is the outer one, frame included, as Windows gives it.
  const int cw = std::max(1, width - left - right), ch = std::max(1, height - top - bottom);
  const Rect wanted{x, y, x + width, y + height};
  ErrorTrap trap(m_dpy);
  if (topLevel && WmSupports(m_atoms.netMoveResizeWindow)) {
    // North-west gravity: the manager puts the frame's outer corner at (x, y), whatever
    // border the client asked for itself (with static gravity the manager keeps that border's
    // place, and the frame lands off by its width).
    constexpr long kNorthWestGravity = 1, kAllFields = 0xF << 8;
    SendClientMessage(window, m_atoms.netMoveResizeWindow,
                      kNorthWestGravity | kAllFields | (kSourcePager << 12), x, y, cw, ch);
  } else {
    XMoveResizeWindow(m_dpy, window, x + (topLevel && HasWm() ? 0 : left), y + (topLevel && HasWm() ? 0 : top),
                      static_cast<unsigned>(cw), static_cast<unsigned>(ch));
  }
  if (trap.Check()) return Fail(winerr::kInvalidWindowHandle);
  // A window that sizes itself in steps (a terminal by its character cells) takes the size
  // of its steps nearest the asked one; any other place or size is one that the window or
  // its manager refused, and the call fails as a refused one does.
  XSizeHints hints{};
  long supplied = 0;
  int stepW = 1, stepH = 1;
  if (XGetWMNormalHints(m_dpy, window, &hints, &supplied) && (hints.flags & PResizeInc)) {
    stepW = std::max(1, hints.width_inc);
    stepH = std::max(1, hints.height_inc);
  }
  trap.Check();
  const bool placed = WaitFor(kSettleMs, [&] {
    Rect now;
    return DoGetWindowRect(window, now) && now.left == wanted.left && now.top == wanted.top &&
           std::abs(now.Width() - wanted.Width()) < stepW &&
           std::abs(now.Height() - wanted.Height()) < stepH;
  });
  return placed || Fail(winerr::kAccessDenied);
}

bool X11Desktop::DoPostMessage(Hwnd window, uint32_t message, uint64_t wParam, int64_t) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!DoIsWindow(window)) return Fail(winerr::kInvalidWindowHandle);
  const bool close = message == wm::kClose || (message == wm::kSysCommand && wParam == wm::kScClose);
  if (close) {
    // Asked, never forced: a client that ignores the request keeps its window, and nothing
    // here waits for it. Another client's window is never destroyed from here: the client
    // that takes the polite request closes it, and the manager closes those it manages.
    Atom* protocols = nullptr;
    int count = 0;
    bool polite = false;
    if (XGetWMProtocols(m_dpy, window, &protocols, &count)) {
      polite = std::find(protocols, protocols + count, m_atoms.wmDeleteWindow) != protocols + count;
      XFree(protocols);
    }
    ErrorTrap trap(m_dpy);
    if (polite) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = m_atoms.wmProtocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(m_atoms.wmDeleteWindow);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(m_dpy, window, False, NoEventMask, &event);
    } else if (IsManagedClient(window) && WmSupports(m_atoms.netCloseWindow)) {
      SendClientMessage(window, m_atoms.netCloseWindow, CurrentTime, kSourcePager, 0, 0, 0);
    }
    XFlush(m_dpy);
    return trap.Check() == 0 || Fail(winerr::kInvalidWindowHandle);
  }
  if (message == wm::kSysCommand) {
    if (wParam == wm::kScMinimize) return DoShowWindow(window, ShowCommand::kMinimize), true;
    if (wParam == wm::kScMaximize) return DoShowWindow(window, ShowCommand::kMaximize), true;
    if (wParam == wm::kScRestore) return DoShowWindow(window, ShowCommand::kRestore), true;
  }
  return true;  // other messages mean nothing to an X client
}

}  // namespace plat::x11
