// The "rendezvous" action: a synchronisation point that the host implements. The time spent
// waiting for the host counts as paused time.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CRendezVousCommand : public CCommandContainer {
 public:
  /// Loads as a container, then reads "objid" (expanded; "-1" when missing or empty).
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// Without a name throws type 9 "Missing rendezvous name". Otherwise meets the host's
  /// rendezvous, adds the time spent there (less the pauses measured meanwhile) to the paused
  /// total and plays the children.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return L"Rendezvous to " + m_Name; }
  std::wstring GetTypeName() override { return L"RendezVous"; }

  CElapsedTimer m_Timer;
  int32_t m_WaitedMs = 0;
  std::wstring m_ObjectId;
};
