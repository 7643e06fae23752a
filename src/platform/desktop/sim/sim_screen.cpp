// The simulated screen: the background picture with the windows drawn over it bottom to
// top, captures of screen areas and of single windows, and the print-screen key.
#include "platform/desktop/sim/sim_desktop.h"

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/base/win_error.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace plat::sim {
namespace {

// Copies src onto dst with src's top-left at (x, y), clipped to dst and to the clip
// rectangle (dst coordinates).
void Blit(Image& dst, const Image& src, int x, int y, const Rect& clip) {
  // The range is the overlap of the source, the target and the clip, in target coordinates. A
  // source 100 wide at x = -30 on a target 50 wide covers columns 0 to 49 and is read from its
  // column 30.
  const int x0 = std::max({x, 0, clip.left});
  const int y0 = std::max({y, 0, clip.top});
  const int x1 = std::min({x + src.width, dst.width, clip.right});
  const int y1 = std::min({y + src.height, dst.height, clip.bottom});
  for (int row = y0; row < y1; ++row) {
    const uint8_t* from = &src.bgra[(static_cast<size_t>(row - y) * src.width + (x0 - x)) * 4];
    uint8_t* to = &dst.bgra[(static_cast<size_t>(row) * dst.width + x0) * 4];
    std::copy(from, from + static_cast<size_t>(x1 - x0) * 4, to);
  }
}

void FillRect(Image& dst, const Rect& r, uint32_t rgb) {
  // Right and bottom are exclusive, and an area outside the image leaves the loops nothing to do.
  const int x0 = std::max(r.left, 0), y0 = std::max(r.top, 0);
  const int x1 = std::min(r.right, dst.width), y1 = std::min(r.bottom, dst.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) dst.SetPixel(x, y, rgb);
  }
}

}  // namespace

Image& SimDesktop::Screen() {
  // The screen can have a size but no pixels yet; they are created on first use in the default
  // colour. Code that needs pixels must come through here, while width and height can be read from
  // m_screen directly.
  if (m_screen.bgra.empty() && !m_screen.Empty()) {
    m_screen = Image(m_screen.width, m_screen.height, kScreenColor);
  }
  return m_screen;
}

void SimDesktop::SetScreen(const Image& background) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_screen = background;
  // The desktop window's rectangle must follow the screen size.
  Find(m_desktop)->rect = Rect{0, 0, m_screen.width, m_screen.height};
}

void SimDesktop::FillScreen(const Rect& area, uint32_t rgb) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  FillRect(Screen(), area, rgb);
}

// Draws a window and its visible children; origin is the target's screen position.
void SimDesktop::Draw(Image& target, int originX, int originY, const SimWindow& w) const {
  const Rect r = w.rect;
  // Window rectangles, those of children included, are in screen coordinates. With the origin at
  // 100,50 a child at 110,60 is drawn at 10,10.
  const Rect clip{r.left - originX, r.top - originY, r.right - originX, r.bottom - originY};
  // The colour goes first so that it shows wherever the window's picture is smaller than the
  // window.
  FillRect(target, clip, w.color);
  if (!w.pixels.Empty()) Blit(target, w.pixels, clip.left, clip.top, clip);
  // The front of the list is the topmost window, so drawing runs backwards and the first child
  // ends up on top.
  for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
    const SimWindow* c = Find(*it);
    if (c->visible) Draw(target, originX, originY, *c);
  }
}

Image SimDesktop::ComposeScreen() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A copy, so drawing the windows leaves the stored background untouched.
  Image out = Screen();
  const std::vector<Hwnd>& tops = Find(m_desktop)->children;
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    const SimWindow* w = Find(*it);
    if (!w->visible || w->minimized) continue;
    if (w->maximized) {
      // A maximized window is drawn from a copy with its shown rectangle; the stored one keeps its
      // normal position.
      SimWindow shown = *w;
      shown.rect = ShownRect(*w);
      Draw(out, 0, 0, shown);
    } else {
      Draw(out, 0, 0, *w);
    }
  }
  return out;
}

bool SimDesktop::DoScreenSize(int& width, int& height) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  width = m_screen.width;
  height = m_screen.height;
  return true;
}

bool SimDesktop::DoCaptureScreen(const Rect& area, Image& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kCapture)) return false;
  // With no window shown the screen is its background: no composed copy of it is made.
  const std::vector<Hwnd>& tops = Find(m_desktop)->children;
  const bool bare = std::none_of(tops.begin(), tops.end(), [this](Hwnd top) {
    const SimWindow* w = Find(top);
    return w->visible && !w->minimized;
  });
  // Declared outside the condition because the reference below may refer to it until the end of
  // the method.
  Image composed;
  if (!bare) composed = ComposeScreen();
  const Image& screen = bare ? Screen() : composed;
  // The caller's pixel buffer is reused when it has room, as the X capture does; what lies
  // outside the screen is opaque black.
  const bool inside = area.left >= 0 && area.top >= 0 && area.right <= screen.width &&
                      area.bottom <= screen.height;
  // An area wholly on the screen has every pixel overwritten by the copy, so the reused buffer
  // needs no clearing. Any other area starts out black.
  if (inside) {
    out.width = area.Width();
    out.height = area.Height();
    out.bgra.resize(static_cast<size_t>(out.width) * out.height * 4);
  } else {
    out = Image(area.Width(), area.Height(), 0);
  }
  // The negative offset moves the area's corner to 0,0: with area.left = 100, screen column 100
  // lands in column 0.
  Blit(out, screen, -area.left, -area.top, Rect{0, 0, out.width, out.height});
  Record(L"capture", fmt::format(L"screen x={} y={} width={} height={}", area.left, area.top,
                                 area.Width(), area.Height()));
  return true;
}

bool SimDesktop::DoCaptureWindow(Hwnd window, Image& out, bool& /*screenArea*/) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kCapture)) return false;
  const SimWindow* w = Find(window);
  if (!w) return Fail(winerr::kInvalidWindowHandle);
  if (window == m_desktop) {
    out = ComposeScreen();
  } else {
    // The window is drawn alone, so windows lying over it do not appear, and its own visible and
    // minimized flags are not consulted.
    SimWindow shown = *w;
    shown.rect = w->maximized ? ShownRect(*w) : w->rect;
    if (shown.rect.Width() <= 0 || shown.rect.Height() <= 0) {
      return Fail(winerr::kInvalidParameter);
    }
    Image result(shown.rect.Width(), shown.rect.Height(), w->color);
    Draw(result, shown.rect.left, shown.rect.top, shown);
    out = std::move(result);
  }
  Record(L"capture", fmt::format(L"window 0x{:X} width={} height={}", window, out.width,
                                 out.height));
  return true;
}

bool SimDesktop::DoDrawClickMarker(Point at) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The marker is journalled but not drawn, so later captures do not show it.
  Record(L"marker", fmt::format(L"cross x={} y={}", at.x, at.y));
  return true;
}

void SimDesktop::PrintScreen(bool window) {
  // The picture is taken at the key press; changes made before it is delivered do not show in it.
  Image picture = ComposeScreen();
  if (window && m_foreground != kNullWindow) {
    // Cut from the composed screen, so windows covering the foreground one are included, unlike in
    // DoCaptureWindow. Without a foreground window the whole screen is kept.
    const Rect r = ShownRect(*Find(m_foreground));
    Image part(r.Width(), r.Height(), 0);
    Blit(part, picture, -r.left, -r.top, Rect{0, 0, part.width, part.height});
    picture = std::move(part);
  }
  m_printScreenImage = std::move(picture);
  m_printScreenPending = true;
  // A second press before delivery replaces both the picture and the due time. With no delay the
  // call below delivers at once.
  m_printScreenDue = Now() + m_printScreenDelayMs;
  DeliverPendingPrintScreen();
}

void SimDesktop::DeliverPendingPrintScreen() {
  // Does nothing until the time is reached, so it must be called again later: pressed at 1000 with
  // a delay of 200, it delivers from 1200 on.
  if (!m_printScreenPending || Now() < m_printScreenDue) return;
  m_printScreenPending = false;
  m_clipHasText = false;
  m_clipText.clear();
  m_clipHasBitmap = true;
  m_clipBitmap = std::move(m_printScreenImage);
  m_printScreenImage = Image();
  // Called after text and bitmap have been exchanged, so whatever it triggers finds the new
  // content.
  ClipboardChanged();
  Record(L"clipboard", fmt::format(L"printscreen width={} height={}", m_clipBitmap.width,
                                   m_clipBitmap.height));
}

}  // namespace plat::sim
