// The x11 desktop against a real X server: typing (US and German layouts, accented and
// out-of-layout characters), key combinations, window lookup and window changes, clicks and
// wheel, captures against the painted pattern, the clipboard with xclip as the peer, message
// boxes answered by a click, and no key left down. Each case runs under a bare Xvfb and under
// Xvfb with openbox.
#include "x11_fixture.h"

#include <opencv2/imgcodecs.hpp>

#include "core/script/qel_command.h"
#include "core/desk/keyboard_input.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "host/host_context.h"
#include "core/desk/windows_utils.h"
#include "platform/desktop/message_box.h"
#include "platform/base/paths.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "../../../test_support.h"

#include <fmt/format.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <atomic>
#include <thread>

namespace {

using x11test::TestClient;
using x11test::WaitUntil;

class X11Desktop : public x11test::DesktopFixture<::testing::TestWithParam<bool>> {
 protected:
  void SetUp() override { StartDesktop(GetParam()); }
  bool Wm() const { return GetParam(); }

  /// Starts a client and gives it the keyboard focus.
  std::unique_ptr<TestClient> FocusedClient(std::vector<std::string> args = {}) {
    auto client = std::make_unique<TestClient>(std::move(args));
    const plat::Hwnd w = client->Window();
    EXPECT_NE(w, 0u) << "the test client did not map its window";
    EXPECT_TRUE(WaitUntil(5000, [&] { return m_desktop->SetForegroundWindow(w); }));
    EXPECT_FALSE(client->WaitLine("focus in").empty()) << "the client never got the focus";
    return client;
  }

  /// Types with the keyboard service; with the player's own pauses after each key when asked,
  /// else with every pause off.
  void Type(const std::wstring& text, bool sendKeys, bool pauses = false) {
    CKeyboardInput keyboard;
    if (!pauses) keyboard.m_PauseAfterKeyDown = keyboard.m_PauseAfterKeyUp = 0;
    if (sendKeys) {
      keyboard.SendKeys(text);
    } else {
      keyboard.TypeString(text);
    }
  }

  void Click(int x, int y, uint32_t down, uint32_t up) {
    const int w = m_desktop->ScreenWidth(), h = m_desktop->ScreenHeight();
    auto abs = [](int p, int size) { return static_cast<int>(p * (65536.0f / size)); };
    m_desktop->SendInput({plat::InputEvent::Mouse(abs(x, w), abs(y, h), 0,
                                                  plat::mouseflag::kMove | plat::mouseflag::kAbsolute),
                          plat::InputEvent::Mouse(0, 0, 0, down), plat::InputEvent::Mouse(0, 0, 0, up)});
  }

  /// Clicks the centre of the labelled button of the titled window until the dialog's thread
  /// is done: a window manager may still be placing the dialog when the first click comes.
  bool ClickUntilDone(const std::wstring& title, const std::wstring& label,
                      const std::atomic<bool>& done);
};

// Whether the window's rectangle becomes the wanted one within a bounded time.
::testing::AssertionResult RectBecomes(plat::Desktop& desktop, plat::Hwnd w, const plat::Rect& want) {
  plat::Rect r;
  if (WaitUntil(3000, [&] { return desktop.GetWindowRect(w, &r) && r == want; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rectangle " << r.left << "," << r.top << " "
                                       << r.Width() << "x" << r.Height();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

std::string Name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Openbox" : "Bare"; }

INSTANTIATE_TEST_SUITE_P(Server, X11Desktop, ::testing::Values(false, true), Name);

// ---- keyboard ---------------------------------------------------------------------------

TEST_P(X11Desktop, TypedTextsArriveWholeOnUsAndGermanLayouts) {
  struct Row {
    const char* layout;
    const wchar_t* windowsName;
  };
  const Row rows[] = {{"us", L"00000409"}, {"de", L"00000407"}};
  // ASCII with shifted characters, accented Latin letters (dead keys on German through
  // SendKeys), AltGr characters, and characters of no layout (the Unicode road, one outside
  // the basic plane).
  const std::wstring text = L"Hello, World? @[]~|\\ <> äöüß ÄÖÜ éèêñ € ☃ Ωλ 𝄞 €.";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.layout);
    ASSERT_EQ(x11test::Run({"setxkbmap", "-display", m_server.display(), row.layout}), 0);
    for (bool sendKeys : {false, true}) {
      SCOPED_TRACE(sendKeys ? "SendKeys" : "TypeString");
      auto client = FocusedClient();
      EXPECT_EQ(m_desktop->KeyboardLayoutName(), row.windowsName);
      // The player's pauses, as scenarios type: a client on a loaded machine may read the map
      // of a spare key late.
      Type(text, sendKeys, true);
      const std::string want = plat::ToUtf8(text);
      EXPECT_TRUE(WaitUntil(8000, [&] { return client->Text() == want; }))
          << "typed: " << client->Text() << "\nwanted: " << want << "\n" << Joined(client->Lines());
      EXPECT_TRUE(x11test::KeysDown(m_server.display()).empty());
    }
  }
}

TEST_P(X11Desktop, VkKeyScanFollowsTheXkbMap) {
  struct Row {
    const char* layout;
    wchar_t ch;
    int16_t expected;  // shift state and virtual key
  };
  const Row rows[] = {
      {"us", L'a', 0x041}, {"us", L'A', 0x141}, {"us", L'@', 0x132}, {"us", L'z', 0x05A},
      {"us", L'ä', -1},    {"de", L'z', 0x05A}, {"de", L'y', 0x059}, {"de", L'@', 0x651},
      {"de", L'€', 0x645}, {"de", L'^', 0x0C0}, {"de", L'"', 0x132}, {"de", L'☃', -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.layout) + " " + plat::ToUtf8(std::wstring(1, row.ch)));
    ASSERT_EQ(x11test::Run({"setxkbmap", "-display", m_server.display(), row.layout}), 0);
    EXPECT_EQ(m_desktop->VkKeyScan(row.ch), row.expected);
  }
  // The German circumflex is a dead key: its character carries the dead-key bit.
  EXPECT_EQ(m_desktop->MapVirtualKey(0xC0, 2), 0x80000000u | L'^');
}

TEST_P(X11Desktop, KeyCombinationsArriveAsPressedReleasedPairs) {
  auto client = FocusedClient();
  Type(L"{CTRLDOWN}c{CTRLUP}!{F9}+a", true);
  const std::vector<std::string> want = {
      "key press Control_L", "key press c",       "key release c", "key release Control_L",
      "key press Alt_L",     "key press F9",      "key release F9", "key release Alt_L",
      "key press Shift_L",   "key press A",       "key release A", "key release Shift_L"};
  std::vector<std::string> keys;
  EXPECT_TRUE(WaitUntil(5000, [&] {
    keys.clear();
    for (const std::string& l : client->Lines()) {
      if (l.rfind("key ", 0) == 0) keys.push_back(l);
    }
    return keys.size() >= want.size();
  }));
  EXPECT_EQ(keys, want);
}

TEST_P(X11Desktop, HeldKeysAndButtonsAreReleasedOnRequest) {
  auto client = FocusedClient();
  plat::Rect r;
  ASSERT_TRUE(m_desktop->GetWindowRect(client->Window(), &r));
  ASSERT_TRUE(m_desktop->SetCursorPos(r.left + r.Width() / 2, r.top + r.Height() / 2));
  m_desktop->SendInput({plat::InputEvent::Key(plat::vk::kShift, 0x2A, 0),
                        plat::InputEvent::Key('K', 0x25, 0),
                        plat::InputEvent::Mouse(0, 0, 0, plat::mouseflag::kLeftDown)});
  bool button = false;
  EXPECT_TRUE(WaitUntil(3000, [&] { return x11test::KeysDown(m_server.display(), &button).size() == 2; }));
  EXPECT_TRUE(button);
  m_desktop->ReleaseHeldInput();
  EXPECT_TRUE(x11test::KeysDown(m_server.display(), &button).empty());
  EXPECT_FALSE(button);
  // The key's release, under its small or its capital name: one wait for either.
  EXPECT_TRUE(WaitUntil(10000, [&] {
    for (const std::string& line : client->Lines())
      if (line.rfind("key release k", 0) == 0 || line.rfind("key release K", 0) == 0) return true;
    return false;
  }));
  EXPECT_FALSE(client->WaitLine("button release 1").empty());
}

TEST_P(X11Desktop, ToggleKeysReportTheirState) {
  auto client = FocusedClient();
  const bool before = (m_desktop->GetKeyState(plat::vk::kCapital) & 1) != 0;
  m_desktop->KeyEvent(plat::vk::kCapital, 0x3A, 0);
  m_desktop->KeyEvent(plat::vk::kCapital, 0x3A, plat::keyflag::kKeyUp);
  EXPECT_NE((m_desktop->GetKeyState(plat::vk::kCapital) & 1) != 0, before);
  m_desktop->KeyEvent(plat::vk::kCapital, 0x3A, 0);
  m_desktop->KeyEvent(plat::vk::kCapital, 0x3A, plat::keyflag::kKeyUp);
  EXPECT_EQ((m_desktop->GetKeyState(plat::vk::kCapital) & 1) != 0, before);
}

// The desktop answers for the modifier keys without asking the server before every typed
// character; a modifier key that another client (the user) holds must still show, also one
// pressed while a key of ours holds the same modifier, and typing lets go of it first.
TEST_P(X11Desktop, ModifiersThatAnotherClientHoldsShowAndAreReleasedBeforeTyping) {
  auto client = FocusedClient();
  Display* user = XOpenDisplay(m_server.display().c_str());
  ASSERT_NE(user, nullptr);
  auto userKey = [&](KeySym sym, bool press) {
    XTestFakeKeyEvent(user, XKeysymToKeycode(user, sym), press ? True : False, CurrentTime);
    XSync(user, False);
  };
  auto down = [&](int vk) { return (m_desktop->GetKeyState(vk) & 0x8000) != 0; };
  Type(L"ab", false);  // the desktop has read the keys down just now
  userKey(XK_Shift_L, true);
  // Within the time for which the desktop keeps a reading of the modifier keys (a second).
  EXPECT_TRUE(WaitUntil(800, [&] { return down(plat::vk::kShift); }));
  Type(L"cd", false);
  EXPECT_TRUE(WaitUntil(5000, [&] { return client->Text() == "abcd"; })) << client->Text();
  EXPECT_FALSE(down(plat::vk::kShift));

  // Our left Shift down: the server's modifiers do not change when the user's right Shift
  // goes down too.
  m_desktop->SendInput({plat::InputEvent::Key(plat::vk::kLShift, 0x2A, 0)});
  EXPECT_TRUE(down(plat::vk::kLShift));
  EXPECT_FALSE(down(plat::vk::kRShift));
  userKey(XK_Shift_R, true);
  EXPECT_TRUE(WaitUntil(800, [&] { return down(plat::vk::kRShift); }));
  m_desktop->SendInput({plat::InputEvent::Key(plat::vk::kLShift, 0x2A, plat::keyflag::kKeyUp)});
  EXPECT_TRUE(down(plat::vk::kShift));  // the user's still
  userKey(XK_Shift_R, false);
  EXPECT_TRUE(WaitUntil(800, [&] { return !down(plat::vk::kShift); }));
  XCloseDisplay(user);
  EXPECT_TRUE(x11test::KeysDown(m_server.display()).empty());
}

// ---- windows ----------------------------------------------------------------------------

TEST_P(X11Desktop, WindowLookupFindsTheClientByProcessClassAndTitle) {
  TestClient client({"--title", "Lookup Kx4711", "--class", "KxLookup"});
  const plat::Hwnd w = client.Window();
  ASSERT_NE(w, 0u);
  const std::wstring cls = L"kxlookup", title = L"lookup kx4711";
  EXPECT_EQ(m_desktop->FindWindow(&cls, &title), w);
  EXPECT_EQ(m_desktop->GetWindowText(w), L"Lookup Kx4711");
  EXPECT_EQ(m_desktop->GetClassName(w), L"KxLookup");
  uint32_t pid = 0;
  EXPECT_NE(m_desktop->GetWindowThreadProcessId(w, &pid), 0u);
  EXPECT_EQ(pid, static_cast<uint32_t>(client.pid()));
  std::wstring image;
  ASSERT_TRUE(m_desktop->QueryProcessImageName(pid, &image));
  EXPECT_NE(image.find(L"x11_test_client"), std::wstring::npos);
  EXPECT_TRUE(m_desktop->IsWindowVisible(w));
  // The player's own lookups over the desktop interface.
  EXPECT_EQ(CWindowsUtils::FindWindowByClassAndName(L"KxLookup", L"Lookup Kx4711", false, 3, false, true), w);
  // By the process's name as Linux gives it (no ".exe"), as a script writes it with or
  // without the extension, in any letter case; a name that only begins alike finds nothing.
  struct ByProcess {
    const wchar_t* process;
    const wchar_t* filter;
    plat::Hwnd expected;
  };
  const ByProcess byProcess[] = {
      {L"x11_test_client.exe", L"", w},  {L"x11_test_client", L"[lookup kx4711]", w},
      {L"X11_Test_Client.EXE", L"kx47", w}, {L"x11_test", L"", 0},
      {L"x11_test_client.exe", L"other", 0},
  };
  for (const ByProcess& row : byProcess) {
    SCOPED_TRACE(plat::ToUtf8(row.process));
    EXPECT_EQ(CWindowsUtils::FindWindowByProcessName(row.process, row.filter, false, true), row.expected);
  }
  // Enumeration lists it, topmost first.
  std::vector<plat::Hwnd> tops;
  m_desktop->EnumWindows([&](plat::Hwnd h) { return tops.push_back(h), true; });
  EXPECT_NE(std::find(tops.begin(), tops.end(), w), tops.end());
  EXPECT_EQ(m_desktop->GetParent(w), plat::kNullWindow);
}

TEST_P(X11Desktop, WindowChangesAreCarriedOut) {
  auto client = FocusedClient({"--title", "Changes"});
  const plat::Hwnd w = client->Window();
  EXPECT_EQ(m_desktop->GetForegroundWindow(), w);

  ASSERT_TRUE(m_desktop->MoveWindow(w, 200, 150, 500, 300, true));
  plat::Rect r;
  ASSERT_TRUE(RectBecomes(*m_desktop, w, plat::Rect{200, 150, 700, 450}));
  EXPECT_FALSE(client->WaitLine("configure").empty());

  m_desktop->ShowWindow(w, plat::ShowCommand::kMaximize);
  EXPECT_TRUE(WaitUntil(3000, [&] { return m_desktop->IsZoomed(w); }));
  m_desktop->ShowWindow(w, plat::ShowCommand::kRestore);
  EXPECT_TRUE(WaitUntil(3000, [&] { return !m_desktop->IsZoomed(w); }));
  // The size comes back; where a manager puts the restored frame is its own choice.
  EXPECT_TRUE(WaitUntil(3000, [&] { return m_desktop->GetWindowRect(w, &r) && r.Width() == 500 && r.Height() == 300; }));

  m_desktop->ShowWindow(w, plat::ShowCommand::kMinimize);
  EXPECT_TRUE(WaitUntil(3000, [&] { return m_desktop->IsIconic(w); }));
  EXPECT_TRUE(m_desktop->IsWindowVisible(w));
  ASSERT_TRUE(m_desktop->GetWindowRect(w, &r));
  EXPECT_EQ(r.left, -32000);
  m_desktop->ShowWindow(w, plat::ShowCommand::kRestore);
  EXPECT_TRUE(WaitUntil(3000, [&] { return !m_desktop->IsIconic(w); }));

  EXPECT_TRUE(m_desktop->PostMessage(w, plat::wm::kClose, 0, 0));
  EXPECT_FALSE(client->WaitLine("client WM_DELETE_WINDOW").empty());
  EXPECT_TRUE(WaitUntil(5000, [&] { return client->Exited(); }));
  EXPECT_TRUE(WaitUntil(3000, [&] { return !m_desktop->IsWindow(w); }));
}

TEST_P(X11Desktop, AClientThatIgnoresCloseKeepsItsWindowAndNobodyWaits) {
  TestClient client({"--ignore-close", "--title", "Stubborn"});
  const plat::Hwnd w = client.Window();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(m_desktop->PostMessage(w, plat::wm::kSysCommand, plat::wm::kScClose, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(client.WaitLine("client WM_DELETE_WINDOW ignored").empty());
  EXPECT_TRUE(m_desktop->IsWindow(w));
}

// ---- mouse ------------------------------------------------------------------------------

TEST_P(X11Desktop, ClicksAndWheelNotchesLandAtTheAskedPixel) {
  auto client = FocusedClient({"--x", "300", "--y", "200", "--w", "400", "--h", "300"});
  plat::Rect r;
  ASSERT_TRUE(m_desktop->GetWindowRect(client->Window(), &r));
  const int x = r.left + 137, y = r.top + 91;
  Click(x, y, plat::mouseflag::kLeftDown, plat::mouseflag::kLeftUp);
  Click(x + 1, y + 1, plat::mouseflag::kRightDown, plat::mouseflag::kRightUp);
  m_desktop->SendInput({plat::InputEvent::Mouse(0, 0, 360, plat::mouseflag::kWheel),
                        plat::InputEvent::Mouse(0, 0, -240, plat::mouseflag::kWheel)});
  EXPECT_EQ(client->WaitLine("button press 1"), fmt::format("button press 1 {} {}", x, y));
  EXPECT_EQ(client->WaitLine("button press 3"), fmt::format("button press 3 {} {}", x + 1, y + 1));
  EXPECT_TRUE(WaitUntil(3000, [&] {
    int up = 0, down = 0;
    for (const std::string& l : client->Lines()) {
      up += l.rfind("button release 4", 0) == 0;
      down += l.rfind("button release 5", 0) == 0;
    }
    return up == 3 && down == 2;
  }));
  plat::Point p;
  ASSERT_TRUE(m_desktop->GetCursorPos(&p));
  EXPECT_EQ(p, (plat::Point{x + 1, y + 1}));
}

// ---- screen -----------------------------------------------------------------------------

// The test client's pattern at pixel (x, y) of its window.
uint32_t Pattern(int x, int y) {
  return (((x * 7) & 255u) << 16) | (((y * 5) & 255u) << 8) | ((x + y) & 255u);
}

// The pixels of a capture of area that differ from the pattern inside the window and from
// black outside it, or whose alpha is not opaque.
int PatternMismatches(const plat::Image& image, const plat::Rect& area, const plat::Rect& window) {
  int wrong = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int sx = area.left + x, sy = area.top + y;
      const bool inWindow = sx >= window.left && sx < window.right && sy >= window.top && sy < window.bottom;
      const uint32_t want = inWindow ? Pattern(sx - window.left, sy - window.top) : 0;
      const size_t i = (static_cast<size_t>(y) * image.width + x) * 4;
      if (image.Pixel(x, y) != want || image.bgra[i + 3] != 0xFF) ++wrong;
    }
  }
  return wrong;
}

// A client painting the pattern without a frame at the bottom-right corner of the screen,
// captured through a rectangle that runs past the right and bottom edges; what lies off the
// screen is black, and so is a rectangle wholly off it (that request never reaches the server).
void ExpectCapturesOfThePattern(plat::Desktop& desktop) {
  TestClient client({"--pattern", "--override", "--x", "1800", "--y", "1000", "--w", "120", "--h", "80"});
  ASSERT_NE(client.Window(), 0u);
  const plat::Rect window{1800, 1000, 1920, 1080};
  const plat::Rect area{1790, 990, 1990, 1150};
  ASSERT_FALSE(client.WaitLine("painted").empty()) << "the client did not paint its pattern";
  plat::Image image;
  ASSERT_TRUE(desktop.CaptureScreen(area, &image));
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 160);
  EXPECT_EQ(PatternMismatches(image, area, window), 0);
  // An odd width: most rows of the picture start off any 16-byte boundary, and the screen's
  // part of a row is no whole number of 4-pixel groups.
  const plat::Rect odd{1797, 995, 1990, 1150};
  ASSERT_TRUE(desktop.CaptureScreen(odd, &image));
  ASSERT_EQ(image.width, 193);
  EXPECT_EQ(PatternMismatches(image, odd, window), 0);
  ASSERT_TRUE(desktop.CaptureScreen(plat::Rect{-500, -500, -400, -450}, &image));
  EXPECT_EQ(image.Pixel(50, 25), 0u);
  ASSERT_TRUE(desktop.CaptureWindow(client.Window(), &image));
  EXPECT_EQ(image.width, 120);
  EXPECT_EQ(PatternMismatches(image, window, window), 0);
}

TEST_P(X11Desktop, CapturesEqualThePaintedPatternAlsoPastTheScreenEdge) {
  ExpectCapturesOfThePattern(*m_desktop);
}

// A server without shared memory: every capture takes the XGetImage road, pixel for pixel
// the same.
TEST(X11DesktopWithoutShm, CapturesThroughXGetImageEqualThePaintedPattern) {
  x11test::XServer server;
  struct Stopper {
    x11test::XServer& server;
    ~Stopper() { server.StopAll(); }
  } stopper{server};
  server.Start(false, {"-extension", "MIT-SHM"});
  if (::testing::Test::HasFatalFailure()) return;
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  int opcode = 0, event = 0, error = 0;
  EXPECT_FALSE(XQueryExtension(d, "MIT-SHM", &opcode, &event, &error)) << "the server still has MIT-SHM";
  XCloseDisplay(d);
  {
    std::unique_ptr<plat::Desktop> desktop = plat::x11::CreateX11Desktop(server.display());
    plat::ScopedDesktop installed(*desktop);
    ExpectCapturesOfThePattern(*desktop);
  }
}

// The server's own picture of a root pixel as 0xRRGGBB, read on a connection of the test.
uint32_t RootPixel(const std::string& display, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0xDEADBEEF;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  const uint32_t pixel = image ? static_cast<uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF) : 0xDEADBEEF;
  if (image) XDestroyImage(image);
  XCloseDisplay(d);
  return pixel;
}

TEST_P(X11Desktop, WindowCapturesShowTheCoveredPartsOfTheWindow) {
  TestClient below({"--pattern", "--override", "--x", "300", "--y", "300", "--w", "120", "--h", "90"});
  ASSERT_NE(below.Window(), 0u);
  ASSERT_FALSE(below.WaitLine("painted").empty()) << "the client did not paint its pattern";
  // A white window over the lower right part of the pattern.
  TestClient above({"--override", "--x", "350", "--y", "340", "--w", "200", "--h", "200"});
  ASSERT_NE(above.Window(), 0u);
  const plat::Rect window{300, 300, 420, 390};
  ASSERT_TRUE(WaitUntil(5000, [&] { return RootPixel(m_server.display(), 400, 380) == 0xFFFFFF; }))
      << "the covering window is not on the screen";
  plat::Image image;
  bool screenArea = true;
  ASSERT_TRUE(m_desktop->CaptureWindow(below.Window(), &image, &screenArea));
  EXPECT_FALSE(screenArea);
  ASSERT_EQ(image.width, 120);
  ASSERT_EQ(image.height, 90);
  EXPECT_EQ(PatternMismatches(image, window, window), 0) << "the covered part is not the window's";
  // The screen area shows the cover.
  ASSERT_TRUE(m_desktop->CaptureScreen(window, &image));
  EXPECT_EQ(image.Pixel(100, 80), 0xFFFFFFu);
}

// Without Composite the capture is the window's area of the screen, and says so.
TEST(X11DesktopWithoutComposite, WindowCapturesFallBackToTheScreenArea) {
  x11test::XServer server;
  struct Stopper {
    x11test::XServer& server;
    ~Stopper() { server.StopAll(); }
  } stopper{server};
  server.Start(false, {"-extension", "Composite"});
  if (::testing::Test::HasFatalFailure()) return;
  std::unique_ptr<plat::Desktop> desktop = plat::x11::CreateX11Desktop(server.display());
  plat::ScopedDesktop installed(*desktop);
  TestClient below({"--pattern", "--override", "--x", "300", "--y", "300", "--w", "120", "--h", "90"});
  ASSERT_NE(below.Window(), 0u);
  ASSERT_FALSE(below.WaitLine("painted").empty());
  TestClient above({"--override", "--x", "350", "--y", "340", "--w", "200", "--h", "200"});
  ASSERT_NE(above.Window(), 0u);
  ASSERT_TRUE(WaitUntil(5000, [&] { return RootPixel(server.display(), 400, 380) == 0xFFFFFF; }));
  plat::Image image;
  bool screenArea = false;
  ASSERT_TRUE(desktop->CaptureWindow(below.Window(), &image, &screenArea));
  EXPECT_TRUE(screenArea);
  ASSERT_EQ(image.width, 120);
  EXPECT_EQ(image.Pixel(100, 80), 0xFFFFFFu);
  EXPECT_EQ(image.Pixel(10, 10), Pattern(10, 10));
}

TEST_P(X11Desktop, ClickMarkerIsARedCrossThatInputPassesAndCapturesLeaveOut) {
  TestClient client({"--pattern", "--override", "--x", "100", "--y", "100", "--w", "200", "--h", "200"});
  ASSERT_NE(client.Window(), 0u);
  ASSERT_FALSE(client.WaitLine("painted").empty());
  const std::string& display = m_server.display();
  const plat::Point at{200, 200};
  ASSERT_TRUE(m_desktop->DrawClickMarker(at));
  // The cross as the server shows it: 3 pixels thick, 10 pixels each way; the pattern
  // around it.
  struct Probe {
    int dx, dy;
    bool red;
  } probes[] = {{0, 0, true},   {-10, 0, true},  {10, 0, true},  {0, -10, true}, {0, 10, true},
                {-10, -1, true}, {10, 1, true},  {1, 10, true},  {-1, -10, true},
                {-11, 0, false}, {11, 0, false}, {0, 11, false}, {0, -11, false},
                {2, 2, false},   {-10, 2, false}, {5, -5, false}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(fmt::format("{},{}", p.dx, p.dy));
    const int x = at.x + p.dx, y = at.y + p.dy;
    EXPECT_EQ(RootPixel(display, x, y), p.red ? 0xFF0000u : Pattern(x - 100, y - 100));
  }
  // A click at the point reaches the window beneath.
  Click(at.x, at.y, plat::mouseflag::kLeftDown, plat::mouseflag::kLeftUp);
  EXPECT_FALSE(client.WaitLine("button press 1 200 200").empty()) << "the marker took the click";
  // Taken off, it leaves the pattern as it was.
  m_desktop->EndClickMarker();
  for (const Probe& p : probes) {
    const int x = at.x + p.dx, y = at.y + p.dy;
    EXPECT_EQ(RootPixel(display, x, y), Pattern(x - 100, y - 100)) << p.dx << "," << p.dy;
  }
  // Drawn again, a capture does not show it.
  ASSERT_TRUE(m_desktop->DrawClickMarker(at));
  ASSERT_EQ(RootPixel(display, at.x, at.y), 0xFF0000u);
  plat::Image image;
  ASSERT_TRUE(m_desktop->CaptureScreen(plat::Rect{at.x - 1, at.y - 1, at.x + 2, at.y + 2}, &image));
  EXPECT_EQ(image.Pixel(1, 1), Pattern(100, 100));
  m_desktop->EndClickMarker();
}

// ---- clipboard --------------------------------------------------------------------------

TEST_P(X11Desktop, ClipboardTextRoundTripsWithXclip) {
  const std::wstring text = L"Grüße ☃ — line\nsecond";
  ASSERT_TRUE(m_desktop->OpenClipboard(plat::kNullWindow));
  const uint32_t before = m_desktop->GetClipboardSequenceNumber();
  ASSERT_TRUE(m_desktop->EmptyClipboard());
  ASSERT_TRUE(m_desktop->SetClipboardText(plat::cf::kUnicodeText, text));
  ASSERT_TRUE(m_desktop->CloseClipboard());
  EXPECT_NE(m_desktop->GetClipboardSequenceNumber(), before);
  const std::string out = x11test::TempPath("xclip.out");
  ASSERT_EQ(x11test::Run({"xclip", "-selection", "clipboard", "-o"}, out), 0);
  EXPECT_EQ(x11test::ReadFile(out), plat::ToUtf8(text));

  // What xclip puts there, we read; the sequence number moves when xclip takes over.
  const std::string in = x11test::TempPath("xclip.in");
  { std::ofstream(in) << "von xclip: äö €"; }
  const uint32_t ours = m_desktop->GetClipboardSequenceNumber();
  pid_t xclip = x11test::Spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", in});
  EXPECT_TRUE(WaitUntil(5000, [&] { return m_desktop->GetClipboardSequenceNumber() != ours; }));
  std::wstring read;
  ASSERT_TRUE(m_desktop->OpenClipboard(plat::kNullWindow));
  EXPECT_TRUE(WaitUntil(5000, [&] {
    return m_desktop->GetClipboardText(plat::cf::kUnicodeText, &read) && read == L"von xclip: äö €";
  })) << plat::ToUtf8(read);
  EXPECT_TRUE(m_desktop->IsClipboardFormatAvailable(plat::cf::kText));
  EXPECT_FALSE(m_desktop->IsClipboardFormatAvailable(plat::cf::kBitmap));
  m_desktop->CloseClipboard();
  x11test::Stop(xclip);
  std::remove(out.c_str());
  std::remove(in.c_str());
}

TEST_P(X11Desktop, ClipboardBitmapRoundTripsWithXclipAsPngAndBmp) {
  plat::Image image(37, 21, 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) image.SetPixel(x, y, (x * 6) << 16 | (y * 11) << 8 | 0x5A);
  }
  ASSERT_TRUE(m_desktop->OpenClipboard(plat::kNullWindow));
  ASSERT_TRUE(m_desktop->EmptyClipboard());
  ASSERT_TRUE(m_desktop->SetClipboardBitmap(image));
  m_desktop->CloseClipboard();
  const std::string targets = x11test::TempPath("targets.txt");
  ASSERT_EQ(x11test::Run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, targets), 0);
  const std::string offered = x11test::ReadFile(targets);
  EXPECT_NE(offered.find("image/png"), std::string::npos) << offered;
  EXPECT_NE(offered.find("image/bmp"), std::string::npos) << offered;
  std::remove(targets.c_str());
  for (const char* type : {"image/png", "image/bmp"}) {
    SCOPED_TRACE(type);
    const std::string extension = std::string(".") + (std::string(type) == "image/png" ? "png" : "bmp");
    const std::string out = x11test::TempPath("served" + extension);
    ASSERT_EQ(x11test::Run({"xclip", "-selection", "clipboard", "-t", type, "-o"}, out), 0);
    // OpenCV decodes what we served.
    const cv::Mat decoded = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.cols, image.width);
    ASSERT_EQ(decoded.rows, image.height);
    ASSERT_EQ(decoded.channels(), 3) << "the served picture is opaque";
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const cv::Vec3b p = decoded.at<cv::Vec3b>(y, x);
        ASSERT_EQ(static_cast<uint32_t>(p[2] << 16 | p[1] << 8 | p[0]), image.Pixel(x, y));
      }
    }
    std::remove(out.c_str());
  }
  // OpenCV's own file of another picture, served by xclip as one type only, comes back as
  // that picture; a transparent PNG pixel reads as white.
  for (const char* type : {"image/png", "image/bmp"}) {
    SCOPED_TRACE(type);
    const bool png = std::string(type) == "image/png";
    cv::Mat other(13, 9, png ? CV_8UC4 : CV_8UC3, cv::Scalar(10, 200, 30, 255));
    if (png) {
      other.at<cv::Vec4b>(4, 2) = cv::Vec4b(1, 2, 3, 255);
      other.at<cv::Vec4b>(5, 5) = cv::Vec4b(9, 9, 9, 0);
    } else {
      other.at<cv::Vec3b>(4, 2) = cv::Vec3b(1, 2, 3);
    }
    const std::string in = x11test::TempPath(png ? "other.png" : "other.bmp");
    ASSERT_TRUE(cv::imwrite(in, other));
    pid_t xclip = x11test::Spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", in});
    EXPECT_TRUE(WaitUntil(5000, [&] { return m_desktop->IsClipboardFormatAvailable(plat::cf::kDib); }));
    plat::Image read;
    EXPECT_TRUE(WaitUntil(5000, [&] {
      m_desktop->OpenClipboard(plat::kNullWindow);
      const bool ok = m_desktop->GetClipboardBitmap(&read);
      m_desktop->CloseClipboard();
      return ok && read.width == 9;
    }));
    EXPECT_EQ(read.height, 13);
    if (read.width == 9 && read.height == 13) {
      EXPECT_EQ(read.Pixel(0, 0), 0x1EC80Au);
      EXPECT_EQ(read.Pixel(2, 4), 0x030201u);
      if (png) { EXPECT_EQ(read.Pixel(5, 5), 0xFFFFFFu); }
    }
    x11test::Stop(xclip);
    std::remove(in.c_str());
  }
}

// A picture another client offers obeys the picture limits before a pixel is decoded: sides
// above bitmapmaxside, or more than bitmapmaxbytes as a 24-bit bitmap, are refused (a 74-byte
// PNG that claims 65535 x 65535 would otherwise ask for 12.9 GB). Python's zlib writes the
// files.
TEST_P(X11Desktop, ClipboardPicturesObeyThePictureLimits) {
  const std::string dir = x11test::TempPath("limits");
  std::filesystem::create_directories(dir);
  const std::string script = dir + "/png.py";
  std::ofstream(script) << R"(import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
w, h, real = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "real"
rows = b"".join(b"\x00" + b"\x40\x80\xc0" * w for _ in range(h)) if real else b""
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
)";
  const struct {
    const char* name;
    int width, height;
    bool real;
    const wchar_t* maxSide;
    const wchar_t* maxBytes;
    bool taken;
  } rows[] = {
      {"within the limits", 120, 10, true, L"1000", L"10000", true},
      {"a side above bitmapmaxside", 1200, 10, true, L"1000", L"", false},
      {"more bytes than bitmapmaxbytes", 100, 100, true, L"", L"10000", false},
      {"65535 x 65535 in 74 bytes, default limits", 65535, 65535, false, L"", L"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string png = dir + "/picture.png";
    ASSERT_EQ(x11test::Run({"/usr/bin/python3", script, png, std::to_string(row.width),
                            std::to_string(row.height), row.real ? "real" : "claim"}),
              0);
    plat::Settings::Instance().Override(plat::setting::kBitmapMaxSide, row.maxSide);
    plat::Settings::Instance().Override(plat::setting::kBitmapMaxBytes, row.maxBytes);
    pid_t xclip = x11test::Spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png});
    EXPECT_TRUE(WaitUntil(5000, [&] { return m_desktop->IsClipboardFormatAvailable(plat::cf::kDib); }));
    plat::Image read;
    ASSERT_TRUE(m_desktop->OpenClipboard(plat::kNullWindow));
    EXPECT_EQ(m_desktop->GetClipboardBitmap(&read), row.taken);
    m_desktop->CloseClipboard();
    if (row.taken) {
      EXPECT_EQ(read.width, row.width);
      EXPECT_EQ(read.Pixel(0, 0), 0x4080C0u);
    }
    x11test::Stop(xclip);
  }
  plat::Settings::Instance().Override(plat::setting::kBitmapMaxSide, L"");
  plat::Settings::Instance().Override(plat::setting::kBitmapMaxBytes, L"");
  std::filesystem::remove_all(dir);
}

TEST_P(X11Desktop, PrintScreenPutsTheScreenOnTheClipboard) {
  TestClient client({"--pattern", "--override", "--x", "0", "--y", "0", "--w", "64", "--h", "64"});
  ASSERT_NE(client.Window(), 0u);
  ASSERT_FALSE(client.WaitLine("painted").empty()) << "the client did not paint its pattern";
  const uint32_t before = m_desktop->GetClipboardSequenceNumber();
  m_desktop->KeyEvent(plat::vk::kSnapshot, 0x45, plat::keyflag::kExtended);
  m_desktop->KeyEvent(plat::vk::kSnapshot, 0x45, plat::keyflag::kExtended | plat::keyflag::kKeyUp);
  EXPECT_NE(m_desktop->GetClipboardSequenceNumber(), before);
  ASSERT_TRUE(m_desktop->IsClipboardFormatAvailable(plat::cf::kBitmap));
  plat::Image image;
  ASSERT_TRUE(m_desktop->OpenClipboard(plat::kNullWindow));
  ASSERT_TRUE(m_desktop->GetClipboardBitmap(&image));
  m_desktop->CloseClipboard();
  EXPECT_EQ(image.width, 1920);
  EXPECT_EQ(image.height, 1080);
  EXPECT_EQ(image.Pixel(20, 30), Pattern(20, 30));
}

// ---- dialogs ----------------------------------------------------------------------------

// The button of that label in the window of that title, once it is shown.
plat::Hwnd ButtonOf(plat::Desktop& desktop, const std::wstring& title, const std::wstring& label) {
  plat::Hwnd button = 0;
  WaitUntil(3000, [&] {
    const plat::Hwnd box = desktop.FindWindow(nullptr, &title);
    if (!box) return false;
    const std::wstring cls = L"Button";
    button = desktop.FindWindowEx(box, 0, &cls, &label);
    plat::Rect r;
    return button != 0 && desktop.GetWindowRect(button, &r) && r.left >= 0;
  });
  return button;
}

bool X11Desktop::ClickUntilDone(const std::wstring& title, const std::wstring& label,
                                const std::atomic<bool>& done) {
  return WaitUntil(15000, [&] {
    if (done) return true;
    const plat::Hwnd button = ButtonOf(*m_desktop, title, label);
    plat::Rect r;
    if (button && m_desktop->GetWindowRect(button, &r)) {
      Click((r.left + r.right) / 2, (r.top + r.bottom) / 2, plat::mouseflag::kLeftDown,
            plat::mouseflag::kLeftUp);
    }
    return WaitUntil(500, [&] { return done.load(); });
  });
}

TEST_P(X11Desktop, AMessageBoxIsAnsweredByAClickOnItsButton) {
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  std::thread box([&] {
    answer = m_desktop->MessageBox(L"Resume?\n\nSecond line", L"Kx Box",
                                   plat::mb::kYesNo | plat::mb::kTopmost, 20000);
    done = true;
  });
  ASSERT_TRUE(ClickUntilDone(L"Kx Box", L"No", done));
  box.join();
  EXPECT_EQ(answer, plat::mb::kIdNo);
  // With a time-out and nobody there, the box gives the time-out's answer.
  EXPECT_EQ(m_desktop->MessageBox(L"x", L"Kx Timeout", plat::mb::kOk, 300), plat::mb::kIdTimeout);
}

TEST_P(X11Desktop, ALogFileThatCannotBeOpenedIsShownInAnErrorBox) {
  // A folder stands where the file should be: it cannot be opened for appending.
  const std::string folder = x11test::TempPath("log-is-a-folder.log");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::atomic<bool> done{false};
  std::thread opening([&] {
    CLogManager log;
    log.Open(plat::FromNativePath(folder));
    done = true;
  });
  // The box waits for its OK.
  EXPECT_FALSE(WaitUntil(300, [&] { return done.load(); })) << "no box waited for the user";
  EXPECT_NE(ButtonOf(*m_desktop, L"Error", L"OK"), 0u) << "no box titled Error with an OK button";
  ASSERT_TRUE(ClickUntilDone(L"Error", L"OK", done));
  opening.join();
  rmdir(folder.c_str());
}

TEST_P(X11Desktop, TheInputWindowTakesTypedTextAndOk) {
  plat::InputWindowRequest request;
  request.title = L"Kx Input";
  request.message1 = L"Your name:";
  request.layout = plat::InputWindowLayout{200, 240, 160, 20, 0, 35, 65, 105};
  request.timeoutMs = 20000;
  plat::InputWindowResult result;
  std::atomic<bool> done{false};
  std::thread window([&] {
    result = plat::x11::X11InputWindows().Run(request);
    done = true;
  });
  ASSERT_NE(ButtonOf(*m_desktop, L"Kx Input", L"OK"), 0u);
  const std::wstring title = L"Kx Input";
  EXPECT_TRUE(WaitUntil(5000, [&] { return m_desktop->SetForegroundWindow(m_desktop->FindWindow(nullptr, &title)); }));
  // The keys reach the window before the click does: the server keeps the order.
  Type(L"Zoë K. ☃Ω€", false);
  ASSERT_TRUE(ClickUntilDone(L"Kx Input", L"OK", done));
  window.join();
  EXPECT_EQ(result.outcome, plat::InputWindowOutcome::kOk);
  EXPECT_EQ(result.input, L"Zoë K. ☃Ω€");
}

TEST(X11DesktopCreation, WithoutADisplayItSaysSo) {
  unsetenv("DISPLAY");
  try {
    plat::x11::CreateX11Desktop();
    FAIL() << "a desktop without a display";
  } catch (const plat::DesktopUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("no display"), std::string::npos) << e.what();
  }
}

}  // namespace

namespace {

// A step that holds Shift down while it types and fails in the middle of its text.
class FailingTyping : public IQelCommand {
 public:
  void LoadExtraFromXml(CXmlParser*, const xml::Node&) override {}
  void Execute(CPlayerContext*) override {
    CKeyboardInput keyboard;
    keyboard.m_PauseAfterKeyDown = keyboard.m_PauseAfterKeyUp = 0;
    keyboard.SendKeys(L"{SHIFTDOWN}ab");
    throw new CQelException(1, L"failed in the middle of the text", 0, L"");
  }
  int32_t GetChildCount() override { return 0; }
  IQelCommand* GetChild(int32_t) override { return nullptr; }
  std::wstring GetLogDescription() override { return L"Failing typing"; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"FailingTyping"; }
};

TEST_P(X11Desktop, AStepThatFailsMidTextLeavesNoKeyDown) {
  auto client = FocusedClient();
  HostContext host(stdout);
  FailingTyping step;
  step.m_Step = 1;
  step.m_ContinueOnFail = 1;
  kxtest::CatchQelError([&] { step.ExecuteStep(&host); });  // the step's own failure
  EXPECT_FALSE(client->WaitLine("key press A").empty());
  EXPECT_TRUE(x11test::KeysDown(m_server.display()).empty());
  EXPECT_FALSE(client->WaitLine("key release Shift_L").empty());
}

}  // namespace
