// The x11 keyboard: virtual keys to keysyms to keycodes of the current XKB map, the
// character-to-key answers computed from that map, key and toggle states, the layout name
// from the XKB rules, Unicode input through spare keycodes, AltGr combinations, the
// print-screen key and the release of every key we hold.
#include "platform/desktop/x11/x11_desktop.h"

#include "platform/base/clock.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "platform/desktop/windows_keys.h"
#include "platform/desktop/x11/x11_clipboard.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace plat::x11 {
namespace {

struct VkSym {
  uint8_t vk;
  KeySym sym;
  KeySym fallback;
};

// Virtual keys that name a key rather than a character.
const VkSym kNamedKeys[] = {
    {0x08, XK_BackSpace, 0}, {0x09, XK_Tab, 0}, {0x0C, XK_Clear, 0}, {0x0D, XK_Return, 0},
    {0x10, XK_Shift_L, 0}, {0x11, XK_Control_L, 0}, {0x12, XK_Alt_L, XK_Meta_L},
    {0x13, XK_Pause, 0}, {0x14, XK_Caps_Lock, 0}, {0x1B, XK_Escape, 0}, {0x20, XK_space, 0},
    {0x21, XK_Prior, 0}, {0x22, XK_Next, 0}, {0x23, XK_End, 0}, {0x24, XK_Home, 0},
    {0x25, XK_Left, 0}, {0x26, XK_Up, 0}, {0x27, XK_Right, 0}, {0x28, XK_Down, 0},
    {0x29, XK_Select, 0}, {0x2A, XK_Print, 0}, {0x2B, XK_Execute, 0}, {0x2C, XK_Print, 0},
    {0x2D, XK_Insert, 0}, {0x2E, XK_Delete, 0}, {0x2F, XK_Help, 0}, {0x5B, XK_Super_L, 0},
    {0x5C, XK_Super_R, 0}, {0x5D, XK_Menu, 0}, {0x60, XK_KP_0, 0}, {0x61, XK_KP_1, 0},
    {0x62, XK_KP_2, 0}, {0x63, XK_KP_3, 0}, {0x64, XK_KP_4, 0}, {0x65, XK_KP_5, 0},
    {0x66, XK_KP_6, 0}, {0x67, XK_KP_7, 0}, {0x68, XK_KP_8, 0}, {0x69, XK_KP_9, 0},
    {0x6A, XK_KP_Multiply, 0}, {0x6B, XK_KP_Add, 0}, {0x6C, XK_KP_Separator, 0},
    {0x6D, XK_KP_Subtract, 0}, {0x6E, XK_KP_Decimal, 0}, {0x6F, XK_KP_Divide, 0},
    {0x70, XK_F1, 0}, {0x71, XK_F2, 0}, {0x72, XK_F3, 0}, {0x73, XK_F4, 0}, {0x74, XK_F5, 0},
    {0x75, XK_F6, 0}, {0x76, XK_F7, 0}, {0x77, XK_F8, 0}, {0x78, XK_F9, 0}, {0x79, XK_F10, 0},
    {0x7A, XK_F11, 0}, {0x7B, XK_F12, 0}, {0x7C, XK_F13, 0}, {0x7D, XK_F14, 0},
    {0x7E, XK_F15, 0}, {0x7F, XK_F16, 0}, {0x80, XK_F17, 0}, {0x81, XK_F18, 0},
    {0x82, XK_F19, 0}, {0x83, XK_F20, 0}, {0x84, XK_F21, 0}, {0x85, XK_F22, 0},
    {0x86, XK_F23, 0}, {0x87, XK_F24, 0}, {0x90, XK_Num_Lock, 0}, {0x91, XK_Scroll_Lock, 0}, {0xA0, XK_Shift_L, 0},
    {0xA1, XK_Shift_R, 0}, {0xA2, XK_Control_L, 0}, {0xA3, XK_Control_R, 0},
    {0xA4, XK_Alt_L, XK_Meta_L}, {0xA5, XK_Alt_R, XK_ISO_Level3_Shift},
};

// Keys whose virtual key follows their place on the keyboard (XKB key names), as the
// Windows layouts give the number row and the punctuation keys.
struct PlaceVk {
  const char* name;
  uint8_t vk;
};
const PlaceVk kPlaces[] = {
    {"AE01", 0x31}, {"AE02", 0x32}, {"AE03", 0x33}, {"AE04", 0x34}, {"AE05", 0x35},
    {"AE06", 0x36}, {"AE07", 0x37}, {"AE08", 0x38}, {"AE09", 0x39}, {"AE10", 0x30},
    {"AE11", 0xBD}, {"AE12", 0xBB}, {"AD11", 0xDB}, {"AD12", 0xDD}, {"AC10", 0xBA},
    {"AC11", 0xDE}, {"TLDE", 0xC0}, {"BKSL", 0xDC}, {"AB08", 0xBC}, {"AB09", 0xBE},
    {"AB10", 0xBF}, {"LSGT", 0xE2}, {"SPCE", 0x20},
};

// Scan codes of the keys whose evdev code is not their set-1 scan code.
struct ExtendedScan {
  int keycode;
  uint8_t scan;
};
const ExtendedScan kExtendedScans[] = {
    {104, 0x1C}, {105, 0x1D}, {106, 0x35}, {107, 0x37}, {108, 0x38}, {110, 0x47},
    {111, 0x48}, {112, 0x49}, {113, 0x4B}, {114, 0x4D}, {115, 0x4F}, {116, 0x50},
    {117, 0x51}, {118, 0x52}, {119, 0x53}, {133, 0x5B}, {134, 0x5C}, {135, 0x5D},
};

// Dead keys and the character each one stands for on its own.
struct DeadChar {
  KeySym sym;
  wchar_t ch;
};
const DeadChar kDeadChars[] = {
    {XK_dead_grave, L'`'}, {XK_dead_acute, L'\u00B4'}, {XK_dead_circumflex, L'^'},
    {XK_dead_tilde, L'~'}, {XK_dead_diaeresis, L'\u00A8'}, {XK_dead_cedilla, L'\u00B8'},
    {XK_dead_abovering, L'\u00B0'}, {XK_dead_caron, L'\u02C7'}, {XK_dead_macron, L'\u00AF'},
};

// XKB layout names and the Windows layout identifiers they stand for.
struct LayoutId {
  const char* xkb;
  const wchar_t* windows;
};
const LayoutId kLayoutIds[] = {
    {"us", L"00000409"}, {"de", L"00000407"}, {"gb", L"00000809"}, {"fr", L"0000040C"},
    {"it", L"00000410"}, {"es", L"0000040A"}, {"ch", L"00000807"}, {"nl", L"00000413"},
    {"be", L"0000080C"}, {"se", L"0000041D"}, {"no", L"00000414"}, {"dk", L"00000406"},
    {"fi", L"0000040B"}, {"pt", L"00000816"}, {"br", L"00000416"}, {"pl", L"00000415"},
    {"cz", L"00000405"}, {"hu", L"0000040E"}, {"ru", L"00000419"}, {"jp", L"00000411"},
    {"tr", L"0000041F"}, {"gr", L"00000408"}, {"ca", L"00001009"}, {"latam", L"0000080A"},
};

// How long a spare key keeps its character after its last use before it takes another one.
constexpr int64_t kSpareReuseMs = 250;

// The numeric keypad's keys (digits, operators, decimal point).
bool IsKeypadVk(uint8_t vk) { return vk >= 0x60 && vk <= 0x6F; }

bool IsModifierVk(uint8_t vk) {
  return (vk >= 0x10 && vk <= 0x12) || (vk >= 0xA0 && vk <= 0xA5) || vk == 0x5B || vk == 0x5C;
}

wchar_t CharOfSym(KeySym sym) {
  for (const DeadChar& d : kDeadChars) {
    if (d.sym == sym) return d.ch;
  }
  return static_cast<wchar_t>(xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym)));
}

bool IsDeadSym(KeySym sym) { return sym >= XK_dead_grave && sym <= 0xFE8F; }

KeySym SymOfChar(uint32_t cp) {
  switch (cp) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0A:
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    default: break;
  }
  return xkb_utf32_to_keysym(cp);
}

}  // namespace

// ---- the map ----------------------------------------------------------------------------

void X11Desktop::LoadKeymap() {
  if (m_xkb) XkbFreeKeyboard(m_xkb, 0, True);
  m_xkb = XkbGetMap(m_dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
  m_keymapDirty = false;
  m_groupKnown = false;
  std::memset(m_vkToKeycode, 0, sizeof m_vkToKeycode);
  m_modifierKeys.clear();
  m_baseModsKnown = false;  // the reading is checked against the new modifier map afresh
  if (!m_xkb) return;
  XkbGetNames(m_dpy, XkbKeyNamesMask, m_xkb);
  // A new map (another layout) has replaced whatever our spare keys held.
  m_spareOf.clear();
  m_spareOrder.clear();
  for (int kc = m_xkb->min_key_code; kc <= m_xkb->max_key_code; ++kc) {
    KeyInfo& info = m_keys[kc];
    info = KeyInfo{};
    if (m_xkb->map && m_xkb->map->modmap && m_xkb->map->modmap[kc]) m_modifierKeys.push_back(kc);
    if (XkbKeyNumSyms(m_xkb, kc) == 0) {
      info.spare = true;
      m_spareOrder.push_back(kc);
      continue;
    }
    const KeySym base = SymAt(kc, 0, 0);
    if (base >= XK_a && base <= XK_z) info.vk = static_cast<uint8_t>('A' + (base - XK_a));
    if (!info.vk && m_xkb->names && m_xkb->names->keys) {
      const char* name = m_xkb->names->keys[kc].name;
      for (const PlaceVk& p : kPlaces) {
        if (std::strncmp(name, p.name, XkbKeyNameLength) == 0) info.vk = p.vk;
      }
    }
    if (info.vk && !m_vkToKeycode[info.vk]) m_vkToKeycode[info.vk] = kc;
  }
  // Named keys by their keysym, wherever the map puts them.
  for (const VkSym& row : kNamedKeys) {
    if (m_vkToKeycode[row.vk]) continue;
    for (KeySym want : {row.sym, row.fallback}) {
      if (!want || m_vkToKeycode[row.vk]) continue;
      for (int kc = m_xkb->min_key_code; kc <= m_xkb->max_key_code && !m_vkToKeycode[row.vk]; ++kc) {
        if (m_keys[kc].spare) continue;
        for (int level = 0; level < 2; ++level) {
          if (SymAt(kc, 0, level) == want) {
            m_vkToKeycode[row.vk] = kc;
            if (!m_keys[kc].vk) m_keys[kc].vk = row.vk;
            break;
          }
        }
      }
    }
  }
}

void X11Desktop::EnsureKeymap() {
  DrainEvents();
  if (m_keymapDirty || !m_xkb) LoadKeymap();
}

// Reads every event that has arrived. Map changes arrive as XKB events (changes of our own
// spare keys do not count); the property, map and configure events of the watched windows
// only wake WaitFor and are dropped here.
void X11Desktop::DrainEvents() {
  while (XPending(m_dpy) > 0) {
    XEvent event;
    XNextEvent(m_dpy, &event);
    if (event.type != m_xkbEventBase) continue;
    const auto* any = reinterpret_cast<XkbAnyEvent*>(&event);
    if (any->xkb_type == XkbStateNotify) {
      // The group moved (another layout of the map was locked), or a modifier key went down
      // or up: the map itself is unchanged.
      const auto* state = reinterpret_cast<XkbStateNotifyEvent*>(&event);
      m_group = state->group;
      m_groupKnown = true;
      m_baseMods = state->base_mods;
      continue;
    }
    if (any->xkb_type == XkbMapNotify) {
      const auto* map = reinterpret_cast<XkbMapNotifyEvent*>(&event);
      const std::pair<int, int> ranges[] = {
          {map->first_key_sym, map->num_key_syms},     {map->first_key_act, map->num_key_acts},
          {map->first_key_behavior, map->num_key_behaviors},
          {map->first_key_explicit, map->num_key_explicit},
          {map->first_modmap_key, map->num_modmap_keys}, {map->first_vmodmap_key, map->num_vmodmap_keys}};
      bool onlySpare = true, any = false;
      for (const auto& [first, count] : ranges) {
        for (int kc = first; kc < first + count; ++kc) {
          any = true;
          if (kc < 0 || kc > 255 || !m_keys[kc].spare) onlySpare = false;
        }
      }
      if (any && onlySpare) continue;
    }
    m_keymapDirty = true;
  }
}

KeySym X11Desktop::SymAt(int keycode, int group, int level) const {
  if (!m_xkb || keycode < m_xkb->min_key_code || keycode > m_xkb->max_key_code) return NoSymbol;
  const int groups = XkbKeyNumGroups(m_xkb, keycode);
  if (groups == 0) return NoSymbol;
  if (group >= groups) group %= groups;
  if (level >= XkbKeyGroupWidth(m_xkb, keycode, group)) return NoSymbol;
  return XkbKeySymEntry(m_xkb, keycode, level, group);
}

// The locked group, asked of the server once per map and then followed through the state
// events, so that typing costs no round trip per character.
int X11Desktop::ActiveGroup() {
  EnsureKeymap();
  if (!m_groupKnown) {
    XkbStateRec state{};
    if (XkbGetState(m_dpy, XkbUseCoreKbd, &state) != Success) return 0;
    m_group = state.group;
    m_groupKnown = true;
  }
  return m_group;
}

// Which keys the server holds down. The server is asked at most once every kKeysFreshMs; in
// between, our own presses and releases (FakeKey) keep the picture current, so that the
// modifier checks before every typed character do not each wait for the server. Modifier
// keys (modifiersOnly) need no asking for up to kModifiersFreshMs as long as the server's base
// modifiers, which it announces at every change, are the ones that the keys down in the
// picture stand for: a modifier key that somebody else pressed changes them (the caller leaves
// out the keys whose modifier another key holds, whose press or release would not), which
// sends the next check to the server.
void X11Desktop::KeysDownNow(char keys[32], bool modifiersOnly) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  const int64_t age = m_keysReadAt < 0 ? INT64_MAX : now - m_keysReadAt;
  const bool followed = modifiersOnly && m_baseModsKnown && age < kModifiersFreshMs &&
                        ModsOfKeysDown() == m_baseMods;
  if (!followed && age >= kKeysFreshMs) {
    XQueryKeymap(m_dpy, m_keysDown);
    m_keysReadAt = now;
    m_baseMods = ModsOfKeysDown();
    m_baseModsKnown = m_xkbEventBase != 0;
  }
  std::memcpy(keys, m_keysDown, sizeof m_keysDown);
}

unsigned X11Desktop::ModsOfKeysDown(int except) const {
  unsigned mods = 0;
  for (const int kc : m_modifierKeys) {
    if (kc != except && (m_keysDown[kc / 8] & (1 << (kc % 8)))) mods |= m_xkb->map->modmap[kc];
  }
  return mods;
}

int X11Desktop::LevelShiftState(int keycode, int group, int level) const {
  if (level == 0) return 0;
  const int groups = XkbKeyNumGroups(m_xkb, keycode);
  if (groups == 0) return -1;
  XkbKeyTypePtr type = XkbKeyKeyType(m_xkb, keycode, group % groups);
  int level3 = 0;
  const int level3Key = [&] {
    for (int kc = m_xkb->min_key_code; kc <= m_xkb->max_key_code; ++kc) {
      if (!m_keys[kc].spare && SymAt(kc, 0, 0) == XK_ISO_Level3_Shift) return kc;
    }
    return 0;
  }();
  if (level3Key) level3 = m_xkb->map->modmap[level3Key];
  int best = -1;
  for (int i = 0; i < type->map_count; ++i) {
    const XkbKTMapEntryRec& entry = type->map[i];
    if (!entry.active || entry.level != level) continue;
    unsigned mask = entry.mods.mask;
    int state = 0;
    if (mask & ShiftMask) state |= 1, mask &= ~ShiftMask;
    if (mask & ControlMask) state |= 2, mask &= ~ControlMask;
    if (mask & Mod1Mask) state |= 4, mask &= ~Mod1Mask;
    if (level3 && (mask & level3) == static_cast<unsigned>(level3)) state |= 6, mask &= ~level3;
    if (mask != 0) continue;  // caps lock, num lock or another modifier
    if (best < 0 || state < best) best = state;
  }
  return best;
}

int X11Desktop::KeycodeForVk(uint8_t vk) {
  EnsureKeymap();
  return m_vkToKeycode[vk];
}

// ---- queries ----------------------------------------------------------------------------

int16_t X11Desktop::DoVkKeyScan(wchar_t ch) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  switch (ch) {
    case L'\b': return vk::kBack;
    case L'\t': return vk::kTab;
    case L'\r': return vk::kReturn;
    case L'\n': return 0x200 | vk::kReturn;
    case 0x1B: return vk::kEscape;
    case L' ': return vk::kSpace;
    default: break;
  }
  EnsureKeymap();
  if (!m_xkb) return -1;
  const int group = ActiveGroup();
  // A character of the main keyboard comes from the main keyboard, as on Windows ("+" is
  // Shift and the '=' key on a US map, not the keypad's plus); a keypad key only types a
  // character that no other key has.
  for (const bool keypad : {false, true}) {
    int bestState = -1, bestVk = 0;
    for (int kc = m_xkb->min_key_code; kc <= m_xkb->max_key_code; ++kc) {
      const KeyInfo& info = m_keys[kc];
      if (info.spare || !info.vk || IsKeypadVk(info.vk) != keypad) continue;
      for (int level = 0; level < 4; ++level) {
        const KeySym sym = SymAt(kc, group, level);
        if (sym == NoSymbol || CharOfSym(sym) != ch) continue;
        const int state = LevelShiftState(kc, group, level);
        if (state < 0) continue;
        if (bestState < 0 || state < bestState) {
          bestState = state;
          bestVk = info.vk;
        }
      }
    }
    if (bestState >= 0) return static_cast<int16_t>((bestState << 8) | bestVk);
  }
  if (ch >= 1 && ch <= 26) return static_cast<int16_t>(0x200 | (L'A' + ch - 1));
  return -1;
}

uint32_t X11Desktop::DoMapVirtualKey(uint32_t code, uint32_t mapType) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  EnsureKeymap();
  auto scanOf = [](int kc) -> uint32_t {
    for (const ExtendedScan& e : kExtendedScans) {
      if (e.keycode == kc) return e.scan;
    }
    return kc >= 9 && kc - 8 < 0x80 ? static_cast<uint32_t>(kc - 8) : 0;
  };
  switch (mapType) {
    case 0:
      return code < 256 && m_vkToKeycode[code] ? scanOf(m_vkToKeycode[code]) : 0;
    case 1:
    case 3:
      for (int kc = 8; kc < 256; ++kc) {
        if (m_keys[kc].vk && scanOf(kc) == code) return m_keys[kc].vk;
      }
      return 0;
    case 2: {
      if (code >= 256 || !m_vkToKeycode[code]) return 0;
      const KeySym sym = SymAt(m_vkToKeycode[code], ActiveGroup(), 0);
      uint32_t c = static_cast<uint32_t>(CharOfSym(sym));
      if (c >= 'a' && c <= 'z') c -= 32;  // letters come upper-case, as Windows gives them
      return IsDeadSym(sym) ? (c | 0x80000000u) : c;
    }
    default: return 0;
  }
}

int16_t X11Desktop::DoGetKeyState(int vkCode, bool) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  EnsureKeymap();
  int16_t result = 0;
  if (vkCode == vk::kCapital || vkCode == vk::kNumLock || vkCode == vk::kScroll) {
    XkbStateRec state{};
    if (XkbGetState(m_dpy, XkbUseCoreKbd, &state) == Success) {
      unsigned mask = 0;
      if (vkCode == vk::kCapital) mask = LockMask;
      if (vkCode == vk::kNumLock) mask = XkbKeysymToModifiers(m_dpy, XK_Num_Lock);
      if (vkCode == vk::kScroll) mask = XkbKeysymToModifiers(m_dpy, XK_Scroll_Lock);
      if (mask && (state.locked_mods & mask)) result |= 1;
    }
  }
  uint8_t vks[2] = {static_cast<uint8_t>(vkCode), static_cast<uint8_t>(vkCode)};
  if (vkCode == vk::kShift) vks[0] = vk::kLShift, vks[1] = vk::kRShift;
  if (vkCode == vk::kControl) vks[0] = vk::kLControl, vks[1] = vk::kRControl;
  if (vkCode == vk::kMenu) vks[0] = vk::kLMenu, vks[1] = vk::kRMenu;
  // Keys of the modifier map whose modifiers no other key down holds: a press or a release of
  // them changes the server's base modifiers.
  bool modifiersOnly = m_xkb && m_xkb->map && m_xkb->map->modmap;
  for (const uint8_t v : vks) {
    const int kc = m_vkToKeycode[v];
    if (!kc || !modifiersOnly) continue;
    const unsigned mods = m_xkb->map->modmap[kc];
    if (!mods || (ModsOfKeysDown(kc) & mods)) modifiersOnly = false;
  }
  char keys[32] = {};
  KeysDownNow(keys, modifiersOnly);
  for (const uint8_t v : vks) {
    const int kc = m_vkToKeycode[v];
    if (kc && (keys[kc / 8] & (1 << (kc % 8)))) result |= static_cast<int16_t>(0x8000);
  }
  return result;
}

std::vector<std::string> X11Desktop::LayoutNames() {
  std::vector<std::string> names;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(m_dpy, m_root, m_atoms.xkbRulesNames, 0, 1024, False, XA_STRING, &type,
                         &format, &count, &after, &data) != Success || !data) {
    return names;
  }
  // rules, model, layout, variant, options: the third one lists the layouts by group.
  std::vector<std::string> fields;
  std::string current;
  for (unsigned long i = 0; i < count; ++i) {
    if (data[i] == 0) {
      fields.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) fields.push_back(current);
  XFree(data);
  if (fields.size() < 3) return names;
  std::string item;
  for (char c : fields[2] + ",") {
    if (c == ',') {
      names.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return names;
}

std::wstring X11Desktop::DoKeyboardLayoutName() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const std::vector<std::string> names = LayoutNames();
  const size_t group = static_cast<size_t>(ActiveGroup());
  const std::string layout = group < names.size() ? names[group] : names.empty() ? "us" : names[0];
  for (const LayoutId& id : kLayoutIds) {
    if (layout == id.xkb) return id.windows;
  }
  if (!m_warnedLayout) {
    fmt::print(stderr,
               "x11: keyboard layout '{}' has no Windows layout identifier here; it is reported "
               "as 00000409\n", layout);
    m_warnedLayout = true;
  }
  return L"00000409";
}

bool X11Desktop::DoActivateKeyboardLayout(const std::wstring& name) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const std::vector<std::string> names = LayoutNames();
  for (const LayoutId& id : kLayoutIds) {
    if (name != id.windows) continue;
    for (size_t g = 0; g < names.size(); ++g) {
      if (names[g] != id.xkb) continue;
      XkbLockGroup(m_dpy, XkbUseCoreKbd, static_cast<unsigned>(g));
      XSync(m_dpy, False);
      m_groupKnown = false;
      return true;
    }
  }
  return Fail(winerr::kInvalidParameter);
}

// ---- input ------------------------------------------------------------------------------

void X11Desktop::FakeKey(int keycode, bool press) {
  if (keycode <= 0 || keycode > 255) return;
  XTestFakeKeyEvent(m_dpy, static_cast<unsigned>(keycode), press ? True : False, CurrentTime);
  m_keyPressed[keycode] = press ? 1 : 0;
  const char bit = static_cast<char>(1 << (keycode % 8));
  m_keysDown[keycode / 8] = static_cast<char>(press ? m_keysDown[keycode / 8] | bit
                                                    : m_keysDown[keycode / 8] & ~bit);
}

uint32_t X11Desktop::DoSendInput(const std::vector<InputEvent>& events) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_hasXTest) return Fail(deskerr::kCallNotImplemented) ? 0 : 0;
  // Stopped: the keyboard is as the desktop found it, and nothing may press a key again or
  // lend a spare key to a character between the stop and the process's end.
  if (m_inputEnded) return 0;
  const bool mayPaste = InputMayPaste(events);
  const uint64_t requestsBefore = mayPaste ? m_clipboard->Requests() : 0;
  uint32_t inserted = 0;
  for (const InputEvent& e : events) {
    if (e.kind != InputEvent::Kind::kMouse && m_clickPending) LetClickFocusSettle();
    if (e.kind == InputEvent::Kind::kMouse) {
      MouseEventX(e);
    } else if (e.flags & keyflag::kUnicode) {
      UnicodeEventX(e);
    } else {
      KeyEventX(e);
    }
    ++inserted;
  }
  XFlush(m_dpy);
  if (mayPaste) LetPasteFinish(requestsBefore);
  return inserted;
}

void X11Desktop::KeyEventX(const InputEvent& e) {
  const uint8_t v = static_cast<uint8_t>(e.vk);
  const bool up = (e.flags & keyflag::kKeyUp) != 0;
  if (v == vk::kSnapshot) {
    if (!up) PrintScreen();
    return;
  }
  int kc = KeycodeForVk(v);
  if (!kc) return;  // no key on this map: Windows would take it and nothing would happen
  const uint8_t ctrls[] = {vk::kControl, vk::kLControl, vk::kRControl};
  const uint8_t alts[] = {vk::kMenu, vk::kLMenu, vk::kRMenu};
  auto anyDown = [this](const uint8_t* list) {
    return m_vkLogicalDown[list[0]] || m_vkLogicalDown[list[1]] || m_vkLogicalDown[list[2]];
  };
  const bool isNumpadDigit = v >= vk::kNumpad0 && v <= vk::kNumpad9;
  if (isNumpadDigit && anyDown(alts) && !anyDown(ctrls)) {
    // Alt with keypad digits types a character by its code, as on Windows; X clients know
    // no such input, so the digits are kept and the character goes when Alt is released.
    if (!up) m_altDigits.push_back(static_cast<wchar_t>(L'0' + (v - vk::kNumpad0)));
    return;
  }
  if (isNumpadDigit) {
    // A keypad digit's virtual key is the digit whatever Num Lock says (Windows has turned
    // the key into the digit or into Home, End... before it is a virtual key); an X keypad
    // key types KP_Home with Num Lock off. Without Num Lock the digit goes on a spare key
    // that holds nothing but the digit.
    const auto spare = m_numpadSpare.find(v);
    if (up && spare != m_numpadSpare.end()) {
      kc = spare->second;
      m_numpadSpare.erase(spare);
    } else if (!up && !(DoGetKeyState(vk::kNumLock, false) & 1)) {
      if (const int digitKey = SpareKeycodeFor(XK_KP_0 + (v - vk::kNumpad0))) {
        kc = digitKey;
        m_numpadSpare[v] = kc;
      }
    }
  }
  if (up) {
    m_vkLogicalDown[v] = false;
    const auto it = m_altGrKeys.find(kc);
    FakeKey(kc, false);
    if (!anyDown(alts) && !m_altDigits.empty()) {
      const wchar_t c = AltNumpadChar(m_altDigits);
      m_altDigits.clear();
      if (c != 0) {
        UnicodeEventX(InputEvent::Key(0, static_cast<uint16_t>(c), keyflag::kUnicode));
        UnicodeEventX(InputEvent::Key(0, static_cast<uint16_t>(c), keyflag::kUnicode | keyflag::kKeyUp));
      }
    }
    if (it == m_altGrKeys.end()) return;
    // Back from AltGr: the level-three key goes up, Ctrl and Alt that are still held down
    // go down again.
    FakeKey(it->second.keycode, false);
    for (const uint8_t* list : {ctrls, alts}) {
      for (int i = 0; i < 3; ++i) {
        if (m_vkLogicalDown[list[i]]) FakeKey(m_vkToKeycode[list[i]], true);
      }
    }
    m_altGrKeys.erase(it);
    return;
  }
  m_vkLogicalDown[v] = true;
  if (!IsModifierVk(v) && anyDown(ctrls) && anyDown(alts)) {
    // Windows types AltGr characters with Ctrl and Alt; X needs the level-three key.
    const int group = ActiveGroup();
    bool hasLevel3 = false;
    for (int level = 2; level < 4; ++level) {
      const int state = LevelShiftState(kc, group, level);
      if (SymAt(kc, group, level) != NoSymbol && (state & 6) == 6) hasLevel3 = true;
    }
    int level3Key = 0;
    for (int k = m_xkb ? m_xkb->min_key_code : 256; hasLevel3 && k <= m_xkb->max_key_code; ++k) {
      if (!m_keys[k].spare && SymAt(k, 0, 0) == XK_ISO_Level3_Shift) {
        level3Key = k;
        break;
      }
    }
    if (hasLevel3 && level3Key) {
      for (const uint8_t* list : {ctrls, alts}) {
        for (int i = 0; i < 3; ++i) {
          const int mk = m_vkToKeycode[list[i]];
          if (mk && m_keyPressed[mk]) FakeKey(mk, false);
        }
      }
      FakeKey(level3Key, true);
      m_altGrKeys[kc] = AltGrPress{level3Key, true, true};
    }
  }
  FakeKey(kc, true);
}

int X11Desktop::SpareKeycodeFor(KeySym sym) {
  Clock& clock = GetClock();
  const auto known = m_spareOf.find(static_cast<uint32_t>(sym));
  if (known != m_spareOf.end()) {
    m_spareUsedAt[known->second] = clock.SteadyMillis();
    return known->second;
  }
  if (m_spareOrder.empty()) return 0;
  // The spare key used longest ago gets the new character, and only once a client that reads
  // the map late has had time to see its last one: a client reads the map when it handles
  // the key event, which under load can be well after the event was sent.
  int kc = 0;
  int64_t oldest = INT64_MAX;
  for (int candidate : m_spareOrder) {
    if (m_keyPressed[candidate]) continue;
    const int64_t used = m_spareUsedAt[candidate];
    if (used < oldest) {
      oldest = used;
      kc = candidate;
    }
  }
  if (!kc) return 0;
  if (oldest > 0) WaitForLateReaders(oldest);
  m_spareUsedAt[kc] = clock.SteadyMillis();
  for (auto it = m_spareOf.begin(); it != m_spareOf.end();) {
    it = it->second == kc ? m_spareOf.erase(it) : std::next(it);
  }
  KeySym syms[2] = {sym, sym};
  XChangeKeyboardMapping(m_dpy, kc, 2, syms, 1);
  XSync(m_dpy, False);
  m_spareOf[static_cast<uint32_t>(sym)] = kc;
  m_lentKeys.insert(kc);
  return kc;
}

void X11Desktop::UnicodeEventX(const InputEvent& e) {
  const uint16_t unit = e.scan;
  const bool up = (e.flags & keyflag::kKeyUp) != 0;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // The first half of a pair: the character goes with the second half.
    if (!up) m_highSurrogate = unit;
    return;
  }
  uint32_t cp = unit;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!m_highSurrogate) return;
    cp = 0x10000 + ((static_cast<uint32_t>(m_highSurrogate) - 0xD800) << 10) + (unit - 0xDC00);
    if (up) m_highSurrogate = 0;
  }
  EnsureKeymap();
  if (up) {
    const auto it = m_unicodeDown.find(cp);
    if (it == m_unicodeDown.end()) return;
    FakeKey(it->second, false);
    m_unicodeDown.erase(it);
    return;
  }
  const KeySym sym = SymOfChar(cp);
  if (sym == NoSymbol) return;
  const int kc = SpareKeycodeFor(sym);
  if (!kc) {
    fmt::print(stderr, "x11: no spare keycode left to type U+{:04X}\n", cp);
    return;
  }
  FakeKey(kc, true);
  m_unicodeDown[cp] = kc;
}

void X11Desktop::WaitForLateReaders(int64_t usedAt) {
  Clock& clock = GetClock();
  const int64_t wait = usedAt + kSpareReuseMs - clock.SteadyMillis();
  if (wait <= 0 || ServerLost()) return;
  XSync(m_dpy, False);
  clock.SleepMs(std::min(wait, kSpareReuseMs));
}

void X11Desktop::RestoreSpareKeys() {
  // Every key lent to a character is emptied again, also one that a reload of the map no
  // longer counts among the spare keys.
  for (const auto& [sym, kc] : m_spareOf) m_lentKeys.insert(kc);
  if (m_lentKeys.empty()) return;
  // The last keys typed get the time any lent key gets before it changes: their client may
  // still be about to read them from the map.
  int64_t lastUse = 0;
  for (const int kc : m_lentKeys) lastUse = std::max(lastUse, m_spareUsedAt[kc]);
  WaitForLateReaders(lastUse);
  for (const int kc : m_lentKeys) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(m_dpy, kc, 2, none, 1);
  }
  m_lentKeys.clear();
  m_spareOf.clear();
  XSync(m_dpy, False);
}

void X11Desktop::PrintScreen() {
  // The print-screen key puts the screen (with Alt: the foreground window) on the clipboard,
  // as the Windows shell does.
  int w = 0, h = 0;
  DoScreenSize(w, h);
  Rect area{0, 0, w, h};
  const bool alt = m_vkLogicalDown[vk::kMenu] || m_vkLogicalDown[vk::kLMenu] ||
                   m_vkLogicalDown[vk::kRMenu];
  const Hwnd fg = alt ? DoGetForegroundWindow() : kNullWindow;
  Rect r;
  if (fg && DoGetWindowRect(fg, r) && r.Width() > 0 && r.Height() > 0) area = r;
  Image picture;
  if (!DoCaptureScreen(area, picture)) return;
  m_clipboard->Publish(std::nullopt, std::move(picture));
}

void X11Desktop::DoReleaseHeldInput() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_hasXTest) return;
  bool any = false;
  for (int b = 1; b < 8; ++b) {
    if (m_buttonPressed[b]) FakeButton(b, false), any = true;
  }
  for (int kc = 255; kc > 0; --kc) {
    if (m_keyPressed[kc]) FakeKey(kc, false), any = true;
  }
  std::memset(m_vkLogicalDown, 0, sizeof m_vkLogicalDown);
  m_altGrKeys.clear();
  m_altDigits.clear();
  m_unicodeDown.clear();
  m_numpadSpare.clear();
  m_highSurrogate = 0;
  if (any) XSync(m_dpy, False);
}

void X11Desktop::DoRestoreKeyboard() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  RestoreSpareKeys();
  m_inputEnded = true;
}

}  // namespace plat::x11
