// The simulated keyboard: the US and German layouts as data, VkKeyScan and MapVirtualKey
// over them, key and toggle states, the print-screen key, and the text sink that turns the
// key events of the focused window into its typed text (shift, caps lock, AltGr, dead keys,
// Alt with numeric-keypad codes, Unicode input).
#include "platform/desktop/sim/sim_keyboard.h"

#include "platform/base/ascii.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/desktop/sim/sim_scene.h"
#include "platform/base/text_codec.h"
#include "platform/desktop/windows_keys.h"
#include "platform/base/win_error.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace plat::sim {
namespace {

// Bits of LayoutKey::deadMask, in the order of the level numbers KeyInput works out: 1 << level
// gives 1 for normal, 2 for shift and 4 for AltGr. A key may set more than one.
constexpr uint8_t kDeadN = 1, kDeadS = 2, kDeadA = 4;

// Rows: virtual key, scan code, normal, shift, AltGr, dead levels, caps lock applies.
#define LETTER(c, scan) {static_cast<uint8_t>(c), scan, wchar_t(c + 32), wchar_t(c), 0, 0, true}

// No row here has an AltGr character or a dead key, so Ctrl+Alt with these keys types nothing. The
// lookups scan the rows from the top and take the first match.
const LayoutKey kUsKeys[] = {
    {0x31, 0x02, L'1', L'!', 0, 0, false}, {0x32, 0x03, L'2', L'@', 0, 0, false},
    {0x33, 0x04, L'3', L'#', 0, 0, false}, {0x34, 0x05, L'4', L'$', 0, 0, false},
    {0x35, 0x06, L'5', L'%', 0, 0, false}, {0x36, 0x07, L'6', L'^', 0, 0, false},
    {0x37, 0x08, L'7', L'&', 0, 0, false}, {0x38, 0x09, L'8', L'*', 0, 0, false},
    {0x39, 0x0A, L'9', L'(', 0, 0, false}, {0x30, 0x0B, L'0', L')', 0, 0, false},
    {0xBD, 0x0C, L'-', L'_', 0, 0, false}, {0xBB, 0x0D, L'=', L'+', 0, 0, false},
    LETTER('Q', 0x10), LETTER('W', 0x11), LETTER('E', 0x12), LETTER('R', 0x13),
    LETTER('T', 0x14), LETTER('Y', 0x15), LETTER('U', 0x16), LETTER('I', 0x17),
    LETTER('O', 0x18), LETTER('P', 0x19),
    {0xDB, 0x1A, L'[', L'{', 0, 0, false}, {0xDD, 0x1B, L']', L'}', 0, 0, false},
    LETTER('A', 0x1E), LETTER('S', 0x1F), LETTER('D', 0x20), LETTER('F', 0x21),
    LETTER('G', 0x22), LETTER('H', 0x23), LETTER('J', 0x24), LETTER('K', 0x25),
    LETTER('L', 0x26),
    {0xBA, 0x27, L';', L':', 0, 0, false}, {0xDE, 0x28, L'\'', L'"', 0, 0, false},
    {0xC0, 0x29, L'`', L'~', 0, 0, false}, {0xDC, 0x2B, L'\\', L'|', 0, 0, false},
    LETTER('Z', 0x2C), LETTER('X', 0x2D), LETTER('C', 0x2E), LETTER('V', 0x2F),
    LETTER('B', 0x30), LETTER('N', 0x31), LETTER('M', 0x32),
    {0xBC, 0x33, L',', L'<', 0, 0, false}, {0xBE, 0x34, L'.', L'>', 0, 0, false},
    {0xBF, 0x35, L'/', L'?', 0, 0, false}, {0x20, 0x39, L' ', L' ', 0, 0, false},
};

// The virtual key follows the letter and the scan code follows the place on the keyboard: Z is
// 0x5A at scan 0x15 and Y is 0x59 at scan 0x2C, the reverse of the US rows. Letters with an AltGr
// character, such as Q with @, are written out because LETTER leaves that level empty.
const LayoutKey kDeKeys[] = {
    {0xDC, 0x29, L'^', L'\u00B0', 0, kDeadN, false},
    {0x31, 0x02, L'1', L'!', 0, 0, false}, {0x32, 0x03, L'2', L'"', L'\u00B2', 0, false},
    {0x33, 0x04, L'3', L'\u00A7', L'\u00B3', 0, false}, {0x34, 0x05, L'4', L'$', 0, 0, false},
    {0x35, 0x06, L'5', L'%', 0, 0, false}, {0x36, 0x07, L'6', L'&', 0, 0, false},
    {0x37, 0x08, L'7', L'/', L'{', 0, false}, {0x38, 0x09, L'8', L'(', L'[', 0, false},
    {0x39, 0x0A, L'9', L')', L']', 0, false}, {0x30, 0x0B, L'0', L'=', L'}', 0, false},
    {0xDB, 0x0C, L'\u00DF', L'?', L'\\', 0, false},
    {0xDD, 0x0D, L'\u00B4', L'`', 0, kDeadN | kDeadS, false},
    {0x51, 0x10, L'q', L'Q', L'@', 0, true}, LETTER('W', 0x11),
    {0x45, 0x12, L'e', L'E', L'\u20AC', 0, true}, LETTER('R', 0x13), LETTER('T', 0x14),
    LETTER('Z', 0x15), LETTER('U', 0x16), LETTER('I', 0x17), LETTER('O', 0x18),
    LETTER('P', 0x19),
    {0xBA, 0x1A, L'\u00FC', L'\u00DC', 0, 0, true},
    {0xBB, 0x1B, L'+', L'*', L'~', kDeadA, false},
    LETTER('A', 0x1E), LETTER('S', 0x1F), LETTER('D', 0x20), LETTER('F', 0x21),
    LETTER('G', 0x22), LETTER('H', 0x23), LETTER('J', 0x24), LETTER('K', 0x25),
    LETTER('L', 0x26),
    {0xC0, 0x27, L'\u00F6', L'\u00D6', 0, 0, true}, {0xDE, 0x28, L'\u00E4', L'\u00C4', 0, 0, true},
    {0xBF, 0x2B, L'#', L'\'', 0, 0, false},
    {0xE2, 0x56, L'<', L'>', L'|', 0, false},
    LETTER('Y', 0x2C), LETTER('X', 0x2D), LETTER('C', 0x2E), LETTER('V', 0x2F),
    LETTER('B', 0x30), LETTER('N', 0x31), {0x4D, 0x32, L'm', L'M', L'\u00B5', 0, true},
    {0xBC, 0x33, L',', L';', 0, 0, false}, {0xBE, 0x34, L'.', L':', 0, 0, false},
    {0xBD, 0x35, L'-', L'_', 0, 0, false}, {0x20, 0x39, L' ', L' ', 0, 0, false},
};
#undef LETTER

// The pointers handed out by FindLayout point into this array, which lives as long as the program,
// so the desktop can keep one as its current layout without owning it.
const KeyboardLayout kLayouts[] = {
    {L"00000409", kUsKeys, static_cast<int>(std::size(kUsKeys)), L'.'},
    {L"00000407", kDeKeys, static_cast<int>(std::size(kDeKeys)), L','},
};

// One virtual key and its scan code, for keys whose code does not depend on the layout.
struct ScanRow {
  uint8_t vk;
  uint8_t scan;
};

// Scan codes are not unique here: Insert (0x2D) and numeric-keypad 0 (0x60) share 0x52, and both
// Ctrl keys share 0x1D. Looking up by scan code takes the first suitable row, so reordering the
// rows changes what DoMapVirtualKey answers.
const ScanRow kCommonScans[] = {
    {0x03, 0x46}, {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x10, 0x2A}, {0x11, 0x1D},
    {0x12, 0x38}, {0x13, 0x45}, {0x14, 0x3A}, {0x1B, 0x01}, {0x20, 0x39}, {0x21, 0x49},
    {0x22, 0x51}, {0x23, 0x4F}, {0x24, 0x47}, {0x25, 0x4B}, {0x26, 0x48}, {0x27, 0x4D},
    {0x28, 0x50}, {0x2C, 0x54}, {0x2D, 0x52}, {0x2E, 0x53}, {0x5B, 0x5B}, {0x5C, 0x5C},
    {0x5D, 0x5D}, {0x5F, 0x5F}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51},
    {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49},
    {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0x35}, {0x70, 0x3B},
    {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
    {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58}, {0x90, 0x45},
    {0x91, 0x46}, {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x1D}, {0xA4, 0x38},
    {0xA5, 0x38},
};

// One composition: the dead key's own character, the character typed after it, and the single
// character that replaces both.
struct DeadRow {
  wchar_t dead;
  wchar_t base;
  wchar_t composed;
};

// Upper and lower case have separate rows, as ComposeDead compares characters exactly. A pair
// without a row is no error: TypeChar then writes the two characters one after the other.
const DeadRow kCompose[] = {
    {L'`', L'A', 0x00C0}, {L'\u00B4', L'A', 0x00C1}, {L'^', L'A', 0x00C2}, {L'~', L'A', 0x00C3},
    {L'\u00A8', L'A', 0x00C4}, {L'`', L'E', 0x00C8}, {L'\u00B4', L'E', 0x00C9},
    {L'^', L'E', 0x00CA}, {L'\u00A8', L'E', 0x00CB}, {L'`', L'I', 0x00CC},
    {L'\u00B4', L'I', 0x00CD}, {L'^', L'I', 0x00CE}, {L'\u00A8', L'I', 0x00CF},
    {L'~', L'N', 0x00D1}, {L'`', L'O', 0x00D2}, {L'\u00B4', L'O', 0x00D3}, {L'^', L'O', 0x00D4},
    {L'~', L'O', 0x00D5}, {L'\u00A8', L'O', 0x00D6}, {L'`', L'U', 0x00D9},
    {L'\u00B4', L'U', 0x00DA}, {L'^', L'U', 0x00DB}, {L'\u00A8', L'U', 0x00DC},
    {L'\u00B4', L'Y', 0x00DD}, {L'`', L'a', 0x00E0}, {L'\u00B4', L'a', 0x00E1},
    {L'^', L'a', 0x00E2}, {L'~', L'a', 0x00E3}, {L'\u00A8', L'a', 0x00E4}, {L'`', L'e', 0x00E8},
    {L'\u00B4', L'e', 0x00E9}, {L'^', L'e', 0x00EA}, {L'\u00A8', L'e', 0x00EB},
    {L'`', L'i', 0x00EC}, {L'\u00B4', L'i', 0x00ED}, {L'^', L'i', 0x00EE},
    {L'\u00A8', L'i', 0x00EF}, {L'~', L'n', 0x00F1}, {L'`', L'o', 0x00F2},
    {L'\u00B4', L'o', 0x00F3}, {L'^', L'o', 0x00F4}, {L'~', L'o', 0x00F5},
    {L'\u00A8', L'o', 0x00F6}, {L'`', L'u', 0x00F9}, {L'\u00B4', L'u', 0x00FA},
    {L'^', L'u', 0x00FB}, {L'\u00A8', L'u', 0x00FC}, {L'\u00B4', L'y', 0x00FD},
    {L'\u00A8', L'y', 0x00FF},
};

// Covers the generic Shift, Ctrl and Alt codes and their left and right forms, which are
// consecutive from kLShift to kRMenu. The Windows keys are not included; KeyInput tests for them
// separately.
bool IsModifier(int v) {
  return v == vk::kShift || v == vk::kControl || v == vk::kMenu ||
         (v >= vk::kLShift && v <= vk::kRMenu);
}

}  // namespace

// Letter case in the name is ignored. An unknown name gives null, which DoActivateKeyboardLayout
// turns into an error instead of storing it.
const KeyboardLayout* FindLayout(const std::wstring& name) {
  for (const KeyboardLayout& l : kLayouts) {
    if (EqualsNoCase(l.name, name)) return &l;
  }
  return nullptr;
}

// Zero doubles as "not found", which works because no row has scan code 0.
uint8_t CommonScanCode(uint8_t v) {
  for (const ScanRow& r : kCommonScans) {
    if (r.vk == v) return r.scan;
  }
  return 0;
}

// Order matters: the dead character comes first. An acute accent followed by e gives 0x00E9, while
// an accent followed by a letter without a row, such as x, gives 0.
wchar_t ComposeDead(wchar_t dead, wchar_t base) {
  for (const DeadRow& r : kCompose) {
    if (r.dead == dead && r.base == base) return r.composed;
  }
  return 0;
}

// ---- queries ----------------------------------------------------------------------------

int16_t SimDesktop::DoVkKeyScan(wchar_t ch) {
  // The low byte of the answer is the virtual key and the high byte the shift state: 1 Shift, 2
  // Ctrl, 4 Alt. An injected failure gives -1, the same answer as for a character no key can type.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kKeyboardQuery)) return -1;
  // Keys outside the character part first, as Windows answers them.
  switch (ch) {
    case L'\b': return vk::kBack;
    case L'\t': return vk::kTab;
    case L'\r': return vk::kReturn;
    case L'\n': return 0x200 | vk::kReturn;
    case 0x1B: return vk::kEscape;
    case L' ': return vk::kSpace;
    default: break;
  }
  // The level is the outer loop, so a character reachable in several ways is reported with the
  // simplest one. AltGr is Ctrl plus Alt, hence 6: '@' is 0x0132 on the US layout (Shift+2) and
  // 0x0651 on the German one (AltGr+Q). Dead characters are found too, without any mark that they
  // are dead.
  for (int level = 0; level < 3; ++level) {
    for (int i = 0; i < m_layout->keyCount; ++i) {
      const LayoutKey& k = m_layout->keys[i];
      const wchar_t c = level == 0 ? k.normal : level == 1 ? k.shift : k.altGr;
      // Zero marks an empty level and must not match, or a search for character 0 would find the
      // first key without a character at some level.
      if (c != ch || c == 0) continue;
      const int shiftState = level == 0 ? 0 : level == 1 ? 1 : 6;
      return static_cast<int16_t>((shiftState << 8) | k.vk);
    }
  }
  // Control characters are Ctrl with a letter.
  if (ch >= 1 && ch <= 26) return static_cast<int16_t>(0x200 | (L'A' + ch - 1));
  return -1;
}

uint32_t SimDesktop::DoMapVirtualKey(uint32_t code, uint32_t mapType) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kKeyboardQuery)) return 0;
  switch (mapType) {
    case 0:  // virtual key to scan code
    case 3: {
      if (code > 255) return 0;
      // The layout's rows come before the common table because the scan code of a character key
      // depends on the layout: 0x5A is 0x2C on the US layout and 0x15 on the German one.
      for (int i = 0; i < m_layout->keyCount; ++i) {
        if (m_layout->keys[i].vk == code) return m_layout->keys[i].scan;
      }
      return CommonScanCode(static_cast<uint8_t>(code));
    }
    case 1: {  // scan code to virtual key
      for (int i = 0; i < m_layout->keyCount; ++i) {
        if (m_layout->keys[i].scan == code) return m_layout->keys[i].vk;
      }
      // Several virtual keys may share a scan code, and the first row wins: 0x2A gives the generic
      // Shift 0x10, not the left Shift 0xA0. Rows below 0x10 are passed over, so 0x46 gives 0x91
      // and not 0x03.
      for (const ScanRow& r : kCommonScans) {
        if (r.scan == code && r.vk >= 0x10) return r.vk;
      }
      return 0;
    }
    case 2: {  // virtual key to character
      for (int i = 0; i < m_layout->keyCount; ++i) {
        const LayoutKey& k = m_layout->keys[i];
        if (k.vk != code) continue;
        // The unshifted character is reported, with a to z raised to capitals: 0x41 gives 'A'. The
        // top bit marks a dead key, so the German 0xDC gives 0x8000005E.
        wchar_t c = k.normal;
        if (k.capsLock && c >= L'a' && c <= L'z') c -= 32;
        return static_cast<uint32_t>(c) | ((k.deadMask & kDeadN) ? 0x80000000u : 0);
      }
      return 0;
    }
    default: return 0;
  }
}

// m_down holds just the codes that were sent, so the generic and sided codes are brought together
// here. A generic query is true while any of its three codes is down; releasing the left Shift
// with the right one still held leaves Shift down.
bool SimDesktop::KeyDown(int v) const {
  switch (v) {
    case vk::kShift: return m_down[vk::kShift] || m_down[vk::kLShift] || m_down[vk::kRShift];
    case vk::kControl:
      return m_down[vk::kControl] || m_down[vk::kLControl] || m_down[vk::kRControl];
    case vk::kMenu: return m_down[vk::kMenu] || m_down[vk::kLMenu] || m_down[vk::kRMenu];
    // A generic modifier pressed is its left key, as the keyboard reports it afterwards.
    case vk::kLShift: return m_down[vk::kLShift] || m_down[vk::kShift];
    case vk::kLControl: return m_down[vk::kLControl] || m_down[vk::kControl];
    case vk::kLMenu: return m_down[vk::kLMenu] || m_down[vk::kMenu];
    default: return v >= 0 && v < 256 && m_down[v];
  }
}

int16_t SimDesktop::DoGetKeyState(int vkCode, bool async) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kKeyboardQuery)) return 0;
  // 0x8000 is the sign bit of the 16-bit result, so a key that is down reads as a negative number.
  int16_t state = KeyDown(vkCode) ? static_cast<int16_t>(0x8000) : 0;
  // The toggle bit is GetKeyState's; GetAsyncKeyState reports only up and down.
  if (!async && m_toggled[vkCode]) state |= 1;
  return state;
}

std::wstring SimDesktop::DoKeyboardLayoutName() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kKeyboardQuery)) return L"";
  return m_layout->name;
}

bool SimDesktop::DoActivateKeyboardLayout(const std::wstring& name) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (Injected(DesktopOp::kKeyboardQuery)) return false;
  const KeyboardLayout* layout = FindLayout(name);
  if (!layout) return Fail(winerr::kInvalidParameter);
  // The layout changes only once the name is known to be valid. A dead key waiting from the old
  // layout is dropped, so that it cannot combine with the first character typed on the new one.
  m_layout = layout;
  m_pendingDead = 0;
  return true;
}

// Sets the state directly, without a key event: nothing is journaled or typed, and m_down stays as
// it was.
void SimDesktop::SetToggle(uint8_t vkCode, bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_toggled[vkCode] = on;
}

// ---- input ------------------------------------------------------------------------------

uint32_t SimDesktop::DoSendInput(const std::vector<InputEvent>& events) {
  // The lock is held for the whole burst. KeyInput and TypeChar take no lock themselves and rely
  // on this one.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  uint32_t inserted = 0;
  // Each call is one burst: nothing of another call can come between its events.
  Record(L"input", fmt::format(L"burst events={}", events.size()));
  for (const InputEvent& e : events) {
    // Failures are counted per event, not per call. If the third of five events is to fail, the
    // first two have taken effect, the third has not, and 2 is returned.
    if (Injected(DesktopOp::kInput)) return inserted;
    if (e.kind == InputEvent::Kind::kKeyboard) {
      KeyInput(e);
    } else {
      MouseInput(e);
    }
    ++inserted;
  }
  DeliverPendingPrintScreen();
  return inserted;
}

void SimDesktop::DoNoteHeldRelease(size_t count, bool all) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Only a journal line: the key states change through the release events themselves.
  Record(L"held", fmt::format(L"release {} count={}", all ? L"all" : L"step", count));
}

void SimDesktop::KeyInput(const InputEvent& e) {
  const bool up = (e.flags & keyflag::kKeyUp) != 0;
  // With no focused window the input belongs to the desktop window, the same choice TypeChar
  // makes, so the journal names the window whose text changes.
  const Hwnd target = m_focus != kNullWindow ? m_focus : m_desktop;
  if (e.flags & keyflag::kUnicode) {
    Record(L"unicode", fmt::format(L"{} ch=U+{:04X} window=0x{:X}", up ? L"up" : L"down",
                                   static_cast<unsigned>(e.scan), target));
    // The event is journaled before this test, so input sent to a locked workstation still shows
    // in the journal. Text comes from the down event alone; otherwise a down and up pair would
    // type its character twice.
    if (up || m_locked) return;
    const uint16_t unit = e.scan;
    // A character beyond U+FFFF arrives as two events. The first half is kept and types nothing
    // until the second comes: 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00) {
      m_highSurrogate = unit;
      return;
    }
    if (unit >= 0xDC00 && unit < 0xE000 && m_highSurrogate != 0) {
      TypeChar(static_cast<wchar_t>(0x10000 + ((m_highSurrogate - 0xD800) << 10) +
                                    (unit - 0xDC00)));
      m_highSurrogate = 0;
      return;
    }
    // Any other unit ends a waiting pair, and its first half is dropped. A second half that has no
    // first half before it is typed as it stands.
    m_highSurrogate = 0;
    TypeChar(static_cast<wchar_t>(unit));
    return;
  }
  // The mask keeps the code within the 256 entries of m_down and m_toggled.
  const int v = e.vk & 0xFF;
  Record(L"key", fmt::format(L"{} vk=0x{:02X} scan=0x{:02X} ext={} window=0x{:X}",
                             up ? L"up" : L"down", v, e.scan,
                             (e.flags & keyflag::kExtended) ? 1 : 0, target));
  if (up) {
    // Alt's state is read before and after the key is cleared, because only the release of the
    // last Alt key ends a keypad code. The digits are cleared even when the workstation is locked,
    // so they cannot leak into the next code.
    const bool altWasDown = KeyDown(vk::kMenu);
    m_down[v] = false;
    if (altWasDown && !KeyDown(vk::kMenu) && !m_altDigits.empty()) {
      const wchar_t c = AltNumpadChar(m_altDigits);
      m_altDigits.clear();
      if (c != 0 && !m_locked) TypeChar(c);
    }
    // The picture is requested on release, not on press. Alt still held at that moment selects the
    // window instead of the whole screen.
    if (v == vk::kSnapshot) PrintScreen(KeyDown(vk::kMenu));
    return;
  }
  // Toggles and key states are updated before the lock test, so they stay in step with the events
  // while the workstation is locked. Every down event flips the toggle, a repeated one included.
  if (v == vk::kCapital || v == vk::kNumLock || v == vk::kScroll) m_toggled[v] = !m_toggled[v];
  m_down[v] = true;
  if (m_locked) return;
  // The session is told before modifiers are filtered out, so it sees those keys too when they go
  // down.
  if (Session* session = FocusedSession()) SessionKey(*session, v);
  if (IsModifier(v)) return;

  const bool shift = KeyDown(vk::kShift);
  const bool ctrl = KeyDown(vk::kControl);
  const bool alt = KeyDown(vk::kMenu);
  if (v >= vk::kNumpad0 && v <= vk::kNumpad9) {
    // With Alt alone the digits are collected and not typed; they become one character when Alt is
    // released. Pressing keypad 6 and 5 leaves "65" in m_altDigits. Num lock plays no part in this
    // branch.
    if (alt && !ctrl) {
      m_altDigits.push_back(static_cast<wchar_t>(L'0' + v - vk::kNumpad0));
      return;
    }
    if (!alt && !ctrl && m_toggled[vk::kNumLock]) TypeChar(L'0' + (v - vk::kNumpad0));
    return;
  }
  // Ctrl and Alt must be both up or both down to go on: both up is plain typing, both down is
  // AltGr. Either one alone, or a Windows key, makes the key a command without text.
  if (alt != ctrl || KeyDown(vk::kLWin) || KeyDown(vk::kRWin)) return;  // a shortcut
  const bool altGr = alt && ctrl;
  switch (v) {
    case vk::kReturn: if (!altGr) TypeChar(L'\n'); return;
    case vk::kTab: if (!altGr) TypeChar(L'\t'); return;
    case vk::kBack: {
      // Backspace edits the text directly and does not pass through TypeChar, so the session's
      // line has to be shortened here as well. On empty text it does nothing.
      std::wstring& text = m_typed[m_focus != kNullWindow ? m_focus : m_desktop];
      if (!text.empty()) text.pop_back();
      if (Session* session = FocusedSession(); session && !session->line.empty())
        session->line.pop_back();
      return;
    }
    // The keypad operators type the same character on both layouts and ignore num lock. The
    // decimal key below needs num lock and takes its character from the layout.
    case 0x6A: TypeChar(L'*'); return;
    case 0x6B: TypeChar(L'+'); return;
    case 0x6D: TypeChar(L'-'); return;
    case 0x6E: if (m_toggled[vk::kNumLock]) TypeChar(m_layout->decimalChar); return;
    case 0x6F: TypeChar(L'/'); return;
    default: break;
  }
  for (int i = 0; i < m_layout->keyCount; ++i) {
    const LayoutKey& k = m_layout->keys[i];
    if (k.vk != v) continue;
    int level = altGr ? 2 : (shift ? 1 : 0);
    // Caps lock swaps the two letter levels instead of forcing capitals, so Shift with caps lock
    // types a small letter. Keys without the capsLock mark, such as digits, and the AltGr level
    // are unaffected.
    if (!altGr && k.capsLock && m_toggled[vk::kCapital]) level = 1 - level;
    const wchar_t c = level == 0 ? k.normal : level == 1 ? k.shift : k.altGr;
    if (c == 0) return;
    if (k.deadMask & (1 << level)) {
      if (m_pendingDead != 0) {
        // Two dead keys in a row type both.
        const wchar_t first = m_pendingDead;
        // Must be cleared before the calls below: with it still set, TypeChar would find no
        // composition for the character with itself and write it twice.
        m_pendingDead = 0;
        TypeChar(first);
        TypeChar(c);
        return;
      }
      m_pendingDead = c;
      return;
    }
    TypeChar(c);
    return;
  }
}

void SimDesktop::TypeChar(wchar_t ch) {
  // Taken before the session acts on the character, so the text goes to the window that had the
  // focus when the key arrived. Insertions into a std::map do not invalidate the reference.
  std::wstring& text = m_typed[m_focus != kNullWindow ? m_focus : m_desktop];
  if (Session* session = FocusedSession()) {
    // The session sees the characters as they arrive; dead keys are not its concern.
    SessionChar(*session, ch);
  }
  if (m_pendingDead != 0) {
    const wchar_t dead = m_pendingDead;
    m_pendingDead = 0;
    // A space after a dead key types the accent alone, and the space itself is used up. A
    // character that does not compose, such as x after ^, leaves both: "^x".
    if (ch == L' ') {
      text.push_back(dead);
      return;
    }
    if (const wchar_t composed = ComposeDead(dead, ch)) {
      text.push_back(composed);
      return;
    }
    text.push_back(dead);
  }
  text.push_back(ch);
}

std::wstring SimDesktop::TypedText(Hwnd window) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Uses find, as a lookup must not create an entry for a window nobody typed into; such a window
  // gives an empty string. Null stands for the desktop window.
  auto it = m_typed.find(window == kNullWindow ? m_desktop : window);
  return it == m_typed.end() ? std::wstring() : it->second;
}

void SimDesktop::ClearTypedText() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_typed.clear();
  // A waiting dead key is part of the typing being forgotten; left in place it would alter the
  // first character typed afterwards.
  m_pendingDead = 0;
}

}  // namespace plat::sim
