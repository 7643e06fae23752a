// Key names, key combinations and hold-key codes.
#include "core/desk/key_names.h"

#include <gtest/gtest.h>

namespace {

// Checks three key-name functions with tables of rows, each row traced by its input or expected
// text so that a failure names it. The functions answer in different forms: TranslateKeyName gives
// one key in send syntax, BuildKeyCombination wraps a key in down and up words for its modifiers,
// and GetHoldKeyCode gives a numeric virtual-key code, with 0 for no match.
TEST(KeyNames, TranslateKeyName) {
  struct Row {
    const wchar_t* name;
    const wchar_t* expected;
  };
  // Names match in either case, and a name without a match gives an empty text: F0 and F13 fall
  // outside F1 to F12. The decimal codes 20 and 144 give the lock toggles, while a single digit
  // such as 5 stays a character.
  const Row rows[] = {
      {L"a", L"a"}, {L"A", L"A"}, {L"page up", L"{PGUP}"}, {L"PAGEDOWN", L"{PGDN}"},
      {L"+", L"{+}"}, {L"plus sign", L"{+}"}, {L"!", L"{!}"}, {L"#", L""}, {L"^", L""},
      {L"xyz", L""}, {L"", L""}, {L"CAPS LOCK", L"{CAPSLOCK toggle}"},
      {L"20", L"{CAPSLOCK toggle}"}, {L"144", L"{NUMLOCK toggle}"},
      {L"scroll lock", L"{SCROLLLOCK toggle}"}, {L"Multiply", L"*"}, {L"SUBTRACT", L"-"},
      {L"divide", L"/"}, {L"decimal point", L"."}, {L"spacebar", L"{SPACE}"},
      {L"Shift", L"+"}, {L"ctrl", L"^"}, {L"ALT", L"!"}, {L"esc", L"{ESC}"},
      {L"left arrow", L"{LEFT}"}, {L"down", L"{DOWN}"}, {L"print screen", L"{PRINTSCREEN}"},
      {L"insert", L"{INS}"}, {L"delete", L"{DEL}"}, {L"f5", L"{F5}"}, {L"F12", L"{F12}"},
      {L"F13", L""}, {L"F0", L""}, {L"windows key", L"{LWIN}"}, {L"WinKey", L"{LWIN}"},
      {L"5", L"5"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "name " << testing::PrintToString(std::wstring(r.name)));
    EXPECT_EQ(TranslateKeyName(r.name), r.expected);
  }
}

TEST(KeyNames, BuildKeyCombination) {
  struct Row {
    const wchar_t* first;
    const wchar_t* second;
    const wchar_t* third;
    const wchar_t* expected;
  };
  // Modifiers are released in reverse order of pressing. A filled third name takes the place of a
  // second one that is no modifier, so ALT, X, TAB drops the X; with an empty third name the
  // second is the key, as in ALT, F4.
  const Row rows[] = {
      {L"CTRL", L"SHIFT", L"ESC", L"{CTRLDOWN}{SHIFTDOWN}{ESCAPE}{SHIFTUP}{CTRLUP}"},
      {L"ALT", L"F4", L"", L"{ALTDOWN}{F4}{ALTUP}"},
      {L"ALT", L"X", L"TAB", L"{ALTDOWN}{TAB}{ALTUP}"},
      {L"CTRL", L"", L"c", L"{CTRLDOWN}c{CTRLUP}"},
      {L"CTRL", L"", L"C", L"{CTRLDOWN}C{CTRLUP}"},
      {L"WINKEY", L"", L"r", L"{LWINDOWN}r{LWINUP}"},
      {L"windows key", L"", L"e", L"{LWINDOWN}e{LWINUP}"},
      {L"alt", L"shift", L"page down", L"{ALTDOWN}{SHIFTDOWN}{PGDN}{SHIFTUP}{ALTUP}"},
      {L"CTRL", L"", L"space", L"{CTRLDOWN}SPACE{CTRLUP}"},
      {L"CTRL", L"", L"multiply sign", L"{CTRLDOWN}{NUMPADMULT}{CTRLUP}"},
      {L"X", L"", L"del", L"{DELETE}"},
      {L"CTRL", L"", L"", L"{CTRLDOWN}{CTRLUP}"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(r.expected)));
    EXPECT_EQ(BuildKeyCombination(r.first, r.second, r.third), r.expected);
  }
}

TEST(KeyNames, GetHoldKeyCode) {
  struct Row {
    const wchar_t* name;
    const wchar_t* action;
    int expected;
  };
  // Modifier names give their code whatever the action is. The arrows and the space bar need
  // exactly DOWN in capitals, so "left arrow" with "down" gives 0.
  const Row rows[] = {
      {L"Shift", L"NO", 16}, {L"CTRL", L"", 17}, {L"alt", L"UP", 18}, {L"Windows Key", L"", 91},
      {L"winkey", L"DOWN", 91}, {L"left arrow", L"DOWN", 37}, {L"left arrow", L"down", 0},
      {L"left arrow", L"UP", 0}, {L"Right Arrow", L"DOWN", 39}, {L"down arrow", L"DOWN", 40},
      {L"up arrow", L"DOWN", 38}, {L"spacebar", L"DOWN", 32}, {L"enter", L"DOWN", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(r.name) + L"/" + r.action));
    EXPECT_EQ(GetHoldKeyCode(r.name, r.action), r.expected);
  }
}

}  // namespace
