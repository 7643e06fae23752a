// The "timer" action: suspends and resumes the player's pause measurement, so that the time in
// between does not count in transaction response times.
#pragma once

#include "core/script/command_container.h"

#include <string>

class CTimerCommand : public CCommandContainer {
 public:
  /// Reads "action" (expanded, lower-cased); empty throws type 9.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// "suspend" starts the pause timer unless it runs; "resume" stops a running one and adds
  /// its span to the paused total; another word throws type 0. Children are not played.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"Timer"; }

  std::wstring m_Action;
};
