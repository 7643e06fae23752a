// The open-application action ("openapplication"): starts a program with arguments in a
// working folder, retrying a failed start, and records it for the close-application action
// and the end of the scenario; or has the agent of a remote session start it.
#pragma once

#include "core/script/command_container.h"
#include "desktop/desktop_action_support.h"

class COpenApplicationCommand : public CCommandContainer {
 public:
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Open application " + m_Application; }
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"OpenApp"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  /// The remote request: "openapplication" with the program, folder and arguments.
  desk::RemoteRequest BuildRemoteRequest() const;

  std::wstring m_Application;
  std::wstring m_WorkingFolder;
  std::wstring m_Arguments;
  int32_t m_Remote = 0;

 private:
  void StartHere(CPlayerContext* player);
  void StartRemote(CPlayerContext* player);
};

namespace desk {
/// The remote answer of an OPEN_APP request: throws type 1 for a relay failure or a FAILURE
/// answer (messages built from `what` and parameter 2), takes the agent's elapsed time back
/// out of the paused total. Returns normally when the program was started.
void ReadOpenAppAnswer(const RemoteAnswer& answer, const std::wstring& what,
                       const std::wstring& param2, const std::wstring& successLine,
                       CPlayerContext* player);
}  // namespace desk
