// A host of the player that answers "not paused", refuses retakes and data-set saves, and
// ignores every notification; it records and allocates nothing, so benchmarks and fuzz
// targets measure the player alone.
#pragma once

#include <cstdint>
#include <string>

#include "core/script/player_context.h"

namespace kxtest {

class NullHost : public CPlayerContext {
 public:
  bool CanRetakeImage() override { return false; }
  bool IsPaused() override { return false; }
  void OnCommandExecuted(IQelCommand*) override {}
  void OnCommandStarting(IQelCommand*) override {}
  bool ShouldSaveDataSets() override { return false; }
  void MeetRendezvous(std::wstring, std::wstring) override {}
  void PassFunnel(std::wstring, int32_t, int32_t) override {}
  void ReportTransaction(CTransactionCommand*) override {}
  void WaitWhilePaused() override {}
  void RequestImageRetake(const std::wstring&, const std::wstring&, const std::wstring&) override {}
  void PlayScenarioFile(std::wstring&) override {}
};

}  // namespace kxtest
