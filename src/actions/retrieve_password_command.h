// The "passwordretrieve" action: reads a user name and password from the user's credential
// store into variables; the password variable is secret (never logged, shown or listed).
#pragma once

#include "core/script/command_container.h"

#include <string>

class CRetrievePasswordCommand : public CCommandContainer {
 public:
  /// Reads "account" (required, type 9), "usernamevar" and "passwordvar".
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Reads the entry (missing or unreadable: type 1 with the store's error number) and sets
  /// the variables that are named.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Retrieve Password from: " + m_Account; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"RetreivePass"; }

  std::wstring m_Account;
  std::wstring m_UserNameVariable;
  std::wstring m_PasswordVariable;
};
