// Key names and key combinations.
#include "core/desk/key_names.h"

#include "platform/base/ascii.h"

namespace {

// A key name in words and the key-sequence text it becomes. TranslateKeyName searches kKeyWords
// and BuildKeyCombination searches kMainKeys, both from the top until the first equal word, and
// both upper-case longer names beforehand, so a word added here must be in capitals.
struct WordRow {
  const wchar_t* word;
  const wchar_t* text;
};

// Compared in order, whole and case-sensitively with the upper-cased name.
const WordRow kKeyWords[] = {
    {L"MULTIPLY SIGN", L"*"}, {L"MULTIPLY", L"*"},
    {L"+", L"{+}"}, {L"PLUS SIGN", L"{+}"}, {L"ADD", L"{+}"},
    {L"MINUS SIGN", L"-"}, {L"SUBTRACT", L"-"},
    {L"DIVISION SIGN", L"/"}, {L"DIVIDE", L"/"},
    {L"DECIMAL POINT", L"."}, {L"DECIMAL", L"."},
    {L"!", L"{!}"},
    {L"SPACEBAR", L"{SPACE}"}, {L"SPACE", L"{SPACE}"},
    {L"ENTER", L"{ENTER}"}, {L"TAB", L"{TAB}"},
    {L"CAPS", L"{CAPSLOCK toggle}"}, {L"CAPS LOCK", L"{CAPSLOCK toggle}"},
    {L"20", L"{CAPSLOCK toggle}"},
    {L"BACKSPACE", L"{BACKSPACE}"},
    {L"SHIFT", L"+"}, {L"CTRL", L"^"}, {L"ALT", L"!"},
    {L"PAUSE", L"{PAUSE}"}, {L"SCROLL LOCK", L"{SCROLLLOCK toggle}"}, {L"ESC", L"{ESC}"},
    {L"PAGE UP", L"{PGUP}"}, {L"PAGEUP", L"{PGUP}"},
    {L"PAGE DOWN", L"{PGDN}"}, {L"PAGEDOWN", L"{PGDN}"},
    {L"END", L"{END}"}, {L"HOME", L"{HOME}"},
    {L"LEFT ARROW", L"{LEFT}"}, {L"LEFT", L"{LEFT}"},
    {L"UP ARROW", L"{UP}"}, {L"UP", L"{UP}"},
    {L"RIGHT ARROW", L"{RIGHT}"}, {L"RIGHT", L"{RIGHT}"},
    {L"DOWN ARROW", L"{DOWN}"}, {L"DOWN", L"{DOWN}"},
    {L"PRINT SCREEN", L"{PRINTSCREEN}"}, {L"PRINTSCREEN", L"{PRINTSCREEN}"},
    {L"INS", L"{INS}"}, {L"INSERT", L"{INS}"},
    {L"DEL", L"{DEL}"}, {L"DELETE", L"{DEL}"},
    {L"NUM LOCK", L"{NUMLOCK toggle}"}, {L"144", L"{NUMLOCK toggle}"},
    {L"WINDOWS KEY", L"{LWIN}"}, {L"WINKEY", L"{LWIN}"},
};

// The arithmetic signs give numeric keypad keys here, not characters: "PLUS SIGN" is {NUMPADADD}
// in a combination but {+} in kKeyWords. The two tables must therefore stay separate.
const WordRow kMainKeys[] = {
    {L"BACKSPACE", L"{BACKSPACE}"}, {L"TAB", L"{TAB}"}, {L"ENTER", L"{ENTER}"},
    {L"PAUSE", L"{PAUSE}"}, {L"ESC", L"{ESCAPE}"}, {L"SPACEBAR", L"{SPACE}"},
    {L"PAGE UP", L"{PGUP}"}, {L"PAGE DOWN", L"{PGDN}"}, {L"END", L"{END}"},
    {L"HOME", L"{HOME}"}, {L"LEFT ARROW", L"{LEFT}"}, {L"UP ARROW", L"{UP}"},
    {L"RIGHT ARROW", L"{RIGHT}"}, {L"DOWN ARROW", L"{DOWN}"},
    {L"PRINT SCREEN", L"{PRINTSCREEN}"}, {L"INS", L"{INSERT}"}, {L"DEL", L"{DELETE}"},
    {L"MULTIPLY SIGN", L"{NUMPADMULT}"}, {L"PLUS SIGN", L"{NUMPADADD}"},
    {L"MINUS SIGN", L"{NUMPADSUB}"}, {L"DECIMAL POINT", L"{NUMPADDOT}"},
    {L"DIVISION SIGN", L"{NUMPADDIV}"},
};

// "F1" to "F12".
bool IsFunctionKeyName(const std::wstring& name) {
  // The length limit leaves at most two digits, so n cannot overflow below. The F must be a
  // capital; both callers upper-case the name first.
  if (name.size() < 2 || name.size() > 3 || name[0] != L'F') return false;
  int n = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (!plat::IsAsciiDigit(name[i])) return false;
    n = n * 10 + (name[i] - L'0');
  }
  // Without the test for a leading zero, "F01" would count as 1 and pass.
  return name[1] != L'0' && n >= 1 && n <= 12;
}

// The hold and release texts of a modifier name; false for any other name.
bool ModifierTexts(const std::wstring& name, std::wstring& hold, std::wstring& release) {
  if (name == L"ALT") {
    hold = L"{ALTDOWN}", release = L"{ALTUP}";
  } else if (name == L"CTRL") {
    hold = L"{CTRLDOWN}", release = L"{CTRLUP}";
  } else if (name == L"SHIFT") {
    hold = L"{SHIFTDOWN}", release = L"{SHIFTUP}";
  } else if (name == L"WINDOWS KEY" || name == L"WINKEY") {
    hold = L"{LWINDOWN}", release = L"{LWINUP}";
  } else {
    // Both outputs stay as they were, so strings that came in empty add nothing to a combination.
    return false;
  }
  return true;
}

// A single character keeps its case, because "A" in a key sequence can ask for Shift where "a"
// does not.
std::wstring UpperIfLong(const std::wstring& name) {
  return name.size() > 1 ? plat::ToUpperAscii(name) : name;
}

}  // namespace

std::wstring TranslateKeyName(std::wstring name) {
  // These four signs are modifiers in a key sequence: returned bare, they would act on the next
  // key instead of being typed. They go on to the table, where + and ! have rows in braces.
  if (name.size() == 1 && name != L"+" && name != L"!" && name != L"#" && name != L"^") {
    return name;
  }
  const std::wstring upper = plat::ToUpperAscii(name);
  for (const WordRow& r : kKeyWords) {
    if (upper == r.word) return r.text;
  }
  if (IsFunctionKeyName(upper)) return L"{" + upper + L"}";
  return L"";
}

std::wstring BuildKeyCombination(std::wstring first, std::wstring second, std::wstring third) {
  first = UpperIfLong(first);
  second = UpperIfLong(second);
  third = UpperIfLong(third);
  std::wstring hold1, release1, hold2, release2;
  ModifierTexts(first, hold1, release1);
  // ModifierTexts runs first, so hold2 is filled for a modifier even when a third key is given.
  // For "CTRL", "c", "" the second name is no modifier and "c" moves into third.
  if (!ModifierTexts(second, hold2, release2) && third.empty()) third = second;
  // A name found neither in the table nor among the function keys goes into the sequence as it
  // stands, which is how a plain letter gets through.
  std::wstring main = third;
  bool mapped = false;
  for (const WordRow& r : kMainKeys) {
    if (third == r.word) {
      main = r.text;
      mapped = true;
      break;
    }
  }
  if (!mapped && IsFunctionKeyName(third)) main = L"{" + third + L"}";
  // The releases mirror the holds, last held first: "ctrl", "shift", "esc" gives
  // {CTRLDOWN}{SHIFTDOWN}{ESCAPE}{SHIFTUP}{CTRLUP}.
  return hold1 + hold2 + main + release2 + release1;
}

// The name matches in any ASCII case, but the action must be exactly "DOWN" in capitals. The
// modifiers are tested before the action, so they give their code with any action.
int32_t GetHoldKeyCode(std::wstring name, std::wstring action) {
  name = plat::ToLowerAscii(name);
  if (name == L"shift") return 16;
  if (name == L"ctrl") return 17;
  if (name == L"alt") return 18;
  if (name == L"windows key" || name == L"winkey") return 91;
  if (action != L"DOWN") return 0;
  if (name == L"left arrow") return 37;
  if (name == L"right arrow") return 39;
  if (name == L"down arrow") return 40;
  if (name == L"up arrow") return 38;
  if (name == L"spacebar") return 32;
  return 0;
}
