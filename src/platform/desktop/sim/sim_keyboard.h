// Keyboard layouts of the simulated desktop, as data: which key and shift state give each
// character, which characters are dead keys, and the scan code of every virtual key.
// Private to the sim backend.
#pragma once

#include <cstdint>
#include <string>

namespace plat::sim {

/// One key of a layout's character part: the characters of its four levels (0 = none) and
/// whether a level's character is a dead key.
struct LayoutKey {
  uint8_t vk;
  uint8_t scan;
  wchar_t normal;
  wchar_t shift;
  wchar_t altGr;  // Ctrl+Alt
  uint8_t deadMask;  // bit 0 normal, bit 1 shift, bit 2 AltGr
  bool capsLock;     // caps lock switches the two levels (letters)
};

struct KeyboardLayout {
  const wchar_t* name;  // "00000409"
  const LayoutKey* keys;
  int keyCount;
  wchar_t decimalChar;  // what the numeric keypad's decimal key types
};

/// The layout of that name, or null.
const KeyboardLayout* FindLayout(const std::wstring& name);
/// The scan code of a virtual key outside the character part (the same on every layout);
/// 0 when there is none.
uint8_t CommonScanCode(uint8_t vk);
/// The character a dead key and a following character compose to, or 0.
wchar_t ComposeDead(wchar_t dead, wchar_t base);

}  // namespace plat::sim
