// The wait, pause and dialog-box actions on the virtual clock and the simulated desktop, and
// the sizes of the input window.
#include "action_fixture.h"

#include "platform/base/text_codec.h"

namespace kxtest {
namespace {

// Checks the size arithmetic of the input window, then runs wait, pause and dialog-box steps on
// the virtual clock and simulated desktop of FlowStage. A test loads one element, queues an answer
// or a failure before the run, and judges the outcome by the returned error, the time elapsed on
// the clock, the variables and the journal of boxes shown. The order matters, since Run blocks
// until the step ends. The pause timer is checked to be back at zero after boxes and windows that
// fail as well as after those answered.
TEST(InputWindowLayout, SizesFollowTheMessages) {
  struct Row {
    const char* name;
    std::wstring message1;
    std::wstring message2;
    int textWidth, windowWidth, height1, height2, windowHeight;
  } rows[] = {
      {"60 characters", std::wstring(60, L'a'), L"", 330, 370, 30, 0, 180},
      {"short text is 200 wide", L"hi", L"", 200, 240, 20, 0, 180},
      {"long text is 700 wide", std::wstring(200, L'a'), L"", 700, 740, 15 * (1 + 1200 / 700), 0,
       180},
      {"longest line decides", L"ab\n" + std::wstring(50, L'b'), L"", 275, 315, 45, 0, 195},
      {"tall texts are cut at 150", std::wstring(40, L'\n'), std::wstring(40, L'\n'), 200, 240,
       150, 150, 450},
      {"second message", L"a", std::wstring(100, L'c'), 550, 590, 20, 30, 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plat::InputWindowLayout layout = ComputeInputWindowLayout(row.message1, row.message2);
    // The expected widths follow the longest line at 5.5 per character, held between 200 and 700:
    // 60 characters give 330, 50 give 275, and 200 would give 1100 but are cut to 700. The window
    // adds 40.
    EXPECT_EQ(layout.textWidth, row.textWidth);
    EXPECT_EQ(layout.windowWidth, row.windowWidth);
    // Each line counts 15 and once more for each time it wraps, with 6 per character set against
    // the text width. For "ab" and fifty b's that is 15 for the first line and, as 300 / 275 is 1,
    // 30 for the second: 45 together. A message that is present gets at least 20 and at most 150;
    // an absent second one gets 0.
    EXPECT_EQ(layout.message1Height, row.height1);
    EXPECT_EQ(layout.message2Height, row.height2);
    // The window is 150 higher than both messages together, but at least 180: 45 gives 195, while
    // 20 would give 170 and is raised to 180.
    EXPECT_EQ(layout.windowHeight, row.windowHeight);
    EXPECT_EQ(layout.editY, row.height1 + 15);
    // The edit field moves with the first message only, the buttons with both.
    EXPECT_EQ(layout.buttonY, row.height1 + row.height2 + 85);
  }
}

class WaitTest : public FlowStage {};

TEST_F(WaitTest, WaitsOnTheClockInFiveMillisecondSteps) {
  struct Row {
    const wchar_t* attribute;
    int64_t least;
    // One step of 5 ms above the least, because the wait ends at a step and may overrun by one.
    int64_t most;
    const wchar_t* description;
  } rows[] = {
      {L"millisecs='0'", 0, 0, L"Wait "},
      {L"millisecs='-4'", 0, 0, L"Wait -4 milliseconds"},
      {L"millisecs='250'", 250, 255, L"Wait 250 milliseconds"},
      {L"millisecs='%t%'", 2000, 2005, L"Wait 2000 milliseconds"},
  };
  // A value given as a single reference counts in seconds, so 2 becomes 2000 ms, while the plain
  // 250 is taken as milliseconds.
  Set(L"t", L"2");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attribute);
    Load(std::wstring(L"<command type='wait' ") + row.attribute + L"/>");
    const int64_t start = clock.SteadyMillis();
    host.calls.clear();
    // Run also returns null for a missing parameter, so this alone does not prove that the wait
    // ran. The elapsed time and the description do.
    EXPECT_EQ(Run(), nullptr);
    const int64_t spent = clock.SteadyMillis() - start;
    EXPECT_GE(spent, row.least);
    EXPECT_LE(spent, row.most);
    // The pause check is called once per 5 ms step, so a pause is noticed within one step. A wait
    // of zero or less makes no call at all.
    EXPECT_EQ(static_cast<int64_t>(host.CallsOf("WaitWhilePaused").size()), spent / 5);
    EXPECT_EQ(command->GetLogDescription(), row.description);
  }
}

TEST_F(WaitTest, ChildElementGivesTheTimeAndPausesCount) {
  Load(L"<command type='wait'><Millisecs>100</Millisecs></command>");
  host.waitMs = 30;  // every pause check finds the host paused for 30 ms
  const int64_t start = clock.SteadyMillis();
  EXPECT_EQ(Run(), nullptr);
  // Only the upper bound is checked: time spent paused counts towards the 100 ms, and the step may
  // overrun it by 40 at most.
  EXPECT_LE(clock.SteadyMillis() - start, 140);
  EXPECT_EQ(command->GetBalloonText(), L"Wait 100 milliseconds");
}

// Seconds (one %name% reference) and milliseconds are computed in 64 bits: past the longest
// wait the step fails with an execution error instead of waiting a wrapped-around time.
TEST_F(WaitTest, LongWaitsAreReadInSixtyFourBitsAndLimited) {
  struct Row {
    const wchar_t* name;
    const wchar_t* element;
    const wchar_t* t;
    int32_t milliseconds;  // when the wait is accepted
    const wchar_t* error;  // or the step's error
  };
  // 2147483 seconds are 2147483000 ms and still fit below 2147483647; 3000000 seconds are
  // 3000000000 and do not. The same size below zero is no error but is held at the lowest 32-bit
  // value, written as a subtraction because 2147483648 is no int literal.
  const Row rows[] = {
      {L"seconds", L"<command type=\"wait\" millisecs=\"%t%\"/>", L"2147483", 2147483000, nullptr},
      {L"seconds past the limit", L"<command type=\"wait\" millisecs=\"%t%\"/>", L"3000000", 0,
       L"Cannot wait 3000000 seconds: the longest wait is 2147483647 milliseconds"},
      {L"milliseconds at the limit", L"<command type=\"wait\" millisecs=\"2147483647\"/>", L"",
       2147483647, nullptr},
      {L"milliseconds past the limit", L"<command type=\"wait\" millisecs=\"3000000000\"/>", L"",
       0, L"Cannot wait 3000000000 milliseconds: the longest wait is 2147483647 milliseconds"},
      {L"far below zero ends at once", L"<command type=\"wait\" millisecs=\"%t%\"/>",
       L"-3000000", -2147483647 - 1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.name));
    Set(L"t", row.t);
    auto* wait = LoadAs<CWaitCommand>(row.element);
    ASSERT_NE(wait, nullptr);
    // Only the parameters are read. The limit is enforced there, and an accepted wait of weeks is
    // never started.
    const auto load = [&] { wait->LoadParameters(&parser, wait->m_pNode); };
    if (row.error) {
      ExpectQelError(load, CQelException::kExecution, row.error);
      continue;
    }
    ExpectNoQelError(load);
    EXPECT_EQ(wait->m_Milliseconds, row.milliseconds);
  }
}

// The wall clock set back an hour while the wait runs does not stretch it: more than 30 ms
// have passed after seven pauses of 5 ms on the steady clock, each through the player context.
TEST_F(WaitTest, WaitIsASpanOnTheSteadyClock) {
  host.clock = &clock;
  host.callLimit = 100;  // a wait stretched by the wall clock fails instead of lasting
  // Acts at the first pause check only: once a sleep is recorded, the wall clock is left alone.
  host.onWait = [this] {
    if (clock.Sleeps().empty()) clock.SetWallMillis(clock.UnixMillis() - 3600 * 1000);
  };
  Load(L"<command type=\"wait\" millisecs=\"30\"/>");
  EXPECT_EQ(Run(), nullptr);
  // Seven sleeps of 5 ms each. After six, exactly 30 ms have passed, which does not end the wait
  // yet; the seventh brings it to 35.
  EXPECT_EQ(clock.Sleeps(), std::vector<int64_t>(7, 5));
  EXPECT_EQ(host.CallsOf("WaitWhilePaused").size(), 7u);
}

class PauseTest : public FlowStage {};

// In a run that is not interactive the step succeeds without showing a box, so nothing waits for
// an answer nobody can give.
TEST_F(PauseTest, OnlyInteractiveRunsAsk) {
  Load(L"<command type='pause'/>");
  host.m_InteractiveRun = 0;
  EXPECT_EQ(Run(), nullptr);
  EXPECT_TRUE(desktop.JournalOf(L"msgbox").empty());
}

TEST_F(PauseTest, AnswersAndFailures) {
  struct Row {
    const char* name;
    int answer;  // 0: the box fails
    const wchar_t* error;
  } rows[] = {
      {"yes goes on", plat::mb::kIdYes, nullptr},
      {"no fails the step", plat::mb::kIdNo, L"User did not want to resume after Pause action"},
      {"a box that cannot be shown", 0, L"Could not create dialog box"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.m_InteractiveRun = 1;
    host.m_PausedTotalMs = 0;
    Load(L"<command type='pause'/>");
    if (row.answer == 0) {
      // Makes the first message box from here on fail, in place of a queued answer.
      desktop.FailNth(plat::DesktopOp::kMessageBox, 1, 5);
    } else {
      desktop.QueueMessageBoxAnswer(row.answer);
    }
    auto error = Run();
    if (row.error == nullptr) {
      EXPECT_EQ(error, nullptr);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->GetType(), CQelException::kExecution);
      EXPECT_EQ(error->GetErrorText(), row.error);
    }
    // The pause timer must be stopped on each way out, or later time would go on counting as
    // paused.
    EXPECT_EQ(host.m_PauseTimer.start, 0);
  }
  // The journal is not cleared between the rows, so the first entry is the box of the "yes" row.
  auto boxes = desktop.JournalOf(L"msgbox");
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes[0].find(L"Tessaron - Scenario Paused"), std::wstring::npos);
  EXPECT_NE(boxes[0].find(L"style=0x40034"), std::wstring::npos);  // yes/no, warning, topmost
}

class DialogBoxTest : public FlowStage {};

TEST_F(DialogBoxTest, MessageBoxAnswers) {
  struct Row {
    const char* name;
    const wchar_t* attributes;
    // Three cases in one number: a positive value is queued as the button pressed, 0 queues
    // nothing so that the time-out decides, and -1 makes the box itself fail.
    int answer;  // 0: nobody answers; -1: the box fails
    int errorType;  // -1: none
    // The icon is in the second-last digit: 4 by default, 3 for a warning, 1 for an error. The
    // final 4 is the yes/no pair. Empty means that the journal is not looked at.
    const wchar_t* style;
  } rows[] = {
      {"yes goes on", L"timeout='0'", plat::mb::kIdYes, -1, L"style=0x50044"},
      {"no ends the scenario", L"timeout='0'", plat::mb::kIdNo, CQelException::kExit,
       L"style=0x50044"},
      {"warning icon in any case", L"dialogicon='WARNING' timeout='0'", plat::mb::kIdYes, -1,
       L"style=0x50034"},
      {"error icon and a time-out nobody answers", L"dialogicon='error' timeout='5000'", 0, -1,
       L"style=0x40014"},
      {"a box that cannot be shown fails", L"timeout='5000'", -1, CQelException::kExecution,
       L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row expects exactly one box in the journal, so those of earlier rows have to go.
    desktop.ClearJournal();
    Load(std::wstring(L"<command type='dialogbox' dialogmsg1='Go?' ") + row.attributes + L"/>");
    if (row.answer > 0) desktop.QueueMessageBoxAnswer(row.answer);
    if (row.answer < 0) desktop.FailNth(plat::DesktopOp::kMessageBox, 1, 5);
    const int64_t start = clock.SteadyMillis();
    auto error = Run();
    EXPECT_EQ(error ? error->GetType() : -1, row.errorType);
    if (row.errorType == CQelException::kExit) {
      // "No" is an exit aimed at the whole scenario, not a failed step as it is for the pause
      // action.
      EXPECT_EQ(error->m_ExitName, L"scenario");
      EXPECT_EQ(error->GetErrorText(), L"User did not want to resume after Dialog box action");
    }
    if (row.errorType == CQelException::kExecution) {
      EXPECT_EQ(error->GetErrorText(), L"Could not create dialog box");
    }
    if (row.answer == 0) {
      // The box closes exactly at its time-out on the virtual clock, and the step then goes on
      // without an error.
      EXPECT_EQ(clock.SteadyMillis() - start, 5000);
    }
    if (*row.style != 0) {
      auto boxes = desktop.JournalOf(L"msgbox");
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes[0].find(row.style), std::wstring::npos) << boxes[0];
      EXPECT_NE(boxes[0].find(L"Pelsora - Dialog Box"), std::wstring::npos);
    }
    EXPECT_EQ(host.m_PauseTimer.start, 0);
  }
}

TEST_F(DialogBoxTest, PausedTimeIsCounted) {
  Load(L"<command type='dialogbox' dialogmsg1='Go?' timeout='700'/>");
  EXPECT_EQ(Run(), nullptr);
  // Nobody answers, so the full 700 ms of the time-out are added to the run's paused total.
  EXPECT_EQ(host.m_PausedTotalMs, 700u);
}

// With a variable named, the step asks through an input window instead of a message box. Only
// input confirmed in time is stored, and e_text tells which case it was.
TEST_F(DialogBoxTest, InputWindow) {
  struct Row {
    const char* name;
    const wchar_t* script;  // empty: none queued
    const wchar_t* timeout;
    const wchar_t* value;   // of the variable afterwards
    const wchar_t* eText;
  } rows[] = {
      {"ok stores the input", L"ok:Ann", L"0", L"Ann", L"Name?\tname\t\t(User input: Ann)"},
      {"cleared again keeps the last text", L"ok:Bob|", L"0", L"Bob",
       L"Name?\tname\t\t(User input: Bob)"},
      {"close leaves the variable", L"close:Eve", L"0", L"before", L"Name?\tname\t\tNo User Input"},
      {"time-out leaves the variable", L"ok:Eve|@9000", L"3000", L"before",
       L"Name?\tname\t\tNo User Input"},
      {"nobody answers before the time-out", L"", L"3000", L"before",
       L"Name?\tname\t\tNo User Input"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set again for each row, so that "before" afterwards proves that the step did not write the
    // variable.
    Set(L"name", L"before");
    inputs.QueueScript(row.script);
    Load(std::wstring(L"<command type='dialogbox' dialogtitle='Ask' dialogmsg1='Name?' "
                      L"variable='name' timeout='") +
         row.timeout + L"'/>");
    EXPECT_EQ(Run(), nullptr);
    EXPECT_EQ(Var(L"name"), row.value);
    EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_text"), row.eText);
  }
  auto records = inputs.Records();
  // One window per row, in row order, so record 4 is the last row with its 3000 ms.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].request.title, L"Ask");
  // "Name?" is short enough for the least text width of 200, plus 40.
  EXPECT_EQ(records[0].request.layout.windowWidth, 240);
  // A starts-with test: rfind from position 0 can match at the very start only. What follows the
  // prefix is left open.
  EXPECT_EQ(records[0].request.className.rfind(L"PelsoraDialogBoxClass_", 0), 0u);
  EXPECT_EQ(records[4].request.timeoutMs, 3000u);
}

TEST_F(DialogBoxTest, InputWindowFailures) {
  struct Row {
    // A pointer to the member that arms one failure of the simulated windows, so the same loop
    // covers registering and creating.
    void (plat::sim::SimInputWindows::*fail)();
    const wchar_t* text;
  } rows[] = {
      {&plat::sim::SimInputWindows::FailNextRegistration, L"Error registering pelsora dialog box."},
      {&plat::sim::SimInputWindows::FailNextCreation, L"Error creating pelsora dialog box."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    (inputs.*row.fail)();
    Load(L"<command type='dialogbox' dialogmsg1='Name?' variable='name'/>");
    auto error = Run();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetType(), CQelException::kExecution);
    EXPECT_EQ(error->GetErrorText(), row.text);
    // The timer must be at zero even though no window ever came up.
    EXPECT_EQ(host.m_PauseTimer.start, 0);
  }
}

}  // namespace
}  // namespace kxtest
