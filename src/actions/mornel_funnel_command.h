// The "mornelfunnel" action: a funnel point that the host implements (it lets a limited number
// of callers pass). The time spent waiting for the host counts as paused time.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CMornelFunnelCommand : public CCommandContainer {
 public:
  /// Reads "name" (lower-cased, not expanded) into the funnel name, "userslimit" and
  /// "timelimit" (a missing one keeps the previous value).
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Without a name throws type 9 "Missing Funnel name". Otherwise passes the host's funnel and
  /// adds the time spent there (less the pauses measured meanwhile) to the paused total.
  /// Children are not played.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Funnel"; }

  CElapsedTimer m_Timer;
  int32_t m_WaitedMs = 0;
  std::wstring m_FunnelName;
  int32_t m_UsersLimit = 0;
  int32_t m_TimeLimit = 0;
};
