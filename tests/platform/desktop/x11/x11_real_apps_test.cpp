// kestrix-play against real applications under openbox on an Xvfb of the test's own, each
// application in surroundings of its own: LibreOffice Calc with its GUI, started as a user
// starts it and focused by the window action (xprop tells which window is active), and
// mousepad pasting a value the player wrote to the clipboard, Ctrl+End, Ctrl+V and Ctrl+S with
// no pause between them (the saved file is read back byte for byte), and a maximised mousepad
// moved and resized where the steps say (xwininfo names the window, the server tells where its
// frame is), and a Tk form that takes a click into its field and a key combination right after
// it while the window manager is slow to give it the focus, and a close that mousepad answers by
// asking whether to save its changed text.
#include "x11_fixture.h"

#include <dirent.h>
#include <signal.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using x11test::WaitUntil;

/// The id of the window that xwininfo finds by this title; 0 when none.
unsigned long WindowByName(const std::string& title, const std::string& out) {
  if (x11test::Run({"xwininfo", "-name", title}, out) != 0) return 0;
  const std::string text = x11test::ReadFile(out);
  const size_t id = text.find("Window id: ");
  return id == std::string::npos ? 0 : std::stoul(text.substr(id + 11), nullptr, 16);
}

/// mousepad on a file of one line in the run folder, ended with the object.
struct Mousepad {
  std::string file, title;
  pid_t pid = -1;
  unsigned long window = 0;  // 0 when it did not show within a minute
  ~Mousepad() { x11test::Stop(pid); }
};

class X11RealApps : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server.Start(true);
    if (HasFatalFailure()) return;
    m_dir = x11test::TempPath("apps");
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    x11test::Stop(m_play);
    // What the run started and left (an office's own processes under its starter) is found by
    // the surroundings it inherited and ended by its pid.
    for (pid_t pid : ProcessesOfOurHome()) End(pid);
    m_server.StopAll();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  std::vector<pid_t> ProcessesOfOurHome() const {
    std::vector<pid_t> found;
    const std::string mark = std::string(1, '\0') + "HOME=" + m_apps.Home() + '\0';
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0 || pid == getpid()) continue;
      const std::string env = x11test::ReadFile("/proc/" + std::string(entry->d_name) + "/environ");
      if (('\0' + env).find(mark) != std::string::npos) found.push_back(pid);
    }
    closedir(proc);
    return found;
  }
  /// Ends a process that is no child of ours: SIGTERM, SIGKILL when it is still there later.
  static void End(pid_t pid) {
    kill(pid, SIGTERM);
    if (!WaitUntil(5000, [&] { return kill(pid, 0) != 0; })) kill(pid, SIGKILL);
  }

  /// Writes a scenario of these steps into the run folder; its path.
  std::string Scenario(const std::string& name, const std::string& steps) const {
    const std::string path = m_dir + "/" + name + ".xml";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scenario type=\"scenario\" "
                           "name=\"" << name << "\">\n" << steps << "</scenario>\n";
    return path;
  }
  /// kestrix-play in the applications' surroundings, so that what it starts has them too.
  pid_t StartPlay(const std::string& scenario, const std::vector<std::string>& sets = {}) {
    std::vector<std::string> args = {KX_PLAY, "--desktop", "x11", "--log", m_dir + "/run.log",
                                     "--set", "dir=" + m_dir};
    for (const std::string& set : sets) args.insert(args.end(), {"--set", set});
    args.push_back(scenario);
    return m_apps.Spawn(args, m_dir, m_dir + "/out.txt", m_dir + "/err.txt");
  }
  int WaitExit(int ms) {
    int status = 0;
    if (!kxtest::WaitProcess(m_play, ms, &status)) return -1;
    m_play = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() const {
    return x11test::ReadFile(m_dir + "/out.txt") + x11test::ReadFile(m_dir + "/err.txt");
  }
  /// The title of the window that xprop names as the active one.
  std::string ActiveTitle() const {
    const std::string out = m_dir + "/xprop.out";
    if (x11test::Run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}, out) != 0) return {};
    const std::string line = x11test::ReadFile(out);
    const size_t hash = line.find("# ");
    if (hash == std::string::npos) return {};
    const std::string id = line.substr(hash + 2, line.find_first_of(",\n", hash) - hash - 2);
    if (x11test::Run({"xprop", "-id", id, "-notype", "_NET_WM_NAME"}, out) != 0) return {};
    const std::string name = x11test::ReadFile(out);
    const size_t open = name.find('"'), close = name.rfind('"');
    return open == std::string::npos || close == open ? std::string() : name.substr(open + 1, close - open - 1);
  }

  void StartMousepad(const std::string& name, Mousepad& started) const {
    started.file = m_dir + "/" + name;
    std::ofstream(started.file) << "text\n";
    started.title = started.file + " - Mousepad";
    started.pid = m_apps.Spawn({"mousepad", started.file}, m_dir);
    WaitUntil(60000, [&] {
      return (started.window = WindowByName(started.title, m_dir + "/xwininfo.out")) != 0;
    });
  }

  x11test::XServer m_server;
  std::string m_dir;
  x11test::AppEnvironment m_apps;
  pid_t m_play = -1;
};

TEST_F(X11RealApps, CalcTakesTheFocusFromTheWindowAction) {
  // Another window holds the focus once Calc is up, until the window action gives it back.
  x11test::TestClient other({"--title", "Kx Other", "--x", "200", "--y", "200", "--w", "400", "--h", "200"});
  ASSERT_NE(other.Window(), 0u);
  const std::string marker = m_dir + "/focused.txt";
  m_play = StartPlay(Scenario("calc", R"(
  <command type="openapplication" step="1" arguments="--calc"><Application>soffice</Application></command>
  <command type="windowaction" step="2" action="waitwindow" timeout="120000" sleeptime="250"><window windowsname="Untitled 1 - LibreOffice Calc"/></command>
  <command type="windowaction" step="3" action="focus" timeout="60000" sleeptime="250"><window windowsname="Kx Other"/></command>
  <command type="windowaction" step="4" action="focus" timeout="60000"><window windowsname="Untitled 1 - LibreOffice Calc"/></command>
  <command type="writetolog" step="5" filename="focused.txt" directory="%dir%" writetype="replace"><text>focused</text></command>
  <command type="wait" step="6" millisecs="120000"/>
)"));
  ASSERT_TRUE(WaitUntil(180000, [&] { return x11test::ReadFile(marker) == "focused"; }))
      << Output();
  // The first-start dialog of the office may come up over Calc afterwards: it is Calc's own.
  const std::string active = ActiveTitle();
  EXPECT_TRUE(active == "Untitled 1 - LibreOffice Calc" || active.rfind("Tip of the Day", 0) == 0)
      << active << "\n" << Output();
  EXPECT_EQ(Output().find("Failed to"), std::string::npos) << Output();
  kill(m_play, SIGTERM);
  EXPECT_EQ(WaitExit(30000), 128 + SIGTERM) << Output();
}

TEST_F(X11RealApps, MousepadSavesTheValueThePlayerPastedWithoutAPause) {
  const std::string file = m_dir + "/notes.txt";
  std::ofstream(file) << "first line\n";
  const std::string title = file + " - Mousepad";
  m_play = StartPlay(Scenario("paste", R"(
  <command type="openapplication" step="1" arguments="%file%"><Application>mousepad</Application></command>
  <command type="windowaction" step="2" action="focus" timeout="60000" sleeptime="250"><window windowsname="%title%"/></command>
  <command type="setvariable" step="3" variable="value" expression="pasted: äö €"/>
  <command type="clipboard" step="4" variable="value" choice="write"/>
  <command type="keyboardcombo" step="5"><key action1="down" key1="ctrl" action2="press" key2="end" action3="up" key3="ctrl"/></command>
  <command type="keyboardcombo" step="6"><key action1="down" key1="ctrl" action2="press" key2="v" action3="up" key3="ctrl"/></command>
  <command type="keyboardcombo" step="7"><key action1="down" key1="ctrl" action2="press" key2="s" action3="up" key3="ctrl"/></command>
  <command type="windowaction" step="8" action="waitwindow" timeout="20000" sleeptime="100"><window windowsname="%title%"/></command>
)"), {"file=" + file, "title=" + title});
  EXPECT_EQ(WaitExit(120000), 0) << Output();
  EXPECT_EQ(x11test::ReadFile(file), "first line\npasted: äö €") << Output();
}

TEST_F(X11RealApps, AMaximisedMousepadIsMovedAndResizedWhereTheStepsSay) {
  Mousepad mousepad;
  StartMousepad("moved.txt", mousepad);
  ASSERT_NE(mousepad.window, 0u);
  const std::string& title = mousepad.title;
  struct Row {
    const char* step;
    int left, top, width, height;  // the frame afterwards; width 0: its own size, not the screen's
  };
  const Row rows[] = {
      {R"(<command type="windowaction" step="2" action="move" timeout="5000" sleeptime="50"><window windowsname="%title%"/><coords x="200" y="150"/></command>)",
       200, 150, 0, 0},
      {R"(<command type="windowaction" step="2" action="resize" timeout="5000" sleeptime="50"><window windowsname="%title%"/><size width="700" height="500"/></command>)",
       200, 150, 700, 500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    m_play = StartPlay(Scenario("maximised", std::string(R"(
  <command type="windowaction" step="1" action="maximize" timeout="20000" sleeptime="50"><window windowsname="%title%"/></command>
  )") + row.step + "\n"), {"title=" + title});
    EXPECT_EQ(WaitExit(60000), 0) << Output();
    const plat::Rect frame = x11test::FrameOf(m_server.display(), mousepad.window);
    EXPECT_EQ(frame.left, row.left);
    EXPECT_EQ(frame.top, row.top);
    if (row.width > 0) {
      EXPECT_EQ(frame.Width(), row.width);
      EXPECT_EQ(frame.Height(), row.height);
    } else {
      EXPECT_LT(frame.Width(), 1900);
    }
    EXPECT_FALSE(x11test::MaximizedOnServer(m_server.display(), mousepad.window));
  }
}

// A click into a field of a window that has no focus, a key combination and text at once after
// it: the window manager focuses the window only when it gets to the click (here it is held up
// for a while, as a busy one is), and the keys wait for that instead of going to the window
// that had the focus. The form writes its two fields to a file, read back here.
TEST_F(X11RealApps, KeysRightAfterAClickReachTheFieldClicked) {
  const std::string form = m_dir + "/form.py", fields = m_dir + "/fields.txt";
  std::ofstream(form) << R"(import sys, tkinter as tk
root = tk.Tk(); root.title("Kx Form"); root.geometry("400x200+600+300")
a = tk.Entry(root); a.insert(0, "oldA"); a.place(x=20, y=20, width=300, height=30)
b = tk.Entry(root); b.insert(0, "oldB"); b.place(x=20, y=100, width=300, height=30)
a.focus_set()
def dump():
    open(sys.argv[1] + ".new", "w").write(a.get() + "|" + b.get() + "\n")
    import os; os.replace(sys.argv[1] + ".new", sys.argv[1]); root.after(50, dump)
root.after(50, dump); root.mainloop()
)";
  pid_t tk = m_apps.Spawn({"/usr/bin/python3", form, fields}, m_dir);
  ASSERT_TRUE(WaitUntil(30000, [&] { return x11test::ReadFile(fields) == "oldA|oldB\n"; }));
  unsigned long window = 0;
  ASSERT_TRUE(WaitUntil(10000, [&] { return (window = WindowByName("Kx Form", m_dir + "/xwininfo.out")) != 0; }));
  const std::string info = x11test::ReadFile(m_dir + "/xwininfo.out");
  const auto number = [&](const std::string& key) {
    return std::stoi(info.substr(info.find(key) + key.size()));
  };
  const int x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:");
  // Another window takes the focus and keeps it until the form gets it.
  x11test::TestClient other({"--title", "Kx Other", "--x", "100", "--y", "100", "--w", "300", "--h", "200"});
  ASSERT_NE(other.Window(), 0u);
  ASSERT_TRUE(WaitUntil(10000, [&] { return ActiveTitle() == "Kx Other"; }));
  ASSERT_EQ(kill(m_server.wmPid(), SIGSTOP), 0);
  // The point is one pixel left of and above where the click lands.
  m_play = StartPlay(Scenario("click", R"(
  <command type="moveclickmouse" step="1" button="left" action="click"><coords x="%x%" y="%y%"/></command>
  <command type="keyboardcombo" step="2"><key action1="down" key1="ctrl" action2="press" key2="a" action3="up" key3="ctrl"/></command>
  <command type="keyboardtypetext" step="3"><Text>new</Text></command>
)"), {"x=" + std::to_string(x + 169), "y=" + std::to_string(y + 114)});
  const bool clicked = WaitUntil(30000, [&] {
    return x11test::ReadFile(m_dir + "/run.log").find("Keyboard Combination") != std::string::npos;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(m_server.wmPid(), SIGCONT);
  ASSERT_TRUE(clicked) << Output();
  EXPECT_EQ(WaitExit(30000), 0) << Output();
  // Ctrl+A is the line's start in a Tk entry: the text goes in front of the field's own.
  EXPECT_TRUE(WaitUntil(5000, [&] { return x11test::ReadFile(fields) == "oldA|newoldB\n"; }))
      << x11test::ReadFile(fields) << Output();
  EXPECT_EQ(other.Text(), "");
  x11test::Stop(tk);
}

// A close that the program answers with a question (mousepad's, for a changed text) is done:
// the program has taken the request and asks, which the next steps answer; the window stays.
TEST_F(X11RealApps, ACloseThatTheProgramAnswersWithAQuestionIsDone) {
  Mousepad mousepad;
  StartMousepad("changed.txt", mousepad);
  ASSERT_NE(mousepad.window, 0u);
  const std::string& title = mousepad.title;
  m_play = StartPlay(Scenario("close", R"(
  <command type="windowaction" step="1" action="focus" timeout="20000" sleeptime="50"><window windowsname="%title%"/></command>
  <command type="keyboardtypetext" step="2"><Text>x</Text></command>
  <command type="windowaction" step="3" action="close" timeout="10000" sleeptime="50"><window windowsname="*%title%"/></command>
)"), {"title=" + title});
  EXPECT_EQ(WaitExit(60000), 0) << Output();
  EXPECT_NE(WindowByName("*" + title, m_dir + "/xwininfo.out"), 0u) << Output();
  EXPECT_EQ(x11test::ReadFile(mousepad.file), "text\n");
}

}  // namespace
