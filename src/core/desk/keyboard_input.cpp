// The keyboard simulator and the key-name table.
#include "core/desk/keyboard_input.h"

#include <cwchar>
#include <memory>
#include <mutex>

#include "core/desk/context_sleep.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace {

// Modifier bits: pending for the next key, and held by the special actions.
constexpr uint32_t kPendAlt = 0x1, kPendShift = 0x2, kPendCtrl = 0x4, kPendLWin = 0x8;
// Each held bit is its pending bit shifted left by four; the right Windows key has no pending
// partner. Pending bits are dropped after the key they apply to, while held bits last until the
// matching UP action or a failure.
constexpr uint32_t kHeldAlt = 0x10, kHeldShift = 0x20, kHeldCtrl = 0x40, kHeldLWin = 0x80,
                   kHeldRWin = 0x100;
// The sum of the five held bits. ANDing the state with it drops what was pending and keeps what is
// held, so a new held bit must be added here too.
constexpr uint32_t kHeldMask = 0x1F0;

// The second word of a braced token. kModeNone also covers a token with a repeat count.
enum Mode { kModeNone, kModeDown, kModeUp, kModeOn, kModeOff };

// With kind 0 the code is a virtual key; with kind 1 it selects an action in SpecialAction.
struct NameRow {
  const wchar_t* name;
  int16_t kind;
  int32_t code;
};

// 80 virtual keys, then the 13 special actions in the order of their codes.
const NameRow kKeyNames[] = {
    {L"BACKSPACE", 0, 8}, {L"BS", 0, 8}, {L"DEL", 0, 46}, {L"DELETE", 0, 46},
    {L"DOWN", 0, 40}, {L"END", 0, 35}, {L"ENTER", 0, 13}, {L"ESC", 0, 27},
    {L"ESCAPE", 0, 27}, {L"F1", 0, 112}, {L"F2", 0, 113}, {L"F3", 0, 114},
    {L"F4", 0, 115}, {L"F5", 0, 116}, {L"F6", 0, 117}, {L"F7", 0, 118},
    {L"F8", 0, 119}, {L"F9", 0, 120}, {L"F10", 0, 121}, {L"F11", 0, 122},
    {L"F12", 0, 123}, {L"HOME", 0, 36}, {L"INS", 0, 45}, {L"INSERT", 0, 45},
    {L"LEFT", 0, 37}, {L"PGDN", 0, 34}, {L"PGUP", 0, 33}, {L"RIGHT", 0, 39},
    {L"SPACE", 0, 32}, {L"TAB", 0, 9}, {L"UP", 0, 38}, {L"PRINTSCREEN", 0, 44},
    {L"LWIN", 0, 91}, {L"RWIN", 0, 92}, {L"SCROLLLOCK", 0, 145}, {L"NUMLOCK", 0, 144},
    {L"CTRLBREAK", 0, 3}, {L"PAUSE", 0, 19}, {L"CAPSLOCK", 0, 20}, {L"NUMPAD0", 0, 96},
    {L"NUMPAD1", 0, 97}, {L"NUMPAD2", 0, 98}, {L"NUMPAD3", 0, 99}, {L"NUMPAD4", 0, 100},
    {L"NUMPAD5", 0, 101}, {L"NUMPAD6", 0, 102}, {L"NUMPAD7", 0, 103}, {L"NUMPAD8", 0, 104},
    {L"NUMPAD9", 0, 105}, {L"NUMPADMULT", 0, 106}, {L"NUMPADADD", 0, 107},
    {L"NUMPADSUB", 0, 109}, {L"NUMPADDOT", 0, 110}, {L"NUMPADDIV", 0, 111},
    {L"APPSKEY", 0, 93}, {L"LCTRL", 0, 162}, {L"RCTRL", 0, 163}, {L"LALT", 0, 164},
    {L"RALT", 0, 165}, {L"LSHIFT", 0, 160}, {L"RSHIFT", 0, 161}, {L"SLEEP", 0, 95},
    {L"BROWSER_BACK", 0, 166}, {L"BROWSER_FORWARD", 0, 167}, {L"BROWSER_REFRESH", 0, 168},
    {L"BROWSER_STOP", 0, 169}, {L"BROWSER_SEARCH", 0, 170}, {L"BROWSER_FAVORTIES", 0, 171},
    {L"BROWSER_HOME", 0, 172}, {L"VOLUME_MUTE", 0, 173}, {L"VOLUME_DOWN", 0, 174},
    {L"VOLUME_UP", 0, 175}, {L"MEDIA_NEXT", 0, 176}, {L"MEDIA_PREV", 0, 177},
    {L"MEDIA_STOP", 0, 178}, {L"MEDIA_PLAY_PAUSE", 0, 179}, {L"LAUNCH_MAIL", 0, 180},
    {L"LAUNCH_MEDIA", 0, 181}, {L"LAUNCH_APP1", 0, 182}, {L"LAUNCH_APP2", 0, 183},
    {L"CTRLDOWN", 1, 0}, {L"CTRLUP", 1, 1}, {L"ALTDOWN", 1, 2}, {L"ALTUP", 1, 3},
    {L"SHIFTDOWN", 1, 4}, {L"SHIFTUP", 1, 5}, {L"LWINDOWN", 1, 6}, {L"LWINUP", 1, 7},
    {L"RWINDOWN", 1, 8}, {L"RWINUP", 1, 9}, {L"ASC", 1, 10}, {L"NUMPADENTER", 1, 11},
    {L"ALT", 1, 12},
};
static_assert(std::size(kKeyNames) == 93, "the key-name table has 93 names");

// The dead keys by index (0 and 7 unused), and the letters they combine with.
const wchar_t kDeadKeysOriginal[9] = L"  \u00B4^~\u00A8` ";
// The dead keys usable on the current layout, at the same indexes as kDeadKeysOriginal; a blank
// means that accent cannot be typed by key. Each CKeyboardInput constructor rewrites it for the
// whole process, so reads and writes take g_deadKeysLock.
wchar_t g_deadKeys[8] = {L' ', L' ', L'\u00B4', L'^', L'~', L'\u00A8', L'`', L' '};
std::mutex g_deadKeysLock;
// Indexed by the low four bits of a compose entry: 1 is a, 2 is A, up to 14 for N.
const wchar_t kBaseLetters[17] = L" aAeEiIoOuUyYnN ";

struct ComposeRow {
  wchar_t ch;
  uint8_t entry;  // 32..127: dead key index * 16 + letter index; else the Alt code
};

// An Alt code must stay outside 32..127, where it would be read as a dead key and letter, and must
// not be 0, which ComposeEntry returns for a character without a row.
const ComposeRow kComposeRows[] = {
    // Dead key and letter.
    {L'\u00C0', 0x62}, {L'\u00C8', 0x64}, {L'\u00CC', 0x66}, {L'\u00D2', 0x68},
    {L'\u00D9', 0x6A}, {L'\u00C1', 0x22}, {L'\u00CD', 0x26}, {L'\u00D3', 0x28},
    {L'\u00DA', 0x2A}, {L'\u00DD', 0x2C}, {L'\u00FD', 0x2B}, {L'\u00C2', 0x32},
    {L'\u00CA', 0x34}, {L'\u00CE', 0x36}, {L'\u00D4', 0x38}, {L'\u00DB', 0x3A},
    {L'\u00C3', 0x42}, {L'\u00D5', 0x48}, {L'\u00E3', 0x41}, {L'\u00F5', 0x47},
    {L'\u00CB', 0x54}, {L'\u00CF', 0x56},
    // Alt with the numeric keypad: the code page 437 code.
    {L'\u0083', 159}, {L'\u00A1', 173}, {L'\u00A2', 155}, {L'\u00A3', 156}, {L'\u00A5', 157},
    {L'\u00A6', 179}, {L'\u00A7', 21}, {L'\u00AA', 166}, {L'\u00AB', 174}, {L'\u00AC', 170},
    {L'\u00B0', 248}, {L'\u00B1', 241}, {L'\u00B2', 253}, {L'\u00B5', 230}, {L'\u00B6', 20},
    {L'\u00B7', 250}, {L'\u00BA', 167}, {L'\u00BB', 175}, {L'\u00BC', 172}, {L'\u00BD', 171},
    {L'\u00BF', 168}, {L'\u00C4', 142}, {L'\u00C5', 143}, {L'\u00C6', 146}, {L'\u00C7', 128},
    {L'\u00C9', 144}, {L'\u00D1', 165}, {L'\u00D6', 153}, {L'\u00DC', 154}, {L'\u00DF', 225},
    {L'\u00E0', 133}, {L'\u00E1', 160}, {L'\u00E2', 131}, {L'\u00E4', 132}, {L'\u00E5', 134},
    {L'\u00E6', 145}, {L'\u00E7', 135}, {L'\u00E8', 138}, {L'\u00E9', 130}, {L'\u00EA', 136},
    {L'\u00EB', 137}, {L'\u00EC', 141}, {L'\u00ED', 161}, {L'\u00EE', 140}, {L'\u00EF', 139},
    {L'\u00F1', 164}, {L'\u00F2', 149}, {L'\u00F3', 162}, {L'\u00F4', 147}, {L'\u00F6', 148},
    {L'\u00F7', 246}, {L'\u00F9', 151}, {L'\u00FA', 163}, {L'\u00FB', 150}, {L'\u00FC', 129},
    {L'\u00FF', 152},
};
static_assert(std::size(kComposeRows) == 78, "22 dead-key and 56 Alt-code characters");

uint8_t ComposeEntry(wchar_t c) {
  for (const ComposeRow& r : kComposeRows) {
    if (r.ch == c) return r.entry;
  }
  return 0;
}

// Keys that need the extended flag. The arrows and the navigation keys share their scan codes with
// the numeric keypad, and the flag tells them apart. Enter (13) is not listed, because the keypad
// Enter has the same virtual key; SpecialAction adds the flag itself.
bool IsExtended(uint8_t vk) {
  return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 91 || vk == 92 || vk == 93 ||
         vk == 95 || vk == 111 || vk == 163 || (vk >= 165 && vk <= 183);
}

}  // namespace

// Built once, on the first call, and never freed, so the reference stays valid until the process
// ends.
const KeyNameMap& KeyNameTable() {
  static const KeyNameMap* table = [] {
    auto* t = new KeyNameMap;
    for (const NameRow& r : kKeyNames) (*t)[r.name] = KeyNameEntry{r.kind, r.code};
    return t;
  }();
  return *table;
}

CKeyboardInput::CKeyboardInput() {
  KeyNameTable();
  plat::Desktop& desk = plat::GetDesktop();
  // The scan codes are looked up once per object and reused for modifier events.
  m_ScanCtrl = desk.MapVirtualKey(17, 0);
  m_ScanAlt = desk.MapVirtualKey(18, 0);
  m_ScanShift = desk.MapVirtualKey(16, 0);
  m_ScanLWin = desk.MapVirtualKey(91, 0);
  // Adapted from the full list each time, so that a layout switch does not lose the dead
  // keys of the new layout for the rest of the process.
  const std::wstring layout = desk.KeyboardLayoutName();
  const auto endsWith = [&layout](const wchar_t* tail) {
    return layout.size() >= 2 && layout.compare(layout.size() - 2, 2, tail) == 0;
  };
  std::lock_guard<std::mutex> lock(g_deadKeysLock);
  // Index 0 is skipped and stays blank. An accent is kept only when the layout has a key for it
  // and the layout name does not end in 09.
  for (int i = 1; i < 8; ++i) {
    const wchar_t d = kDeadKeysOriginal[i];
    g_deadKeys[i] = (d == L' ' || desk.VkKeyScan(d) == -1 || endsWith(L"09")) ? L' ' : d;
  }
  if (endsWith(L"07")) g_deadKeys[4] = L' ';
  m_DeadKeysLayout = !endsWith(L"09");
}

// Returns a copy taken under the lock. The length is given because the array has no terminating
// null.
std::wstring CKeyboardInput::DeadKeys() {
  std::lock_guard<std::mutex> lock(g_deadKeysLock);
  return std::wstring(g_deadKeys, 8);
}

// ---- events and pauses ------------------------------------------------------------------

namespace {

// The keyboard-key action's own text for a refused event, with the desktop's error number.
[[noreturn]] void RefuseKey() {
  qel::Throw(CQelException::kSystem,
             L"Sendinput failed with code " + std::to_wstring(plat::Desktop::LastError()));
}

}  // namespace

// Presses and releases made here are tracked in m_pressed, which ReleasePressed relies on.
// TypeUnicode and SetToggleKey send their events directly and leave no trace there.
void CKeyboardInput::Key(uint8_t vk, uint32_t scan, uint32_t flags) {
  // A key the desktop refused ends the typing: its character would be missing from the text,
  // or, refused on its way up, the key would stay held for the steps after this one. The key
  // stays among the pressed ones, so that the release after the failure lets go of it.
  if (plat::GetDesktop().SendInput({plat::InputEvent::Key(vk, static_cast<uint8_t>(scan),
                                                          flags & ~plat::keyflag::kUnicode)}) != 1)
    RefuseKey();
  if (flags & plat::keyflag::kKeyUp) {
    // Removes the newest press of this key. A release without a recorded press, as
    // PrepareModifiers may send, finds nothing and changes nothing.
    for (auto it = m_pressed.rbegin(); it != m_pressed.rend(); ++it) {
      if (*it == vk) {
        // A reverse iterator's base is one element further on, so the step by next makes it point
        // at the found element itself.
        m_pressed.erase(std::next(it).base());
        break;
      }
    }
  } else {
    m_pressed.push_back(vk);
  }
}

void CKeyboardInput::PlainPause(int32_t ms) {
  // A pause of 0 ms waits for nothing: it does not give the processor away either, which on
  // a busy machine would cost the typing of every character a turn of the scheduler.
  if (ms > 0) plat::GetClock().SleepMs(ms);
}

// Unlike PlainPause, this passes a pause of 0 ms on; only a negative one is skipped.
void CKeyboardInput::ContextPause(int32_t ms) {
  if (ms < 0) return;
  SleepThroughContext(m_pContext, ms);
}

void CKeyboardInput::ReleasePressed() {
  // Newest first, without pauses: the caller is already failing.
  while (!m_pressed.empty()) {
    const uint8_t vk = m_pressed.back();
    // Taken off the list before the event is sent, so the loop ends even if the desktop refuses
    // the release.
    m_pressed.pop_back();
    plat::GetDesktop().KeyEvent(vk, static_cast<uint8_t>(plat::GetDesktop().MapVirtualKey(vk, 0)),
                                (IsExtended(vk) ? plat::keyflag::kExtended : 0) |
                                    plat::keyflag::kKeyUp);
    // The held bit must go with the key: if it stayed, a later {CTRLDOWN} would take Ctrl for held
    // and press nothing.
    switch (vk) {
      case 16: m_ModifierState &= ~kHeldShift; break;
      case 17: m_ModifierState &= ~kHeldCtrl; break;
      case 18: m_ModifierState &= ~kHeldAlt; break;
      case 91: m_ModifierState &= ~kHeldLWin; break;
      case 92: m_ModifierState &= ~kHeldRWin; break;
      default: break;
    }
  }
  m_ModifierState &= kHeldMask;
}

// Runs one typing job with Caps Lock off, if m_HandleCapsLock is set, and puts it back afterwards.
// If the job throws, the keys it left pressed are released and the exception goes on to the
// caller.
template <class Body>
void CKeyboardInput::Guarded(Body body) {
  // Only keys pressed by this call are released on failure. A key held by an earlier call is not
  // in the list.
  m_pressed.clear();
  int capsBefore = 0;
  if (m_HandleCapsLock) capsBefore = SetToggleKey(20, 0);
  try {
    body();
  } catch (...) {
    // Keys are let go before Caps Lock is restored, so that its tap is not combined with a
    // modifier still down.
    ReleasePressed();
    if (m_HandleCapsLock) SetToggleKey(20, capsBefore);
    throw;
  }
  // Forgets the keys without releasing them: after a successful {SHIFTDOWN}, Shift stays down and
  // its held bit stays set for the next call.
  m_pressed.clear();
  if (m_HandleCapsLock) SetToggleKey(20, capsBefore);
}

// ---- texts ------------------------------------------------------------------------------

void CKeyboardInput::SendKeys(std::wstring text) {
  // The signs ! + ^ # gather pending modifiers for the next character or braced token, after which
  // they are dropped: "^+a" holds Ctrl and Shift for the a alone. A sign meant as text needs
  // braces, as in {+}.
  Guarded([&] {
    size_t pos = 0;
    while (pos < text.size()) {
      const wchar_t c = text[pos];
      switch (c) {
        case L'!': m_ModifierState |= kPendAlt; ++pos; continue;
        case L'+': m_ModifierState |= kPendShift; ++pos; continue;
        case L'^': m_ModifierState |= kPendCtrl; ++pos; continue;
        case L'#': m_ModifierState |= kPendLWin; ++pos; continue;
        default: break;
      }
      if (c == L'{') {
        std::wstring token;
        size_t next = pos + 1;
        // The search starts right after the opening brace, so "{}" is an empty token that types
        // nothing. Without a closing brace, ExtractToken returns 1 and the brace is typed as a
        // character.
        if (ExtractToken(L'}', text, token, next) == 0) {
          SendKeyToken(token);
          m_ModifierState &= kHeldMask;
          pos = next;
          continue;
        }
        TypeLiteral(L'{', 1);
        m_ModifierState &= kHeldMask;
        return;
      }
      TypeLiteral(c, 1);
      m_ModifierState &= kHeldMask;
      ++pos;
    }
  });
}

void CKeyboardInput::TypeString(std::wstring text) {
  // No character has a special meaning here: + and { are typed as themselves. ASCII goes through
  // the layout's keys, anything above 127 as Unicode input.
  Guarded([&] {
    for (wchar_t c : text) {
      if (c > 127) {
        TypeUnicode(c);
      } else {
        TypeLiteral(c, 1);
      }
      m_ModifierState &= kHeldMask;
    }
  });
}

// Types a character independently of the layout, as a press and a release per UTF-16 unit, all
// sent in one call. Modifier bits are neither applied nor changed.
void CKeyboardInput::TypeUnicode(wchar_t c) {
  std::vector<plat::InputEvent> events;
  auto add = [&events](uint16_t unit) {
    events.push_back(plat::InputEvent::Key(0, unit, plat::keyflag::kUnicode));
    events.push_back(
        plat::InputEvent::Key(0, unit, plat::keyflag::kUnicode | plat::keyflag::kKeyUp));
  };
  const uint32_t cp = static_cast<uint32_t>(c);
  // Reached only where wchar_t is wider than 16 bits. U+1F600 less 0x10000 is 0xF600; its upper
  // bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
  if (cp > 0xFFFF) {
    // Two UTF-16 units, as Windows expects a character beyond the basic plane.
    add(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    add(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  } else {
    add(static_cast<uint16_t>(cp));
  }
  if (plat::GetDesktop().SendInput(events) != events.size()) RefuseKey();
  PlainPause(m_PauseAfterKeyUp);
}

// ---- keys -------------------------------------------------------------------------------

int CKeyboardInput::SetToggleKey(uint8_t vk, int wanted) {
  // Returns the state found before any change, also when toggling fails, which lets Guarded
  // restore Caps Lock later. The low bit of GetKeyState is the toggle state.
  plat::Desktop& desk = plat::GetDesktop();
  const int s = desk.GetKeyState(vk) & 1;
  if (s == wanted) return s;
  const uint32_t scan = desk.MapVirtualKey(vk, 0);
  // The state is read again after each tap, and a further tap follows only while it is still not
  // the wanted one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    desk.KeyEvent(vk, static_cast<uint8_t>(scan), 0);
    PlainPause(m_PauseAfterKeyDown);
    desk.KeyEvent(vk, static_cast<uint8_t>(scan), plat::keyflag::kKeyUp);
    PlainPause(m_PauseAfterKeyUp);
    if ((desk.GetKeyState(vk) & 1) == wanted) {
      CLogManager::GetInstance()->Write(L"The keyboard key is toggled", kLogUltra);
      return s;
    }
  }
  CLogManager::GetInstance()->Write(L"ERROR: Cannot toggle the keyboard key", kLogAlways);
  return s;
}

bool CKeyboardInput::IsDeadLiteral(wchar_t c) const {
  // Checks the constant list and not g_deadKeys, so an accent blanked for this layout still counts
  // as dead, and no lock is needed.
  for (int i = 1; i < 8; ++i) {
    if (kDeadKeysOriginal[i] != L' ' && kDeadKeysOriginal[i] == c) return m_DeadKeysLayout;
  }
  return false;
}

void CKeyboardInput::TypeLiteral(wchar_t c, int count) {
  if (!IsDeadLiteral(c)) {
    TypeCharRepeated(c, count);
    return;
  }
  // On a layout where this character is a dead key, its key would combine with the next
  // character ("^a" would become an a with circumflex): it goes as Unicode input instead.
  for (int i = 0; i < count; ++i) TypeUnicode(c);
}

void CKeyboardInput::TypeCharRepeated(wchar_t c, int count) {
  // The low byte is the virtual key, the high byte the modifiers it needs; -1 means the layout has
  // no key. On a US layout A gives 0x141: key 0x41 with Shift.
  const int16_t r = plat::GetDesktop().VkKeyScan(c);
  if (r == -1) {
    TypeCharWithoutKey(c);
    return;
  }
  // The order matters: PrepareModifiers settles the pending bits, the first SendModifiers presses
  // them, and the last releases the same ones. They are held once around all the repeats.
  PrepareModifiers(r);
  SendModifiers(0);
  for (int i = 0; i < count; ++i) TapKey(static_cast<uint8_t>(r & 0xFF), false);
  SendModifiers(plat::keyflag::kKeyUp);
}

void CKeyboardInput::TypeCharWithoutKey(wchar_t c) {
  const uint8_t e = (c >= 0x80 && c <= 0xFF) ? ComposeEntry(c) : 0;
  if (e >= 32 && e <= 127) {
    wchar_t dead;
    {
      // The lock covers only the read, so it is not held during the key events and pauses that
      // follow.
      std::lock_guard<std::mutex> lock(g_deadKeysLock);
      dead = g_deadKeys[e / 16];
    }
    if (dead == L' ') {
      // Without the dead key the letter alone would be a different character.
      TypeUnicode(c);
    } else {
      // Calls TypeCharRepeated directly, since TypeLiteral would send the accent as Unicode input,
      // which does not combine with the letter.
      TypeCharRepeated(dead, 1);
      // If the accent's key needed Shift, its pending bit is still set and would turn the
      // following a into A.
      m_ModifierState &= kHeldMask;
      TypeCharRepeated(kBaseLetters[e % 16], 1);
    }
  } else if (e != 0) {
    SendKeyToken(fmt::format(L"ASC {}", e));
  } else {
    // No key, no composition and no Alt code: Alt with numpad 0 would type nothing.
    TypeUnicode(c);
  }
  m_ModifierState &= kHeldMask;
}

// Handles the text between braces: a name, then optionally a blank and a mode or a repeat count. A
// name in the table is a key or a special action; for any other name its first character is used.
void CKeyboardInput::SendKeyToken(const std::wstring& token) {
  std::wstring name;
  std::wstring argument;
  size_t position = 0;
  int mode = kModeNone;
  int count = 1;
  // Without a blank, ExtractToken returns 1 but still puts the whole token into name, leaving no
  // mode and a count of 1.
  if (ExtractToken(L' ', token, name, position) == 0) {
    while (position < token.size() && (token[position] == L' ' || token[position] == L'\t')) {
      ++position;
    }
    argument = token.substr(position);
    if (argument == L"down") mode = kModeDown;
    else if (argument == L"up") mode = kModeUp;
    else if (argument == L"on") mode = kModeOn;
    else if (argument == L"off") mode = kModeOff;
    else {
      // A word that is no number reads as 0 and becomes 1, so {CAPSLOCK toggle} taps the key once.
      // Large numbers are capped at the int limit.
      const long n = std::wcstol(argument.c_str(), nullptr, 10);
      count = n < 1 ? 1 : (n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n));
    }
  }
  // An empty name (empty braces, or a blank first) types nothing.
  if (name.empty()) return;

  const KeyNameMap& table = KeyNameTable();
  const auto it = table.find(plat::ToUpperAscii(name));
  plat::Desktop& desk = plat::GetDesktop();
  if (it == table.end()) {
    const wchar_t c = name[0];
    if (mode == kModeDown || mode == kModeUp) {
      const int16_t r = desk.VkKeyScan(c);
      if (r == -1) return;
      // Only the key itself is held; the modifiers in the high byte are dropped, so {A down} and
      // {a down} press the same key.
      const uint8_t vk = static_cast<uint8_t>(r & 0xFF);
      Key(vk, desk.MapVirtualKey(vk, 0),
          (IsExtended(vk) ? plat::keyflag::kExtended : 0) |
              (mode == kModeUp ? plat::keyflag::kKeyUp : 0));
      return;
    }
    TypeLiteral(c, count);
    return;
  }
  if (it->second.kind == 1) {
    SpecialAction(it->second.code, mode, argument);
    return;
  }
  const uint8_t vk = static_cast<uint8_t>(it->second.code);
  const uint32_t ext = IsExtended(vk) ? plat::keyflag::kExtended : 0;
  // Down and up send a single event without the pending modifiers, and on and off set a toggle
  // key's state. Only the default case goes on to a full tap.
  switch (mode) {
    case kModeDown: Key(vk, desk.MapVirtualKey(vk, 0), ext); return;
    case kModeUp: Key(vk, desk.MapVirtualKey(vk, 0), ext | plat::keyflag::kKeyUp); return;
    case kModeOn: SetToggleKey(vk, 1); return;
    case kModeOff: SetToggleKey(vk, 0); return;
    default: break;
  }
  // A named key needs no modifier of its own, hence 0; only those pending from signs before the
  // token are applied.
  PrepareModifiers(0);
  SendModifiers(0);
  for (int i = 0; i < count; ++i) TapKey(vk, false);
  SendModifiers(plat::keyflag::kKeyUp);
}

void CKeyboardInput::SpecialAction(int32_t code, int mode, const std::wstring& argument) {
  const uint32_t up = plat::keyflag::kKeyUp, ext = plat::keyflag::kExtended;
  struct Hold {
    uint32_t bit;
    uint8_t vk;
    uint32_t flags;
  };
  const uint32_t scanRWin = plat::GetDesktop().MapVirtualKey(92, 0);
  const Hold holds[5] = {{kHeldCtrl, 17, 0}, {kHeldAlt, 18, 0}, {kHeldShift, 16, 0},
                         {kHeldLWin, 91, ext}, {kHeldRWin, 92, ext}};
  const uint32_t scans[5] = {m_ScanCtrl, m_ScanAlt, m_ScanShift, m_ScanLWin, scanRWin};
  if (code >= 0 && code <= 9) {
    // Codes come in pairs, press then release: 5 (SHIFTUP) gives row 2 and, being odd, a release.
    // The rows of holds and scans must keep the order of the codes in kKeyNames.
    const Hold& h = holds[code / 2];
    const bool press = code % 2 == 0;
    // A second press or an unmatched release sends nothing, so the held bit and the key stay in
    // step.
    const bool held = (m_ModifierState & h.bit) != 0;
    if (press && !held) {
      m_ModifierState |= h.bit;
      Key(h.vk, scans[code / 2], h.flags);
    } else if (!press && held) {
      m_ModifierState &= ~h.bit;
      Key(h.vk, scans[code / 2], h.flags | up);
    }
    return;
  }
  const uint32_t scanEnter = plat::GetDesktop().MapVirtualKey(13, 0);
  switch (code) {
    case 10: {  // ASC: Alt with the numeric keypad
      // If {ALTDOWN} already holds Alt, it is neither pressed again nor released here, and stays
      // down after the code.
      const bool altHeld = (m_ModifierState & kHeldAlt) != 0;
      if (!altHeld) {
        Key(18, m_ScanAlt, 0);
        PlainPause(m_PauseAfterKeyDown);
      }
      // Adding 48 turns a digit into its keypad key: '3' is 51, and 51 + 48 = 99, NUMPAD3.
      for (wchar_t c : argument) {
        // Digits only: another character would become an unrelated key.
        if (plat::IsAsciiDigit(c)) TapKey(static_cast<uint8_t>(c + 48), false);
      }
      if (!altHeld) {
        Key(18, m_ScanAlt, up);
        PlainPause(m_PauseAfterKeyUp);
      }
      return;
    }
    case 11:  // NUMPADENTER
      if (mode == kModeDown) {
        Key(13, scanEnter, 0);
      } else if (mode == kModeUp) {
        Key(13, scanEnter, up);
      } else {
        Key(13, scanEnter, ext);
        PlainPause(m_PauseAfterKeyDown);
        Key(13, scanEnter, ext | up);
        ContextPause(m_PauseAfterKeyUp);
      }
      return;
    case 12:  // ALT alone
      // Alt held by {ALTDOWN} is left alone, since a tap would end with releasing it.
      if (m_ModifierState & kHeldAlt) return;
      if (mode == kModeDown) {
        Key(18, m_ScanAlt, 0);
      } else if (mode == kModeUp) {
        Key(18, m_ScanAlt, up);
      } else {
        Key(18, m_ScanAlt, 0);
        PlainPause(m_PauseAfterKeyDown);
        Key(18, m_ScanAlt, up);
        ContextPause(m_PauseAfterKeyUp);
      }
      return;
    default: return;
  }
}

// One full key stroke. The wait after the press is plain; the wait after the release goes through
// the context.
void CKeyboardInput::TapKey(uint8_t vk, bool forceExtended) {
  const uint32_t scan = plat::GetDesktop().MapVirtualKey(vk, 0);
  const uint32_t ext = (forceExtended || IsExtended(vk)) ? plat::keyflag::kExtended : 0;
  Key(vk, scan, ext);
  PlainPause(m_PauseAfterKeyDown);
  Key(vk, scan, ext | plat::keyflag::kKeyUp);
  ContextPause(m_PauseAfterKeyUp);
}

// Decides which modifiers the next key gets and lifts those that are down without having been
// asked for. keyScan is a VkKeyScan result, or 0 for a named key; 0x600, for example, adds Ctrl
// and Alt.
void CKeyboardInput::PrepareModifiers(int32_t keyScan) {
  if (keyScan & 0x100) m_ModifierState |= kPendShift;
  if (keyScan & 0x200) m_ModifierState |= kPendCtrl;
  if (keyScan & 0x400) m_ModifierState |= kPendAlt;
  // A held modifier must not be pending as well, or SendModifiers would release it after this key
  // and end the hold early.
  if (m_ModifierState & kHeldCtrl) m_ModifierState &= ~kPendCtrl;
  if (m_ModifierState & kHeldAlt) m_ModifierState &= ~kPendAlt;
  if (m_ModifierState & kHeldShift) m_ModifierState &= ~kPendShift;
  if (m_ModifierState & kHeldLWin) m_ModifierState &= ~kPendLWin;
  plat::Desktop& desk = plat::GetDesktop();
  auto isDown = [&desk](int vk) {
    return (desk.GetAsyncKeyState(vk) & 0x8000) != 0 || (desk.GetKeyState(vk) & 0x8000) != 0;
  };
  const struct {
    uint8_t vk;
    uint32_t held;
    uint32_t scan;
  } mods[3] = {{17, kHeldCtrl, m_ScanCtrl}, {18, kHeldAlt, m_ScanAlt},
               {16, kHeldShift, m_ScanShift}};
  // A modifier that is down but not held by an action, such as a Shift under the user's finger,
  // would change the typed key. It is released and not pressed again afterwards.
  for (const auto& m : mods) {
    if (isDown(m.vk) && !(m_ModifierState & m.held)) {
      Key(m.vk, m.scan, plat::keyflag::kKeyUp);
      PlainPause(m_PauseAfterKeyUp);
    }
  }
  if (isDown(91) && !(m_ModifierState & kHeldLWin)) {
    Key(91, m_ScanLWin, plat::keyflag::kExtended | plat::keyflag::kKeyUp);
    PlainPause(m_PauseAfterKeyUp);
  }
}

// Called once with 0 to press and once with kKeyUp to release. It leaves the pending bits set,
// because the second call needs them; the callers clear them with kHeldMask.
void CKeyboardInput::SendModifiers(uint32_t flags) {
  const struct {
    uint32_t bit;
    uint8_t vk;
    uint32_t scan;
  } order[4] = {{kPendLWin, 91, m_ScanLWin}, {kPendShift, 16, m_ScanShift},
                {kPendCtrl, 17, m_ScanCtrl}, {kPendAlt, 18, m_ScanAlt}};
  for (const auto& o : order) {
    if (m_ModifierState & o.bit) Key(o.vk, o.scan, flags);
  }
  PlainPause(m_PauseAfterKeyUp);
}

// Returns 0 when the delimiter is found, with position moved past it: "LEFT 3" split at a blank
// gives "LEFT" and position 5. Returns 1 when it is not, with the rest of the text in out and
// position not advanced.
int CKeyboardInput::ExtractToken(wchar_t delimiter, const std::wstring& text, std::wstring& out,
                                 size_t& position) {
  // substr throws for a start beyond the end, and the branch below leaves position one past it, so
  // a later call needs this limit.
  if (position > text.size()) position = text.size();
  if (delimiter == 0) {
    out = text.substr(position);
    position = text.size() + 1;
    return 0;
  }
  const size_t i = text.find(delimiter, position);
  if (i == std::wstring::npos) {
    out = text.substr(position);
    return 1;
  }
  out = text.substr(position, i - position);
  position = i + 1;
  return 0;
}
