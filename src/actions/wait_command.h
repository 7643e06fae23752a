// The wait action ("wait"): waits a number of milliseconds in 5 ms steps that honour the
// player's pause and input lock, then plays its children.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CWaitCommand : public CCommandContainer {
 public:
  /// The "Millisecs" child element, then the "millisecs" attribute (expanded) over it; an
  /// attribute written as one %name% reference gives seconds. Computed in 64 bits; a wait
  /// longer than kLongestWaitMs raises a type 1 error.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// A wait of 0 or less ends at once; time spent paused counts towards the wait. Raises what
  /// CPlayerContext::Sleep raises (a broken input lock).
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"Wait"; }

  /// The longest wait: the milliseconds are a 32-bit signed number. A longer one (in seconds
  /// or in milliseconds) is an execution error of the step.
  static constexpr int64_t kLongestWaitMs = 2147483647;

  int32_t m_Milliseconds = 0;
};
