// The window and all-windows actions on the simulated desktop: the window operations each
// action performs, the search's waits on the virtual clock, anchors for the child actions, the
// failure texts, injected refusals, and the remote road's request and answer.
#include "desk_stage.h"
#include "../test_support.h"
#include "platform/base/system_info.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "desktop/all_windows_command.h"
#include "desktop/window_action_command.h"

namespace kxtest {
namespace {

// Gives a handle the journal's own spelling, 0x and upper-case hex digits, so that expected lines
// can be compared as whole strings.
std::wstring Hex(plat::Hwnd h) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(h));
  return plat::FromUtf8(text);
}

// A child step that records the current anchor as the variable "seen".
class AnchorProbe : public CCommandContainer {
 public:
  // Runs as a child of the window action, while the anchor of that run is still in place; the
  // anchor is gone once the action ends, so its value has to be copied into a variable here. An
  // anchor that was never set is told apart as "unset".
  void Execute(CPlayerContext* player) override {
    CAnchor* anchor = desk::CurrentAnchor(player);
    player->GetVariableManager()->SetStringVariable(
        L"seen", anchor->m_IsSet ? desk::CoordsText(anchor->m_X, anchor->m_Y) : L"unset", L"script");
  }
  std::wstring GetLogDescription() override { return L"probe"; }
  std::wstring GetBalloonText() override { return L"probe"; }
  std::wstring GetTypeName() override { return L"Probe"; }
};

// Every test starts with one window of 301 by 201 at (100,50); the expected positions and anchors
// below are worked out from these numbers.
class WindowActions : public DeskStage {
 protected:
  // From here on a child written as type 'comment' is created as an AnchorProbe. The creator is
  // registered with the factory and not with the fixture, so the destructor has to clear it or
  // later tests would get probes too.
  WindowActions() {
    notepad = AddWindow(L"Untitled - Notepad", {100, 50, 401, 251});
    CCommandFactory::SetCreatorForTesting(L"comment", [] { return static_cast<IQelCommand*>(new AnchorProbe); });
  }
  ~WindowActions() override { CCommandFactory::ClearCreatorsForTesting(); }
  // The attributes go into the opening tag, while coords, size and child steps go in as inner,
  // behind the title that the search looks for.
  std::wstring Element(const std::wstring& attributes, const std::wstring& inner = L"") {
    return L"<command type='windowaction' " + attributes +
           L"><WindowsName>Untitled - Notepad</WindowsName>" + inner + L"</command>";
  }
  plat::Hwnd notepad = plat::kNullWindow;
};

TEST_F(WindowActions, EachActionReachesTheWindow) {
  struct Case {
    const wchar_t* attributes;
    const wchar_t* inner;
    // Every line has to hold %H once: the loop replaces what find returns without checking it, and
    // a line without %H would make replace throw.
    std::vector<std::wstring> window;  // journal lines with %H for the handle
  };
  // A move keeps the size and a resize keeps the corner: from {100, 50, 401, 251} the move passes
  // on 401 - 100 = 301 and 251 - 50 = 201, and the resize passes on x=100 y=50. Waiting for a
  // window that is there leaves no window line at all.
  const std::vector<Case> cases = {
      {L"action='close'", L"", {L"post %H msg=0x10 wparam=0x0 lparam=0x0", L"destroyed %H"}},
      {L"action='minimize'", L"", {L"post %H msg=0x112 wparam=0xF020 lparam=0x0", L"show %H cmd=6 minimize"}},
      {L"action='maximize'", L"", {L"post %H msg=0x112 wparam=0xF030 lparam=0x0", L"show %H cmd=3 maximize"}},
      {L"action='move'", L"<coords x='20' y='30'/>", {L"move %H x=20 y=30 width=301 height=201 repaint=1"}},
      {L"action='resize'", L"<size width='640' height='480'/>",
       {L"show %H cmd=1 shownormal", L"move %H x=100 y=50 width=640 height=480 repaint=1"}},
      {L"action='focus'", L"", {L"foreground %H"}},
      {L"action='restore'", L"", {L"show %H cmd=9 restore"}},
      {L"action='waitwindow'", L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.attributes));
    // The close case destroys the window, so the case after it needs a new one, with a new handle.
    // The other cases keep the window, and its place and state are put back so that no case sees
    // what the one before it did.
    if (!desktop.Window(notepad)) notepad = AddWindow(L"Untitled - Notepad", {100, 50, 401, 251});
    desktop.Window(notepad)->rect = {100, 50, 401, 251};
    desktop.Window(notepad)->maximized = desktop.Window(notepad)->minimized = false;
    // Cleared after the window is set up, so that the exact comparison below sees just the lines
    // of this action.
    desktop.ClearJournal();
    clock.ClearSleeps();
    Load(Element(c.attributes, c.inner));
    ExpectSuccess();
    std::vector<std::wstring> expected;
    for (std::wstring line : c.window) {
      // Filled in per case and not in the table, because the handle changes when the window has
      // been made anew.
      line.replace(line.find(L"%H"), 2, Hex(notepad));
      expected.push_back(line);
    }
    EXPECT_EQ(Lines(L"window"), expected);
    EXPECT_EQ(clock.Sleeps(), std::vector<int64_t>{1000});  // the pause after the successful search
  }
}

TEST_F(WindowActions, SearchWaitsAndFailures) {
  struct Case {
    const wchar_t* element;
    bool windowThere;
    int errorType;  // -1 success
    const wchar_t* text;
    std::vector<int64_t> sleeps;
  };
  // With a time-out of 2500 and pauses of 1000 the search still pauses at 0, 1000 and 2000 and
  // gives up at 3000, so a search can outlast its time-out by part of a pause. A time-out of 0
  // fails without a pause even though the window exists. The wrong anchor in the last row comes to
  // light after the window was found, which is why that row has the one pause of a successful
  // search.
  const std::vector<Case> cases = {
      {L"<command type='windowaction' action='focus' timeout='0'><WindowsName>Untitled - Notepad</WindowsName></command>",
       true, CQelException::kExecution, L"Failed to find the window", {}},
      {L"<command type='windowaction' action='focus' timeout='2500' sleeptime='1000'><WindowsName>Calc</WindowsName></command>",
       false, CQelException::kExecution, L"Failed to find the window", {1000, 1000, 1000}},
      {L"<command type='windowaction' action='waitwindow' waittodisappear='1' timeout='3000'><WindowsName>Calc</WindowsName></command>",
       false, -1, L"", {}},
      {L"<command type='windowaction' action='waitwindow' waittodisappear='1' timeout='3000'><WindowsName>Untitled - Notepad</WindowsName></command>",
       true, CQelException::kExecution, L"Failed to execute the window action", {1000, 1000, 1000}},
      {L"<command type='windowaction' action='close' waittodisappear='1'><WindowsName>Untitled - Notepad</WindowsName></command>",
       true, CQelException::kExecution, L"Failed to find the window", {}},
      {L"<command type='windowaction' action='jump'><WindowsName>x</WindowsName></command>", true,
       CQelException::kResource, L"Unrecognized action: jump", {}},
      {L"<command type='windowaction'><WindowsName>x</WindowsName></command>", true,
       CQelException::kParameterNotDefined, L"Parameter action is empty", {}},
      {L"<command type='windowaction' action='close'/>", true, CQelException::kParameterNotDefined,
       L"Parameters WindowsName and ClassName and Process are all empty", {}},
      {L"<command type='windowaction' action='focus' anchorx='left'><WindowsName>Untitled - Notepad</WindowsName></command>",
       true, CQelException::kResource, L"Unrecognized anchor x left and anchor y none", {1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.element));
    // The clock gathers the sleeps of the whole test, so they are dropped before each row to let
    // the row's list be compared exactly.
    clock.ClearSleeps();
    Load(c.element);
    if (c.errorType < 0) ExpectSuccess(); else ExpectError(c.errorType, c.text);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
    EXPECT_TRUE(scenario.m_Anchors.empty());  // the run's anchor is gone on every way out
  }
}

TEST_F(WindowActions, RefusedWindowCalls) {
  // Focus refused: the window is raised instead.
  desktop.FailNth(plat::DesktopOp::kWindowChange, 1, 5);
  // One refusal is armed, and it hits the attempt to bring the window to the foreground; the raise
  // that follows is the next change and goes through, so it is the last line of the journal.
  Load(Element(L"action='focus'"));
  ExpectSuccess();
  EXPECT_EQ(Lines(L"window").back(), L"top " + Hex(notepad));
  // A move refused once the time-out has passed fails the action.
  desktop.FailNth(plat::DesktopOp::kWindowChange, 1, 5);
  // The pause of 1000 after the search already outlasts the time-out of 500, so the refused move
  // gets no second try. With a time-out of 3000 the same refusal is overcome in a later test.
  Load(Element(L"action='move' timeout='500'", L"<coords x='1' y='1'/>"));
  ExpectError(CQelException::kExecution, L"Failed to execute the window action");
  // Resize of a window left of the screen moves it to x = 1.
  desktop.Window(notepad)->rect = {-8, 20, 300, 220};
  // The left edge goes from -8 to 1 and the top stays at 20, so the new size gives right 1 + 50 =
  // 51 and bottom 20 + 60 = 80.
  Load(Element(L"action='resize'", L"<size width='50' height='60'/>"));
  ExpectSuccess();
  EXPECT_EQ(desktop.Window(notepad)->rect, (plat::Rect{1, 20, 51, 80}));
}

// Shows that the action does not hold on to the handle it found first: when that window is gone,
// the search starts again and the act goes to the new window of the same title.
TEST_F(WindowActions, AWindowThatGoesAwayIsLookedUpAgainWithinTheTimeOut) {
  struct Case {
    const wchar_t* attributes;
    const wchar_t* inner;
    const wchar_t* done;  // the journal line of the act on the new window, %H for its handle
  };
  const std::vector<Case> cases = {
      {L"action='focus'", L"", L"foreground %H"},
      {L"action='close'", L"", L"post %H msg=0x10 wparam=0x0 lparam=0x0"},
      {L"action='minimize'", L"", L"show %H cmd=6 minimize"},
      {L"action='maximize'", L"", L"show %H cmd=3 maximize"},
      {L"action='move'", L"<coords x='20' y='30'/>", L"move %H x=20 y=30 width=301 height=201 repaint=1"},
      {L"action='resize'", L"<size width='64' height='48'/>", L"move %H x=100 y=50 width=64 height=48 repaint=1"},
      {L"action='restore'", L"", L"show %H cmd=9 restore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.attributes));
    // The close case ends with its replacement closed as well, so the next case needs a fresh
    // window to begin with.
    if (!desktop.Window(notepad)) notepad = AddWindow(L"Untitled - Notepad", {100, 50, 401, 251});
    // Found, gone during the pause that follows, and another window of the same title shows
    // two looks later.
    plat::Hwnd replacement = plat::kNullWindow;
    kxtest::PauseHook hooked;
    // The hook gets the number of the pause, counted from 1. Pause 1 follows the successful
    // search, so the close falls between finding the window and acting on it; pauses 2 and 3
    // follow looks that find nothing.
    hooked.atPause = [&](int pause) {
      if (pause == 1) desktop.PostMessage(notepad, plat::wm::kClose, 0, 0);
      if (pause == 3) replacement = AddWindow(L"Untitled - Notepad", {100, 50, 401, 251});
    };
    // The hook lives for one pass of the loop, so the fixture's clock is put back straight after
    // the run and before the assertions, which may leave the test early.
    plat::SetClock(&hooked);
    Load(Element(std::wstring(c.attributes) + L" timeout='10000' sleeptime='500'", c.inner));
    auto error = Run();
    plat::SetClock(&clock);
    ASSERT_EQ(error, nullptr) << plat::ToUtf8(error->GetErrorText());
    ASSERT_NE(replacement, plat::kNullWindow);
    std::wstring done = c.done;
    done.replace(done.find(L"%H"), 2, Hex(replacement));
    const std::vector<std::wstring> lines = Lines(L"window");
    // Searched for and not compared as a whole list, because the journal also holds the end of the
    // old window. The line carries the replacement's handle, so an act on the old window cannot
    // pass for it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), done), lines.end());
    // The first look, two that find nothing, the look that finds the new window.
    EXPECT_EQ(hooked.Sleeps(), (std::vector<int64_t>{500, 500, 500, 500}));
    // Hands the new window on, so that the next case closes a live window in its first pause.
    notepad = replacement;
  }
}

TEST_F(WindowActions, AWindowThatRefusesIsTriedAgainUntilTheTimeOut) {
  // Refused at the first try, taken at the second.
  desktop.FailNth(plat::DesktopOp::kWindowChange, 1, 5);
  Load(Element(L"action='move' timeout='3000'", L"<coords x='7' y='8'/>"));
  ExpectSuccess();
  // The size of 301 by 201 is kept: 7 + 301 = 308 and 8 + 201 = 209.
  EXPECT_EQ(desktop.Window(notepad)->rect, (plat::Rect{7, 8, 308, 209}));
  // One pause for each time the window was found: the refusal leads to a new search with its own
  // pause, and not to an immediate second call.
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{1000, 1000}));
  // A window that is gone for good after it was found: the action failed, not the search.
  clock.ClearSleeps();
  kxtest::PauseHook hooked;
  hooked.atPause = [&](int pause) {
    if (pause == 1) desktop.PostMessage(notepad, plat::wm::kClose, 0, 0);
  };
  plat::SetClock(&hooked);
  Load(Element(L"action='focus' timeout='3000'"));
  auto error = Run();
  plat::SetClock(&clock);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetType(), CQelException::kExecution);
  EXPECT_EQ(error->GetErrorText(), L"Failed to execute the window action");
  // The first pause follows the look that found the window, the other three follow looks in vain.
  // No replacement appears here, and the error names the action because the window had been found
  // once.
  EXPECT_EQ(hooked.Sleeps(), (std::vector<int64_t>{1000, 1000, 1000, 1000}));
  EXPECT_TRUE(scenario.m_Anchors.empty());
}

TEST_F(WindowActions, AnActionIsDoneOnlyWhenItsStateHasComeAbout) {
  // A maximised window is moved and resized out of its maximised state, to where the step says.
  for (const wchar_t* step : {L"action='move'", L"action='resize'"}) {
    SCOPED_TRACE(plat::ToUtf8(step));
    desktop.Window(notepad)->rect = {100, 50, 401, 251};
    desktop.Window(notepad)->maximized = true;
    // Both coords and size are given to both actions, which shows that each takes just its own:
    // the move keeps 301 by 201 and ends at {20, 30, 321, 231}, the resize keeps the corner
    // (100,50) and ends at {100, 50, 164, 98}.
    Load(Element(step, L"<coords x='20' y='30'/><size width='64' height='48'/>"));
    ExpectSuccess();
    EXPECT_FALSE(desktop.Window(notepad)->maximized);
    plat::Rect rect;
    ASSERT_TRUE(desktop.GetWindowRect(notepad, &rect));
    const plat::Rect wanted =
        std::wstring(step) == L"action='move'" ? plat::Rect{20, 30, 321, 231} : plat::Rect{100, 50, 164, 98};
    EXPECT_EQ(rect, wanted);
  }
  // A close that the program ignores: the window is looked at until the time-out, then the
  // step fails; the log says what the window shows.
  desktop.Window(notepad)->refuseClose = true;
  clock.ClearSleeps();
  Load(Element(L"action='close' timeout='120' sleeptime='10'"));
  ExpectError(CQelException::kExecution, L"Failed to execute the window action");
  // The 10 is the pause after the search. The looks at the closing window then come 50 apart
  // whatever sleeptime says, and the last wait is cut short so that 50 + 50 + 20 makes up the
  // time-out of 120.
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{10, 50, 50, 20}));
  EXPECT_TRUE(desktop.IsWindow(notepad));
  // A window closed while the action waits for it: done at the next look.
  kxtest::PauseHook hooked;
  // The action's own close is ignored, since the window still refuses at that point. During the
  // first wait for it to go, pause 2, the test lets the window close, as a user might, and the
  // next look ends the step well before its 5000.
  hooked.atPause = [&](int pause) {
    if (pause == 2) {
      desktop.Window(notepad)->refuseClose = false;
      desktop.PostMessage(notepad, plat::wm::kClose, 0, 0);
    }
  };
  plat::SetClock(&hooked);
  Load(Element(L"action='close' timeout='5000' sleeptime='10'"));
  auto error = Run();
  plat::SetClock(&clock);
  EXPECT_EQ(error, nullptr) << plat::ToUtf8(error ? error->GetErrorText() : L"");
  EXPECT_EQ(hooked.Sleeps(), (std::vector<int64_t>{10, 50}));
  EXPECT_FALSE(desktop.IsWindow(notepad));
}

TEST_F(WindowActions, AnchorOnTheWindowForTheChildren) {
  Load(Element(L"action='focus' anchorx='center' anchory='center'", L"<command type='comment'/>"));
  ExpectSuccess();
  EXPECT_EQ(run.Value(L"seen"), L"(250,150)");  // 100 + 301 / 2, 50 + 201 / 2
  // By process, hidden windows of the process count too.
  desktop.AddProcess(4242, L"C:\\Tools\\calc.exe");
  // The window is found by its process alone: 'calc' matches C:\Tools\calc.exe without folder or
  // extension. Right and bottom are the edges of the rectangle as they stand, 110 and 220.
  plat::sim::WindowSpec spec;
  spec.title = L"Calculator";
  spec.pid = 4242;
  spec.rect = {10, 20, 110, 220};
  spec.visible = false;
  desktop.AddWindow(spec);
  Load(L"<command type='windowaction' action='waitwindow' anchorx='right' anchory='bottom'><window processname='calc'/>"
       L"<command type='comment'/></command>");
  ExpectSuccess();
  EXPECT_EQ(run.Value(L"seen"), L"(110,220)");
}

TEST_F(WindowActions, OutsideAnyScenarioTheActionFails) {
  // The window is there and the action is one that succeeds elsewhere, so the empty stack alone
  // makes it fail.
  run.host.m_ScenarioStack.clear();
  Load(Element(L"action='focus'"));
  ExpectError(CQelException::kSystem, L"No running scenario");
}

TEST_F(WindowActions, RemoteRequestAndAnswer) {
  auto* window = LoadAs<CWindowActionCommand>(
      L"<command type='windowaction' action='move' isremote='1' timeout='4000' anchorx='center' anchory='center'>"
      L"<window processname='app' classname='C' windowsname='Main'/><size width='640' height='480'/>"
      L"<command type='comment'/></command>");
  // The answer's second field is time to take off the paused total, 1000 - 350 = 650. The last
  // field is left, top, width and height, not right and bottom: the centre is 100 + 301 / 2 = 250
  // and 50 + 201 / 2 = 150.
  answer = {L"EXC_SUCCESS", L"SUCCESS|350|100,50,301,201"};
  run.host.m_PausedTotalMs = 1000;
  ExpectSuccess();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].word, L"windowsaction");
  EXPECT_EQ(requests[0].param1, L"move");
  EXPECT_EQ(requests[0].param2, L"processname=app||classname=C||windowname=Main||waittodisappear=N||timeout=4000"
                                L"||anchor=1||width=640||height=480");
  // The answer is awaited longer than the action itself may take: its time-out of 4000 plus 2500.
  EXPECT_EQ(requests[0].answerTimeoutMs, 6500);
  EXPECT_EQ(run.host.m_PausedTotalMs, 650u);
  EXPECT_EQ(run.Value(L"seen"), L"(250,150)");
  EXPECT_TRUE(Lines(L"window").empty());  // the local desktop is not touched

  struct Case {
    desk::RemoteAnswer answer;
    int errorType;
    const wchar_t* text;
    const wchar_t* seen;
  };
  // A failure from the remote side fails the step, and text after the word FAILURE is added to the
  // message. An answer of success with unreadable numbers, three coordinates in place of four or
  // an x for the time, still counts as success: the children are played, but with an anchor that
  // is not set.
  const std::vector<Case> cases = {
      {{L"EXC_FAILURE", L""}, CQelException::kExecution,
       L"move window Error: Failed to execute move window action on the remote session", L""},
      {{L"EXC_SUCCESS", L"FAILURE window not found"}, CQelException::kExecution,
       L"move window Error: Failed to execute move window action on the remote session: window not found", L""},
      {{L"EXC_SUCCESS", L"SUCCESS|12|1,2,3"}, -1, L"", L"unset"},
      {{L"EXC_SUCCESS", L"SUCCESS|x|1,2,3,4"}, -1, L"", L"unset"},
  };
  for (const Case& c : cases) {
    // Emptied first, so that a value left by an earlier run cannot pass; a "seen" that stays empty
    // shows that the children were not played.
    run.Set(L"seen", L"");
    answer = c.answer;
    if (c.errorType < 0) ExpectSuccess(); else ExpectError(c.errorType, c.text);
    EXPECT_EQ(run.Value(L"seen"), c.seen);
  }
  EXPECT_TRUE(Logged(L"Warning; Error converting ->x<- or windows coodinates <- to a number"));
  EXPECT_EQ(window->GetLogDescription(), L"Move window Main");
}

TEST_F(WindowActions, AllWindowsCloseAndMinimizeWithSkipTexts) {
  AddWindow(L"Windows Task Manager", {0, 0, 10, 10});
  AddWindow(L"Report - Draft", {0, 0, 10, 10});
  AddWindow(L"Program Manager", {0, 0, 10, 10});
  plat::sim::WindowSpec hidden;
  hidden.title = L"hidden report";
  hidden.visible = false;
  const plat::Hwnd invisible = desktop.AddWindow(hidden);
  // Skip texts match any part of a title without regard to case, so REPORT covers both "Report -
  // Draft" and "hidden report". The empty text must not count, since it is part of every title and
  // would spare all windows.
  const std::wstring element =
      L"<command type='allwindows' action='%A'><skipwindow value='REPORT'/><skipwindow value='nothing'/>"
      L"<skipwindow value=''/></command>";
  std::wstring minimize = element;
  minimize.replace(minimize.find(L"%A"), 2, L"minimize");
  auto* all = LoadAs<CAllWindowsCommand>(minimize);
  ExpectSuccess();
  // The attribute lists the texts in lower case and marks those that matched a window; the empty
  // one leaves no entry.
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_skipped"), L"report(skipped) nothing ");
  EXPECT_EQ(all->GetLogDescription(), L"Minimize all windows");
  EXPECT_TRUE(desktop.IsIconic(notepad));
  EXPECT_TRUE(desktop.IsIconic(desktop.WindowByTitle(L"Windows Task Manager")));  // no built-ins here
  EXPECT_FALSE(desktop.IsIconic(desktop.WindowByTitle(L"Program Manager")));
  EXPECT_TRUE(Logged(L"   Skipping minimize window: \"hidden report\""));
  ExpectSuccess();  // the same text the second time
  // The list is built afresh on each run, so the mark from the first run is neither repeated nor
  // taken for part of the text.
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_skipped"), L"report(skipped) nothing ");

  std::wstring close = element;
  close.replace(close.find(L"%A"), 2, L"close");
  Load(close);
  ExpectSuccess();
  EXPECT_FALSE(desktop.IsWindow(notepad));
  // No skip text names this window, and minimizing did reach it, so closing spares it by a rule of
  // its own.
  EXPECT_TRUE(desktop.IsWindow(desktop.WindowByTitle(L"Windows Task Manager")));
  EXPECT_TRUE(desktop.IsWindow(desktop.WindowByTitle(L"Report - Draft")));
  EXPECT_TRUE(desktop.IsWindow(invisible));

  // The player's own windows are those of its process, whatever their titles; a user's
  // window whose title holds the player's name is closed like any other.
  const plat::Hwnd own = AddWindow(L"Balloon", {0, 0, 10, 10},
                                   static_cast<uint32_t>(plat::CurrentProcessId()));
  const plat::Hwnd namesake = AddWindow(L"kestrix-notes.txt - Editor", {0, 0, 10, 10}, 4242);
  // Without skip texts, so nothing but the owning process can tell the two windows apart.
  Load(L"<command type='allwindows' action='close'/>");
  ExpectSuccess();
  EXPECT_TRUE(desktop.IsWindow(own));
  EXPECT_FALSE(desktop.IsWindow(namesake));

  Load(L"<command type='allwindows' action='hide'/>");
  ExpectError(CQelException::kParameterNotDefined, L"Unrecognized action:  hide");
  Load(L"<command type='allwindows'/>");
  ExpectError(CQelException::kParameterNotDefined, L"Parameter action is empty");
}

}  // namespace
}  // namespace kxtest
