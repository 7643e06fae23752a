// kestrix-play on the x11 desktop: the clipboard, screenshot and dialog-box actions played from
// a scenario file against Xvfb with openbox (xclip on the other side of the clipboard, the
// dialog answered by a click), the stop by SIGTERM, and the refusal without a display.
#include "x11_fixture.h"

#include "platform/base/text_codec.h"

#include <opencv2/imgcodecs.hpp>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using x11test::WaitUntil;

class X11Play : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.Start(true);
    if (HasFatalFailure()) return;
    m_desktop = plat::x11::CreateX11Desktop(m_server.display());
    m_dir = x11test::TempPath("play");
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    x11test::Stop(m_play);
    m_desktop.reset();
    m_server.StopAll();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  pid_t StartPlay(const std::string& scenario, const std::vector<std::string>& sets = {}) {
    std::vector<std::string> args = {KX_PLAY, "--desktop", "x11", "--log", m_dir + "/run.log",
                                     "--vars", m_dir + "/vars.txt", "--set", "dir=" + m_dir};
    for (const std::string& set : sets) args.insert(args.end(), {"--set", set});
    args.push_back(scenario);
    return x11test::Spawn(args, m_dir + "/out.txt");
  }
  /// Writes a scenario of these steps into the run folder; its path.
  std::string Scenario(const std::string& name, const std::string& steps) const {
    const std::string path = m_dir + "/" + name + ".xml";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scenario type=\"scenario\" "
                           "name=\"" << name << "\">\n" << steps << "</scenario>\n";
    return path;
  }
  /// The NAME=VALUE lines the run left.
  std::map<std::string, std::string> Vars() const {
    std::map<std::string, std::string> vars;
    for (const std::string& line : x11test::ReadLines(m_dir + "/vars.txt")) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos) vars[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return vars;
  }
  int WaitExit(int ms) {
    int status = 0;
    if (!kxtest::WaitProcess(m_play, ms, &status)) return -1;
    m_play = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  /// Clicks the labelled button of the titled window until kestrix-play goes on.
  bool ClickButton(const std::wstring& title, const std::wstring& label) {
    return WaitUntil(20000, [&] {
      const plat::Hwnd box = m_desktop->FindWindow(nullptr, &title);
      const std::wstring cls = L"Button";
      const plat::Hwnd button = box ? m_desktop->FindWindowEx(box, 0, &cls, &label) : 0;
      plat::Rect r;
      if (!button || !m_desktop->GetWindowRect(button, &r)) return false;
      m_desktop->SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      m_desktop->SendInput({plat::InputEvent::Mouse(0, 0, 0, plat::mouseflag::kLeftDown),
                            plat::InputEvent::Mouse(0, 0, 0, plat::mouseflag::kLeftUp)});
      return WaitUntil(500, [&] { return !m_desktop->FindWindow(nullptr, &title); });
    });
  }
  std::string Fixture(const char* name = "desktop.xml") const {
    return std::string(KX_FIXTURES) + "/x11/" + name;
  }

  x11test::XServer m_server;
  std::unique_ptr<plat::Desktop> m_desktop;
  std::string m_dir;
  x11test::AppEnvironment m_apps;
  pid_t m_play = -1;
};

TEST_F(X11Play, ClipboardScreenshotAndDialogBoxActions) {
  const std::string in = m_dir + "/in.txt";
  { std::ofstream(in) << "from xclip: €"; }
  // xclip owns the clipboard until the scenario writes it.
  pid_t xclip = x11test::Spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", in});
  ASSERT_TRUE(WaitUntil(5000, [&] { return m_desktop->IsClipboardFormatAvailable(plat::cf::kText); }));
  m_play = StartPlay(Fixture());
  // While the dialog box waits, what the scenario wrote is on the clipboard for xclip.
  const std::wstring title = L"Kx Dialog";
  ASSERT_TRUE(WaitUntil(20000, [&] { return m_desktop->FindWindow(nullptr, &title) != 0; }))
      << x11test::ReadFile(m_dir + "/out.txt");
  const std::string out = m_dir + "/xclip.out";
  ASSERT_EQ(x11test::Run({"xclip", "-selection", "clipboard", "-o"}, out), 0);
  EXPECT_EQ(x11test::ReadFile(out), "for xclip: äö");
  ASSERT_TRUE(ClickButton(title, L"Yes"));
  EXPECT_EQ(WaitExit(20000), 0) << x11test::ReadFile(m_dir + "/out.txt");
  x11test::Stop(xclip);

  const std::string vars = x11test::ReadFile(m_dir + "/vars.txt");
  EXPECT_NE(vars.find("fromxclip=from xclip: €\n"), std::string::npos) << vars;
  EXPECT_NE(vars.find("copy=for xclip: äö\n"), std::string::npos) << vars;
  EXPECT_NE(vars.find("last=done\n"), std::string::npos) << vars;
  const cv::Mat shot = cv::imread(m_dir + "/shot.jpg");
  EXPECT_EQ(shot.cols, 1920);
  EXPECT_EQ(shot.rows, 1080);
}

// The type of the owner's first answer to a request for the clipboard in this target, read
// from the property it wrote ("INCR" when the value comes in pieces); empty without an answer.
std::string ReplyType(const std::string& display, const char* target) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom into = XInternAtom(d, "KX_TEST_REPLY", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, target, False), into, w,
                    CurrentTime);
  XFlush(d);
  std::string type;
  XEvent event;
  if (WaitUntil(5000, [&] { return XCheckTypedWindowEvent(d, w, SelectionNotify, &event) != 0; }) &&
      event.xselection.property != None) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, into, 0, 0, False, AnyPropertyType, &actual, &format, &count, &after,
                       &data);
    if (data) XFree(data);
    if (char* name = actual != None ? XGetAtomName(d, actual) : nullptr) {
      type = name;
      XFree(name);
    }
  }
  // Going away in the middle of a transfer in pieces is the requestor's right.
  XCloseDisplay(d);
  return type;
}

// What a scenario wrote to the clipboard is there for every other client while a long step
// runs: the targets offered, the text in both UTF-8 forms, a value larger than one request
// carries in pieces; once the run is stopped, the clipboard is nobody's.
TEST_F(X11Play, XclipReadsWhatTheScenarioWroteWhileALongStepRuns) {
  std::string large;  // about 600 KB of UTF-8
  for (int i = 0; large.size() < 600000; ++i) large += "piece " + std::to_string(i) + ": äö € ";
  m_play = StartPlay(Scenario("serve",
      "  <command type=\"setvariable\" step=\"1\" variable=\"value\" expression=\"" + large + "\"/>\n"
      "  <command type=\"clipboard\" step=\"2\" variable=\"value\" choice=\"write\"/>\n"
      "  <command type=\"wait\" step=\"3\" millisecs=\"120000\"/>\n"));
  const std::string out = m_dir + "/xclip.out";
  const std::vector<std::string> xclip = {"xclip", "-selection", "clipboard", "-o", "-t"};
  auto read = [&](const char* target) {
    std::vector<std::string> args = xclip;
    args.push_back(target);
    return x11test::Run(args, out) == 0 ? x11test::ReadFile(out) : std::string("(no answer)");
  };
  ASSERT_TRUE(WaitUntil(30000, [&] { return read("TARGETS").find("UTF8_STRING") != std::string::npos; }))
      << x11test::ReadFile(m_dir + "/out.txt");
  const std::string targets = read("TARGETS");
  for (const char* target : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"})
    EXPECT_NE(targets.find(target), std::string::npos) << target << " in " << targets;
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    const std::string got = read(target);
    EXPECT_TRUE(got == large) << target << ": " << got.size() << " bytes, not " << large.size();
  }
  EXPECT_EQ(ReplyType(m_server.display(), "UTF8_STRING"), "INCR");
  // The requestor that went away left nothing behind: the next one is served in full.
  EXPECT_TRUE(read("UTF8_STRING") == large);
  kill(m_play, SIGTERM);
  EXPECT_EQ(WaitExit(10000), 128 + SIGTERM);
  EXPECT_EQ(read("UTF8_STRING"), "(no answer)");
}

TEST_F(X11Play, SigtermEndsTheRunWithNothingHeldDown) {
  m_play = StartPlay(Fixture("dialog_wait.xml"));
  const std::wstring title = L"Kx Dialog";
  ASSERT_TRUE(WaitUntil(20000, [&] { return m_desktop->FindWindow(nullptr, &title) != 0; }))
      << x11test::ReadFile(m_dir + "/out.txt");
  kill(m_play, SIGTERM);
  EXPECT_EQ(WaitExit(10000), 128 + SIGTERM);
  bool button = false;
  EXPECT_TRUE(x11test::KeysDown(m_server.display(), &button).empty());
  EXPECT_FALSE(button);
}

// The X server goes away while the run plays: the step that starts next fails with the lost
// connection, which ends the run as a failed one, in order: its closing line, its --vars file
// and the scenario's own failure road (which saves the data-set positions). The test's own
// connections to the server go on as well.
TEST_F(X11Play, AServerThatGoesAwayEndsTheRunAsAFailedRun) {
  const std::string scenario = m_dir + "/x11_lost_run.xml";
  // The run folder lies in the current folder: the data-set position file must be new.
  const fs::path runFolder = fs::current_path() / "x11_lost_run";
  std::error_code ec;
  fs::remove_all(runFolder, ec);
  {
    std::ofstream out(scenario);
    out << "<scenario type=\"scenario\" name=\"lost\">\n"
           "  <command type=\"setvariable\" step=\"1\" variable=\"first\" expression=\"set\"/>\n";
    for (int step = 2; step < 42; ++step) {
      out << "  <command type=\"movemouse\" step=\"" << step << "\"><coords x=\"" << step * 10
          << "\" y=\"40\"/></command>\n"
          << "  <command type=\"wait\" millisecs=\"250\"/>\n";
    }
    out << "  <command type=\"setvariable\" variable=\"last\" expression=\"done\"/>\n"
           "</scenario>\n";
  }
  m_play = StartPlay(scenario);
  ASSERT_TRUE(WaitUntil(20000, [&] {
    return x11test::ReadFile(m_dir + "/run.log").find("Info: Executing Step 4") != std::string::npos;
  })) << x11test::ReadFile(m_dir + "/out.txt");
  m_server.KillServer();
  EXPECT_EQ(WaitExit(20000), 1) << x11test::ReadFile(m_dir + "/out.txt");
  const std::string out = x11test::ReadFile(m_dir + "/out.txt");
  const std::string log = x11test::ReadFile(m_dir + "/run.log");
  const std::string lost = "the connection to the X server " + m_server.display() + " is lost";
  EXPECT_NE(log.find(lost), std::string::npos) << log;
  EXPECT_NE(log.find("End executing scenario: x11_lost_run => Status Failure!"), std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(runFolder / "x11_lost_run_csv.xml")) << "no data-set positions saved";
  fs::remove_all(runFolder, ec);
  EXPECT_NE(out.find("x11_lost_run.xml: FAILED in iteration 1 of 1"), std::string::npos) << out;
  const std::string vars = x11test::ReadFile(m_dir + "/vars.txt");
  EXPECT_NE(vars.find("first=set\n"), std::string::npos) << vars;
  EXPECT_EQ(vars.find("last="), std::string::npos) << vars;
}

// A spare key lent to a character of no layout key is given back when the run is stopped, as
// the desktop's own end gives it back.
TEST_F(X11Play, SigtermGivesTheSpareKeysBack) {
  const auto spareHolds = [this] {
    Display* d = XOpenDisplay(m_server.display().c_str());
    if (!d) return false;
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(d, &low, &high);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
    bool found = false;
    for (int i = 0; map && i < (high - low + 1) * per; ++i) found |= map[i] == XK_wcircumflex;
    if (map) XFree(map);
    XCloseDisplay(d);
    return found;
  };
  ASSERT_FALSE(spareHolds());
  m_play = StartPlay(Fixture("spare_keys.xml"));
  ASSERT_TRUE(WaitUntil(20000, spareHolds)) << x11test::ReadFile(m_dir + "/out.txt");
  kill(m_play, SIGTERM);
  EXPECT_EQ(WaitExit(10000), 128 + SIGTERM);
  EXPECT_FALSE(spareHolds()) << "a spare key still holds the character";
  EXPECT_TRUE(x11test::KeysDown(m_server.display()).empty());
}

// The player's balloon while the scenario plays: the host shows it as each step sets its
// texts (a window above the others that takes no focus, its texts readable on it), the
// screenshot action's capture leaves it out, and it is shown again for the next step.
TEST_F(X11Play, TheBalloonShowsEachStepAndScreenshotsLeaveItOut) {
  const std::string scenario = m_dir + "/balloon.xml";
  std::ofstream(scenario) << R"(<?xml version="1.0" encoding="UTF-8"?>
<scenario type="scenario" name="balloon">
  <command type="wait" step="1" millisecs="3000"/>
  <command type="takescreenshot" step="2" filename="shot" directory="%dir%"/>
  <command type="wait" step="3" millisecs="3000"/>
</scenario>
)";
  m_play = StartPlay(scenario);
  x11test::Seen seen;
  auto showing = [&](const std::string& step) {
    return WaitUntil(20000, [&] {
      seen = x11test::FindBalloon(m_server.display());
      return seen.viewable && seen.text.find("\n" + step + "\nballoon") != std::string::npos;
    });
  };
  ASSERT_TRUE(showing("Step 1")) << "balloon text: " << seen.text << "\n"
                                 << x11test::ReadFile(m_dir + "/out.txt");
  const x11test::Seen first = seen;
  EXPECT_TRUE(first.overrideRedirect);
  EXPECT_NE(m_desktop->GetForegroundWindow(), first.window) << "the balloon took the focus";
  // Inside the screen, in its bottom-right corner.
  EXPECT_GT(first.width, 0);
  EXPECT_LE(first.x + first.width, 1920);
  EXPECT_LE(first.y + first.height, 1080);
  EXPECT_GT(first.x, 960);
  EXPECT_GT(first.y, 540);

  ASSERT_TRUE(showing("Step 3")) << "balloon text: " << seen.text;
  EXPECT_EQ(seen.window, first.window);
  EXPECT_EQ(seen.x, first.x);
  EXPECT_EQ(seen.y, first.y);
  // On the screen: a plain capture sees its pale yellow.
  plat::Image pixel;
  const int px = first.x + 4, py = first.y + 4;
  EXPECT_TRUE(WaitUntil(3000, [&] {
    return m_desktop->CaptureScreen(plat::Rect{px, py, px + 1, py + 1}, &pixel) &&
           pixel.Pixel(0, 0) == 0xFFFFE1u;
  })) << "the balloon is not on the screen";
  EXPECT_EQ(WaitExit(20000), 0) << x11test::ReadFile(m_dir + "/out.txt");

  // The screenshot of step 2 shows the black root where the balloon stood.
  const cv::Mat shot = cv::imread(m_dir + "/shot.jpg");
  ASSERT_EQ(shot.cols, 1920);
  const cv::Rect where(first.x + 2, first.y + 2, first.width - 4, first.height - 4);
  const cv::Scalar mean = cv::mean(shot(where));
  EXPECT_LT(mean[0] + mean[1] + mean[2], 30.0) << "the screenshot shows the balloon";
}

// What the clipboard action writes is the variable's value whole: another client reads it as
// UTF-8 (and through TEXT), Latin-1's STRING holds what Latin-1 can, and the read choice gives
// the value back.
TEST_F(X11Play, ClipboardWriteKeepsTheTextWhole) {
  const std::string text = "— ✓ € Köln Łódź 東京 😀";
  m_play = StartPlay(Scenario("whole", R"(
  <command type="clipboard" step="1" variable="source" choice="write"/>
  <command type="clipboard" step="2" variable="copy" choice="read"/>
  <command type="dialogbox" step="3" dialogtitle="Kx Hold" dialogmsg1="Hold on" timeout="0"/>
)"), {"source=" + text});
  const std::wstring title = L"Kx Hold";
  ASSERT_TRUE(WaitUntil(20000, [&] { return m_desktop->FindWindow(nullptr, &title) != 0; }))
      << x11test::ReadFile(m_dir + "/out.txt");
  const struct {
    const char* target;
    std::string bytes;
  } rows[] = {
      {"UTF8_STRING", text},
      {"text/plain;charset=utf-8", text},
      {"TEXT", text},
      {"STRING", "? ? ? K\xF6ln ?\xF3" "d? ?? ?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    const std::string out = m_dir + "/xclip.out";
    ASSERT_EQ(x11test::Run({"xclip", "-selection", "clipboard", "-t", row.target, "-o"}, out), 0);
    EXPECT_EQ(x11test::ReadFile(out), row.bytes);
  }
  ASSERT_TRUE(ClickButton(title, L"Yes"));
  EXPECT_EQ(WaitExit(20000), 0) << x11test::ReadFile(m_dir + "/out.txt");
  EXPECT_EQ(Vars()["copy"], text);
}

// While another client offers only a picture, reading the clipboard into a variable fails as
// the action says when there is no text; the picture's bytes are never taken for text.
TEST_F(X11Play, ClipboardReadTakesTextOnly) {
  const std::string png = m_dir + "/only.png";
  ASSERT_TRUE(cv::imwrite(png, cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3))));
  pid_t xclip = x11test::Spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png});
  ASSERT_TRUE(WaitUntil(5000, [&] { return m_desktop->IsClipboardFormatAvailable(plat::cf::kDib); }));
  EXPECT_FALSE(m_desktop->IsClipboardFormatAvailable(plat::cf::kText));
  m_play = StartPlay(Scenario("pictureonly", R"(
  <command type="clipboard" step="1" variable="got" choice="read" continueonfail="1"/>
  <command type="setvariable" step="2" variable="failure" expression="%_error%"/>
)"));
  EXPECT_EQ(WaitExit(20000), 0) << x11test::ReadFile(m_dir + "/out.txt");
  x11test::Stop(xclip);
  std::map<std::string, std::string> vars = Vars();
  EXPECT_EQ(vars["failure"], "Cannot copy from the clipboard");
  EXPECT_EQ(vars.count("got"), 0u) << vars["got"];
}

// A click on a point the balloon covers reaches the window beneath every time: the balloon,
// shown again by each step's texts, is out of the pointer's way before the press.
TEST_F(X11Play, ClicksUnderTheBalloonReachTheWindowBeneath) {
  x11test::TestClient beneath({"--title", "Kx Beneath", "--x", "1300", "--y", "900", "--w", "600",
                               "--h", "150"});
  const plat::Hwnd window = beneath.Window();
  ASSERT_NE(window, 0u);
  constexpr int kX = 1700, kY = 1045, kClicks = 40;
  plat::Rect r;
  ASSERT_TRUE(WaitUntil(5000, [&] {
    return m_desktop->GetWindowRect(window, &r) && r.left < kX && r.right > kX && r.top < kY &&
           r.bottom > kY;
  })) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
  // Step after step, so that each click's next step shows the balloon again at once.
  std::string steps;
  for (int i = 0, step = 1; i < kClicks; ++i) {
    steps += "  <command type=\"wait\" step=\"" + std::to_string(step++) + "\" millisecs=\"20\"/>\n";
    steps += "  <command type=\"movemouse\" step=\"" + std::to_string(step++) +
             "\"><coords x=\"1700\" y=\"1045\"/></command>\n";
    steps += "  <command type=\"mousebutton\" step=\"" + std::to_string(step++) +
             "\" button=\"left\" action=\"click\"/>\n";
  }
  m_play = StartPlay(Scenario("under", steps));
  // The balloon stands over the point while the scenario plays.
  EXPECT_TRUE(WaitUntil(20000, [&] {
    const x11test::Seen seen = x11test::FindBalloon(m_server.display());
    return seen.viewable && seen.x < kX && seen.x + seen.width > kX && seen.y < kY &&
           seen.y + seen.height > kY;
  }));
  EXPECT_EQ(WaitExit(60000), 0) << x11test::ReadFile(m_dir + "/out.txt");
  EXPECT_TRUE(WaitUntil(5000, [&] {
    int presses = 0;
    for (const std::string& line : beneath.Lines()) presses += line.rfind("button press 1 ", 0) == 0;
    return presses == kClicks;
  }));
  int presses = 0;
  for (const std::string& line : beneath.Lines()) presses += line.rfind("button press 1 ", 0) == 0;
  EXPECT_EQ(presses, kClicks);
}

// Moving xcalc puts its frame's corner where the scenario asks, whatever X border the client
// asked for itself.
TEST_F(X11Play, AMovedWindowsFrameLandsAtTheAskedCornerWhateverItsBorder) {
  for (const char* border : {"1", "5"}) {
    SCOPED_TRACE(border);
    const std::string title = std::string("Kx Calc ") + border;
    pid_t xcalc = m_apps.Spawn({"xcalc", "-bw", border, "-title", title});
    const std::wstring wide = plat::FromUtf8(title);
    plat::Hwnd window = 0;
    ASSERT_TRUE(WaitUntil(20000, [&] { return (window = m_desktop->FindWindow(nullptr, &wide)) != 0; }));
    m_play = StartPlay(Scenario("move", R"(
  <command type="windowaction" step="1" action="move" timeout="5000" sleeptime="10">
    <WindowsName>%title%</WindowsName><coords x="700" y="150"/>
  </command>
)"), {"title=" + title});
    EXPECT_EQ(WaitExit(20000), 0) << x11test::ReadFile(m_dir + "/out.txt");
    const plat::Rect frame = x11test::FrameOf(m_server.display(), window);
    EXPECT_EQ(frame.left, 700);
    EXPECT_EQ(frame.top, 150);
    plat::Rect rect;
    ASSERT_TRUE(m_desktop->GetWindowRect(window, &rect));
    EXPECT_EQ(rect, frame);
    EXPECT_EQ(x11test::ReadFile(m_dir + "/run.log").find("[WARNING]"), std::string::npos);
    x11test::Stop(xcalc);
  }
}

// A maximised window is moved and resized where the steps say: the manager keeps a maximised
// window where it is, so each step takes it out of the maximised state first.
TEST_F(X11Play, AMaximisedWindowIsMovedAndResizedWhereTheStepsSay) {
  x11test::TestClient client({"--title", "Kx Big", "--x", "100", "--y", "100", "--w", "320", "--h", "200"});
  const plat::Hwnd window = client.Window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitUntil(10000, [&] { return x11test::FrameOf(m_server.display(), window).left == 100; }));
  const plat::Rect own = x11test::FrameOf(m_server.display(), window);
  struct Row {
    const char* step;
    plat::Rect frame;  // where the server has the window's frame afterwards
  };
  const Row rows[] = {
      // Moved with its own size, not the screen's.
      {R"(<command type="windowaction" step="2" action="move" timeout="5000" sleeptime="10">
    <WindowsName>Kx Big</WindowsName><coords x="250" y="180"/></command>)",
       {250, 180, 250 + own.Width(), 180 + own.Height()}},
      {R"(<command type="windowaction" step="2" action="resize" timeout="5000" sleeptime="10">
    <WindowsName>Kx Big</WindowsName><size width="500" height="350"/></command>)", {250, 180, 750, 530}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    m_play = StartPlay(Scenario("maximised", std::string(R"(
  <command type="windowaction" step="1" action="maximize" timeout="5000" sleeptime="10"><WindowsName>Kx Big</WindowsName></command>
  )") + row.step + "\n"));
    EXPECT_EQ(WaitExit(30000), 0) << x11test::ReadFile(m_dir + "/out.txt");
    const plat::Rect frame = x11test::FrameOf(m_server.display(), window);
    EXPECT_EQ(frame, row.frame) << frame.left << "," << frame.top << " " << frame.Width() << "x" << frame.Height();
    EXPECT_FALSE(x11test::MaximizedOnServer(m_server.display(), window));
  }
}

// A window action whose state does not come about fails its step, and the log says what the
// window shows instead: a size below the window's own minimum, a maximise of a window of one
// fixed size (openbox does not maximise it), a close that the program ignores.
TEST_F(X11Play, AWindowActionThatDoesNotComeAboutFailsItsStep) {
  struct Row {
    std::vector<std::string> client;
    const char* step;
    std::vector<const char*> logged;
  };
  const std::vector<Row> rows = {
      {{"--min-w", "400", "--min-h", "300"},
       R"(<command type="windowaction" step="1" action="resize" timeout="1000" sleeptime="10">
    <WindowsName>Kx Refuses</WindowsName><size width="120" height="90"/></command>)",
       {"[WARNING]: the window was placed at (", "120x90"}},
      {{"--min-w", "400", "--min-h", "300", "--max-w", "400", "--max-h", "300"},
       R"(<command type="windowaction" step="1" action="maximize" timeout="1000" sleeptime="10">
    <WindowsName>Kx Refuses</WindowsName></command>)",
       {"[WARNING]: maximize did not come about within the time-out of 1000 ms: the window is not maximized"}},
      {{"--ignore-close"},
       R"(<command type="windowaction" step="1" action="close" timeout="1000" sleeptime="10">
    <WindowsName>Kx Refuses</WindowsName></command>)",
       {"[WARNING]: close did not come about within the time-out of 1000 ms: the window is still open"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    std::vector<std::string> args = {"--title", "Kx Refuses", "--x", "100", "--y", "100", "--w", "400", "--h", "300"};
    args.insert(args.end(), row.client.begin(), row.client.end());
    x11test::TestClient client(args);
    ASSERT_NE(client.Window(), 0u);
    std::remove((m_dir + "/run.log").c_str());
    m_play = StartPlay(Scenario("refused", std::string(row.step) + "\n"));
    EXPECT_EQ(WaitExit(30000), 1) << x11test::ReadFile(m_dir + "/out.txt");
    const std::string log = x11test::ReadFile(m_dir + "/run.log");
    for (const char* text : row.logged) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_NE(log.find("error = Failed to execute the window action"), std::string::npos) << log;
  }
}

TEST(X11PlayWithoutDisplay, ExitsWithAUsageErrorThatSaysSo) {
  unsetenv("DISPLAY");
  const std::string err = x11test::TempPath("nodisplay.err");
  const std::string scenario = std::string(KX_FIXTURES) + "/x11/desktop.xml";
  // Standard error into the file: the message names the missing display.
  const pid_t pid = x11test::Spawn({"/bin/sh", "-c", std::string(KX_PLAY) + " --desktop x11 --log /dev/null " +
                                                         scenario + " 2>" + err});
  int status = 0;
  ASSERT_TRUE(kxtest::WaitProcess(pid, 20000, &status));
  EXPECT_EQ(WEXITSTATUS(status), 64);
  EXPECT_NE(x11test::ReadFile(err).find("$DISPLAY is not set"), std::string::npos)
      << x11test::ReadFile(err);
  std::remove(err.c_str());
}

}  // namespace
