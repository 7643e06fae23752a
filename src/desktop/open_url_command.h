// The open-URL action ("openurl"): opens a web address in a chosen browser, optionally in its
// private mode, here or in the remote session. The browser is the one of the browser table
// found on this system (a "browser.<name>" setting, then its program names on PATH), a path
// given in the script, the registry table, or the command interpreter's start built-in.
#pragma once

#include "core/script/command_container.h"
#include "desktop/desktop_action_support.h"

class OpenUrlCommand : public CCommandContainer {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"OpenUrl"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// Builds the command line and sets the uses-interpreter mark.
  void BuildCommandLine();
  /// The remote request: OPEN_APP with "app=" or "sys_app=", the line and "||openurl=1".
  desk::RemoteRequest BuildRemoteRequest() const;
  /// The URL with blank, '"', '<', '>', '^', '|' and '`' percent-encoded: what the
  /// interpreter's start line may carry without any of it read as an operator.
  static std::wstring EncodeForInterpreter(const std::wstring& url);

  std::wstring m_Browser;
  std::wstring m_BrowserPath;
  std::wstring m_Url;
  std::wstring m_CommandLine;
  bool m_UsesInterpreter = false;
  int32_t m_Private = 0;
  int32_t m_Remote = 0;

 private:
  void OpenHere(CPlayerContext* player);
};
