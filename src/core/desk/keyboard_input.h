// The keyboard simulator: types key-sequence texts (modifier prefixes, braced key names)
// and literal texts as synthetic key events on the desktop, finding keys on the active
// keyboard layout, and KeyNameTable, the process-wide table of the 93 braced key names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CPlayerContext;

struct KeyNameEntry {
  int16_t kind;  // 0 virtual key, 1 special action
  int32_t code;  // the virtual-key code, or the special action's number
};

/// The braced key names, upper case, built by the first CKeyboardInput and never freed.
using KeyNameMap = std::map<std::wstring, KeyNameEntry>;
const KeyNameMap& KeyNameTable();

class CKeyboardInput {
 public:
  /// Builds the key-name table when needed, reads the modifier scan codes and adapts the
  /// dead-key list to the active layout.
  CKeyboardInput();

  /// Types a key-sequence text: "!" Alt, "+" Shift, "^" Ctrl, "#" left Windows for the next
  /// key; "{NAME}" or "{NAME arg}" with a count or a mode (down, up, on, off); "{" without
  /// a closing brace is typed and ends the text. Caps lock is off while it types (when
  /// caps-lock handling is on). When a pause raises (the input lock was broken), caps lock
  /// is restored, the keys this call pressed are released, and the error passes on.
  void SendKeys(std::wstring text);
  /// Types a text literally: characters above 127 as Unicode input, others by their keys.
  /// Errors as SendKeys.
  void TypeString(std::wstring text);
  /// Switches a lock key (caps lock 20, num lock 144, scroll lock 145) to the wanted state
  /// (0 or 1) in up to 3 attempts; returns the state before the call.
  int SetToggleKey(uint8_t vk, int wanted);

  void TypeCharRepeated(wchar_t c, int count);
  /// A character the layout has no key for: dead key and letter, Alt with a numeric-keypad
  /// code, or Unicode input when neither is possible on this layout.
  void TypeCharWithoutKey(wchar_t c);
  void SendKeyToken(const std::wstring& token);
  void TapKey(uint8_t vk, bool forceExtended);
  void PrepareModifiers(int32_t keyScan);
  void SendModifiers(uint32_t flags);
  /// Splits text at the delimiter from position: 0 and the part before it (position moves
  /// past it), or 1 and the rest (position unchanged). Delimiter 0: the rest, position past
  /// the end, result 0.
  static int ExtractToken(wchar_t delimiter, const std::wstring& text, std::wstring& out,
                          size_t& position);

  /// The dead-key list as adapted by the last construction (index 0 to 7; blank = none).
  static std::wstring DeadKeys();

  CPlayerContext* m_pContext = nullptr;
  int32_t m_PauseAfterKeyUp = 10;
  int32_t m_PauseAfterKeyDown = 10;
  uint32_t m_ModifierState = 0;
  bool m_HandleCapsLock = true;
  uint32_t m_ScanCtrl = 0;
  uint32_t m_ScanAlt = 0;
  uint32_t m_ScanShift = 0;
  uint32_t m_ScanLWin = 0;

 private:
  void TypeUnicode(wchar_t c);
  bool IsDeadLiteral(wchar_t c) const;
  void TypeLiteral(wchar_t c, int count);
  void SpecialAction(int32_t code, int mode, const std::wstring& argument);
  void Key(uint8_t vk, uint32_t scan, uint32_t flags);
  void PlainPause(int32_t ms);
  void ContextPause(int32_t ms);
  template <class Body>
  void Guarded(Body body);
  void ReleasePressed();

  bool m_DeadKeysLayout = false;  // the layout has dead keys (its name does not end in 09)
  std::vector<uint8_t> m_pressed;  // keys pressed and not yet released during this call
};
