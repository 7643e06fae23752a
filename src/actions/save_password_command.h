// The "passwordsave" action: stores a user name and a password in the user's credential store
// under an account (target) name. The password comes from the element's "password" child,
// encrypted unless encrypted="0", and is never logged or shown.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CSavePasswordCommand : public CCommandContainer {
 public:
  ~CSavePasswordCommand() override;
  /// Loads as a container, reads "encrypted" (1 when absent) and the "password" child (empty:
  /// type 9 while the scenario loads) and decrypts it once when encrypted is 1.
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// Reads "account" (required, type 9) and "username"; the password's %name% references are
  /// expanded ({{ }} literal) from the loaded text at every execution.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Writes the generic credential; a refusal is type 1 with the store's error number.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Save Password under " + m_Account; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"SavePass"; }

  std::wstring m_Account;
  std::wstring m_UserName;
  /// The password of this execution (expanded).
  std::wstring m_Password;

 private:
  /// The password as loaded (decrypted), before expansion.
  std::wstring m_LoadedPassword;
};
