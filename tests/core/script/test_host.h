// A host of the player for tests: a player context whose host operations answer from a
// script (pause answers, the data-set and retake questions) and record every call in order,
// so a test can check what the player asked and told its host.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/script/player_context.h"
#include "core/script/transaction_command.h"
#include "core/base/qel_exception.h"
#include "platform/base/clock.h"

namespace kxtest {

class TestHost : public CPlayerContext {
 public:
  /// One recorded call: the operation's name and what it was given.
  struct Call {
    std::string op;  // "IsPaused", "OnCommandStarting", ... as the operation is named
    std::wstring text1;
    std::wstring text2;
    std::wstring text3;
    const void* object = nullptr;  // the command or transaction passed
    int32_t number1 = 0;
    int32_t number2 = 0;
  };

  // ---- the script ----
  /// Answers of IsPaused in order; once they are used up every answer is false.
  std::deque<bool> pauseAnswers;
  /// Milliseconds a WaitWhilePaused, MeetRendezvous or PassFunnel call advances the virtual
  /// clock (when one is installed through `clock`).
  int64_t waitMs = 0;
  int64_t rendezvousMs = 0;
  int64_t funnelMs = 0;
  plat::VirtualClock* clock = nullptr;
  bool saveDataSets = false;
  bool canRetake = false;
  /// Runs inside RequestImageRetake (for example to write the new picture).
  std::function<void(const std::wstring& request)> onRetake;
  /// Runs inside WaitWhilePaused, after the clock advanced.
  std::function<void()> onWait;
  /// Runs inside PlayScenarioFile.
  std::function<void(std::wstring& path)> onPlayScenario;
  /// When not 0: a call beyond this many raises a system error, so that a player that never
  /// stops asking (a loop without end) fails its test instead of hanging it.
  size_t callLimit = 0;

  // ---- the record ----
  std::vector<Call> calls;

  /// The recorded calls of one operation.
  std::vector<Call> CallsOf(const std::string& op) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }
  /// The names of all recorded calls, in order.
  std::vector<std::string> Ops() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.op);
    return out;
  }

  bool CanRetakeImage() override {
    Record("CanRetakeImage");
    return canRetake;
  }
  bool IsPaused() override {
    Record("IsPaused");
    if (pauseAnswers.empty()) return false;
    const bool answer = pauseAnswers.front();
    pauseAnswers.pop_front();
    return answer;
  }
  void OnCommandExecuted(IQelCommand* command) override {
    Record("OnCommandExecuted", {}, {}, {}, command);
  }
  void OnCommandStarting(IQelCommand* command) override {
    Record("OnCommandStarting", {}, {}, {}, command);
  }
  bool ShouldSaveDataSets() override {
    Record("ShouldSaveDataSets");
    return saveDataSets;
  }
  void MeetRendezvous(std::wstring name, std::wstring scenarioPath) override {
    Record("MeetRendezvous", name, scenarioPath);
    Advance(rendezvousMs);
  }
  void PassFunnel(std::wstring name, int32_t usersLimit, int32_t timeLimit) override {
    Record("PassFunnel", name, {}, {}, nullptr, usersLimit, timeLimit);
    Advance(funnelMs);
  }
  /// Records the transaction's description and duration as they are when it is reported: a
  /// block's own transactions live only while the block runs.
  void ReportTransaction(CTransactionCommand* transaction) override {
    if (transaction == nullptr) return Record("ReportTransaction");
    Record("ReportTransaction", transaction->GetLogDescription(), {}, {}, transaction,
           transaction->m_DurationMs);
  }
  void WaitWhilePaused() override {
    Record("WaitWhilePaused");
    Advance(waitMs);
    if (onWait) onWait();
  }
  void RequestImageRetake(const std::wstring& request, const std::wstring& caption,
                          const std::wstring& imageEntry) override {
    Record("RequestImageRetake", request, caption, imageEntry);
    if (onRetake) onRetake(request);
  }
  void PlayScenarioFile(std::wstring& path) override {
    Record("PlayScenarioFile", path);
    if (onPlayScenario) onPlayScenario(path);
  }

 private:
  void Record(std::string op, std::wstring text1 = {}, std::wstring text2 = {},
              std::wstring text3 = {}, const void* object = nullptr, int32_t number1 = 0,
              int32_t number2 = 0) {
    if (callLimit != 0 && calls.size() >= callLimit) {
      throw new CQelException(2, L"the player never stops calling its host", 0, L"");
    }
    Call call;
    call.op = std::move(op);
    call.text1 = std::move(text1);
    call.text2 = std::move(text2);
    call.text3 = std::move(text3);
    call.object = object;
    call.number1 = number1;
    call.number2 = number2;
    calls.push_back(std::move(call));
  }
  void Advance(int64_t ms) {
    if (clock && ms > 0) clock->Advance(ms);
  }
};

}  // namespace kxtest
