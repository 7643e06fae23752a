// The key-combination, keyboard-key and type-text actions on the simulated desktop: the key
// events each sends (flags, scan codes, bursts), protected foreground windows, pauses, the
// failure texts, and the requests of the remote road.
#include "desk_stage.h"
#include "platform/base/system_info.h"

#include "core/vars/encrypted_value.h"
#include "desktop/keyboard_key_combo_command.h"
#include "desktop/keyboard_key_command.h"
#include "desktop/keyboard_type_text_command.h"

namespace kxtest {
namespace {

// Each test makes a command from element text, runs it through the fixture and compares what came
// out: journal lines, typed text, log lines or the requests the fake sender kept. One editor
// window holds the foreground throughout, and tests retitle it or change its process id to make it
// a protected or an ordinary target. The journal, typed text, log and requests all build up within
// a test, so a test clears what it is about to compare or counts on the sum. Keys left down stay
// down on the shared desktop, so a loop that can leave one down lets go of it itself.
class KeyboardActions : public DeskStage {
 protected:
  // The base constructor has installed the simulated desktop by now, so the window can be added
  // and brought to the front here. Its process id is left at the default 0; one test later sets it
  // to this process.
  KeyboardActions() {
    editor = AddWindow(L"Editor", {10, 10, 400, 300});
    desktop.SetForegroundWindow(editor);
  }
  // The null initializer runs before the constructor body, so the handle assigned there is the one
  // the tests see.
  plat::Hwnd editor = plat::kNullWindow;
};

// Scan codes of scan-code set 1 (the PC keyboard's): Ctrl 1D, Alt 38, Shift 2A, C 2E, F4 3E.
struct ComboCase {
  // Only names the case in the trace of a failed check; no result depends on it.
  const wchar_t* name;
  const wchar_t* element;
  const wchar_t* foreground;  // title of the foreground window
  // Counts single key events from the moment the failure is armed, not bursts. For Ctrl down plus
  // C pressed, 2 refuses the C going down, and 4 refuses the Ctrl release that follows the burst
  // of three.
  int failNthInput;           // 0: none
  // The exact journal of the step, refused events included. A burst line gives the events handed
  // over, not those that arrived: the burst cut short reads events=3 though only Ctrl went down.
  std::vector<std::wstring> input;
  // The loop tests for a negative value, so the error types used here must not be negative.
  int errorType;              // -1: success
  const wchar_t* errorText;
};

// Shows that the whole combination is checked and turned into one burst before anything is sent,
// and that cleanup is a second burst for keys still down. In the chord case, Ctrl down and C down
// and up make 3 events, then Ctrl up goes alone.
TEST_F(KeyboardActions, KeyCombinationSendsItsStepsAsOneBurstAndReleasesHeldKeys) {
  const std::vector<ComboCase> cases = {
      {L"chord", L"<command type='keyboardcombo'><key action1='down' key1='Ctrl' action2='press' key2='c'/></command>",
       L"Editor", 0,
       {L"input burst events=3", L"key down vk=0x11 scan=0x1D ext=1", L"key down vk=0x43 scan=0x2E ext=1",
        L"key up vk=0x43 scan=0x2E ext=1", L"input burst events=1", L"key up vk=0x11 scan=0x1D ext=1"},
       -1, L""},
      {L"no cleanup keeps shift down", L"<command type='keyboardcombo' cleanup='0'><key action1='down' key1='shift'/></command>",
       L"Editor", 0, {L"input burst events=1", L"key down vk=0x10 scan=0x2A ext=1"}, -1, L""},
      {L"cleanup 2 counts as off", L"<command type='keyboardcombo' cleanup='2'><key action1='down' key1='shift'/></command>",
       L"Editor", 0, {L"input burst events=1", L"key down vk=0x10 scan=0x2A ext=1"}, -1, L""},
      {L"keys without actions are presses", L"<command type='keyboardcombo'><key key1='ctrl' key2='c'/></command>",
       L"Editor", 0,
       {L"input burst events=4", L"key down vk=0x11 scan=0x1D ext=1", L"key up vk=0x11 scan=0x1D ext=1",
        L"key down vk=0x43 scan=0x2E ext=1", L"key up vk=0x43 scan=0x2E ext=1"},
       -1, L""},
      {L"alt f4 on the desktop", L"<command type='keyboardcombo'><key action1='down' key1='alt' action2='press' key2='f4'/></command>",
       L"Program Manager", 0, {}, -1, L""},
      {L"alt f4 on a restart dialog", L"<command type='keyboardcombo'><key action1='down' key1='alt' action2='press' key2='F4'/></command>",
       L"Please restart", 0, {}, -1, L""},
      {L"ctrl c on the desktop is sent", L"<command type='keyboardcombo'><key action1='press' key1='c'/></command>",
       L"Program Manager", 0, {L"input burst events=2", L"key down vk=0x43 scan=0x2E ext=1", L"key up vk=0x43 scan=0x2E ext=1"},
       -1, L""},
      {L"unknown key only", L"<command type='keyboardcombo'><key action1='press' key1='{ENTER}'/></command>",
       L"Editor", 0, {}, CQelException::kExecution, L"Unrecognized key code {enter}"},
      {L"an unknown key beside known ones sends none",
       L"<command type='keyboardcombo'><key action1='down' key1='ctrl' action2='press' key2='escape'/></command>",
       L"Editor", 0, {}, CQelException::kExecution, L"Unrecognized key code escape"},
      {L"an unknown key released", L"<command type='keyboardcombo'><key action1='up' key1='sift'/></command>",
       L"Editor", 0, {}, CQelException::kExecution, L"Unrecognized key code sift"},
      {L"unknown action only", L"<command type='keyboardcombo'><key action1='hold' key1='a'/></command>",
       L"Editor", 0, {}, CQelException::kParameterNotDefined, L"No key/action pairs are defined"},
      {L"burst cut short releases what went down",
       L"<command type='keyboardcombo'><key action1='down' key1='ctrl' action2='press' key2='c'/></command>", L"Editor", 2,
       {L"input burst events=3", L"key down vk=0x11 scan=0x1D ext=1", L"fail input error=5",
        L"input burst events=1", L"key up vk=0x11 scan=0x1D ext=1"},
       CQelException::kExecution, L"No key/action pairs are processed"},
      {L"release refused", L"<command type='keyboardcombo'><key action1='down' key1='ctrl' action2='press' key2='c'/></command>",
       L"Editor", 4,
       {L"input burst events=3", L"key down vk=0x11 scan=0x1D ext=1", L"key down vk=0x43 scan=0x2E ext=1",
        L"key up vk=0x43 scan=0x2E ext=1", L"input burst events=1", L"fail input error=5"},
       CQelException::kExecution, L"Cannot reset the keyboard"},
  };
  for (const ComboCase& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.name));
    // Retitling the foreground window keeps it in front, so the command meets the title under test
    // without a second window or a change of focus.
    desktop.Window(editor)->title = c.foreground;
    // Drops the previous case's lines along with the key releases sent at the end of that round,
    // which would otherwise head this case's list.
    desktop.ClearJournal();
    // Armed just before the step so that the count starts at its first event. Code 5 is what the
    // journal then shows as "fail input error=5".
    if (c.failNthInput) desktop.FailNth(plat::DesktopOp::kInput, c.failNthInput, 5);
    Load(c.element);
    if (c.errorType < 0) {
      ExpectSuccess();
    } else {
      ExpectError(c.errorType, c.errorText);
    }
    // An empty expected list is checked too: for an unknown key beside Ctrl it proves that Ctrl
    // was not pressed before the error was raised.
    EXPECT_EQ(InputLines(), c.input);
    // Disarmed before the releases below, so that a count still pending cannot refuse one of them.
    desktop.FailNth(plat::DesktopOp::kInput, 0, 0);
    // Shift stays down after the cases without cleanup, and Ctrl after the refused release; flag 2
    // means key up. Without this the next case would start with a modifier held. Alt needs no
    // release, since both Alt+F4 cases send nothing.
    desktop.SendInput({plat::InputEvent::Key(0x10, 0, 2), plat::InputEvent::Key(0x11, 0, 2)});
  }
  // The log is not cleared between cases, so one look after the loop finds the lines of the
  // earlier ones.
  EXPECT_TRUE(Logged(L"WARNING: There are no windows to close."));
  EXPECT_TRUE(Logged(L"Keyboard Key Combo: unrecognized action: 'hold'"));
}

TEST_F(KeyboardActions, KeyCombinationTextAndResultAttributes) {
  auto* combo = LoadAs<CKeyboardKeyComboCommand>(
      L"<command type='keyboardcombo' isremote='1'><key action1='down' key1='ctrl' action2='press' key2='c'/></command>");
  // Only the parameters are read, which is enough for the descriptions; the command is never
  // executed, so no request goes out despite isremote.
  combo->LoadParameters(&run.parser, combo->m_pNode);
  EXPECT_EQ(combo->GetBalloonText(), L"Keyboard Combination: Down ctrl, Press c");
  EXPECT_EQ(combo->GetLogDescription(), L"Remote Keyboard Combination: Down ctrl, Press c");
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_actionkey1"), L"down ctrl");
  // Each attribute is action, blank, key. The third pair is undefined, so just the blank is left.
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_actionkey3"), L" ");
  // Names of the table only, whatever the case written; codes 44 for both print-screen names.
  EXPECT_EQ(CKeyboardKeyComboCommand::GetVirtualKeyCode(L"print screen"), 44);
  EXPECT_EQ(CKeyboardKeyComboCommand::GetVirtualKeyCode(L"printscreen"), 44);
  // The codes run on from the first of each group: F1 is 112, so F16 is 112 + 15 = 127, and numpad
  // 0 is 96, so numpad 7 is 103.
  EXPECT_EQ(CKeyboardKeyComboCommand::GetVirtualKeyCode(L"f16"), 127);
  EXPECT_EQ(CKeyboardKeyComboCommand::GetVirtualKeyCode(L"numpad 7"), 103);
  // Zero is the answer for a name outside the table. Braces are not stripped, which is why the
  // {ENTER} case above ends in an error.
  EXPECT_EQ(CKeyboardKeyComboCommand::GetVirtualKeyCode(L"{ENTER}"), 0);
}

TEST_F(KeyboardActions, CloseApplicationAltF4SendsFourEventsWithoutRelease) {
  // Built in code, as the close-application action does: cleanup keeps its false.
  CKeyboardKeyComboCommand combo;
  // The pairs are sent in index order: Alt down is one event, F4 pressed is two, Alt up is one,
  // four in a single burst. The explicit Alt up matters because no cleanup burst follows to let go
  // of it.
  combo.m_Actions[0] = L"down", combo.m_Keys[0] = L"alt";
  combo.m_Actions[1] = L"press", combo.m_Keys[1] = L"f4";
  combo.m_Actions[2] = L"up", combo.m_Keys[2] = L"alt";
  desktop.ClearJournal();
  combo.Execute(&run.host);
  EXPECT_EQ(InputLines(), (std::vector<std::wstring>{
                              L"input burst events=4", L"key down vk=0x12 scan=0x38 ext=1",
                              L"key down vk=0x73 scan=0x3E ext=1", L"key up vk=0x73 scan=0x3E ext=1",
                              L"key up vk=0x12 scan=0x38 ext=1"}));
}

// Compares the actions by what the editor receives. Press finishes each key before the next, so
// Ctrl then C types a plain "c"; combination holds the modifier, so Shift with A types "A". Down
// and up take named keys only, and "a" is refused there.
TEST_F(KeyboardActions, KeyboardKeyRoads) {
  struct Case {
    const wchar_t* element;
    std::wstring typed;
    // Compared as the beginning of the key lines, not as the whole list.
    std::vector<std::wstring> keys;  // empty: not checked
    int errorType;
    const wchar_t* errorText;
  };
  // In the first case the tab stands in key 3 with no key 2 before it, so it is ignored and only
  // the line feed of Enter is typed.
  const std::vector<Case> cases = {
      {L"<command type='keyboardkey' action='press'><key key1='enter' key3='tab'/></command>", L"\n", {}, -1, L""},
      {L"<command type='keyboardkey' action='press'><key key1='ctrl' key2='c'/></command>", L"c",
       {L"down vk=0x11 scan=0x00 ext=1", L"up vk=0x11 scan=0x00 ext=1"}, -1, L""},
      {L"<command type='keyboardkey' action='combination'><key key1='shift' key2='a'/></command>", L"A", {}, -1, L""},
      {L"<command type='keyboardkey' action='up'><key key1='shift'/></command>", L"",
       {L"up vk=0x10 scan=0x00 ext=1"}, -1, L""},
      {L"<command type='keyboardkey' action='down'><key key1='left arrow'/></command>", L"",
       {L"down vk=0x25 scan=0x00 ext=1"}, -1, L""},
      {L"<command type='keyboardkey' action='down'><key key1='a'/></command>", L"", {}, CQelException::kExecution,
       L"Unrecognized key code a"},
      {L"<command type='keyboardkey'><key key1='a'/></command>", L"", {}, CQelException::kResource,
       L"KeyboardKeyCommand unknown action "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.element));
    desktop.ClearJournal();
    desktop.ClearTypedText();
    Load(c.element);
    if (c.errorType < 0) ExpectSuccess(); else ExpectError(c.errorType, c.errorText);
    EXPECT_EQ(desktop.TypedText(editor), c.typed);
    if (!c.keys.empty()) {
      std::vector<std::wstring> keys = Lines(L"key");
      // Cuts the journal to the expected length, so the events of C after Ctrl's two do not count.
      // If fewer lines came than expected, the list stays short and the comparison fails.
      keys.resize(std::min(keys.size(), c.keys.size()));
      EXPECT_EQ(keys, c.keys);
    }
  }
  // Lets go of the left arrow that the down case left pressed; flags 3 join extended key (1) and
  // key up (2).
  desktop.SendInput({plat::InputEvent::Key(0x25, 0, 3)});
}

// Every name is checked before the first event. With Ctrl and "entr", the valid Ctrl is not sent
// either, and the error names the key that was not recognised.
TEST_F(KeyboardActions, KeyboardKeyWithAnUnknownNameFailsAndSendsNothing) {
  const std::vector<std::pair<const wchar_t*, const wchar_t*>> cases = {
      {L"<command type='keyboardkey' action='press'><key key1='escape'/></command>", L"escape"},
      {L"<command type='keyboardkey' action='press'><key key1='ctrl' key2='entr'/></command>", L"entr"},
      {L"<command type='keyboardkey' action='press'><key key1='a' key2='b' key3='f13'/></command>", L"f13"},
      {L"<command type='keyboardkey' action='press'><key key1='#'/></command>", L"#"},
      // A combination would type a name it does not know letter by letter, Ctrl held.
      {L"<command type='keyboardkey' action='combination'><key key1='ctrl' key2='escape'/></command>", L"escape"},
      {L"<command type='keyboardkey' action='combination'><key key1='shift' key2='ctrl' key3='nosuch'/></command>",
       L"nosuch"},
  };
  for (const auto& [element, name] : cases) {
    SCOPED_TRACE(plat::ToUtf8(element));
    desktop.ClearJournal();
    desktop.ClearTypedText();
    Load(element);
    ExpectError(CQelException::kExecution, std::wstring(L"Unrecognized key code ") + name);
    EXPECT_TRUE(Lines(L"key").empty());
    EXPECT_EQ(desktop.TypedText(editor), L"");
  }
  // The names the combination knows still go out: a modifier around a key of its own name.
  desktop.ClearTypedText();
  Load(L"<command type='keyboardkey' action='combination'><key key1='ctrl' key2='left arrow'/></command>");
  ExpectSuccess();
  // The journal needs no clearing first, because the last case above already found it without key
  // lines.
  EXPECT_FALSE(Lines(L"key").empty());
}

TEST_F(KeyboardActions, KeyboardKeyRefusedEventAndProtectedWindow) {
  Load(L"<command type='keyboardkey' action='down'><key key1='shift'/></command>");
  // Refuses the very first event, and the code given here comes back in the error text.
  desktop.FailNth(plat::DesktopOp::kInput, 1, 5);
  ExpectError(CQelException::kSystem, L"Sendinput failed with code 5");

  desktop.Window(editor)->title = L"Program Manager";
  desktop.ClearJournal();
  // Loaded once and run three times below. Each run reads the foreground window afresh, so only
  // the window's title and process id differ between the outcomes.
  Load(L"<command type='keyboardkey' action='press'><key key1='alt' key2='f4'/></command>");
  ExpectSuccess();
  EXPECT_TRUE(Lines(L"key").empty());
  EXPECT_TRUE(Logged(L"No windows to close"));

  // A user's window whose title holds the player's name takes Alt+F4; the player's own (a
  // window of this process) does not.
  desktop.Window(editor)->title = L"kestrix-notes.txt - Editor";
  desktop.ClearJournal();
  ExpectSuccess();
  EXPECT_FALSE(Lines(L"key").empty());
  // The title no longer holds the player's name, so the refusal below can only come from the
  // process id.
  desktop.Window(editor)->title = L"Notes";
  desktop.Window(editor)->pid = static_cast<uint32_t>(plat::CurrentProcessId());
  desktop.ClearJournal();
  ExpectSuccess();
  EXPECT_TRUE(Lines(L"key").empty());
}

TEST_F(KeyboardActions, KeyboardKeyDescriptionAndRemoteRequest) {
  auto* key = LoadAs<CKeyboardKeyCommand>(
      L"<command type='keyboardkey' action='press' isremote='1'><key key1='ctrl' key3='x'/></command>");
  // Keys that never reached the session fail the step, with the relay's reason.
  answer = {L"EXC_FAILURE", L"Kestrix did not receive the command."};
  ExpectError(CQelException::kExecution,
              L"Error: Failed to execute Function Keys on the remote session: Kestrix did not "
              L"receive the command.");
  EXPECT_EQ(key->GetLogDescription(), L"Keyboard Function Keys: Press ctrl and x");
  // Stops the test if the count is wrong, since the lines below index the first request. Later
  // runs add further requests, so this must stand before them.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].word, L"functionkeys");
  EXPECT_EQ(requests[0].param1, L"press|ctrl");  // key 3 is not sent without key 2
  EXPECT_EQ(requests[0].param2, L"");
  EXPECT_TRUE(Lines(L"key").empty());
  // So does the agent's own failure, with its text; its success passes.
  answer = {L"EXC_SUCCESS", L"FAILURE Unrecognized key code|3"};
  // The first field of the answer still reports success here; the failure is taken from the text
  // in the second.
  ExpectError(CQelException::kExecution,
              L"Error: Failed to execute Function Keys on the remote session: the remote session "
              L"reports: FAILURE Unrecognized key code|3");
  answer = {L"EXC_SUCCESS", L"SUCCESS|3"};
  // The same loaded command runs again; the fake sender reads the answer at each call, so changing
  // the member is enough.
  ExpectSuccess();
  EXPECT_TRUE(Logged(L"Info: Function Keys executed successfully to remote session"));
}

TEST_F(KeyboardActions, TypeTextTypesWithHalfTheDelayAfterEachRelease) {
  struct Case {
    const wchar_t* delay;
    // Half of the delay in whole milliseconds, rounded down: 5 gives 2 and 1 gives 0. Without a
    // delay it is 10, as a delay of 20 would give.
    int64_t afterRelease;
  };
  for (const Case& c : std::vector<Case>{{L"", 10}, {L"5", 2}, {L"1", 0}}) {
    desktop.ClearTypedText();
    clock.ClearSleeps();
    // Leaves the attribute out altogether for the default case instead of writing an empty one.
    std::wstring attr = *c.delay ? std::wstring(L" delay='") + c.delay + L"'" : L"";
    Load(L"<command type='keyboardtypetext'" + attr + L"><Text>ab</Text></command>");
    ExpectSuccess();
    EXPECT_EQ(desktop.TypedText(editor), L"ab");
    // 100 ms before typing; then the simulator's pauses: 10 ms after a press, the half
    // delay after each release.
    const std::vector<int64_t> sleeps = clock.Sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps[0], 100);
    int halves = 0;
    for (size_t i = 1; i < sleeps.size(); ++i) {
      EXPECT_TRUE(sleeps[i] == 10 || sleeps[i] == c.afterRelease) << sleeps[i];
      // With the default delay both kinds of pause last 10 ms, so each of them is counted.
      halves += sleeps[i] == c.afterRelease;
    }
    // Two letters mean at least two releases, each followed by its pause.
    EXPECT_GE(halves, 2);
  }
}

TEST_F(KeyboardActions, TypeTextDescribesTheTextAsWrittenAndPlaysItsCleanup) {
  run.variables.MarkSecret(L"pin");
  run.variables.SetVariable(L"pin", L"4711", L"script", L"string", L"", false);
  auto* type = LoadAs<CKeyboardTypeTextCommand>(
      L"<command type='keyboardtypetext' cleanup=''><Text>PIN %pin%</Text><key action1='press' key1='enter'/></command>");
  ExpectSuccess();
  EXPECT_EQ(desktop.TypedText(editor), L"PIN 4711\n");
  // The descriptions come from the text before expansion, so the variable's name shows where its
  // secret value was typed.
  EXPECT_EQ(type->GetLogDescription(), L"Type text \"PIN %pin%\"");
  EXPECT_EQ(type->GetBalloonText(), L"Type text \"PIN %pin%\"");
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_text").find(L"4711"), std::wstring::npos) << plat::ToUtf8(kxtest::StepAttribute(run.parser, *command, L"e_text"));
  ExpectNeverLogged(log, L"4711");

  // Heads: a line feed at 2 or later ends it; at 0 or 1 it stays inside the first 18.
  type->m_RawText = L"0123456789\nabcdefghijklmnopqrst";
  EXPECT_EQ(type->GetLogDescription(), L"Type text \"0123456789\"");
  type->m_RawText = L"0\n23456789abcdefghijklmn";
  // The line feed at index 1 counts as one of the 18 characters: "0", the line feed, eight digits
  // and "abcdefgh".
  EXPECT_EQ(type->GetLogDescription(), L"Type text \"0\n23456789abcdefgh\"");

  Load(L"<command type='keyboardtypetext'><Text></Text></command>");
  ExpectError(CQelException::kParameterNotDefined, L"Parameter text is empty");
}

TEST_F(KeyboardActions, EncryptedTextIsMaskedAndExpandedAtEveryRun) {
  // The variable reference is inside the encrypted text, so it can be expanded only after
  // decryption, which happens when the step runs.
  const std::string hex = BlowfishEncryptHex(GetEncryptedValueKey(), "id %who%");
  run.Set(L"who", L"ann");
  auto* type = LoadAs<CKeyboardTypeTextCommand>(L"<command type='keyboardtypetext' encrypted='1'><Text>" +
                                                plat::FromUtf8(hex) + L"</Text></command>");
  ExpectSuccess();
  run.Set(L"who", L"bob");
  ExpectSuccess();
  // The second run was not loaded again, yet it types the new value: the expanded text of the
  // first run is not kept. Typed text adds up over both runs.
  EXPECT_EQ(desktop.TypedText(editor), L"id annid bob");
  // The mask does not follow the text's length, which is 8 characters as written and 6 when
  // expanded.
  EXPECT_EQ(kxtest::StepAttribute(run.parser, *command, L"e_text"), L"******************");
  EXPECT_EQ(type->GetLogDescription(), L"Type text  ******************");
  ExpectNeverLogged(log, L"id ann");
}

TEST_F(KeyboardActions, CleanupWithoutKeysPlaysNothingAfterARemoteRun) {
  // The remote run reads the combination with its "Remote " description; the local run after
  // it still has no key to play.
  run.Set(L"remote", L"1");
  // Parameters are read again at each run, so changing the variable moves this one loaded command
  // from the remote road to the local one.
  Load(L"<command type='keyboardtypetext' cleanup='' isremote='%remote%'><Text>x</Text></command>");
  ExpectSuccess();
  run.Set(L"remote", L"0");
  ExpectSuccess();
  // A single "x" for two runs: the remote one typed nothing here.
  EXPECT_EQ(desktop.TypedText(editor), L"x");
}

TEST_F(KeyboardActions, ACleanupStepWithAnActionAndNoKeyIsNoKeyActionPair) {
  // The combination describes an action, so the cleanup is played, and finds no pair to send;
  // the text has been typed by then.
  Load(L"<command type='keyboardtypetext' cleanup=''><Text>x</Text><key action1='press'/></command>");
  ExpectError(CQelException::kParameterNotDefined, L"No key/action pairs are defined");
  EXPECT_EQ(desktop.TypedText(editor), L"x");
}

TEST_F(KeyboardActions, ACleanupStepWithAnActionAndNoKeyAfterARemoteRun) {
  // The remote run describes the combination as "Remote Keyboard Combination: Press" and sends
  // only the text; the local run after it reads the same steps and plays them.
  run.Set(L"remote", L"1");
  Load(L"<command type='keyboardtypetext' cleanup='' isremote='%remote%'><Text>y</Text><key action1='press'/></command>");
  ExpectSuccess();
  // One request for the whole step: the cleanup is not sent as a second one.
  EXPECT_EQ(requests.size(), 1u);
  run.Set(L"remote", L"0");
  ExpectError(CQelException::kParameterNotDefined, L"No key/action pairs are defined");
  EXPECT_EQ(desktop.TypedText(editor), L"y");
}

TEST_F(KeyboardActions, WithoutAChannelTheRelayRoadsFail) {
  desk::SetRemoteSender(nullptr);  // the relay itself: no channel is set up in this run
  for (const wchar_t* element :
       {L"<command type='keyboardtypetext' isremote='1'><Text>x</Text></command>",
        L"<command type='keyboardkey' action='press' isremote='1'><key key1='f5'/></command>"}) {
    Load(element);
    // Run is used directly because only a part of the error text is compared.
    auto failed = Run();
    ASSERT_NE(failed, nullptr) << plat::ToUtf8(element);
    EXPECT_EQ(failed->GetType(), CQelException::kExecution);
    EXPECT_NE(failed->GetErrorText().find(L"Cannot communicate with Kestrix"), std::wstring::npos)
        << plat::ToUtf8(failed->GetErrorText());
  }
  Load(L"<command type='windowaction' action='focus' isremote='1'><WindowsName>w</WindowsName></command>");
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetType(), CQelException::kExecution);
  // Nothing has cleared the journal in this test, so this covers all three commands: a failed
  // relay does not fall back to typing on the local desktop.
  EXPECT_TRUE(Lines(L"key").empty());
}

TEST_F(KeyboardActions, TypeTextRemoteRequest) {
  Load(L"<command type='keyboardtypetext' isremote='1' delay='30' cleanup=''><Text>hello</Text><key key1='enter'/></command>");
  ExpectSuccess();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].word, L"typetext");
  EXPECT_EQ(requests[0].param1, L"hello");
  // The delay travels as written; it is not halved before sending, as it is when typing locally.
  EXPECT_EQ(requests[0].param2, L"delay=30");
  EXPECT_TRUE(Lines(L"key").empty());  // neither the text nor the cleanup is played here
  EXPECT_TRUE(Logged(L"Info: Type text executed successfully on remote session"));
}

}  // namespace
}  // namespace kxtest
