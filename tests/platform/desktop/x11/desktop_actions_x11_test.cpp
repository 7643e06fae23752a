// The desktop actions played from scenario files by kestrix-play on the x11 desktop, one
// scenario per family, against Xvfb with openbox and the X test client: typed text, a key and
// a key combination arrive in the client; a window is focused, moved, resized, minimised,
// restored and closed; a click, a wheel notch and a drag land where asked; a program is
// started by the open-application action and ended by the close-application action.
#include "x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fmt/format.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using x11test::TestClient;
using x11test::WaitUntil;

class DesktopActionsX11 : public ::testing::Test {
 protected:
  // One server for the whole suite: each scenario brings its own clients.
  static void SetUpTestSuite() {
    s_server = new x11test::XServer;
    s_server->Start(true);
    // The first window after the start may wait long for the manager on a loaded machine: a
    // window of no test takes that wait, with a bound of its own.
    if (s_server->display().empty()) return;
    TestClient first({"--title", "KxFirst"});
    first.WaitLine("ready ", 60000);
  }
  static void TearDownTestSuite() {
    s_server->StopAll();
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(s_server->display().empty()) << "no X server";
    m_desktop = plat::x11::CreateX11Desktop(s_server->display());
    m_dir = x11test::TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    m_desktop.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  /// Writes the scenario and plays it with kestrix-play on the x11 desktop (bounded); the
  /// exit code, -1 when it had to be stopped.
  int Play(const std::string& body, const std::vector<std::string>& sets = {}) {
    const std::string scenario = m_dir + "/scenario.xml";
    std::ofstream(scenario) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            << "<scenario type=\"scenario\" name=\"x11\">\n" << body << "</scenario>\n";
    std::vector<std::string> args = {KX_PLAY, "--desktop", "x11", "--log", m_dir + "/run.log"};
    for (const std::string& set : sets) args.insert(args.end(), {"--set", set});
    args.push_back(scenario);
    return x11test::Run(args, m_dir + "/out.txt", {}, 60000);
  }
  std::string RunOutput() const {
    return x11test::ReadFile(m_dir + "/out.txt") + x11test::ReadFile(m_dir + "/run.log");
  }
  /// A client framed by the manager: its window (0 when it did not come up) and the frame's
  /// rectangle, which is what the window's rectangle gives.
  struct Framed {
    std::unique_ptr<TestClient> client;
    plat::Hwnd window = 0;
    plat::Rect frame;
  };
  /// Starts a client with the title on the place and waits until the manager has framed it
  /// (the frame at least as wide as the client area) and the frame keeps its place a moment.
  Framed FramedClient(const std::string& title, const plat::Rect& place) {
    Framed framed;
    framed.client = std::make_unique<TestClient>(std::vector<std::string>{
        "--title", title, "--x", std::to_string(place.left), "--y", std::to_string(place.top), "--w",
        std::to_string(place.Width()), "--h", std::to_string(place.Height())});
    const plat::Hwnd shown = framed.client->Window();
    plat::Rect last{};
    int still = 0;
    const bool settled = shown && WaitUntil(5000, [&] {
      if (!m_desktop->GetWindowRect(shown, &framed.frame) || framed.frame.Width() < place.Width()) return false;
      still = framed.frame == last ? still + 1 : 0;
      last = framed.frame;
      return still >= 5;
    });
    EXPECT_TRUE(settled) << title << " was not framed";
    if (settled) framed.window = shown;
    return framed;
  }
  static bool HasLine(const TestClient& client, const std::string& line) {
    for (const std::string& l : client.Lines())
      if (l == line) return true;
    return false;
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }

  static x11test::XServer* s_server;
  std::unique_ptr<plat::Desktop> m_desktop;
  std::string m_dir;
};

x11test::XServer* DesktopActionsX11::s_server = nullptr;

TEST_F(DesktopActionsX11, KeyboardActionsReachTheFocusedClient) {
  TestClient client({"--title", "KxKeys"});
  ASSERT_NE(client.Window(), 0u);
  // The accented letter is on no key of the US map: the x11 desktop lends it a spare key,
  // which the client must read before the key's event. Typed as the second key of the run,
  // it arrives without its symbol now and then, so the text starts with a few plain keys.
  ASSERT_EQ(Play(R"(
  <command type="windowaction" step="1" action="focus" timeout="10000" sleeptime="50"><WindowsName>KxKeys</WindowsName></command>
  <command type="keyboardtypetext" step="2" delay="20"><Text>Hi, héllo %who%</Text></command>
  <command type="keyboardkey" step="3" action="press"><key key1="enter"/></command>
  <command type="keyboardcombo" step="4"><key action1="down" key1="shift" action2="press" key2="a"/></command>
)", {"who=you"}), 0) << RunOutput();
  EXPECT_TRUE(WaitUntil(8000, [&] { return client.Text() == "Hi, héllo youA"; }))
      << "typed: " << client.Text() << "\n" << Joined(client.Lines());
  EXPECT_FALSE(client.WaitLine("key press Return").empty());
  EXPECT_FALSE(client.WaitLine("key press Shift").empty());
  // The combination's clean-up let Shift go: nothing stays held.
  EXPECT_TRUE(x11test::KeysDown(s_server->display()).empty());
}

TEST_F(DesktopActionsX11, AKeypadDigitTypesItsDigitAndPlusIsTheMainKeyboardsPlus) {
  TestClient client({"--title", "KxKeypad"});
  ASSERT_NE(client.Window(), 0u);
  // Num Lock is off on a fresh server: the keypad's 7 would be KP_Home there.
  ASSERT_EQ(Play(R"(
  <command type="windowaction" step="1" action="focus" timeout="10000" sleeptime="50"><WindowsName>KxKeypad</WindowsName></command>
  <command type="keyboardcombo" step="2"><key action1="press" key1="numpad 7"/></command>
  <command type="keyboardkey" step="3" action="press"><key key1="+"/></command>
)"), 0) << RunOutput();
  EXPECT_TRUE(WaitUntil(8000, [&] { return client.Text() == "7+"; }))
      << "typed: " << client.Text() << "\n" << Joined(client.Lines());
  EXPECT_FALSE(HasLine(client, "key press KP_Home")) << Joined(client.Lines());
  EXPECT_FALSE(HasLine(client, "key press KP_Add")) << Joined(client.Lines());
  EXPECT_TRUE(HasLine(client, "key press plus")) << Joined(client.Lines());
  EXPECT_TRUE(x11test::KeysDown(s_server->display()).empty());
}

// The run ends right after its last key, a keypad digit on a spare key: a client that handles
// the key a while later still finds the digit on the map, which the player's end restores only
// once a late reader has had its time.
TEST_F(DesktopActionsX11, AKeypadDigitTypedLastIsThereForAClientThatReadsItLate) {
  TestClient client({"--title", "KxLateKeypad", "--key-delay", "120"});
  ASSERT_NE(client.Window(), 0u);
  ASSERT_EQ(Play(R"(
  <command type="windowaction" step="1" action="focus" timeout="10000" sleeptime="50"><WindowsName>KxLateKeypad</WindowsName></command>
  <command type="keyboardcombo" step="2"><key action1="press" key1="numpad 7"/></command>
)"), 0) << RunOutput();
  EXPECT_TRUE(WaitUntil(8000, [&] { return client.Text() == "7"; }))
      << "typed: " << client.Text() << "\n" << Joined(client.Lines());
  EXPECT_TRUE(x11test::KeysDown(s_server->display()).empty());
}

// The manager's own check window is no application's window: closing all windows asks the
// clients to close (a title that merely holds the player's name among them) and leaves the
// manager running.
TEST_F(DesktopActionsX11, CloseAllWindowsAsksTheClientsAndLeavesTheManagerAlone) {
  TestClient plain({"--title", "KxCloseAll"});
  TestClient notes({"--title", "kestrix-notes.txt - Editor"});
  ASSERT_NE(plain.Window(), 0u);
  ASSERT_NE(notes.Window(), 0u);
  ASSERT_EQ(Play(R"(
  <command type="allwindows" step="1" action="close"/>
)"), 0) << RunOutput();
  EXPECT_FALSE(plain.WaitLine("client WM_DELETE_WINDOW").empty());
  EXPECT_FALSE(notes.WaitLine("client WM_DELETE_WINDOW").empty());
  Display* d = XOpenDisplay(s_server->display().c_str());
  ASSERT_NE(d, nullptr);
  const auto checkOf = [d](Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                       XA_WINDOW, &type, &format, &count, &after, &data);
    const Window found = data && count == 1 ? *reinterpret_cast<Window*>(data) : 0;
    if (data) XFree(data);
    return found;
  };
  const Window check = checkOf(DefaultRootWindow(d));
  ASSERT_NE(check, 0u);
  EXPECT_EQ(checkOf(check), check) << "the manager's check window is gone";
  XCloseDisplay(d);
  EXPECT_EQ(Play(R"(<command type="wait" step="1" millisecs="0"/>)"), 0);
  EXPECT_EQ(RunOutput().find("no EWMH window manager"), std::string::npos) << RunOutput();
}

TEST_F(DesktopActionsX11, WindowActionsAreCarriedOutOnTheClient) {
  const Framed framed = FramedClient("KxWindow", {100, 100, 420, 300});
  ASSERT_NE(framed.window, 0u);
  TestClient& client = *framed.client;
  const plat::Hwnd window = framed.window;
  const plat::Rect& frame = framed.frame;
  // The window's rectangle is that of its frame; the client reports its own area, which lies
  // inside the frame by the decoration's offsets.
  const int insetX = 101 - frame.left, insetY = 120 - frame.top;
  const int extraW = frame.Width() - 320, extraH = frame.Height() - 200;
  ASSERT_EQ(Play(R"(
  <command type="windowaction" step="1" action="focus" timeout="10000" sleeptime="50"><WindowsName>KxWindow</WindowsName></command>
  <command type="windowaction" step="2" action="move" sleeptime="50"><WindowsName>KxWindow</WindowsName><coords x="250" y="180"/></command>
  <command type="windowaction" step="3" action="resize" sleeptime="50"><WindowsName>KxWindow</WindowsName><size width="420" height="260"/></command>
  <command type="windowaction" step="4" action="minimize" sleeptime="50"><WindowsName>KxWindow</WindowsName></command>
  <command type="wait" step="5" millisecs="300"/>
  <command type="windowaction" step="6" action="restore" sleeptime="50"><WindowsName>KxWindow</WindowsName></command>
  <command type="windowaction" step="7" action="close" sleeptime="50"><WindowsName>KxWindow</WindowsName></command>
  <command type="windowaction" step="8" action="waitwindow" waittodisappear="1" timeout="10000" sleeptime="50"><WindowsName>KxWindow</WindowsName></command>
)"), 0) << RunOutput();
  const std::string log = Joined(client.Lines());
  EXPECT_FALSE(client.WaitLine("focus in").empty()) << log;
  // The manager tells the client where it stands on the screen after the move and the resize.
  EXPECT_NE(log.find(fmt::format("configure {} {} 320 200\n", 250 + insetX, 180 + insetY)), std::string::npos)
      << log;
  EXPECT_NE(log.find(fmt::format(" {} {}\n", 420 - extraW, 260 - extraH)), std::string::npos) << log;
  const size_t unmapped = log.find("unmap\n");
  ASSERT_NE(unmapped, std::string::npos) << log;
  EXPECT_NE(log.find("\nmap\n", unmapped), std::string::npos) << "not restored\n" << log;
  EXPECT_TRUE(HasLine(client, "client WM_DELETE_WINDOW")) << log;
  EXPECT_TRUE(WaitUntil(5000, [&] { return client.Exited(); }));
  EXPECT_FALSE(m_desktop->IsWindow(window));
}

TEST_F(DesktopActionsX11, ClickWheelAndDragLandWhereAsked) {
  const Framed framed = FramedClient("KxMouse", {300, 200, 700, 500});
  ASSERT_NE(framed.window, 0u);
  TestClient& client = *framed.client;
  const plat::Rect& r = framed.frame;
  // The click beside the anchor (the window's top-left corner) plus the offsets; the drag
  // from the moved cursor (again one pixel beside its target) to the drop point. The wait
  // after the click: openbox holds the pointer frozen for its click-to-focus, and input that
  // comes meanwhile is carried out where the cursor stands when it lets go, so a move right
  // after the click would take the click's release with it.
  const int cx = r.left + 51, cy = r.top + 41;
  const int sx = r.left + 100, sy = r.top + 100, dx = r.left + 300, dy = r.top + 150;
  ASSERT_EQ(Play(R"(
  <command type="windowaction" step="1" action="focus" timeout="10000" sleeptime="50" anchorx="left" anchory="top">
    <WindowsName>KxMouse</WindowsName>
    <command type="moveclickmouse" step="2" useanchor="parent" button="left" action="click"><coords dx="50" dy="40"/></command>
  </command>
  <command type="wait" step="3" millisecs="300"/>
  <command type="mousewheel" step="4" scrollup="1"/>
  <command type="movemouse" step="5"><coords x="%sx%" y="%sy%"/></command>
  <command type="mousebutton" step="6" button="left" action="down"/>
  <command type="mousedragndrop" step="7"><coords px="%dx%" py="%dy%"/></command>
  <command type="mousebutton" step="8" button="left" action="up"/>
)", {"sx=" + std::to_string(sx - 1), "sy=" + std::to_string(sy - 1), "dx=" + std::to_string(dx),
     "dy=" + std::to_string(dy)}),
            0)
      << RunOutput();
  ASSERT_FALSE(client.WaitLine(fmt::format("button release 1 {} {}", dx, dy)).empty())
      << Joined(client.Lines());
  std::vector<std::string> buttons, motions;
  for (const std::string& l : client.Lines()) {
    if (l.rfind("button ", 0) == 0) buttons.push_back(l);
    if (l.rfind("motion ", 0) == 0 && !buttons.empty() && buttons.back().rfind("button press 1", 0) == 0 &&
        buttons.size() == 5)
      motions.push_back(l);
  }
  const std::vector<std::string> want = {
      fmt::format("button press 1 {} {}", cx, cy),   fmt::format("button release 1 {} {}", cx, cy),
      fmt::format("button press 4 {} {}", cx, cy),   fmt::format("button release 4 {} {}", cx, cy),
      fmt::format("button press 1 {} {}", sx, sy),   fmt::format("button release 1 {} {}", dx, dy)};
  EXPECT_EQ(buttons, want);
  // The drag walks every pixel along x while the button is held, to the drop point.
  ASSERT_FALSE(motions.empty());
  EXPECT_GE(motions.size(), static_cast<size_t>(dx - sx - 1));
  EXPECT_EQ(motions.back(), fmt::format("motion {} {}", dx, dy));
  bool held = true;
  x11test::KeysDown(s_server->display(), &held);
  EXPECT_FALSE(held);
}

TEST_F(DesktopActionsX11, OpenedProgramsAreClosedByWindowAndByProcess) {
  const std::string logA = m_dir + "/a.log", logB = m_dir + "/b.log";
  ASSERT_EQ(Play(R"(
  <command type="openapplication" step="1" arguments="--log %loga% --title KxOpenedA"><Application>%client%</Application></command>
  <command type="windowaction" step="2" action="focus" timeout="10000" sleeptime="50"><WindowsName>KxOpenedA</WindowsName></command>
  <command type="closeapplication" step="3" close="1" closewindow="1"/>
  <command type="openapplication" step="4" arguments="--log %logb% --title KxOpenedB"><Application>%client%</Application></command>
  <command type="windowaction" step="5" action="waitwindow" timeout="10000" sleeptime="50"><WindowsName>KxOpenedB</WindowsName></command>
  <command type="closeapplication" step="6" openedbyopenapplication="1"><Application>x11_test_client</Application></command>
  <command type="windowaction" step="7" action="waitwindow" waittodisappear="1" timeout="10000" sleeptime="50"><WindowsName>KxOpenedB</WindowsName></command>
)", {"client=" + std::string(KX_X11_CLIENT), "loga=" + logA, "logb=" + logB}),
            0)
      << RunOutput();
  // The first was asked to close its window (the active one) and did; the second was ended
  // through its process before the run's end, without a close request.
  const std::string a = x11test::ReadFile(logA), b = x11test::ReadFile(logB);
  EXPECT_NE(a.find("ready 0x"), std::string::npos) << a;
  EXPECT_NE(a.find("client WM_DELETE_WINDOW\n"), std::string::npos) << a;
  EXPECT_NE(b.find("ready 0x"), std::string::npos) << b;
  EXPECT_EQ(b.find("WM_DELETE_WINDOW"), std::string::npos) << b;
  const std::wstring title = L"KxOpenedB";
  EXPECT_EQ(m_desktop->FindWindow(nullptr, &title), plat::kNullWindow);
}

}  // namespace
