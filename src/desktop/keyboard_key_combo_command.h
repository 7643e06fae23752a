// The key-combination action ("keyboardcombo"): up to three (action, key) steps sent to the
// focused window as one burst of key events, keys held down released afterwards; Alt+F4 is
// refused while the desktop, the taskbar or one of the suite's tools has the foreground.
#pragma once

#include "desktop/base_window_command.h"

class CKeyboardKeyComboCommand : public CBaseWindowCommand {
 public:
  CKeyboardKeyComboCommand();
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return CombinationText(); }
  std::wstring GetTypeName() override { return L"KeyBoardCombo"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  bool IsAltF4() const;
  static int32_t GetVirtualKeyCode(const std::wstring& keyName);

  std::wstring m_Actions[3];
  std::wstring m_Keys[3];
  bool m_Cleanup = false;
  int32_t m_CleanupValue = 0;
  int32_t m_IsRemote = 0;

 private:
  std::wstring CombinationText() const;
};
