// Message boxes and the input window of the x11 desktop: small top-most X windows of ours,
// each on a connection of its own, answerable by mouse (their buttons are child windows of
// class "Button" titled with their label) and keyboard (Enter, Escape, Y and N).
#include "platform/desktop/x11/x11_desktop.h"

#include "platform/base/clock.h"
#include "platform/desktop/message_box.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "platform/desktop/x11/x11_backend.h"
#include "platform/desktop/x11/x11_own_window.h"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <poll.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <optional>

namespace plat::x11 {
namespace {

// Pixel sizes that both the layout in DoMessageBox and the label centring in Paint rely on.
constexpr int kButtonWidth = 75, kButtonHeight = 23, kMargin = 12;

// Splits at line feeds and drops carriage returns. The list starts with one entry, so empty text
// still gives one empty line, and "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (wchar_t c : text) {
    if (c == L'\n') {
      lines.emplace_back();
    } else if (c != L'\r') {
      lines.back() += c;
    }
  }
  return lines;
}

// One dialog window with labelled child windows, on its own connection.
class Dialog {
 public:
  struct Control {
    Window window = 0;
    std::wstring label;
    int id = 0;
    bool edit = false;
  };

  // Failure leaves a null member behind instead of throwing, so callers must check Ok() before any
  // other method: the others use the connection and the font unchecked. The pattern "*" accepts
  // whatever font the server has when "fixed" is missing.
  explicit Dialog(const std::string& displayName) {
    m_dpy = XOpenDisplay(displayName.c_str());
    if (!m_dpy) return;
    m_font = XLoadQueryFont(m_dpy, "fixed");
    if (!m_font) m_font = XLoadQueryFont(m_dpy, "*");
  }
  // The font goes first because freeing it needs the open connection. Closing the connection makes
  // the server destroy the windows created on it, so they are not destroyed one by one.
  ~Dialog() {
    if (!m_dpy) return;
    if (m_font) XFreeFont(m_dpy, m_font);
    XCloseDisplay(m_dpy);
  }
  bool Ok() const { return m_dpy && m_font; }
  // Measures the same Latin-1 bytes that Paint draws, so the layout matches the text on screen.
  int TextWidth(const std::wstring& text) const {
    const std::string s = Latin1(text);
    return XTextWidth(m_font, s.c_str(), static_cast<int>(s.size()));
  }
  int LineHeight() const { return m_font->ascent + m_font->descent + 2; }

  // Makes the window, centred on the default screen, but does not show it. It must succeed before
  // AddControl, whose windows are children of this one.
  bool Create(const std::wstring& title, int width, int height, bool dialogType) {
    const int screen = DefaultScreen(m_dpy);
    const Window root = RootWindow(m_dpy, screen);
    const int x = (DisplayWidth(m_dpy, screen) - width) / 2;
    const int y = (DisplayHeight(m_dpy, screen) - height) / 2;
    m_window = XCreateSimpleWindow(m_dpy, root, x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 1, BlackPixel(m_dpy, screen),
                                   0xF0F0F0);
    if (!m_window) return false;
    // StructureNotifyMask brings the MapNotify on which Run takes the focus. The child windows do
    // not select key presses, so keys struck with the pointer over them propagate up to this
    // window.
    XSelectInput(m_dpy, m_window, ExposureMask | KeyPressMask | StructureNotifyMask);
    const std::string utf8 = ToUtf8(title);
    // The core name property is set as Latin-1; _NET_WM_NAME below carries the same title as UTF-8
    // for characters that Latin-1 lacks.
    XStoreName(m_dpy, m_window, Latin1(title).c_str());
    Atom utf8Type = XInternAtom(m_dpy, "UTF8_STRING", False);
    XChangeProperty(m_dpy, m_window, XInternAtom(m_dpy, "_NET_WM_NAME", False), utf8Type, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    MarkOwnWindow(m_dpy, m_window, "KestrixDialog", dialogType ? "DIALOG" : nullptr);
    m_deleteAtom = XInternAtom(m_dpy, "WM_DELETE_WINDOW", False);
    // With this protocol the window manager sends a ClientMessage when the user closes the window.
    // Without it, the manager would typically cut the whole X connection, which Xlib treats as
    // fatal.
    XSetWMProtocols(m_dpy, m_window, &m_deleteAtom, 1);
    XSizeHints size{};
    size.flags = PPosition | PMinSize | PMaxSize;
    size.x = x;
    size.y = y;
    // Equal minimum and maximum sizes ask for a window that cannot be resized, as the positions of
    // labels and controls are computed once.
    size.min_width = size.max_width = width;
    size.min_height = size.max_height = height;
    XSetWMNormalHints(m_dpy, m_window, &size);
    // Always on top: asked of the window manager before the window is shown.
    SetAtomProperty(m_dpy, m_window, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
    return true;
  }

  // The y given here is the top of the text line; Paint adds the font's ascent to reach the
  // baseline.
  void AddLabel(const std::wstring& text, int x, int y) { m_labels.push_back({text, x, y}); }

  Window AddControl(const std::wstring& label, int id, int x, int y, int w, int h, bool edit) {
    const int screen = DefaultScreen(m_dpy);
    Window c = XCreateSimpleWindow(m_dpy, m_window, x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 1, BlackPixel(m_dpy, screen),
                                   edit ? WhitePixel(m_dpy, screen) : 0xDDDDDD);
    XSelectInput(m_dpy, c, ExposureMask | ButtonPressMask | ButtonReleaseMask);
    XStoreName(m_dpy, c, Latin1(label).c_str());
    // XClassHint has non-const fields, but XSetClassHint just reads them, so casting the literals
    // is harmless.
    XClassHint hint{const_cast<char*>("kestrix"), const_cast<char*>(edit ? "Edit" : "Button")};
    XSetClassHint(m_dpy, c, &hint);
    m_controls.push_back(Control{c, label, id, edit});
    return c;
  }

  // Children are mapped before their parent, so they appear together with it. The flush sends the
  // buffered requests without waiting for Run.
  void Show() {
    XMapSubwindows(m_dpy, m_window);
    XMapRaised(m_dpy, m_window);
    XFlush(m_dpy);
  }

  // Handed out by reference so that the callback of Run can edit it; Run repaints after each key
  // press, which shows the change.
  std::wstring& EditText() { return m_edit; }

  /// Runs the event loop until onEvent returns an answer or the deadline passes (empty
  /// optional). onEvent gets a pressed control id, a key symbol, or -1 for the close request.
  template <class OnEvent>
  std::optional<int> Run(uint32_t timeoutMs, OnEvent onEvent) {
    Clock& clock = GetClock();
    // A timeout of 0 gives deadline 0, which stands for waiting without a limit.
    const int64_t deadline = timeoutMs ? clock.SteadyMillis() + timeoutMs : 0;
    Window pressed = 0;
    for (;;) {
      // The queue is emptied before poll is called: Xlib may already have read events off the
      // socket, and poll would not report those.
      while (XPending(m_dpy) > 0) {
        XEvent e;
        XNextEvent(m_dpy, &e);
        std::optional<int> answer;
        switch (e.type) {
          case Expose:
            // One exposure can arrive as several events; count is 0 on the last, and Paint redraws
            // everything at once.
            if (e.xexpose.count == 0) Paint();
            break;
          case MapNotify:
            if (e.xmap.window == m_window) {
              // The focus can be set only on a viewable window; asking before it is mapped would
              // raise a BadMatch error.
              XSetInputFocus(m_dpy, m_window, RevertToParent, CurrentTime);
            }
            break;
          case ButtonPress:
            pressed = e.xbutton.window;
            break;
          case ButtonRelease:
            // A button answers on release, and only if the last press was on that same window.
            // Edit controls never answer, so their ids do not reach onEvent.
            for (const Control& c : m_controls) {
              if (c.window == e.xbutton.window && pressed == c.window && !c.edit)
                answer = onEvent(c.id, NoSymbol);
            }
            pressed = 0;
            break;
          case KeyPress: {
            char buffer[16];
            KeySym sym = NoSymbol;
            XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
            // A character typed over a spare key comes on a key that Xlib's XKB copy of the
            // map may still hold empty: the core MappingNotify of the remap refreshes only
            // Xlib's core table. The server's own map of that key is asked then.
            if (sym == NoSymbol) sym = ServerSymOf(e.xkey);
            answer = onEvent(0, sym);
            Paint();
            break;
          }
          case ClientMessage:
            if (static_cast<Atom>(e.xclient.data.l[0]) == m_deleteAtom) answer = onEvent(-1, NoSymbol);
            break;
          case MappingNotify:
            // Characters typed through a remapped key are read with the new map.
            XRefreshKeyboardMapping(&e.xmapping);
            break;
          default: break;
        }
        if (answer) return answer;
      }
      // Checked after the queue is drained, so an answer already waiting there wins over a
      // deadline that has just passed.
      if (deadline && clock.SteadyMillis() >= deadline) return std::nullopt;
      // A run that is being stopped waits for nobody's answer: the interruption of its sleeps
      // ends the box (clock.h), or else it ends as timed out.
      if (SleepsInterrupted()) {
        clock.SleepMs(0);
        return std::nullopt;
      }
      pollfd fd{ConnectionNumber(m_dpy), POLLIN, 0};
      // Wakes at the first event or after 20 ms, so that the deadline and the interruption are
      // checked even when no event comes.
      poll(&fd, 1, 20);
    }
  }

 private:
  // Redraws all labels and controls. One graphics context serves the dialog and its children
  // because XCreateSimpleWindow gives a child its parent's depth.
  void Paint() {
    GC gc = XCreateGC(m_dpy, m_window, 0, nullptr);
    XSetFont(m_dpy, gc, m_font->fid);
    XSetForeground(m_dpy, gc, BlackPixel(m_dpy, DefaultScreen(m_dpy)));
    for (const auto& l : m_labels) {
      const std::string s = Latin1(l.text);
      XDrawString(m_dpy, m_window, gc, l.x, l.y + m_font->ascent, s.c_str(), static_cast<int>(s.size()));
    }
    for (const Control& c : m_controls) {
      // Clearing first removes the old edit text; otherwise a character deleted with Backspace
      // would stay visible.
      XClearWindow(m_dpy, c.window);
      const std::string s = Latin1(c.edit ? m_edit : c.label);
      // A label 21 pixels wide starts at (75 - 21) / 2 = 27. One 81 wide would give a negative
      // start, so it is held at 2 and clipped on the right.
      const int x = c.edit ? 4 : std::max(2, (kButtonWidth - TextWidth(c.label)) / 2);
      XDrawString(m_dpy, c.window, gc, x, 4 + m_font->ascent, s.c_str(), static_cast<int>(s.size()));
    }
    XFreeGC(m_dpy, gc);
    XFlush(m_dpy);
  }

  // Asks the server for the symbols of this one key. Entry 0 is the plain symbol and entry 1 the
  // shifted one; Shift on a key without a second symbol keeps the plain one. The returned array
  // belongs to the caller and is freed here.
  KeySym ServerSymOf(const XKeyEvent& key) {
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(m_dpy, static_cast<KeyCode>(key.keycode), 1, &perCode);
    if (!syms) return NoSymbol;
    KeySym sym = perCode > 0 ? syms[0] : NoSymbol;
    if ((key.state & ShiftMask) && perCode > 1 && syms[1] != NoSymbol) sym = syms[1];
    XFree(syms);
    return sym;
  }

  struct Label {
    std::wstring text;
    int x, y;
  };
  Display* m_dpy = nullptr;
  XFontStruct* m_font = nullptr;
  Window m_window = 0;
  Atom m_deleteAtom = 0;
  std::vector<Label> m_labels;
  std::vector<Control> m_controls;
  std::wstring m_edit;
};

std::string DisplayNameOfDesktop() {
  const char* env = std::getenv("DISPLAY");
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  return env ? env : "";
}

// Asks for a line of text. It holds no state, as each Run builds its own Dialog, so one shared
// instance is enough.
class X11InputWindowService : public InputWindows {
 public:
  InputWindowResult Run(const InputWindowRequest& request) override {
    InputWindowResult result;
    Dialog dialog(DisplayNameOfDesktop());
    // A missing display or font is reported as kRegisterFailed, a window that could not be made as
    // kCreateFailed.
    if (!dialog.Ok()) return {InputWindowOutcome::kRegisterFailed, {}};
    const InputWindowLayout& l = request.layout;
    if (!dialog.Create(request.title, std::max(l.windowWidth, 60), std::max(l.windowHeight, 60), true))
      return {InputWindowOutcome::kCreateFailed, {}};
    dialog.AddLabel(request.message1, 10, 10);
    dialog.AddControl(L"", 123, 10, l.editY, std::max(l.textWidth, 20), 25, true);
    if (!request.message2.empty()) dialog.AddLabel(request.message2, 10, l.message2Y);
    dialog.AddControl(L"OK", 1001, 10, l.buttonY, 50, 20, false);
    dialog.Show();
    // Copies the edit text into the result unless it is empty, so an emptied edit does not
    // overwrite what was stored before.
    auto remember = [&] {
      if (!dialog.EditText().empty()) result.input = dialog.EditText();
    };
    const std::optional<int> answer = dialog.Run(request.timeoutMs, [&](int id, KeySym sym) -> std::optional<int> {
      if (id == 1001) return 1;
      if (id == -1) return 0;
      if (sym == XK_Return || sym == XK_KP_Enter) return 1;
      if (sym == XK_BackSpace) {
        if (!dialog.EditText().empty()) dialog.EditText().pop_back();
      } else if (sym != NoSymbol) {
        // Keys without a character, such as Shift, convert to 0 and are dropped here with the
        // other control codes, Escape included. The text stops growing at 999 characters.
        const uint32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
        if (c >= 0x20 && c != 0x7F && dialog.EditText().size() < 999) dialog.EditText() += static_cast<wchar_t>(c);
      }
      remember();
      return std::nullopt;
    });
    remember();
    result.outcome = !answer ? InputWindowOutcome::kTimedOut
                     : *answer == 1 ? InputWindowOutcome::kOk
                                    : InputWindowOutcome::kClosed;
    return result;
  }
};

}  // namespace

InputWindows& X11InputWindows() {
  static X11InputWindowService service;
  return service;
}

// Measures the text, builds the dialog around it and waits. Returns the id of the chosen button,
// kIdTimeout if Run ends without an answer, or 0 after Fail when the dialog cannot be made.
int X11Desktop::DoMessageBox(const std::wstring& text, const std::wstring& title, uint32_t style,
                             uint32_t timeoutMs) {
  Dialog dialog(m_displayName);
  if (!dialog.Ok()) return Fail(winerr::kGenFailure), 0;
  struct Choice {
    const wchar_t* label;
    int id;
  };
  std::vector<Choice> choices;
  int onClose = 0, onEscape = 0;  // 0: the close button and Escape do nothing
  // The low four bits of style pick the set of buttons; a value not listed gets a single OK.
  // Yes/No leaves onClose and onEscape at 0, so it must be answered by a button, Enter, Y or N.
  switch (style & 0xF) {
    case mb::kOkCancel:
      choices = {{L"OK", mb::kIdOk}, {L"Cancel", mb::kIdCancel}};
      onClose = onEscape = mb::kIdCancel;
      break;
    case mb::kYesNo:
      choices = {{L"Yes", mb::kIdYes}, {L"No", mb::kIdNo}};
      break;
    default:
      choices = {{L"OK", mb::kIdOk}};
      onClose = onEscape = mb::kIdOk;
      break;
  }
  const std::vector<std::wstring> lines = Lines(text);
  int textWidth = 0;
  for (const std::wstring& line : lines) textWidth = std::max(textWidth, dialog.TextWidth(line));
  // Each button takes its width plus a gap of 8, less the gap after the last: two buttons need 2 *
  // 83 - 8 = 158.
  const int buttonsWidth = static_cast<int>(choices.size()) * (kButtonWidth + 8) - 8;
  const int width = std::max(textWidth, buttonsWidth) + 2 * kMargin;
  const int textHeight = static_cast<int>(lines.size()) * dialog.LineHeight();
  const int height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  if (!dialog.Create(title, std::max(width, 160), height, true)) return Fail(winerr::kGenFailure), 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    dialog.AddLabel(lines[i], kMargin, kMargin + static_cast<int>(i) * dialog.LineHeight());
  }
  // Centres the row in the width really used, including the minimum of 160: a lone OK under short
  // text starts at (160 - 75) / 2 = 42.
  int x = (std::max(width, 160) - buttonsWidth) / 2;
  for (const Choice& c : choices) {
    dialog.AddControl(c.label, c.id, x, height - kMargin - kButtonHeight, kButtonWidth,
                      kButtonHeight, false);
    x += kButtonWidth + 8;
  }
  dialog.Show();
  const std::optional<int> answer = dialog.Run(timeoutMs, [&](int id, KeySym sym) -> std::optional<int> {
    // Button ids are positive, -1 is the close request, and key presses arrive with id 0 and so
    // fall through to the symbol checks.
    if (id > 0) return id;
    if (id == -1) return onClose ? std::optional<int>(onClose) : std::nullopt;
    // Enter takes the first button, which is OK or Yes.
    if (sym == XK_Return || sym == XK_KP_Enter) return choices.front().id;
    if (sym == XK_Escape && onEscape) return onEscape;
    if ((style & 0xF) == mb::kYesNo && (sym == XK_y || sym == XK_Y)) return mb::kIdYes;
    if ((style & 0xF) == mb::kYesNo && (sym == XK_n || sym == XK_N)) return mb::kIdNo;
    return std::nullopt;
  });
  return answer ? *answer : mb::kIdTimeout;
}

}  // namespace plat::x11
