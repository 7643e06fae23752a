// The balloon of the x11 desktop: an override-redirect window of ours (no window manager
// frames, moves or focuses it) kept above the others, on a connection of its own, that the
// pointer passes through (an empty input shape). Its
// picture is a pixmap set as the window's background, so the server repaints it on every
// exposure and no painting thread is needed. The texts it shows are also kept in the
// window's _KESTRIX_BALLOON_TEXT property (UTF-8: text1, text2 and the scenario name, one
// per line), where tools and tests read them. The picture part, a square as high as the
// window left of the texts, shows the picture an image action hands it, scaled to fit.
#include "platform/desktop/balloon.h"
#include "platform/desktop/desktop.h"
#include "platform/base/text_codec.h"
#include "platform/desktop/x11/x11_backend.h"
#include "platform/desktop/x11/x11_own_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace plat::x11 {
namespace {

constexpr unsigned long kBackground = 0xFFFFE1;  // the pale yellow of a tooltip
constexpr unsigned long kBorder = 0x767676;
constexpr unsigned long kTextColour = 0x000000;

class X11Balloon : public Balloon {
 public:
  explicit X11Balloon(const std::string& displayName) {
    m_dpy = XOpenDisplay(displayName.c_str());
    if (!m_dpy) {
      throw BalloonError(fmt::format("the balloon cannot open the display '{}'", displayName));
    }
    m_font = XLoadQueryFont(m_dpy, "fixed");
    const int screen = DefaultScreen(m_dpy);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = kBackground;
    attributes.border_pixel = kBorder;
    // Clicks and keys are not the balloon's: it never takes the focus.
    attributes.event_mask = 0;
    m_window = XCreateWindow(m_dpy, RootWindow(m_dpy, screen), 0, 0, 1, 1, 1, CopyFromParent,
                             InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask,
                             &attributes);
    // Nor does the pointer ever stand on it: its input shape is empty, so a press always goes
    // to the window beneath, even when the balloon is shown again while the press is still on
    // its way (a window manager that holds the press in its grab hands it on only later).
    MakeInputTransparent();
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = False;
    XSetWMHints(m_dpy, m_window, &wm);
    // The player knows its own windows by their process.
    MarkOwnWindow(m_dpy, m_window, "KestrixBalloon", "NOTIFICATION");
    m_textProperty = XInternAtom(m_dpy, "_KESTRIX_BALLOON_TEXT", False);
    m_utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
    XSync(m_dpy, False);
  }

  ~X11Balloon() override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pixmap) XFreePixmap(m_dpy, m_pixmap);
    if (m_font) XFreeFont(m_dpy, m_font);
    XDestroyWindow(m_dpy, m_window);
    XCloseDisplay(m_dpy);
  }

  void ShowTopmostAt(int left, int top, int width, int height) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (width <= 0 || height <= 0) throw BalloonError("the balloon has no size to be shown at");
    const bool resized = width != m_width || height != m_height;
    m_width = width;
    m_height = height;
    XMoveResizeWindow(m_dpy, m_window, left, top, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    if (resized) Paint();
    XMapRaised(m_dpy, m_window);
    XSync(m_dpy, False);
  }

  void Hide() override {
    std::lock_guard<std::mutex> guard(m_lock);
    XUnmapWindow(m_dpy, m_window);
    // Synchronised: a capture that follows must not see the balloon.
    XSync(m_dpy, False);
  }

  void SetTexts(const std::wstring& text1, const std::wstring& text2,
                const std::wstring& scenarioName, bool flag) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_text1 = text1;
    m_text2 = text2;
    m_scenario = scenarioName;
    const std::string all = ToUtf8(text1 + L"\n" + text2 + L"\n" + scenarioName);
    XChangeProperty(m_dpy, m_window, m_textProperty, m_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(all.data()),
                    static_cast<int>(all.size()));
    Paint();
    XSync(m_dpy, False);
  }

  void ShowImage(PictureHandle picture) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // The picture stays its owner's: a repaint after the owner let it go leaves the part plain.
    m_picture = FindPicture(picture);
    Paint();
    XSync(m_dpy, False);
  }

 private:
  // An empty input shape (XFixes 2 over the Shape extension); a server without them keeps the
  // balloon's whole area for input, and the balloon is hidden before each click as before.
  void MakeInputTransparent() {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XShapeQueryExtension(m_dpy, &event, &error) || !XFixesQueryExtension(m_dpy, &event, &error) ||
        !XFixesQueryVersion(m_dpy, &major, &minor) || major < 2) {
      return;
    }
    XserverRegion nothing = XFixesCreateRegion(m_dpy, nullptr, 0);
    XFixesSetWindowShapeRegion(m_dpy, m_window, ShapeInput, 0, 0, nothing);
    XFixesDestroyRegion(m_dpy, nothing);
  }

  // Draws the picture part's frame and the three texts into a fresh background pixmap.
  void Paint() {
    if (m_width <= 0 || m_height <= 0) return;
    const int screen = DefaultScreen(m_dpy);
    Pixmap pixmap = XCreatePixmap(m_dpy, m_window, static_cast<unsigned>(m_width),
                                  static_cast<unsigned>(m_height),
                                  static_cast<unsigned>(DefaultDepth(m_dpy, screen)));
    GC gc = XCreateGC(m_dpy, pixmap, 0, nullptr);
    XSetForeground(m_dpy, gc, kBackground);
    XFillRectangle(m_dpy, pixmap, gc, 0, 0, static_cast<unsigned>(m_width),
                   static_cast<unsigned>(m_height));
    if (m_font) {
      XSetFont(m_dpy, gc, m_font->fid);
      XSetForeground(m_dpy, gc, kTextColour);
      // The text part begins after the picture part, a square as high as the window.
      const int x = m_height + 4;
      const int line = m_font->ascent + m_font->descent + 2;
      int y = 3 + m_font->ascent;
      for (const std::wstring* text : {&m_text1, &m_text2, &m_scenario}) {
        const std::string s = Latin1(*text);
        XDrawString(m_dpy, pixmap, gc, x, y, s.c_str(), static_cast<int>(s.size()));
        y += line;
      }
    }
    if (const std::shared_ptr<const Image> picture = m_picture.lock()) PaintPicture(*picture, pixmap, gc);
    XFreeGC(m_dpy, gc);
    XSetWindowBackgroundPixmap(m_dpy, m_window, pixmap);
    if (m_pixmap) XFreePixmap(m_dpy, m_pixmap);
    m_pixmap = pixmap;
    XClearWindow(m_dpy, m_window);
  }

  // The picture scaled (nearest pixel, its proportions kept) and centred in the picture part,
  // on a server whose visual holds red, green and blue in bytes (others keep it plain).
  void PaintPicture(const Image& picture, Pixmap pixmap, GC gc) {
    const int side = m_height - 2;
    Visual* visual = DefaultVisual(m_dpy, DefaultScreen(m_dpy));
    if (side <= 0 || picture.Empty() || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
      return;
    }
    const double scale = std::min(static_cast<double>(side) / picture.width,
                                  static_cast<double>(side) / picture.height);
    const int w = std::max(1, static_cast<int>(picture.width * scale));
    const int h = std::max(1, static_cast<int>(picture.height * scale));
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      const int sy = std::min(picture.height - 1, static_cast<int>(y / scale));
      for (int x = 0; x < w; ++x) {
        const int sx = std::min(picture.width - 1, static_cast<int>(x / scale));
        pixels[static_cast<size_t>(y) * w + x] = picture.Pixel(sx, sy);
      }
    }
    XImage* image = XCreateImage(m_dpy, visual, static_cast<unsigned>(DefaultDepth(m_dpy, DefaultScreen(m_dpy))),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (!image) return;
    if (image->bits_per_pixel == 32) {
      XPutImage(m_dpy, pixmap, gc, image, 0, 0, 1 + (side - w) / 2, 1 + (side - h) / 2,
                static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    image->data = nullptr;  // the pixels are the vector's
    XDestroyImage(image);
  }

  std::mutex m_lock;
  Display* m_dpy = nullptr;
  XFontStruct* m_font = nullptr;
  Window m_window = 0;
  Pixmap m_pixmap = 0;
  Atom m_textProperty = 0, m_utf8 = 0;
  int m_width = 0, m_height = 0;
  std::wstring m_text1, m_text2, m_scenario;
  std::weak_ptr<const Image> m_picture;
};

}  // namespace

std::unique_ptr<Balloon> CreateX11Balloon(const std::string& displayName) {
  std::string name = displayName;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (env) name = env;
  }
  if (name.empty()) throw BalloonError("the balloon needs an X display, and $DISPLAY is not set");
  return std::make_unique<X11Balloon>(name);
}

}  // namespace plat::x11
