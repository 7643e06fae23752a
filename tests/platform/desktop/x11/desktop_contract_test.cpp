// One table of desktop cases answered by both backends: the simulated desktop and the x11
// desktop on an Xvfb of the test's own (with openbox, one server for the whole table). Each
// case works through a stage that opens its windows (a sim window, or the X test client) and
// reads what they received, so a case states the behaviour once and both backends must give
// it. The x11 backend is the reference: where the sim answered otherwise, the sim was changed.
#include "x11_fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include "core/desk/keyboard_input.h"
#include "platform/desktop/balloon.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

namespace {

using plat::Hwnd;
using plat::Point;
using plat::Rect;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// How long a state the window manager or a client brings about may take on a loaded machine;
// each wait ends as soon as the state holds.
constexpr int kSettled = 10000;

// The test client's pattern (tests/platform/desktop/x11/client): red (x * 7), green (y * 5),
// blue (x + y).
plat::Image Pattern(int width, int height) {
  plat::Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.SetPixel(x, y, (((x * 7) & 255u) << 16) | (((y * 5) & 255u) << 8) | ((x + y) & 255u));
    }
  }
  return image;
}

struct WindowAsk {
  std::string title = "Contract Kx4712";
  std::string className = "KxContract";
  Rect place{200, 150, 200 + 320, 150 + 200};
  bool pattern = false;
  bool ignoreClose = false;
};

// What shows of a balloon: whether it is up, where, and its texts one a line.
struct BalloonSeen {
  bool visible = false;
  Rect place;
  std::string texts;
};

// What a case needs of a backend besides the desktop itself.
class Stage {
 public:
  virtual ~Stage() = default;
  virtual plat::Desktop& Desk() = 0;
  /// Opens a top-level window of the test; its handle once it is shown (and painted).
  virtual Hwnd Open(const WindowAsk& ask) = 0;
  /// The process id the window belongs to.
  virtual uint32_t PidOf(Hwnd window) = 0;
  /// The screen position of the window's client area.
  virtual Point ClientOrigin(Hwnd window) = 0;
  /// Whether the text the window received becomes `want` (bounded wait); *got what it is.
  virtual bool TextBecomes(Hwnd window, const std::string& want, std::string* got) = 0;
  /// The button events the window received, as "press B X Y" / "release B X Y" in screen
  /// coordinates, once there are at least `count` (bounded wait).
  virtual std::vector<std::string> Buttons(Hwnd window, size_t count) = 0;
  /// Whether the device holds no key and no button down now.
  virtual bool NothingHeld() = 0;
  /// Waits until the window's program has handled a close request (closed or refused).
  virtual void CloseHandled(Hwnd window) = 0;
  /// The balloon of this backend, and what of it shows now (no wait).
  virtual std::unique_ptr<plat::Balloon> MakeBalloon() = 0;
  virtual BalloonSeen SeeBalloon(plat::Balloon& balloon) = 0;
  /// Ends the windows of the case.
  virtual void EndCase() = 0;
};

// ---- the simulated desktop ------------------------------------------------------------------

class SimStage : public Stage {
 public:
  SimStage() : m_desk(kScreenWidth, kScreenHeight) {}
  plat::Desktop& Desk() override { return m_desk; }

  Hwnd Open(const WindowAsk& ask) override {
    plat::sim::WindowSpec spec;
    spec.title = plat::FromUtf8(ask.title);
    spec.className = plat::FromUtf8(ask.className);
    spec.rect = ask.place;
    spec.pid = 4000 + static_cast<uint32_t>(++m_opened);
    spec.refuseClose = ask.ignoreClose;
    if (ask.pattern) spec.pixels = Pattern(ask.place.Width(), ask.place.Height());
    const Hwnd w = m_desk.AddWindow(spec);
    m_windows.push_back(w);
    return w;
  }
  uint32_t PidOf(Hwnd window) override { return m_desk.Window(window)->pid; }
  Point ClientOrigin(Hwnd window) override {
    const Rect& r = m_desk.Window(window)->rect;
    return Point{r.left, r.top};
  }
  bool TextBecomes(Hwnd window, const std::string& want, std::string* got) override {
    *got = plat::ToUtf8(m_desk.TypedText(window));
    return *got == want;
  }
  std::vector<std::string> Buttons(Hwnd window, size_t) override {
    static const std::map<std::wstring, std::string> kNames = {
        {L"leftdown", "press 1"},   {L"leftup", "release 1"},   {L"middledown", "press 2"},
        {L"middleup", "release 2"}, {L"rightdown", "press 3"},  {L"rightup", "release 3"}};
    std::vector<std::string> out;
    for (const std::wstring& line : m_desk.JournalOf(L"mouse")) {
      const std::string text = plat::ToUtf8(line);
      const auto space = text.find(' ');
      const auto name = kNames.find(line.substr(0, space));
      if (name == kNames.end()) continue;
      int x = 0, y = 0;
      unsigned long long handle = 0;
      if (std::sscanf(text.c_str() + space, " x=%d y=%d window=0x%llx", &x, &y, &handle) != 3) continue;
      if (handle == window) out.push_back(fmt::format("{} {} {}", name->second, x, y));
    }
    return out;
  }
  bool NothingHeld() override {
    for (int v = 1; v < 256; ++v) {
      if (m_desk.GetAsyncKeyState(v) & 0x8000) return false;
    }
    // Every button pressed was let go again.
    int down = 0;
    for (const std::wstring& line : m_desk.JournalOf(L"mouse")) {
      if (line.find(L"down ") != std::wstring::npos) ++down;
      if (line.find(L"up ") != std::wstring::npos) --down;
    }
    return down == 0;
  }
  void CloseHandled(Hwnd) override {}
  std::unique_ptr<plat::Balloon> MakeBalloon() override {
    return std::make_unique<plat::SimBalloonWindow>();
  }
  BalloonSeen SeeBalloon(plat::Balloon& balloon) override {
    const auto state = dynamic_cast<plat::SimBalloonWindow&>(balloon).GetState();
    return BalloonSeen{state.visible,
                       Rect{state.left, state.top, state.left + state.width, state.top + state.height},
                       plat::ToUtf8(state.text1 + L"\n" + state.text2 + L"\n" + state.scenarioName)};
  }
  void EndCase() override {
    for (Hwnd w : m_windows) {
      if (plat::sim::SimWindow* record = m_desk.Window(w)) {
        record->refuseClose = false;
        m_desk.PostMessage(w, plat::wm::kClose, 0, 0);
      }
    }
    m_windows.clear();
    m_desk.ClearJournal();
    m_desk.ClearTypedText();
  }

 private:
  plat::sim::SimDesktop m_desk;
  std::vector<Hwnd> m_windows;
  int m_opened = 0;
};

// ---- the x11 desktop ----------------------------------------------------------------------

class X11Stage : public Stage {
 public:
  X11Stage() {
    m_server.Start(true);
    if (::testing::Test::HasFatalFailure()) return;
    m_desk = plat::x11::CreateX11Desktop(m_server.display());
    m_dpy = XOpenDisplay(m_server.display().c_str());
  }
  ~X11Stage() override {
    EndCase();
    m_desk.reset();
    if (m_dpy) XCloseDisplay(m_dpy);
    m_server.StopAll();
  }
  bool Ready() const { return m_desk && m_dpy; }
  plat::Desktop& Desk() override { return *m_desk; }

  Hwnd Open(const WindowAsk& ask) override {
    std::vector<std::string> args = {"--title", ask.title, "--class", ask.className,
                                     "--x", std::to_string(ask.place.left),
                                     "--y", std::to_string(ask.place.top),
                                     "--w", std::to_string(ask.place.Width()),
                                     "--h", std::to_string(ask.place.Height())};
    if (ask.pattern) args.push_back("--pattern");
    if (ask.ignoreClose) args.push_back("--ignore-close");
    auto client = std::make_unique<x11test::TestClient>(args);
    const Hwnd w = client->Window();
    if (ask.pattern) {
      EXPECT_FALSE(client->WaitLine("painted").empty()) << "the client never painted";
    }
    // Managed by openbox: the window is in the client list before the case goes on.
    EXPECT_TRUE(x11test::WaitUntil(5000, [&] {
      bool found = false;
      m_desk->EnumWindows([&](Hwnd h) { return !(found = h == w); });
      return found;
    })) << "the window was never listed";
    m_clients[w] = std::move(client);
    return w;
  }
  uint32_t PidOf(Hwnd window) override { return static_cast<uint32_t>(m_clients.at(window)->pid()); }
  Point ClientOrigin(Hwnd window) override {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(m_dpy, window, DefaultRootWindow(m_dpy), 0, 0, &x, &y, &child);
    return Point{x, y};
  }
  bool TextBecomes(Hwnd window, const std::string& want, std::string* got) override {
    const auto& client = m_clients.at(window);
    const bool ok = x11test::WaitUntil(5000, [&] { return client->Text() == want; });
    *got = client->Text();
    return ok;
  }
  std::vector<std::string> Buttons(Hwnd window, size_t count) override {
    const auto& client = m_clients.at(window);
    std::vector<std::string> out;
    x11test::WaitUntil(5000, [&] {
      out.clear();
      for (const std::string& l : client->Lines()) {
        if (l.rfind("button ", 0) == 0) out.push_back(l.substr(7));
      }
      return out.size() >= count;
    });
    return out;
  }
  bool NothingHeld() override {
    bool button = false;
    return x11test::KeysDown(m_server.display(), &button).empty() && !button;
  }
  void CloseHandled(Hwnd window) override {
    const auto& client = m_clients.at(window);
    EXPECT_FALSE(client->WaitLine("client WM_DELETE_WINDOW").empty())
        << "the client never got the close request";
  }
  std::unique_ptr<plat::Balloon> MakeBalloon() override {
    return plat::x11::CreateX11Balloon(m_server.display());
  }
  BalloonSeen SeeBalloon(plat::Balloon&) override {
    const x11test::Seen x = x11test::FindBalloon(m_server.display());
    return BalloonSeen{x.viewable, Rect{x.x, x.y, x.x + x.width, x.y + x.height}, x.text};
  }
  void EndCase() override {
    if (m_desk) m_desk->ReleaseHeldInput();
    m_clients.clear();
  }

 private:
  x11test::XServer m_server;
  std::unique_ptr<plat::Desktop> m_desk;
  Display* m_dpy = nullptr;
  std::map<Hwnd, std::unique_ptr<x11test::TestClient>> m_clients;
};

// ---- the cases ----------------------------------------------------------------------------

// Opens a window and gives it the keyboard.
Hwnd Focused(Stage& s, WindowAsk ask = {}) {
  const Hwnd w = s.Open(ask);
  EXPECT_TRUE(x11test::WaitUntil(5000, [&] { return s.Desk().SetForegroundWindow(w); }));
  EXPECT_TRUE(x11test::WaitUntil(5000, [&] { return s.Desk().GetForegroundWindow() == w; }));
  return w;
}

bool Down(plat::Desktop& d, int vkCode) { return (d.GetAsyncKeyState(vkCode) & 0x8000) != 0; }

int Absolute(int pixel, int size) { return static_cast<int>(pixel * (65536.0f / size)); }

plat::InputEvent MoveTo(Point p) {
  return plat::InputEvent::Mouse(Absolute(p.x, kScreenWidth), Absolute(p.y, kScreenHeight), 0,
                                 plat::mouseflag::kMove | plat::mouseflag::kAbsolute);
}

void KeysGoDownAndUp(Stage& s) {
  plat::Desktop& d = s.Desk();
  Focused(s);
  d.KeyEvent(plat::vk::kShift, 0x2A, 0);
  EXPECT_TRUE(Down(d, plat::vk::kShift));
  EXPECT_TRUE(Down(d, plat::vk::kLShift)) << "the generic Shift is the left one";
  EXPECT_FALSE(Down(d, plat::vk::kRShift));
  d.SendInput({plat::InputEvent::Key(plat::vk::kLControl, 0x1D, 0)});
  EXPECT_TRUE(Down(d, plat::vk::kControl)) << "a side's Control is the generic one too";
  d.SendInput({plat::InputEvent::Key(plat::vk::kLControl, 0x1D, plat::keyflag::kKeyUp)});
  d.KeyEvent(plat::vk::kShift, 0x2A, plat::keyflag::kKeyUp);
  EXPECT_FALSE(Down(d, plat::vk::kShift));
  EXPECT_FALSE(Down(d, plat::vk::kControl));
  EXPECT_TRUE(s.NothingHeld());
}

void HeldInputIsReleased(Stage& s) {
  plat::Desktop& d = s.Desk();
  const Hwnd w = Focused(s);
  const Point o = s.ClientOrigin(w);
  ASSERT_TRUE(d.SetCursorPos(o.x + 50, o.y + 40));
  // Held before the step: stays. Pressed by the step: let go when the step fails.
  d.SendInput({plat::InputEvent::Key(plat::vk::kShift, 0x2A, 0)});
  const uint64_t mark = plat::Desktop::HeldInputMark();
  d.SendInput({plat::InputEvent::Key('K', 0x25, 0),
               plat::InputEvent::Mouse(0, 0, 0, plat::mouseflag::kLeftDown)});
  EXPECT_TRUE(Down(d, 'K'));
  EXPECT_FALSE(s.NothingHeld());
  d.ReleaseHeldInputSince(mark);
  EXPECT_FALSE(Down(d, 'K'));
  EXPECT_TRUE(Down(d, plat::vk::kShift));
  const std::vector<std::string> buttons = s.Buttons(w, 2);
  EXPECT_EQ(buttons, (std::vector<std::string>{fmt::format("press 1 {} {}", o.x + 50, o.y + 40),
                                               fmt::format("release 1 {} {}", o.x + 50, o.y + 40)}));
  // The end of the run lets go of the rest.
  d.ReleaseHeldInput();
  EXPECT_FALSE(Down(d, plat::vk::kShift));
  EXPECT_TRUE(s.NothingHeld());
}

void CursorLandsWherePlaced(Stage& s) {
  plat::Desktop& d = s.Desk();
  EXPECT_EQ(d.ScreenWidth(), kScreenWidth);
  EXPECT_EQ(d.ScreenHeight(), kScreenHeight);
  Point p;
  ASSERT_TRUE(d.SetCursorPos(300, 200));
  ASSERT_TRUE(d.GetCursorPos(&p));
  EXPECT_EQ(p, (Point{300, 200}));
  // Absolute moves as the player computes them land on the pixel, corners included.
  for (const Point want : {Point{0, 0}, Point{1, 1}, Point{640, 480}, Point{959, 539},
                           Point{kScreenWidth - 1, kScreenHeight - 1}}) {
    SCOPED_TRACE(fmt::format("{},{}", want.x, want.y));
    EXPECT_EQ(d.SendInput({MoveTo(want)}), 1u);
    EXPECT_TRUE(x11test::WaitUntil(2000, [&] { return d.GetCursorPos(&p) && p == want; }))
        << "at " << p.x << "," << p.y;
  }
  // A place outside the screen stops at its edge.
  ASSERT_TRUE(d.SetCursorPos(kScreenWidth + 50, -20));
  ASSERT_TRUE(d.GetCursorPos(&p));
  EXPECT_EQ(p, (Point{kScreenWidth - 1, 0}));
}

void ClicksAndDragsArriveWhereMade(Stage& s) {
  plat::Desktop& d = s.Desk();
  const Hwnd w = Focused(s);
  const Point o = s.ClientOrigin(w);
  const Point a{o.x + 30, o.y + 20}, b{o.x + 200, o.y + 150}, c{o.x + 100, o.y + 100};
  using plat::InputEvent;
  namespace mf = plat::mouseflag;
  // Each press is taken before the pointer goes on: a window manager holds the pointer still
  // while it looks at a press on a window, and X queues the buttons, not the motion, meanwhile.
  Point at;
  d.SendInput({MoveTo(a), InputEvent::Mouse(0, 0, 0, mf::kLeftDown)});
  s.Buttons(w, 1);
  d.SendInput({MoveTo(b)});
  EXPECT_TRUE(x11test::WaitUntil(2000, [&] { return d.GetCursorPos(&at) && at == b; }));
  d.SendInput({InputEvent::Mouse(0, 0, 0, mf::kLeftUp)});
  s.Buttons(w, 2);
  d.SendInput({MoveTo(c), InputEvent::Mouse(0, 0, 0, mf::kRightDown)});
  s.Buttons(w, 3);
  d.SendInput({InputEvent::Mouse(0, 0, 0, mf::kRightUp)});
  EXPECT_EQ(d.WindowFromPoint(c), w);
  const std::vector<std::string> want = {
      fmt::format("press 1 {} {}", a.x, a.y), fmt::format("release 1 {} {}", b.x, b.y),
      fmt::format("press 3 {} {}", c.x, c.y), fmt::format("release 3 {} {}", c.x, c.y)};
  EXPECT_EQ(s.Buttons(w, want.size()), want);
  EXPECT_TRUE(s.NothingHeld());
}

void TypedTextArrivesWhole(Stage& s) {
  const Hwnd w = Focused(s);
  CKeyboardInput keyboard;
  keyboard.m_PauseAfterKeyDown = keyboard.m_PauseAfterKeyUp = 0;
  keyboard.TypeString(L"Hello, World? (1+2=3) ~a_b|c");
  keyboard.SendKeys(L"+xy");
  std::string got;
  EXPECT_TRUE(s.TextBecomes(w, "Hello, World? (1+2=3) ~a_b|cXy", &got)) << "typed: " << got;
  EXPECT_TRUE(s.NothingHeld());
}

void WindowsAreListedFoundActivatedAndClosed(Stage& s) {
  plat::Desktop& d = s.Desk();
  WindowAsk ask;
  const Hwnd w = s.Open(ask);
  ASSERT_NE(w, plat::kNullWindow);
  bool listed = false;
  EXPECT_TRUE(d.EnumWindows([&](Hwnd h) { return !(listed = h == w); }));
  EXPECT_TRUE(listed);
  const std::wstring cls = L"kxcontract", title = L"CONTRACT kx4712", other = L"Contract Kx";
  EXPECT_EQ(d.FindWindow(&cls, &title), w) << "class and title match without letter case";
  EXPECT_EQ(d.FindWindow(nullptr, &title), w);
  EXPECT_EQ(d.FindWindow(&cls, nullptr), w);
  EXPECT_EQ(d.FindWindow(nullptr, &other), plat::kNullWindow) << "the whole title must match";
  EXPECT_EQ(d.GetWindowText(w), L"Contract Kx4712");
  EXPECT_EQ(d.GetClassName(w), L"KxContract");
  EXPECT_TRUE(d.IsWindowVisible(w));
  EXPECT_EQ(d.GetParent(w), plat::kNullWindow);
  uint32_t pid = 0;
  EXPECT_NE(d.GetWindowThreadProcessId(w, &pid), 0u);
  EXPECT_EQ(pid, s.PidOf(w));
  // A second window takes the foreground; asking for the first brings it back.
  WindowAsk second;
  second.title = "Contract Other";
  second.place = Rect{700, 500, 900, 650};
  const Hwnd w2 = Focused(s, second);
  EXPECT_EQ(d.GetForegroundWindow(), w2);
  EXPECT_TRUE(d.SetForegroundWindow(w));
  EXPECT_TRUE(x11test::WaitUntil(kSettled, [&] { return d.GetForegroundWindow() == w; }));
  // A close request closes a window that takes it...
  EXPECT_TRUE(d.PostMessage(w2, plat::wm::kClose, 0, 0));
  s.CloseHandled(w2);
  EXPECT_TRUE(x11test::WaitUntil(kSettled, [&] { return !d.IsWindow(w2); }));
  const std::wstring gone = L"contract other";
  EXPECT_EQ(d.FindWindow(nullptr, &gone), plat::kNullWindow);
  // ...and the handle is an invalid one afterwards.
  EXPECT_EQ(d.GetWindowText(w2), L"");
  EXPECT_EQ(plat::Desktop::LastError(), plat::winerr::kInvalidWindowHandle);
}

void RefusedCloseKeepsTheWindow(Stage& s) {
  plat::Desktop& d = s.Desk();
  WindowAsk ask;
  ask.ignoreClose = true;
  const Hwnd w = s.Open(ask);
  EXPECT_TRUE(d.PostMessage(w, plat::wm::kSysCommand, plat::wm::kScClose, 0));
  s.CloseHandled(w);
  EXPECT_TRUE(d.IsWindow(w));
  EXPECT_EQ(d.GetWindowText(w), L"Contract Kx4712");
}

void WindowsMoveMinimizeAndRestore(Stage& s) {
  plat::Desktop& d = s.Desk();
  const Hwnd w = s.Open(WindowAsk{});
  const Rect moved{300, 250, 300 + 400, 250 + 300};
  Rect r;
  EXPECT_TRUE(d.MoveWindow(w, moved.left, moved.top, moved.Width(), moved.Height(), true));
  EXPECT_TRUE(x11test::WaitUntil(kSettled, [&] { return d.GetWindowRect(w, &r) && r == moved; }))
      << r.left << "," << r.top << " " << r.Width() << "x" << r.Height();
  EXPECT_FALSE(d.MoveWindow(w, 0, 0, -1, 10, true)) << "a negative size is refused";
  EXPECT_EQ(plat::Desktop::LastError(), plat::winerr::kInvalidParameter);
  EXPECT_TRUE(d.ShowWindow(w, plat::ShowCommand::kMinimize)) << "it was visible before";
  EXPECT_TRUE(x11test::WaitUntil(kSettled, [&] { return d.IsIconic(w); }));
  EXPECT_TRUE(d.GetWindowRect(w, &r));
  EXPECT_EQ(r, (Rect{-32000, -32000, -32000 + 160, -32000 + 28}));
  d.ShowWindow(w, plat::ShowCommand::kRestore);
  EXPECT_TRUE(x11test::WaitUntil(kSettled, [&] { return !d.IsIconic(w); }));
  EXPECT_TRUE(x11test::WaitUntil(kSettled, [&] { return d.GetWindowRect(w, &r) && r == moved; }))
      << r.left << "," << r.top << " " << r.Width() << "x" << r.Height();
  EXPECT_TRUE(d.IsWindowVisible(w));
}

void BalloonShowsWhereAskedAndHides(Stage& s) {
  std::unique_ptr<plat::Balloon> balloon = s.MakeBalloon();
  balloon->SetTexts(L"Type the name", L"Step 3", L"demo", false);
  balloon->ShowTopmostAt(100, 120, 300, 40);
  BalloonSeen seen;
  EXPECT_TRUE(x11test::WaitUntil(kSettled, [&] { return (seen = s.SeeBalloon(*balloon)).visible; }));
  EXPECT_EQ(seen.place, (Rect{100, 120, 400, 160}));
  EXPECT_EQ(seen.texts, "Type the name\nStep 3\ndemo");
  balloon->Hide();
  EXPECT_TRUE(x11test::WaitUntil(kSettled, [&] { return !s.SeeBalloon(*balloon).visible; }));
}

void CapturesShowTheDrawnArea(Stage& s) {
  plat::Desktop& d = s.Desk();
  WindowAsk ask;
  ask.pattern = true;
  ask.place = Rect{400, 300, 400 + 160, 300 + 120};
  const Hwnd w = s.Open(ask);
  const Point o = s.ClientOrigin(w);
  plat::Image shot;
  ASSERT_TRUE(d.CaptureScreen(Rect{o.x, o.y, o.x + 160, o.y + 120}, &shot));
  EXPECT_TRUE(shot == Pattern(160, 120)) << "the capture is not the drawn pattern";
  // An inner part of the window, from its own offset.
  ASSERT_TRUE(d.CaptureScreen(Rect{o.x + 10, o.y + 20, o.x + 14, o.y + 22}, &shot));
  ASSERT_EQ(shot.width, 4);
  ASSERT_EQ(shot.height, 2);
  EXPECT_EQ(shot.Pixel(3, 1), Pattern(160, 120).Pixel(13, 21));
  // Outside the screen the pixels are black.
  ASSERT_TRUE(d.CaptureScreen(Rect{-4, -4, 4, 4}, &shot));
  EXPECT_EQ(shot.Pixel(0, 0), 0u);
  EXPECT_EQ(shot.Pixel(3, 3), 0u);
  // A size of nothing is refused.
  EXPECT_FALSE(d.CaptureScreen(Rect{10, 10, 10, 20}, &shot));
  EXPECT_EQ(plat::Desktop::LastError(), plat::winerr::kInvalidParameter);
}

void ClipboardTextRoundTrips(Stage& s) {
  plat::Desktop& d = s.Desk();
  const std::wstring text = L"Kx clipboard: äöü € ☃ \"quoted\"\r\nsecond line";
  const uint32_t before = d.GetClipboardSequenceNumber();
  ASSERT_TRUE(d.OpenClipboard(plat::kNullWindow));
  EXPECT_TRUE(d.EmptyClipboard());
  EXPECT_TRUE(d.SetClipboardText(plat::cf::kUnicodeText, text));
  EXPECT_TRUE(d.CloseClipboard());
  EXPECT_GT(d.GetClipboardSequenceNumber(), before);
  EXPECT_TRUE(d.IsClipboardFormatAvailable(plat::cf::kUnicodeText));
  EXPECT_TRUE(d.IsClipboardFormatAvailable(plat::cf::kText)) << "text formats convert";
  std::wstring got;
  ASSERT_TRUE(d.OpenClipboard(plat::kNullWindow));
  EXPECT_TRUE(d.GetClipboardText(plat::cf::kUnicodeText, &got));
  EXPECT_EQ(got, text);
  // Emptied, it has no text to give.
  EXPECT_TRUE(d.EmptyClipboard());
  EXPECT_FALSE(d.GetClipboardText(plat::cf::kUnicodeText, &got));
  EXPECT_EQ(plat::Desktop::LastError(), plat::winerr::kNotFound);
  EXPECT_TRUE(d.CloseClipboard());
  // Closed, it cannot be emptied.
  EXPECT_FALSE(d.EmptyClipboard());
  EXPECT_EQ(plat::Desktop::LastError(), plat::deskerr::kClipboardNotOpen);
}

void UnansweredMessageBoxTimesOut(Stage& s) {
  EXPECT_EQ(s.Desk().MessageBox(L"Nobody answers", L"Kx contract", plat::mb::kOk, 150),
            plat::mb::kIdTimeout);
}

struct Case {
  const char* name;
  void (*run)(Stage&);
};

const Case kCases[] = {
    {"KeysGoDownAndUp", KeysGoDownAndUp},
    {"HeldInputIsReleased", HeldInputIsReleased},
    {"CursorLandsWherePlaced", CursorLandsWherePlaced},
    {"ClicksAndDragsArriveWhereMade", ClicksAndDragsArriveWhereMade},
    {"TypedTextArrivesWhole", TypedTextArrivesWhole},
    {"WindowsAreListedFoundActivatedAndClosed", WindowsAreListedFoundActivatedAndClosed},
    {"RefusedCloseKeepsTheWindow", RefusedCloseKeepsTheWindow},
    {"WindowsMoveMinimizeAndRestore", WindowsMoveMinimizeAndRestore},
    {"CapturesShowTheDrawnArea", CapturesShowTheDrawnArea},
    {"ClipboardTextRoundTrips", ClipboardTextRoundTrips},
    {"UnansweredMessageBoxTimesOut", UnansweredMessageBoxTimesOut},
    {"BalloonShowsWhereAskedAndHides", BalloonShowsWhereAskedAndHides},
};

void RunTable(Stage& stage) {
  plat::ScopedDesktop installed(stage.Desk());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.run(stage);
    stage.EndCase();
  }
}

TEST(DesktopContract, SimAnswersTheTable) {
  SimStage stage;
  RunTable(stage);
}

TEST(DesktopContract, X11AnswersTheTable) {
  X11Stage stage;
  ASSERT_TRUE(stage.Ready()) << "no x11 desktop on the test's Xvfb";
  RunTable(stage);
}

}  // namespace
