// The resume action ("resume"), meant for an on-failure section: asks the step loop to run the
// failed step again, up to a number of retries.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CResumeCommand : public CCommandContainer {
 public:
  /// Gives the action its process-wide unique tag (never 0).
  CResumeCommand();

  /// The container's own loading, then "retries" (expanded; missing keeps 1).
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// Raises the resume signal (type 8) when this action is not the innermost scenario's
  /// active one (making it so, attempts 1) or while its attempts are below its retries;
  /// otherwise returns, so the on-failure section goes on.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Resume execution of the scenario"; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Resume"; }

  uint32_t GetTag() const { return m_Tag; }

  int32_t m_Retries = 1;
  int32_t m_Attempts = 0;

 private:
  // Identifies the action to its scenario: a counter, not the object's address, so two live
  // actions can never share one (the low bits of two addresses can agree).
  uint32_t m_Tag;
};
