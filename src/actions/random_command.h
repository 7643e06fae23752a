// The random choice ("randomcmd"): plays one of its children, chosen at random, as a full step.
#pragma once

#include "core/script/command_container.h"

#include <string>

class RandomCommand : public CCommandContainer {
 public:
  /// Plays child rand() % count through the step loop; nothing without children. The full
  /// child list is back in place afterwards, also when the play fails.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override {
    return L"Choose one random command to execute from child commands";
  }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"RandomCommand"; }
};
