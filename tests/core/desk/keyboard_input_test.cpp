// The keyboard simulator on the simulated desktop: the key events in the journal and the
// text they type into the focused window, on the US and German layouts.
#include "core/desk/keyboard_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "core/desk/context_sleep.h"
#include "core/base/log_manager.h"
#include "platform/base/clock.h"
#include "platform/base/text_codec.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "core/base/qel_exception.h"
#include "../script/test_host.h"
#include "../../test_support.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace {

// Runs CKeyboardInput against a simulated desktop with one focused edit window and a virtual
// clock, so no real key is pressed and no real time passes. Keys sent by a test land in the
// desktop's journal and, through the active layout, in the window's typed text; most tests compare
// both, the journal in the short form made by Events. Journal and typed text pile up until
// cleared, so loops clear them before each row. The later tests replace the pause function, which
// is shared state and has to be put back.
class KeyboardInputTest : public ::testing::Test {
 protected:
  KeyboardInputTest() : m_useClock(m_clock), m_useDesk(m_desk) {
    plat::sim::WindowSpec s;
    s.className = L"Edit";
    s.title = L"editor";
    m_edit = m_desk.AddWindow(s);
    m_desk.SetFocusWindow(m_edit);
  }

  // The key events as "d41" / "u41" ("e" added for the extended flag) and "U+00E9".
  std::wstring Events() {
    std::wstring out;
    // Entries of other kinds, and key entries that don't parse, are skipped, so an expected text
    // lists key and Unicode events alone.
    for (const plat::sim::JournalEntry& e : m_desk.Journal()) {
      unsigned vk = 0, scan = 0, ext = 0;
      std::wstring part;
      // The offset steps over "down " (5 characters) or "up " (3), so one pattern reads both
      // directions. All three fields must be read for the entry to count.
      if (e.kind == L"key" &&
          swscanf(e.text.c_str() + (e.text[0] == L'd' ? 5 : 3), L"vk=0x%x scan=0x%x ext=%u", &vk,
                  &scan, &ext) == 3) {
        part = fmt::format(L"{}{:02X}{}", e.text[0], vk, ext ? L"e" : L"");
      } else if (e.kind == L"unicode" && e.text[0] == L'd') {
        // Takes the 6 characters after "down ch=", for example U+00E9. The matching up entry is
        // skipped, so one Unicode character gives one item.
        part = e.text.substr(8, 6);
      } else {
        continue;
      }
      if (!out.empty()) out += L' ';
      out += part;
    }
    return out;
  }

  // A failed ASSERT leaves this helper but not the calling test, which then goes on with the
  // layout it had.
  void Use(const wchar_t* layout) {
    ASSERT_TRUE(m_desk.ActivateKeyboardLayout(layout));
  }

  // The order of these members matters: each scoped object refers to the member declared before
  // it, so the clock and the desktop are built first and destroyed after the scoped object that
  // uses them.
  plat::VirtualClock m_clock;
  plat::ScopedClock m_useClock;
  plat::sim::SimDesktop m_desk;
  plat::ScopedDesktop m_useDesk;
  plat::Hwnd m_edit = 0;
};

// One text for SendKeys with the key events it must cause, in the form of Events, and the text
// that must reach the window. Shortcuts such as Ctrl+A leave the typed text empty.
struct SyntaxRow {
  const char* name;
  const wchar_t* text;
  const wchar_t* events;
  const wchar_t* typed;
};

TEST_F(KeyboardInputTest, KeySequenceSyntax) {
  // Event codes are hexadecimal virtual keys: 10 is Shift, 11 Ctrl, 12 Alt. The order of prefixes
  // does not set the order of presses: "^+a" still presses Shift (10) before Ctrl (11). A count
  // repeats the key inside one modifier hold, so "{+ 3}" gives d10, three taps of BB, then u10.
  // "{ASC 65}" holds Alt while numpad 6 and 5 (66, 65) are tapped, which types A.
  const SyntaxRow rows[] = {
      {"letter", L"a", L"d41 u41", L"a"},
      {"capital takes shift", L"A", L"d10 d41 u41 u10", L"A"},
      {"prefixes combine", L"^+a", L"d10 d11 d41 u41 u10 u11", L""},
      {"prefix for the next key only", L"^ab", L"d11 d41 u41 u11 d42 u42", L"b"},
      {"braced name with count", L"{ENTER 3}", L"d0D u0D d0D u0D d0D u0D", L"\n\n\n"},
      {"count 0 taps once", L"{ENTER 0}", L"d0D u0D", L"\n"},
      {"negative count taps once", L"{ENTER -2}", L"d0D u0D", L"\n"},
      {"non-number taps once", L"{ENTER x}", L"d0D u0D", L"\n"},
      {"mode words are lower case", L"{ENTER DOWN}", L"d0D u0D", L"\n"},
      {"lower-case name", L"{enter}", L"d0D u0D", L"\n"},
      {"prefix with a braced name", L"^{ESC}", L"d11 d1B u1B u11", L""},
      {"shift tab", L"+{TAB}", L"d10 d09 u09 u10", L"\t"},
      {"extended key", L"{LEFT}", L"d25e u25e", L""},
      {"escaped plus", L"{+}", L"d10 dBB uBB u10", L"+"},
      {"escaped plus three times", L"{+ 3}", L"d10 dBB uBB dBB uBB dBB uBB u10", L"+++"},
      {"escaped brace", L"{{}", L"d10 dDB uDB u10", L"{"},
      {"escaped caret", L"{^}", L"d10 d36 u36 u10", L"^"},
      {"lone closing brace", L"}", L"d10 dDD uDD u10", L"}"},
      {"unclosed brace ends the text", L"ab{cd", L"d41 u41 d42 u42 d10 dDB uDB u10", L"ab{"},
      {"unknown name types its first character", L"{xyz}", L"d58 u58", L"x"},
      {"unknown name with count", L"{xyz 2}", L"d58 u58 d58 u58", L"xx"},
      {"empty braces type nothing", L"{}a", L"d41 u41", L"a"},
      {"hold over two letters", L"{CTRLDOWN}ac{CTRLUP}", L"d11 d41 u41 d43 u43 u11", L""},
      {"second hold sends nothing", L"{CTRLDOWN}{CTRLDOWN}{CTRLUP}", L"d11 u11", L""},
      {"shift held", L"{SHIFTDOWN}ab{SHIFTUP}", L"d10 d41 u41 d42 u42 u10", L"AB"},
      {"windows prefix", L"#r", L"d5B d52 u52 u5B", L""},
      {"windows hold is extended", L"{LWINDOWN}r{LWINUP}", L"d5Be d52 u52 u5Be", L""},
      {"key down mode", L"{a down}", L"d41", L"a"},
      {"alt numpad code", L"{ASC 65}", L"d12 d66 u66 d65 u65 u12", L"A"},
      {"numpad code types digits only", L"{ASC 6x5}", L"d12 d66 u66 d65 u65 u12", L"A"},
      {"numpad enter is extended", L"{NUMPADENTER}", L"d0De u0De", L"\n"},
      {"numpad enter down is plain", L"{NUMPADENTER down}", L"d0D", L"\n"},
      {"alt alone", L"{ALT}", L"d12 u12", L""},
  };
  for (const SyntaxRow& r : rows) {
    SCOPED_TRACE(r.name);
    m_desk.ClearJournal();
    m_desk.ClearTypedText();
    // A new object for each row keeps modifier holds of one row, such as {CTRLDOWN}, out of the
    // state of the next.
    CKeyboardInput keys;
    keys.SendKeys(r.text);
    EXPECT_EQ(Events(), r.events);
    EXPECT_EQ(m_desk.TypedText(m_edit), r.typed);
    // Keys a row left down on purpose do not leak into the next row.
    for (int vk = 1; vk < 256; ++vk) {
      if (m_desk.GetAsyncKeyState(vk)) m_desk.KeyEvent(vk, 0, plat::keyflag::kKeyUp);
    }
  }
}

TEST_F(KeyboardInputTest, NameTableHas93NamesAndEveryVirtualKeyTapsItsCode) {
  const KeyNameMap& table = KeyNameTable();
  ASSERT_EQ(table.size(), 93u);
  // at() throws for an absent name, so a change to the spelling of this key fails the test here.
  EXPECT_EQ(table.at(L"BROWSER_FAVORTIES").code, 171);
  EXPECT_EQ(table.at(L"ASC").kind, 1);
  int virtualKeys = 0;
  for (const auto& [name, entry] : table) {
    // Entries of another kind, such as ASC, don't stand for a plain tap of their code. They make
    // up the 13 names between the 80 counted here and the 93 in the table.
    if (entry.kind != 0) continue;
    ++virtualKeys;
    SCOPED_TRACE(testing::PrintToString(name));
    m_desk.ClearJournal();
    CKeyboardInput keys;
    // CapsLock handling can put a tap of key 14 in front of the tested key, and the check below
    // reads the first event.
    keys.m_HandleCapsLock = false;
    keys.SendKeys(L"{" + name + L"}");
    const std::wstring events = Events();
    const std::wstring code = fmt::format(L"{:02X}", entry.code);
    // Skips the d of the first event and takes its two hex digits, so "d25e u25e" gives 25. The
    // extended flag and the later events are not compared.
    EXPECT_EQ(events.substr(1, 2), code) << testing::PrintToString(events);
  }
  EXPECT_EQ(virtualKeys, 80);
}

TEST_F(KeyboardInputTest, CapsLockIsOffWhileTypingAndRestored) {
  m_desk.SetToggle(plat::vk::kCapital, true);
  CKeyboardInput keys;
  keys.SendKeys(L"a");
  // The first tap of 14 switches CapsLock off before the letter, the second switches it on again
  // afterwards.
  EXPECT_EQ(Events(), L"d14 u14 d41 u41 d14 u14");
  EXPECT_EQ(m_desk.TypedText(m_edit), L"a");
  // The lowest bit of GetKeyState is the toggle state; the other bits tell whether the key is
  // down.
  EXPECT_EQ(m_desk.GetKeyState(plat::vk::kCapital) & 1, 1);
}

TEST_F(KeyboardInputTest, CapsLockOnModeTogglesOnceAndLogs) {
  CKeyboardInput keys;
  // Without this the object's own CapsLock handling could add taps, and the single expected tap
  // would no longer prove what the "on" mode did.
  keys.m_HandleCapsLock = false;
  const std::string logFile = testing::TempDir() + "keyboard_toggle.log";
  std::remove(logFile.c_str());
  CLogManager::GetInstance()->Init(plat::FromUtf8(logFile), L"zoltdebug", L"1");
  testing::internal::CaptureStdout();
  keys.SendKeys(L"{CAPSLOCK on}");
  // CapsLock is on by now, so this second call must send and log nothing.
  keys.SendKeys(L"{CAPSLOCK on}");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Events(), L"d14 u14");
  EXPECT_NE(out.find("The keyboard key is toggled"), std::string::npos);
  // The first and the last match are at the same place, so the word was logged exactly once.
  EXPECT_EQ(out.find("toggled"), out.rfind("toggled"));
}

TEST_F(KeyboardInputTest, DeadKeyListFollowsTheLayout) {
  Use(L"00000409");
  // An object is built after each change of layout and before the static list is read, so the list
  // belongs to the layout then active.
  CKeyboardInput us;
  EXPECT_EQ(CKeyboardInput::DeadKeys(), L"        ");
  Use(L"00000407");
  CKeyboardInput de;
  // The list has eight fixed places, and a blank marks an accent without a dead key. On the German
  // layout the acute, the caret and the grave fill places 2, 3 and 6, counted from 0.
  EXPECT_EQ(CKeyboardInput::DeadKeys(), L"  \u00B4^  ` ");
}

// One text to type on a given layout. The text is also the expected content of the window,
// whichever way the events produce it.
struct AccentRow {
  const char* name;
  const wchar_t* layout;
  const wchar_t* text;
  const wchar_t* events;
};

TEST_F(KeyboardInputTest, AccentedCharactersOnBothLayouts) {
  // The rows show which way a character takes. A key of the layout is used where there is one (DE
  // a-umlaut, DE AltGr+E as Ctrl and Alt with 45). Otherwise it may be a dead key followed by the
  // letter, or Alt with numpad digits: 61 63 60 are the digits 1, 3, 0, so Alt+130 for e-acute.
  // What none of these reach goes out as Unicode. For A-grave, Shift is released after the dead
  // key and pressed again for the letter.
  const AccentRow rows[] = {
      {"US: Alt code", L"00000409", L"\u00E9", L"d12 d61 u61 d63 u63 d60 u60 u12"},
      {"US: dead key missing, Unicode", L"00000409", L"\u00C1", L"U+00C1"},
      {"US: no Alt code, Unicode", L"00000409", L"\u00AE", L"U+00AE"},
      {"US: outside Latin-1, Unicode", L"00000409", L"\u20AC", L"U+20AC"},
      {"DE: dead acute and A", L"00000407", L"\u00C1", L"dDD uDD d10 d41 u41 u10"},
      {"DE: shifted dead grave and A", L"00000407", L"\u00C0",
       L"d10 dDD uDD u10 d10 d41 u41 u10"},
      {"DE: tilde is left out, Unicode", L"00000407", L"\u00C3", L"U+00C3"},
      {"DE: own key", L"00000407", L"\u00E4", L"dDE uDE"},
      {"DE: AltGr", L"00000407", L"\u20AC", L"d11 d12 d45 u45 u11 u12"},
      {"DE: y and z swapped", L"00000407", L"zy", L"d5A u5A d59 u59"},
  };
  for (const AccentRow& r : rows) {
    SCOPED_TRACE(r.name);
    Use(r.layout);
    m_desk.ClearJournal();
    m_desk.ClearTypedText();
    CKeyboardInput keys;
    keys.SendKeys(r.text);
    EXPECT_EQ(Events(), r.events);
    EXPECT_EQ(m_desk.TypedText(m_edit), r.text);
  }
}

TEST_F(KeyboardInputTest, LiteralTextsArriveWholeOnBothLayouts) {
  // Holds characters that SendKeys would read as syntax, such as "{+}" and "~", and one above
  // U+FFFF, which takes two units in UTF-16. TypeString must pass them through unchanged.
  const std::wstring text = L"K\u00E4se & Caf\u00E9: \u00C0 la cr\u00E8me, \u00D1and\u00FA ~ @ "
                            L"{+} \u00AE \u00A7 \u00BD \u20AC \u0394 \U0001F600!";
  for (const wchar_t* layout : {L"00000409", L"00000407"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(layout)));
    Use(layout);
    m_desk.ClearTypedText();
    CKeyboardInput keys;
    keys.TypeString(text);
    EXPECT_EQ(m_desk.TypedText(m_edit), text);
    m_desk.ClearTypedText();
    // This text leaves out the syntax characters, since SendKeys interprets them and the window
    // would not show them as written.
    keys.SendKeys(L"K\u00E4se Caf\u00E9 \u00C0 cr\u00E8me \u00D1and\u00FA \u00AE \u00A7 \u00BD");
    EXPECT_EQ(m_desk.TypedText(m_edit),
              L"K\u00E4se Caf\u00E9 \u00C0 cr\u00E8me \u00D1and\u00FA \u00AE \u00A7 \u00BD");
  }
}

TEST_F(KeyboardInputTest, LiteralDeadKeyCharacterDoesNotCombine) {
  Use(L"00000407");
  CKeyboardInput keys;
  keys.TypeString(L"^a");
  // The caret is a dead key on this layout, so tapping it before the a would give one accented
  // letter. Sent as Unicode it stays a character of its own.
  EXPECT_EQ(Events(), L"U+005E d41 u41");
  EXPECT_EQ(m_desk.TypedText(m_edit), L"^a");
}

TEST_F(KeyboardInputTest, TypeStringSendsAUnicodePairAboveAscii) {
  CKeyboardInput keys;
  keys.TypeString(L"\u00E9");
  // Reads the raw journal because Events drops the up half of a Unicode pair. SendKeys would type
  // this same character with an Alt code on the US layout.
  EXPECT_EQ(m_desk.JournalOf(L"unicode"),
            (std::vector<std::wstring>{L"down ch=U+00E9 window=0x10020",
                                       L"up ch=U+00E9 window=0x10020"}));
}

TEST_F(KeyboardInputTest, NegativePausesSkipSleepsAndTheContext) {
  // Static, so that the lambda can count without a capture. The reset on the next line lets the
  // test run repeatedly in one process.
  static int contextSleeps = 0;
  contextSleeps = 0;
  const ContextSleepFunction before =
      SetContextSleep([](CPlayerContext*, int32_t) { ++contextSleeps; });
  CKeyboardInput keys;
  // The pointer is not a real player context. It merely has to be non-null, and the function
  // installed above never looks at it, so nothing here may dereference it.
  keys.m_pContext = reinterpret_cast<CPlayerContext*>(&m_desk);
  keys.m_PauseAfterKeyUp = -1;
  keys.m_PauseAfterKeyDown = -1;
  keys.SendKeys(L"ab");
  EXPECT_EQ(contextSleeps, 0);
  EXPECT_TRUE(m_clock.Sleeps().empty());
  // The pause after key down is still negative, so one letter gives one sleep.
  keys.m_PauseAfterKeyUp = 10;
  keys.SendKeys(L"a");
  EXPECT_EQ(contextSleeps, 1);  // after the key's release
  SetContextSleep(before);
}

// Without a function installed by a test, the keys pause through the player context itself:
// it asks the host whether it pauses, and with the input lock broken it fails the typing.
TEST_F(KeyboardInputTest, KeysPauseThroughThePlayerContextsOwnSleep) {
  kxtest::TestHost host;
  CKeyboardInput keys;
  keys.m_pContext = &host;
  keys.SendKeys(L"ab");
  EXPECT_EQ(host.CallsOf("WaitWhilePaused").size(), 2u);  // after each key's release
  EXPECT_EQ(m_desk.TypedText(m_edit), L"ab");

  host.m_InputLocked = true;  // the player believes it holds the lock; nobody does
  kxtest::ExpectQelError([&] { keys.SendKeys(L"c"); }, CQelException::kSystem,
                         L"Workstation is locked");
}

TEST_F(KeyboardInputTest, BrokenWaitRestoresCapsLockAndReleasesThisCallsKeys) {
  // The first pause throws, which breaks off the typing while keys are still down.
  const ContextSleepFunction before = SetContextSleep(
      [](CPlayerContext*, int32_t) { throw std::runtime_error("Workstation is locked"); });
  struct Row {
    const char* name;
    const wchar_t* text;
  };
  // Each text has a key down when the pause throws: Shift from a hold word, Ctrl from a prefix,
  // Alt around numpad digits, or left Shift from the "down" mode. SendKeys must release it before
  // the exception reaches the caller.
  const Row rows[] = {
      {"held by a special action", L"{SHIFTDOWN}ab"},
      {"pending modifier", L"^a"},
      {"alt of a numpad code", L"{ASC 130}"},
      {"key held down by mode", L"{LSHIFT down}{ENTER}"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // CapsLock starts on, so typing switches it off first and the failure path has something to
    // restore.
    m_desk.SetToggle(plat::vk::kCapital, true);
    CKeyboardInput keys;
    keys.m_pContext = reinterpret_cast<CPlayerContext*>(&m_desk);
    EXPECT_THROW(keys.SendKeys(r.text), std::runtime_error);
    EXPECT_EQ(m_desk.GetKeyState(plat::vk::kCapital) & 1, 1);
    for (int vk = 1; vk < 256; ++vk) {
      EXPECT_EQ(m_desk.GetAsyncKeyState(vk), 0) << "key " << vk << " still down";
    }
    // The object's own record of held modifiers must be cleared together with the keys, or its
    // next call would take them as still held.
    EXPECT_EQ(keys.m_ModifierState, 0u);
  }
  SetContextSleep(before);
}

}  // namespace
