// The X test client: opens one window with a given title, class, place and picture and
// writes every key press (as text, through the XKB map and the compose table), button,
// motion, wheel, focus, configure, unmap, map (after the first) and client message it
// receives to a log file, one line each, flushed at once. It closes on WM_DELETE_WINDOW, or
// ignores it on request. With --key-delay it handles each key press that many milliseconds
// late, reading the key's symbol from the server's map only then, as a busy client does.
//
//   x11_test_client --log FILE [--title T] [--class C] [--x X --y Y --w W --h H]
//                   [--pattern] [--ignore-close] [--override] [--key-delay MS]
//                   [--min-w W --min-h H] [--max-w W --max-h H]
//
// The pattern paints pixel (x, y) of the window as red (x * 7) & 255, green (y * 5) & 255,
// blue (x + y) & 255; "painted" is logged once the server has drawn it the first time.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

FILE* g_log = nullptr;

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

std::string Utf8(uint32_t cp) {
  char buffer[8] = {};
  xkb_keysym_t sym = xkb_utf32_to_keysym(cp);
  if (xkb_keysym_to_utf8(sym, buffer, sizeof buffer) <= 0) return {};
  return buffer;
}

void Paint(Display* d, Window w, int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] =
          (((x * 7) & 255u) << 16) | (((y * 5) & 255u) << 8) | ((x + y) & 255u);
    }
  }
  XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
  GC gc = XCreateGC(d, w, 0, nullptr);
  XPutImage(d, w, gc, image, 0, 0, 0, 0, width, height);
  XFreeGC(d, gc);
  image->data = nullptr;
  XDestroyImage(image);
  // Processed before the line is written: a capture after "painted" sees the pattern.
  XSync(d, False);
}

}  // namespace

int main(int argc, char** argv) {
  std::string log = "/dev/stdout", title = "kestrix test client", klass = "KestrixTestClient";
  int x = 100, y = 100, w = 320, h = 200, minW = 0, minH = 0, maxW = 0, maxH = 0;
  bool pattern = false, ignoreClose = false, overrideRedirect = false;
  int keyDelayMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--log") log = next();
    else if (a == "--title") title = next();
    else if (a == "--class") klass = next();
    else if (a == "--x") x = std::atoi(next().c_str());
    else if (a == "--y") y = std::atoi(next().c_str());
    else if (a == "--w") w = std::atoi(next().c_str());
    else if (a == "--h") h = std::atoi(next().c_str());
    else if (a == "--pattern") pattern = true;
    else if (a == "--ignore-close") ignoreClose = true;
    else if (a == "--override") overrideRedirect = true;
    else if (a == "--key-delay") keyDelayMs = std::atoi(next().c_str());
    else if (a == "--min-w") minW = std::atoi(next().c_str());
    else if (a == "--min-h") minH = std::atoi(next().c_str());
    else if (a == "--max-w") maxW = std::atoi(next().c_str());
    else if (a == "--max-h") maxH = std::atoi(next().c_str());
  }
  g_log = std::fopen(log.c_str(), "a");
  if (!g_log) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    Log("error no display");
    return 2;
  }
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0xFFFFFF;
  attributes.override_redirect = overrideRedirect;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | FocusChangeMask | StructureNotifyMask |
                          ExposureMask;
  const Window win = XCreateWindow(d, RootWindow(d, screen), x, y, w, h, 0, CopyFromParent,
                                   InputOutput, CopyFromParent,
                                   CWBackPixel | CWEventMask | CWOverrideRedirect, &attributes);
  XStoreName(d, win, title.c_str());
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  std::string instance = klass;
  for (char& c : instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  XClassHint hint{instance.data(), klass.data()};
  XSetClassHint(d, win, &hint);
  long pid = getpid();
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = x;
  size.y = y;
  size.width = w;
  size.height = h;
  if (minW > 0 || minH > 0) {
    size.flags |= PMinSize;
    size.min_width = minW;
    size.min_height = minH;
  }
  if (maxW > 0 || maxH > 0) {
    size.flags |= PMaxSize;
    size.max_width = maxW > 0 ? maxW : 32767;
    size.max_height = maxH > 0 ? maxH : 32767;
  }
  XSetWMNormalHints(d, win, &size);
  Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, win, &deleteWindow, 1);
  XMapRaised(d, win);
  XFlush(d);

  // Key presses become text through the XKB map and the compose table of an en_US.UTF-8
  // session, so dead keys combine as a user would see them.
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_compose_table* table =
      xkb_compose_table_new_from_locale(context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
  xkb_compose_state* compose = table ? xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS) : nullptr;

  bool announced = false, painted = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    char line[256];
    switch (e.type) {
      case MapNotify:
        if (announced) {
          Log("map");
          break;
        }
        std::snprintf(line, sizeof line, "ready 0x%lx", win);
        Log(line);
        announced = true;
        break;
      case UnmapNotify:
        Log("unmap");
        break;
      case Expose:
        if (pattern && e.xexpose.count == 0) {
          Paint(d, win, w, h);
          if (!painted) Log("painted");
          painted = true;
        }
        break;
      case ConfigureNotify:
        std::snprintf(line, sizeof line, "configure %d %d %d %d", e.xconfigure.x, e.xconfigure.y,
                      e.xconfigure.width, e.xconfigure.height);
        Log(line);
        w = e.xconfigure.width;
        h = e.xconfigure.height;
        break;
      case FocusIn:
        Log("focus in");
        break;
      case FocusOut:
        Log("focus out");
        break;
      case KeyPress:
      case KeyRelease: {
        const bool press = e.type == KeyPress;
        if (press && keyDelayMs > 0) usleep(static_cast<useconds_t>(keyDelayMs) * 1000);
        char buffer[32];
        KeySym sym = NoSymbol;
        XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
        const char* name = XKeysymToString(sym);
        std::snprintf(line, sizeof line, "key %s %s", press ? "press" : "release", name ? name : "none");
        Log(line);
        if (!press) break;
        std::string text;
        bool composing = false;
        if (compose) {
          xkb_compose_state_feed(compose, static_cast<xkb_keysym_t>(sym));
          switch (xkb_compose_state_get_status(compose)) {
            case XKB_COMPOSE_COMPOSING: composing = true; break;
            case XKB_COMPOSE_COMPOSED: {
              char composed[32] = {};
              xkb_compose_state_get_utf8(compose, composed, sizeof composed);
              text = composed;
              xkb_compose_state_reset(compose);
              composing = true;
              break;
            }
            case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(compose); composing = true; break;
            case XKB_COMPOSE_NOTHING: break;
          }
        }
        if (!composing) {
          const uint32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
          const bool control = (e.xkey.state & (ControlMask | Mod1Mask)) != 0;
          if (cp >= 0x20 && cp != 0x7F && !control) text = Utf8(cp);
          if (sym == XK_Return) text = "\n";
        }
        if (!text.empty()) Log("text " + text);
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        std::snprintf(line, sizeof line, "button %s %u %d %d", e.type == ButtonPress ? "press" : "release",
                      e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root);
        Log(line);
        break;
      case MotionNotify:
        std::snprintf(line, sizeof line, "motion %d %d", e.xmotion.x_root, e.xmotion.y_root);
        Log(line);
        break;
      case ClientMessage:
        if (static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow) {
          Log(ignoreClose ? "client WM_DELETE_WINDOW ignored" : "client WM_DELETE_WINDOW");
          if (!ignoreClose) {
            if (compose) xkb_compose_state_unref(compose);
            if (table) xkb_compose_table_unref(table);
            xkb_context_unref(context);
            XDestroyWindow(d, win);
            XCloseDisplay(d);
            return 0;
          }
        }
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&e.xmapping);
        break;
      default: break;
    }
  }
}
