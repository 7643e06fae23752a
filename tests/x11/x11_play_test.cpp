// kestrix-play on the x11 desktop: the clipboard, screenshot and dialog-box actions played from
// a scenario file against Xvfb with openbox (xclip on the other side of the clipboard, the
// dialog answered by a click), the stop by SIGTERM, and the refusal without a display.
#include "x11_fixture.h"

#include <opencv2/imgcodecs.hpp>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <filesystem>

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

  pid_t StartPlay(const std::string& scenario) {
    return x11test::Spawn({KX_PLAY, "--desktop", "x11", "--log", m_dir + "/run.log", "--vars",
                           m_dir + "/vars.txt", "--set", "dir=" + m_dir, scenario},
                          m_dir + "/out.txt");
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
