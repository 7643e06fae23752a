// The relay action ("kestrix"): the player's side of the channel file. As a step it sets up
// the channel to an agent in a remote session (typing the agent's command line into the
// session unless "remoteinitid" names one that runs already) and waits until the agent
// listens. Its channel operations are the relay client's.
#pragma once

#include "core/remote/relay_client.h"
#include "core/script/command_container.h"

#include <cstdint>
#include <memory>
#include <string>

class CKestrixCommand : public CCommandContainer, public RelayClient {
 public:
  std::wstring GetTypeName() override { return L"Kestrix"; }
  std::wstring GetLogDescription() override { return L"Setting Communication Channel"; }
  std::wstring GetBalloonText() override;
  /// "logoff" (1: nothing more is read), "ctype" (lower-cased), "cpath" (lower-cased,
  /// expanded; absent or empty: the remote path is derived afresh at execution),
  /// "remoteinitid" (lower-cased, expanded), "zoltmetrics" (expanded). Type 1 when
  /// "remoteinitid" is set without "cpath".
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Sets up the channel (or, with "logoff", only asks the agent to log its session off) and
  /// plays the children.
  void Execute(CPlayerContext* player) override;

  std::wstring m_cType;
  std::wstring m_path;
  std::wstring m_remoteInitId;
  int32_t m_logoff = 0;
  std::wstring m_zoltMetrics;

 private:
  /// Types the start menu, "run" and the agent's command line into the focused session.
  void StartAgentInSession(const std::wstring& commandLine);
};
