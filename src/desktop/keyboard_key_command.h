// The keyboard-key action ("keyboardkey"): presses up to three named keys one after the
// other, holds or releases a modifier or arrow key, or types a key combination, on the focused
// window through the keyboard simulator; or has the agent of a remote session do it.
#pragma once

#include "desktop/base_window_command.h"
#include "desktop/desktop_action_support.h"

class CKeyboardKeyCommand : public CBaseWindowCommand {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"KeyBoardKey"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  bool IsAltF4() const;
  /// Holds (flags 1) or releases (flags 3) key 1.
  void SendHoldKey(uint32_t flags, CPlayerContext* player);
  /// The remote request: "functionkeys" with the action and the keys.
  desk::RemoteRequest BuildRemoteRequest() const;

  std::wstring m_Action;
  std::wstring m_Key1;
  std::wstring m_Key2;
  std::wstring m_Key3;
  int32_t m_IsRemote = 0;
};
