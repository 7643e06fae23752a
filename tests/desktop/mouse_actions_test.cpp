// The mouse button, move, move-and-click, wheel and drag-and-drop actions on the simulated
// desktop: the records each sends (flags, normalised coordinates, one per call), the paths of
// glides and drags, click-point records, pauses, refusals and the failure texts.
#include "desk_stage.h"

#include "desktop/mouse_button_command.h"
#include "desktop/mouse_drag_n_drop.h"
#include "desktop/mouse_wheel_command.h"
#include "desktop/move_mouse_command.h"

namespace kxtest {
namespace {

// A desktop that refuses the next `refuse` synthetic-input calls.
class RefusingDesktop : public plat::sim::SimDesktop {
 public:
  // Counts down by one for each refused call, so a test sets it to the number of failures it wants
  // in a row. At 0 calls pass through again.
  int refuse = 0;

 protected:
  // A refusal returns 0 accepted events and sets error 5 before the base class sees the events, so
  // a refused call leaves no mouse record in the journal.
  uint32_t DoSendInput(const std::vector<plat::InputEvent>& events) override {
    if (refuse > 0) {
      --refuse;
      plat::Desktop::SetLastError(5);
      return 0;
    }
    return SimDesktop::DoSendInput(events);
  }
};

// Fixture that makes its own refusing desktop the current one. The constructor body runs after the
// member is built, so SetDesktop gets the address of a complete object.
class MouseActions : public DeskStage {
 protected:
  MouseActions() { plat::SetDesktop(&refusing); }
  // Returns the journal's mouse records in order, each cut at " window=", so that expected texts
  // need only the event, its position and its data.
  std::vector<std::wstring> Mouse() {
    std::vector<std::wstring> out;
    for (std::wstring line : refusing.JournalOf(L"mouse")) {
      const size_t window = line.find(L" window=");
      out.push_back(window == std::wstring::npos ? line : line.substr(0, window));
    }
    return out;
  }
  // Counts the "input" entries rather than the mouse records. Comparing the two shows whether
  // events were sent one by one or batched into one call.
  size_t Bursts() { return refusing.JournalOf(L"input").size(); }
  // Places the pointer first and clears the journal second. In the other order the placement would
  // be left among the records that a test compares exactly.
  void Cursor(int x, int y) {
    refusing.SetCursorPos(x, y);
    refusing.ClearJournal();
  }
  RefusingDesktop refusing;  // 1024 x 768
};

TEST_F(MouseActions, ButtonEventsOneRecordPerCall) {
  struct Case {
    const wchar_t* button;
    const wchar_t* action;
    std::vector<std::wstring> events;
  };
  const std::wstring l = L"leftdown x=5 y=6", lu = L"leftup x=5 y=6";
  // Button and action names match in any letter case. A double or triple click has no event of its
  // own: it is the down and up pair repeated two or three times.
  const std::vector<Case> cases = {
      {L"Left", L"Click", {l, lu}},
      {L"left", L"DoubleClick", {l, lu, l, lu}},
      {L"left", L"tripleclick", {l, lu, l, lu, l, lu}},
      {L"right", L"click", {L"rightdown x=5 y=6", L"rightup x=5 y=6"}},
      {L"middle", L"down", {L"middledown x=5 y=6"}},
      {L"middle", L"up", {L"middleup x=5 y=6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(std::wstring(c.button) + L" " + c.action));
    Cursor(5, 6);
    Load(std::wstring(L"<command type='mousebutton' button='") + c.button + L"' action='" + c.action + L"'/>");
    ExpectSuccess();
    EXPECT_EQ(Mouse(), c.events);
    EXPECT_EQ(Bursts(), c.events.size());  // each event submitted alone
  }
  // The action name must match as one word: with a space inside, the pair is refused, the message
  // quotes both values, and no event goes out.
  Cursor(5, 6);
  Load(L"<command type='mousebutton' button='left' action='double click'/>");
  ExpectError(CQelException::kResource, L"Unrecognized parameters button=left and action=double click");
  EXPECT_TRUE(Mouse().empty());
  Load(L"<command type='mousebutton' button='left'/>");
  ExpectError(CQelException::kParameterNotDefined, L"Click Type parameter is empty ");
  Load(L"<command type='mousebutton' action='click'/>");
  ExpectError(CQelException::kParameterNotDefined, L"Mouse Button parameter is empty ");
}

// Each event gets up to three tries, with waits of 1000 and 2000 ms between them. With two
// refusals the down event passes on its third try and the up event on its first, giving two
// records.
TEST_F(MouseActions, RefusedButtonEventIsRetriedTwiceThenFails) {
  Load(L"<command type='mousebutton' button='left' action='click'/>");
  refusing.refuse = 2;
  ExpectSuccess();
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{1000, 2000}));
  EXPECT_EQ(Mouse().size(), 2u);
  clock.ClearSleeps();
  // Three refusals use up every try of the down event. The sleeps stay at two because nothing is
  // waited for after the last try.
  refusing.refuse = 3;
  ExpectError(CQelException::kSystem, L"Mouse button action is not executed");
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{1000, 2000}));
  EXPECT_TRUE(Logged(L"Warning: Could not add mouse action to mouse input stream"));
}

TEST_F(MouseActions, ClickPointRecords) {
  auto* button = LoadAs<CMouseButtonCommand>(L"<command type='mousebutton' button='left' action='click'/>");
  // The step number is set by hand here, and the click point recorded further down must carry it.
  button->m_Step = 7;
  // A reference, not a copy, so the checks below see the points that later runs add.
  std::vector<CPlayerContext::ClickPoint>& points = run.host.m_ClickPoints;
  EXPECT_EQ(run.host.m_PendingClickStep, -1);  // a new context has nothing pending
  ExpectSuccess();  // nothing pending: no record
  EXPECT_TRUE(points.empty());
  scenario.m_Anchors.push_back(new CAnchor(true, 40, 50));
  // Only -1 means that nothing is pending, so step 0 already counts as a pending click. The button
  // command leaves the value as it is, unlike the move-and-click command, which resets it to -1.
  run.host.m_PendingClickStep = 0;
  ExpectSuccess();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].x, 40);  // the anchor's position, not the cursor's
  EXPECT_EQ(points[0].y, 50);
  EXPECT_EQ(points[0].step, 7);
  EXPECT_EQ(run.host.m_PendingClickStep, 0);
  // The journal is not cleared between the three runs, so the six records are three times a down
  // and an up, including the run that fails on its unset anchor.
  scenario.m_Anchors.back()->m_IsSet = false;
  ExpectError(CQelException::kResource, L"anchor not set");
  EXPECT_EQ(Mouse().size(), 6u);  // the click went out before the record failed
}

TEST_F(MouseActions, ClickMarkerOnlyInInteractiveRunsWithTheSwitchOn) {
  struct Case {
    int interactive;
    int marker;
    size_t crosses;
  };
  // Both values must be 1 for the marker to show, and an interactive value of -1 counts as off.
  // Eleven crosses come from drawing at 0, 100 and so on up to 1000 ms, both ends included.
  const std::vector<Case> cases = {{1, 1, 11}, {1, 0, 0}, {0, 1, 0}, {-1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interactive " << c.interactive << " marker " << c.marker);
    run.host.m_InteractiveRun = c.interactive;
    run.host.m_ClickMarker = c.marker;
    Cursor(5, 6);
    clock.ClearSleeps();
    Load(L"<command type='mousebutton' button='left' action='click'/>");
    ExpectSuccess();
    const std::vector<std::wstring> crosses = refusing.JournalOf(L"marker");
    ASSERT_EQ(crosses.size(), c.crosses);
    // The parentheses matter: they build a list of that many sleeps of 100 ms, while braces would
    // make a list of two numbers.
    EXPECT_EQ(clock.Sleeps(), std::vector<int64_t>(c.crosses, 100));
    // Rows without crosses stop here, since front() on an empty list is undefined.
    if (c.crosses == 0) continue;
    EXPECT_EQ(crosses.front(), L"cross x=5 y=6");
    // Drawn every 100 ms for a second, then the click.
    std::vector<plat::sim::JournalEntry> entries = refusing.Journal();
    // Keeps only crosses and mouse events, so indexes 0 to 10 are the crosses, 11 the button down
    // and 12 the button up. One more wait follows the last cross, which puts the click at 1100 ms.
    std::erase_if(entries, [](const auto& e) { return e.kind != L"marker" && e.kind != L"mouse"; });
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[10].ms - entries[0].ms, 1000);
    EXPECT_EQ(entries[11].kind, L"mouse");
    EXPECT_EQ(entries[11].ms - entries[0].ms, 1100);
  }
}

// A desktop that cannot draw over the screen, as the x11 one.
class NoMarkerDesktop : public plat::sim::SimDesktop {
 protected:
  // Returning false tells the command that nothing was drawn. It then skips the marker and its
  // waits but still clicks.
  bool DoDrawClickMarker(plat::Point) override { return false; }
};

TEST_F(MouseActions, ClickMarkerSkippedWithOneLinePerRun) {
  NoMarkerDesktop desktop;
  // Declared after the desktop it installs, so it is destroyed first and never refers to a desktop
  // that is already gone.
  plat::ScopedDesktop installed(desktop);
  run.host.m_InteractiveRun = 1;
  run.host.m_ClickMarker = 1;
  Load(L"<command type='mousebutton' button='left' action='click'/>");
  ExpectSuccess();
  ExpectSuccess();
  EXPECT_TRUE(clock.Sleeps().empty());  // no marker, no wait
  EXPECT_EQ(desktop.JournalOf(L"mouse").size(), 4u);
  size_t notes = 0;
  for (const std::wstring& line : log.Lines())
    if (line.find(L"Click marker skipped: the sim desktop does not draw on the screen") != std::wstring::npos) ++notes;
  EXPECT_EQ(notes, 1u);
}

// A glide sends one event per pixel of the longer axis plus one for the start. From (100,100) to
// (400,200) that is 300 + 1 = 301, and the shorter axis is interpolated.
TEST_F(MouseActions, MoveGlidesAlongTheLongerDifference) {
  Cursor(100, 100);
  Load(L"<command type='movemouse' mousedrag='1'><coords x='400' y='200'/></command>");
  ExpectSuccess();
  std::vector<std::wstring> moves = Mouse();
  ASSERT_EQ(moves.size(), 301u);
  // Normalised: x * 65536 / 1024 and y * (65536 / 768 in single precision), truncated.
  EXPECT_EQ(moves.front(), L"move x=100 y=100 abs=6400,8533");
  // Halfway, y is 100 + 150 * 100 / 300 = 150. Normalised, 250 * 64 = 16000 and 150 * 85.333 =
  // 12800.
  EXPECT_EQ(moves[150], L"move x=250 y=150 abs=16000,12800");
  EXPECT_EQ(moves.back(), L"move x=400 y=200 abs=25600,17066");
  // After the glide the cursor is set once more, one pixel right of and below the target, while
  // e_coords keeps the target itself.
  EXPECT_EQ(refusing.JournalOf(L"cursor"), std::vector<std::wstring>{L"set x=401 y=201"});
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_coords"), L"(400,200)");

  Cursor(100, 100);
  Load(L"<command type='movemouse' mousedrag='1'><coords x='130' y='400'/></command>");
  ExpectSuccess();
  moves = Mouse();
  ASSERT_EQ(moves.size(), 301u);
  // Here y is the longer axis, so after 30 steps x has moved 30 * 30 / 300 = 3 pixels. 130 *
  // 85.333 is 11093.3, cut to 11093.
  EXPECT_EQ(moves[30], L"move x=103 y=130 abs=6592,11093");

  Cursor(100, 100);
  Load(L"<command type='movemouse' mousedrag='1'><coords x='100' y='100'/></command>");
  ExpectSuccess();
  EXPECT_EQ(Mouse().size(), 1u);
}

TEST_F(MouseActions, MoveTargetsAndFailures) {
  struct Case {
    const wchar_t* element;
    int errorType;
    const wchar_t* text;
    const wchar_t* cursorSet;  // the final placement
  };
  scenario.m_Anchors.push_back(new CAnchor(true, 300, 200));
  // An error type of -1 marks a row that succeeds. Without coordinates the target is (0,0); with
  // an anchor, dx and dy are added to the cursor (50,50) or the anchor (300,200). Without one the
  // offsets are ignored, and a later coords element replaces only what it names: x becomes 90 and
  // y stays 80. A failed glide reports kExecution when x is the longer axis and kSystem when y is.
  const std::vector<Case> cases = {
      {L"<command type='movemouse'/>", -1, L"", L"set x=1 y=1"},
      {L"<command type='movemouse' useanchor='mouse'><coords dx='10'/></command>", -1, L"", L"set x=61 y=51"},
      {L"<command type='movemouse' useanchor='Parent'><coords dx='5' dy='-5'/></command>", -1, L"", L"set x=306 y=196"},
      {L"<command type='movemouse'><coords x='70' y='80' dx='5' dy='5'/><coords x='90'/></command>", -1, L"", L"set x=91 y=81"},
      {L"<command type='movemouse' mousedrag='1'><coords x='200' y='60'/></command>", CQelException::kExecution,
       L"Mouse move is not executed", nullptr},
      {L"<command type='movemouse' mousedrag='1'><coords x='60' y='200'/></command>", CQelException::kSystem,
       L"Mouse move is not executed", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.element));
    Cursor(50, 50);
    if (c.errorType >= 0) refusing.FailNth(plat::DesktopOp::kInput, 3, 5);
    Load(c.element);
    if (c.errorType < 0) {
      ExpectSuccess();
      EXPECT_EQ(refusing.JournalOf(L"cursor"), std::vector<std::wstring>{c.cursorSet});
    } else {
      ExpectError(c.errorType, c.text);
      EXPECT_TRUE(refusing.JournalOf(L"cursor").empty());  // no final placement
      EXPECT_EQ(Mouse().size(), 1u);  // the cursor read is the first input call
    }
  }
  scenario.m_Anchors.back()->m_IsSet = false;
  Load(L"<command type='movemouse' useanchor='1'/>");
  ExpectError(CQelException::kResource, L"anchor not set");
}

TEST_F(MouseActions, MoveClickRecordsOnceAndClicksBesideTheTarget) {
  auto* move = LoadAs<CMoveClickMouseCommand>(
      L"<command type='moveclickmouse' step='5' button='left' action='click'><coords x='250' y='80'/></command>");
  // The click part carries a step number of its own, so both are set to the same value.
  move->m_Step = move->m_ClickPart.m_Step = 5;
  ExpectSuccess();
  const std::vector<CPlayerContext::ClickPoint>& points = run.host.m_ClickPoints;
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].x, 250);
  EXPECT_EQ(points[0].y, 80);
  EXPECT_EQ(points[0].step, 5);
  EXPECT_EQ(run.host.m_PendingClickStep, -1);  // consumed by the move
  // The click lands one pixel beyond (250,80) on both axes because of the final cursor placement,
  // while the recorded point keeps the exact target.
  EXPECT_EQ(Mouse(), (std::vector<std::wstring>{L"leftdown x=251 y=81", L"leftup x=251 y=81"}));
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_coords"), L"(250,80)");
  EXPECT_EQ(move->GetLogDescription(), L"Move mouse and click");
  EXPECT_EQ(move->GetBalloonText(), L"Move mouse to coordinates (0,0) and click");
  Load(L"<command type='moveclickmouse' button='left'><coords x='1'/></command>");
  ExpectError(CQelException::kParameterNotDefined, L"Click Type parameter is empty ");
}

TEST_F(MouseActions, WheelNotches) {
  struct Case {
    const wchar_t* attributes;
    // Which input call to refuse, or 0 for none. One call comes before the wheel events, so 2 hits
    // the up event and 3 the down event, after up has gone out.
    int refuseNth;
    std::vector<std::wstring> events;
    int errorType;
    const wchar_t* text;
  };
  // One notch is 120, positive for up and negative for down, and up is sent first. A count outside
  // 1 to 100000 is dropped, and the step fails only if neither count is left. The upper limit also
  // keeps the product in range: 20000000 * 120 would not fit a signed 32-bit value.
  const std::vector<Case> cases = {
      {L"scrollup='2' scrolldown='1'", 0, {L"wheel data=240 x=9 y=9", L"wheel data=-120 x=9 y=9"}, -1, L""},
      {L"scrollup='-1' scrolldown='2'", 0, {L"wheel data=-240 x=9 y=9"}, -1, L""},
      {L"scrollup='100000'", 0, {L"wheel data=12000000 x=9 y=9"}, -1, L""},
      {L"scrollup='0' scrolldown='0'", 0, {}, CQelException::kParameterNotDefined, L"Invalud Scroll Up/Down Parameters."},
      {L"", 0, {}, CQelException::kParameterNotDefined, L"Invalud Scroll Up/Down Parameters."},
      {L"scrolldown='100001'", 0, {}, CQelException::kParameterNotDefined, L"Invalud Scroll Up/Down Parameters."},
      {L"scrollup='20000000'", 0, {}, CQelException::kParameterNotDefined, L"Invalud Scroll Up/Down Parameters."},
      {L"scrollup='1' scrolldown='1'", 2, {}, CQelException::kSystem, L"Mouse Wheel Up is not executed"},
      {L"scrollup='1' scrolldown='1'", 3, {L"wheel data=120 x=9 y=9"}, CQelException::kSystem,
       L"Mouse Wheel Down is not executed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.attributes));
    Cursor(9, 9);
    if (c.refuseNth) refusing.FailNth(plat::DesktopOp::kInput, c.refuseNth, 5);
    Load(std::wstring(L"<command type='mousewheel' ") + c.attributes + L"/>");
    if (c.errorType < 0) ExpectSuccess(); else ExpectError(c.errorType, c.text);
    EXPECT_EQ(Mouse(), c.events);
  }
  auto* wheel = LoadAs<CMouseWheelCommand>(L"<command type='mousewheel' scrollup='3' scrolldown='2'/>");
  // Loads the counts without running the step, so the description can be checked without sending
  // wheel events.
  wheel->LoadParameters(&run.parser, wheel->m_pNode);
  EXPECT_EQ(wheel->GetLogDescription(), L"Mouse Wheel 3 Up. 2 Down.");
}

TEST_F(MouseActions, DragWalksEveryLegAndPausesAfterEach) {
  Cursor(100, 100);
  // Each coords element is one leg that starts where the previous one ended. A leg of no length
  // still sends one event and still takes its 500 ms pause.
  Load(L"<command type='mousedragndrop' delay='500'><coords px='300' py='200'/><coords px='300' py='200'/></command>");
  ExpectSuccess();
  const std::vector<std::wstring> moves = Mouse();
  ASSERT_EQ(moves.size(), 202u);  // 201 along x, then one event for the repeated point
  EXPECT_EQ(moves[200], L"move x=300 y=200 abs=19200,17066");
  EXPECT_EQ(moves[201], moves[200]);
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{500, 500}));
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_coords"), L"(300,200)");
  EXPECT_TRUE(refusing.JournalOf(L"cursor").empty());  // the last move leaves it on the drop

  Cursor(100, 100);
  // With the mouse as anchor, px and py are offsets from the cursor: (100,100) plus (0,50) gives
  // (100,150).
  Load(L"<command type='mousedragndrop' useanchor='mouse'><coords px='0' py='50'/></command>");
  ExpectSuccess();
  EXPECT_EQ(Mouse().back(), L"move x=100 y=150 abs=6400,12800");
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_coords"), L"(100,150)");

  struct Case {
    const wchar_t* element;
    int errorType;
    const wchar_t* text;
  };
  // A point needs both px and py, and the message names the missing one. The last row has valid
  // parameters and fails only because its second move is refused.
  const std::vector<Case> failures = {
      {L"<command type='mousedragndrop'/>", CQelException::kExecution, L"There are no points to execute Mouse Drag and Drop"},
      {L"<command type='mousedragndrop'><coords py='1'/></command>", CQelException::kParameterNotDefined,
       L"X coordinate parameter is empty"},
      {L"<command type='mousedragndrop'><coords px='1'/></command>", CQelException::kParameterNotDefined,
       L"Y coordinate parameter is empty"},
      {L"<command type='mousedragndrop'><coords px='400' py='110'/></command>", CQelException::kExecution,
       L"Mouse drag is not executed"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(plat::ToUtf8(c.element));
    Cursor(100, 100);
    refusing.FailNth(plat::DesktopOp::kInput, 3, 5);  // after the cursor read and one move
    Load(c.element);
    ExpectError(c.errorType, c.text);
    // Disarms the failure, since a row refused over its parameters may end before reaching the
    // third input call.
    refusing.FailNth(plat::DesktopOp::kInput, 0, 0);
  }
}

}  // namespace
}  // namespace kxtest
