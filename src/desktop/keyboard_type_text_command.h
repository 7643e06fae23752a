// The type-text action ("keyboardtypetext"): types a text, plain or stored encrypted, into
// the focused window through the keyboard simulator and can play a key combination after it;
// or has the agent of a remote session type it.
#pragma once

#include "desktop/base_window_command.h"
#include "desktop/desktop_action_support.h"
#include "desktop/keyboard_key_combo_command.h"

#include <memory>

class CKeyboardTypeTextCommand : public CBaseWindowCommand {
 public:
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  void Execute(CPlayerContext* player) override;
  /// Describes the text as written in the script: a reference stays a reference, so that a
  /// secret's value never reaches the log or the balloon.
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"TypeText"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// The remote request: "typetext", the text and "delay=N".
  desk::RemoteRequest BuildRemoteRequest() const;

  SlimText m_Text;
  SlimText m_RawText;
  int32_t m_Encrypted = 0;
  int32_t m_Delay = 20;
  bool m_Cleanup = false;
  int32_t m_IsRemote = 0;
  /// Made when a step first asks for a clean-up: most typing steps never do, and a whole
  /// key-combination action in each of them would weigh more than the step itself.
  std::unique_ptr<CKeyboardKeyComboCommand> m_CleanupCombination;

 private:
  std::wstring Description(const wchar_t* start) const;
  SlimText m_DecryptedRaw;  // the decrypted text of the load, references kept
};
