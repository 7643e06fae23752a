// The simulated windows: the tree with its Z order, titles, classes, processes, rectangles,
// show states, foreground and focus, and the messages the player posts.
#include "platform/desktop/sim/sim_desktop.h"

#include <algorithm>

#include "platform/base/ascii.h"
#include "platform/desktop/sim/sim_scene.h"
#include "platform/base/win_error.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace plat::sim {
namespace {

// Where Windows parks a minimised top-level window.
constexpr int kMinimizedX = -32000;
// The parked rectangle runs from (-32000, -32000) to (-31840, -31972): ShownRect adds this width
// and the height below to the parking corner.
constexpr int kMinimizedWidth = 160;
constexpr int kMinimizedHeight = 28;

// The name only goes into the record that ApplyShow writes. There is no default label, so a value
// cast from outside the enumeration leaves the switch and becomes "?".
const wchar_t* ShowName(ShowCommand c) {
  switch (c) {
    case ShowCommand::kHide: return L"hide";
    case ShowCommand::kShowNormal: return L"shownormal";
    case ShowCommand::kShowMinimized: return L"showminimized";
    case ShowCommand::kMaximize: return L"maximize";
    case ShowCommand::kShowNoActivate: return L"shownoactivate";
    case ShowCommand::kShow: return L"show";
    case ShowCommand::kMinimize: return L"minimize";
    case ShowCommand::kShowMinNoActive: return L"showminnoactive";
    case ShowCommand::kShowNa: return L"showna";
    case ShowCommand::kRestore: return L"restore";
    case ShowCommand::kShowDefault: return L"showdefault";
    case ShowCommand::kForceMinimize: return L"forceminimize";
  }
  return L"?";
}

}  // namespace

// Takes no lock and sets no error: the methods here call it with m_lock held and decide themselves
// what a null result means. The pointer refers to the entry in m_windows, so it must not be used
// after Destroy has erased that window. The desktop has an entry too, which is why callers that
// must not touch it compare with m_desktop.
SimWindow* SimDesktop::Find(Hwnd handle) {
  auto it = m_windows.find(handle);
  return it == m_windows.end() ? nullptr : &it->second;
}

const SimWindow* SimDesktop::Find(Hwnd handle) const {
  auto it = m_windows.find(handle);
  return it == m_windows.end() ? nullptr : &it->second;
}

// The parent is dereferenced unchecked. That holds because AddWindow accepts only a parent that
// exists and Destroy removes the children before their parent; do not call it for the desktop,
// which is nobody's child.
std::vector<Hwnd>& SimDesktop::Siblings(const SimWindow& w) {
  return Find(w.parent)->children;
}

// Climbs the parent links until the next step would be the desktop. With desktop > A > B > C, both
// C and A give A; an unknown handle gives kNullWindow.
Hwnd SimDesktop::TopLevelOf(Hwnd handle) const {
  const SimWindow* w = Find(handle);
  while (w && w->parent != m_desktop && w->parent != kNullWindow) w = Find(w->parent);
  return w ? w->handle : kNullWindow;
}

// Works out the rectangle a caller sees, while w.rect keeps the normal one for a later restore.
// Minimised is tested before maximised because a window can carry both flags and is then parked.
// Nested windows report w.rect whatever their flags.
Rect SimDesktop::ShownRect(const SimWindow& w) const {
  if (w.minimized && w.parent == m_desktop) {
    return Rect{kMinimizedX, kMinimizedX, kMinimizedX + kMinimizedWidth,
                kMinimizedX + kMinimizedHeight};
  }
  if (w.maximized && w.parent == m_desktop) return Rect{0, 0, m_screen.width, m_screen.height};
  return w.rect;
}

Hwnd SimDesktop::AddWindow(const WindowSpec& spec) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  SimWindow w;
  w.handle = m_nextHandle;
  // Handles go up in steps of 0x10 and are not used again after a window is destroyed, so a stale
  // handle does not come to name a newer window.
  m_nextHandle += 0x10;
  w.parent = spec.parent == kNullWindow ? m_desktop : spec.parent;
  // A parent that is not in the tree is replaced by the desktop, so the new window becomes
  // top-level instead of hanging from nothing.
  if (!Find(w.parent)) w.parent = m_desktop;
  w.className = spec.className;
  w.title = spec.title;
  w.pid = spec.pid;
  // The thread id is derived from the process id, so all windows of one process share a thread:
  // pid 0x200 gives tid 0x1200. Pid 0 keeps tid 0.
  w.tid = spec.pid == 0 ? 0 : spec.pid + 0x1000;
  w.rect = spec.rect;
  w.visible = spec.visible;
  w.minimized = spec.minimized;
  w.maximized = spec.maximized;
  w.refuseClose = spec.refuseClose;
  w.color = spec.color;
  w.pixels = spec.pixels;
  // Kept apart because w is moved into the map before the handle is returned.
  const Hwnd h = w.handle;
  // A new window goes below its existing siblings: scenes list windows topmost first.
  Find(w.parent)->children.push_back(h);
  m_windows.emplace(h, std::move(w));
  return h;
}

// The desktop's own entry is not handed out. The lock covers the lookup only; the pointer is good
// until the window is destroyed.
SimWindow* SimDesktop::Window(Hwnd handle) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return handle == m_desktop ? nullptr : Find(handle);
}

// Compares the whole title with its case, over windows of every depth. Among equal titles the
// first in the map's order wins, which is not the Z order.
Hwnd SimDesktop::WindowByTitle(const std::wstring& title) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto& [h, w] : m_windows) {
    if (h != m_desktop && w.title == title) return h;
  }
  return kNullWindow;
}

// A second call with the same pid replaces the earlier entry. With accessDenied set,
// DoQueryProcessImageName knows the process but refuses its path.
void SimDesktop::AddProcess(uint32_t pid, const std::wstring& imagePath, bool accessDenied) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_processes[pid] = Process{imagePath, accessDenied};
}

// Sets focus and foreground directly, with no raise and no record, unlike DoSetForegroundWindow. A
// null or unknown window clears both.
void SimDesktop::SetFocusWindow(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (window == kNullWindow || !Find(window)) {
    m_focus = m_foreground = kNullWindow;
    return;
  }
  m_focus = window;
  // The focus may rest on a nested window, but the foreground is the top-level window that holds
  // it.
  m_foreground = TopLevelOf(window);
  m_pendingDead = 0;
}

// The front of the list is the top of the Z order: raising C in [A, B, C] gives [C, A, B]. Only
// the order among siblings changes.
void SimDesktop::Raise(SimWindow& w) {
  std::vector<Hwnd>& s = Siblings(w);
  s.erase(std::remove(s.begin(), s.end(), w.handle), s.end());
  s.insert(s.begin(), w.handle);
}

void SimDesktop::Destroy(Hwnd handle) {
  SimWindow* w = Find(handle);
  if (!w) return;
  // A copy, because each nested Destroy erases its own handle from w->children while this loop
  // runs.
  const std::vector<Hwnd> children = w->children;
  for (Hwnd c : children) Destroy(c);
  // Looked up again because the nested calls have erased entries from m_windows since the first
  // lookup.
  w = Find(handle);
  std::vector<Hwnd>& s = Siblings(*w);
  s.erase(std::remove(s.begin(), s.end(), handle), s.end());
  m_windows.erase(handle);
  // A focus on a nested window has already been cleared by that window's own Destroy call above.
  if (m_focus == handle) m_focus = kNullWindow;
  // The window is out of its parent's list and the map by now, so the search for a successor meets
  // only windows that still exist.
  if (m_foreground == handle) {
    m_foreground = kNullWindow;
    ActivateNextAfter(handle);
  }
}

// Takes the topmost top-level window that is visible and not minimised, and gives it both
// foreground and focus without changing the Z order. If none qualifies, both become null.
void SimDesktop::ActivateNextAfter(Hwnd gone) {
  for (Hwnd h : Find(m_desktop)->children) {
    const SimWindow* w = Find(h);
    if (h != gone && w->visible && !w->minimized) {
      m_foreground = m_focus = h;
      return;
    }
  }
  m_foreground = m_focus = kNullWindow;
}

// Appends to out without clearing it, each window before its own descendants and siblings from the
// top down. If A holds A1 and A2 and lies above B, the order is A, A1, A2, B. An unknown parent
// adds nothing.
void SimDesktop::Collect(Hwnd parent, bool allDescendants, std::vector<Hwnd>& out) const {
  const SimWindow* p = Find(parent);
  if (!p) return;
  for (Hwnd c : p->children) {
    out.push_back(c);
    if (allDescendants) Collect(c, true, out);
  }
}

// ---- queries ----------------------------------------------------------------------------

Hwnd SimDesktop::DoGetDesktopWindow() { return m_desktop; }

bool SimDesktop::DoEnumWindows(Hwnd parent, bool allDescendants, std::vector<Hwnd>& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Checked before the tree is read, so a call that ends here leaves out as it was.
  if (Injected(DesktopOp::kWindowQuery)) return false;
  if (parent == kNullWindow) parent = m_desktop;
  if (!Find(parent)) return Fail(winerr::kInvalidWindowHandle);
  Collect(parent, allDescendants, out);
  return true;
}

Hwnd SimDesktop::DoGetWindow(Hwnd window, WindowRelation relation) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowQuery)) return kNullWindow;
  const SimWindow* w = Find(window);
  if (!w) {
    Fail(winerr::kInvalidWindowHandle);
    return kNullWindow;
  }
  // From here a null result means "no such window", not an error; the cleared code lets the caller
  // tell the two apart.
  SetLastError(0);
  if (relation == WindowRelation::kChild) return w->children.empty() ? 0 : w->children.front();
  // No owners are kept, so that relation gives null. The desktop must leave here too, since the
  // code below reads the parent's list of children.
  if (relation == WindowRelation::kOwner || window == m_desktop) return kNullWindow;
  const std::vector<Hwnd>& s = Find(w->parent)->children;
  const auto at = std::find(s.begin(), s.end(), window);
  switch (relation) {
    case WindowRelation::kFirst: return s.front();
    case WindowRelation::kLast: return s.back();
    // Next means one place lower in the Z order and previous one place higher; either end of the
    // list gives null.
    case WindowRelation::kNext: return at + 1 == s.end() ? kNullWindow : *(at + 1);
    case WindowRelation::kPrev: return at == s.begin() ? kNullWindow : *(at - 1);
    case WindowRelation::kOwner:
    case WindowRelation::kChild: break;
  }
  return kNullWindow;
}

Hwnd SimDesktop::DoGetParent(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const SimWindow* w = Find(window);
  if (!w) {
    Fail(winerr::kInvalidWindowHandle);
    return kNullWindow;
  }
  // A top-level window reports no parent, although the tree hangs it from the desktop.
  return w->parent == m_desktop ? kNullWindow : w->parent;
}

// Searches direct children only, from the top down, so a caller can go through all matches by
// passing the last one found as childAfter.
Hwnd SimDesktop::DoFindWindowEx(Hwnd parent, Hwnd childAfter, const std::wstring* className,
                                const std::wstring* title) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowQuery)) return kNullWindow;
  const SimWindow* p = Find(parent == kNullWindow ? m_desktop : parent);
  if (!p) {
    Fail(winerr::kInvalidWindowHandle);
    return kNullWindow;
  }
  const std::vector<Hwnd>& s = p->children;
  auto it = s.begin();
  if (childAfter != kNullWindow) {
    it = std::find(s.begin(), s.end(), childAfter);
    // childAfter must be a direct child of this parent; a window that exists elsewhere in the tree
    // is rejected as well.
    if (it == s.end()) {
      Fail(winerr::kInvalidWindowHandle);
      return kNullWindow;
    }
    // The search starts after childAfter: in [A, B, C], passing A begins at B.
    ++it;
  }
  for (; it != s.end(); ++it) {
    const SimWindow* w = Find(*it);
    // A null or empty class name matches every window. For the title below only null does so: an
    // empty title matches just the windows without one. Both comparisons ignore case.
    if (className && !className->empty() && !EqualsNoCase(w->className, *className)) continue;
    if (title && !EqualsNoCase(w->title, *title)) continue;
    return w->handle;
  }
  Fail(winerr::kFileNotFound);  // what FindWindow leaves when nothing matches
  return kNullWindow;
}

bool SimDesktop::DoIsWindow(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return Find(window) != nullptr;
}

uint32_t SimDesktop::DoGetWindowStyle(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const SimWindow* w = Find(window);
  if (!w) {
    Fail(winerr::kInvalidWindowHandle);
    return 0;
  }
  // Answered early, because the parent test below would otherwise mark the desktop as a child
  // window.
  if (window == m_desktop) return ws::kVisible;
  uint32_t style = 0;
  if (w->visible) style |= ws::kVisible;
  if (w->minimized) style |= ws::kMinimize;
  if (w->maximized) style |= ws::kMaximize;
  if (w->parent != m_desktop) style |= ws::kChild;
  return style;
}

bool SimDesktop::DoGetWindowText(Hwnd window, std::wstring& text) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowQuery)) return false;
  const SimWindow* w = Find(window);
  if (!w) return Fail(winerr::kInvalidWindowHandle);
  text = w->title;
  return true;
}

bool SimDesktop::DoGetClassName(Hwnd window, std::wstring& name) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowQuery)) return false;
  const SimWindow* w = Find(window);
  if (!w) return Fail(winerr::kInvalidWindowHandle);
  name = w->className;
  return true;
}

uint32_t SimDesktop::DoGetWindowThreadProcessId(Hwnd window, uint32_t& pid) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowQuery)) return 0;
  const SimWindow* w = Find(window);
  if (!w) {
    Fail(winerr::kInvalidWindowHandle);
    return 0;
  }
  // pid is written only on success. A thread id of 0 alone does not prove failure, since a window
  // added with pid 0 returns it too.
  pid = w->pid;
  return w->tid;
}

bool SimDesktop::DoQueryProcessImageName(uint32_t pid, std::wstring& path) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowQuery)) return false;
  auto it = m_processes.find(pid);
  // A window's pid need not be known here: only processes registered through AddProcess have a
  // path.
  if (it == m_processes.end()) return Fail(winerr::kInvalidParameter);
  if (it->second.accessDenied) return Fail(winerr::kAccessDenied);
  path = it->second.imagePath;
  return true;
}

bool SimDesktop::DoGetWindowRect(Hwnd window, Rect& rect) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowQuery)) return false;
  const SimWindow* w = Find(window);
  if (!w) return Fail(winerr::kInvalidWindowHandle);
  rect = ShownRect(*w);
  return true;
}

Hwnd SimDesktop::DoWindowFromPoint(Point p) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Hwnd found = m_desktop;
  // Descend through the visible windows that contain the point, topmost first.
  const SimWindow* level = Find(m_desktop);
  for (;;) {
    const SimWindow* hit = nullptr;
    for (Hwnd c : level->children) {
      const SimWindow* w = Find(c);
      // A hidden or minimised window is skipped with everything inside it, because the descent
      // enters only windows that were hit.
      if (!w->visible || w->minimized) continue;
      const Rect r = ShownRect(*w);
      // Right and bottom edges are outside: a window from 0 to 100 contains x = 99 but not x =
      // 100, so two adjoining windows never both claim a point.
      if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) {
        hit = w;
        break;
      }
    }
    // No child contains the point, so the last window entered is the answer; on bare background
    // that is the desktop, never null.
    if (!hit) return found;
    found = hit->handle;
    level = hit;
  }
}

Hwnd SimDesktop::DoGetForegroundWindow() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_foreground;
}

Hwnd SimDesktop::DoGetFocus() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_focus;
}

// ---- changes ----------------------------------------------------------------------------

bool SimDesktop::DoSetForegroundWindow(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowChange)) return false;
  if (!Find(window) || window == m_desktop) return Fail(winerr::kInvalidWindowHandle);
  const Hwnd top = TopLevelOf(window);
  // Only the top-level window is raised. A nested window receives the focus but keeps its place
  // among its siblings.
  Raise(*Find(top));
  m_foreground = top;
  m_focus = window;
  m_pendingDead = 0;
  Record(L"window", fmt::format(L"foreground 0x{:X}", window));
  return true;
}

bool SimDesktop::DoBringWindowToTop(Hwnd window) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowChange)) return false;
  SimWindow* w = Find(window);
  if (!w || window == m_desktop) return Fail(winerr::kInvalidWindowHandle);
  Raise(*w);
  // A nested window is only raised among its siblings; foreground and focus move for top-level
  // windows alone.
  if (w->parent == m_desktop) m_foreground = m_focus = window;
  Record(L"window", fmt::format(L"top 0x{:X}", window));
  return true;
}

bool SimDesktop::DoShowWindow(Hwnd window, ShowCommand command) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowChange)) return false;
  // The result is the earlier visibility, not success: showing a hidden window returns false as
  // well.
  return ApplyShow(window, command);
}

// Expects m_lock to be held. DoPostMessage calls it directly for the system commands, so that
// Injected is consulted once per operation and not again for the show.
bool SimDesktop::ApplyShow(Hwnd window, ShowCommand command) {
  SimWindow* w = Find(window);
  if (!w || window == m_desktop) return Fail(winerr::kInvalidWindowHandle);
  // Read before the switch changes it, since this is what the method returns.
  const bool wasVisible = w->visible;
  Record(L"window", fmt::format(L"show 0x{:X} cmd={} {}", window, static_cast<int>(command),
                                ShowName(command)));
  bool activate = false;
  switch (command) {
    case ShowCommand::kHide:
      w->visible = false;
      if (m_foreground == window) ActivateNextAfter(window);
      break;
    case ShowCommand::kShowNormal:
    case ShowCommand::kRestore:
    case ShowCommand::kShowNoActivate:
      // Restoring a maximised window that was minimised returns it to maximised.
      w->visible = true;
      if (w->minimized && w->maximized) {
        w->minimized = false;
      } else {
        // Only a window with both flags keeps its maximised state. After maximise and then
        // minimise, the first restore gives maximised and the second gives the normal rectangle.
        w->minimized = w->maximized = false;
      }
      activate = command != ShowCommand::kShowNoActivate;
      break;
    case ShowCommand::kShowMinimized:
    case ShowCommand::kMinimize:
    case ShowCommand::kShowMinNoActive:
    case ShowCommand::kForceMinimize:
      w->visible = true;
      // The maximised flag is left as it is, so that a later restore can return to it.
      w->minimized = true;
      // The focus counts as well as the foreground: input must not stay with a window inside one
      // that has just been minimised.
      if (m_foreground == window || TopLevelOf(m_focus) == window) ActivateNextAfter(window);
      break;
    case ShowCommand::kMaximize:
      w->visible = true;
      w->minimized = false;
      w->maximized = true;
      activate = true;
      break;
    case ShowCommand::kShow:
    case ShowCommand::kShowDefault:
      // The minimised flag is not touched: a minimised window shown this way becomes the
      // foreground but stays parked.
      w->visible = true;
      activate = true;
      break;
    case ShowCommand::kShowNa:
      w->visible = true;
      break;
  }
  // Commands aimed at a nested window change its flags but neither raise nor activate it.
  if (activate && w->parent == m_desktop) {
    Raise(*w);
    m_foreground = m_focus = window;
  }
  // Clears the error so that false for "was hidden" differs from false for a failed call.
  SetLastError(0);
  return wasVisible;
}

bool SimDesktop::DoMoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowChange)) return false;
  SimWindow* w = Find(window);
  if (!w || window == m_desktop) return Fail(winerr::kInvalidWindowHandle);
  // Taken before the rectangle is overwritten. Moving a window from left 100 to 150 gives dx = 50,
  // so a child at 120 goes to 170.
  const int dx = x - w->rect.left, dy = y - w->rect.top;
  w->rect = Rect{x, y, x + width, y + height};
  // Moving ends the maximised state but not the minimised one: a minimised top-level window still
  // reports its parked rectangle, and the new one shows after a restore.
  w->maximized = false;
  // Children keep their place inside the parent.
  std::vector<Hwnd> all;
  // All depths are collected because every rectangle is in screen coordinates, not relative to its
  // parent. A change of size alone shifts nothing.
  Collect(window, true, all);
  for (Hwnd c : all) {
    Rect& r = Find(c)->rect;
    r = Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  }
  Record(L"window", fmt::format(L"move 0x{:X} x={} y={} width={} height={} repaint={}", window,
                                x, y, width, height, repaint ? 1 : 0));
  return true;
}

bool SimDesktop::DoPostMessage(Hwnd window, uint32_t message, uint64_t wParam, int64_t lParam) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kWindowChange)) return false;
  SimWindow* w = Find(window);
  if (!w || window == m_desktop) return Fail(winerr::kInvalidWindowHandle);
  Record(L"window", fmt::format(L"post 0x{:X} msg=0x{:X} wparam=0x{:X} lparam=0x{:X}", window,
                                message, wParam, static_cast<uint64_t>(lParam)));
  // The window's program handles the message at once here; the caller does not wait for it
  // and cannot tell the difference.
  const bool close = message == wm::kClose ||
                     (message == wm::kSysCommand && (wParam & 0xFFF0) == wm::kScClose);
  // The mask drops the low four bits of wParam, which Windows uses internally for system commands:
  // 0xF062 compares as 0xF060.
  if (close) {
    if (w->refuseClose) {
      Record(L"window", fmt::format(L"close refused 0x{:X}", window));
      // Still true, because posting succeeded; the caller learns of the refusal only by finding
      // the window still there.
      return true;
    }
    Record(L"window", fmt::format(L"destroyed 0x{:X}", window));
    // The record is written first, and w must not be used after this call, which erases its entry.
    Destroy(window);
    return true;
  }
  if (message == wm::kSysCommand) {
    switch (wParam & 0xFFF0) {
      case wm::kScMinimize: ApplyShow(window, ShowCommand::kMinimize); break;
      case wm::kScMaximize: ApplyShow(window, ShowCommand::kMaximize); break;
      case wm::kScRestore: ApplyShow(window, ShowCommand::kRestore); break;
      // Other system commands, like all other messages, are recorded and have no further effect on
      // the window.
      default: break;
    }
  }
  return true;
}

}  // namespace plat::sim
