// The simulated input windows: each window is recorded and answered from a script, on the
// clock service's time, so a virtual clock makes time-outs instant.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/message_box.h"

namespace plat::sim {

/// What the person does in one input window: types the texts in order (each one the edit
/// box's whole content at that moment), then presses OK or closes the window, afterMs after
/// it opened.
struct SimInputAnswer {
  std::vector<std::wstring> typed;
  bool pressOk = true;
  int64_t afterMs = 0;
};

class SimInputWindows : public InputWindows {
 public:
  /// Answers in order. Without an answer a window times out after its time-out, or, without
  /// one, is closed at once (nobody sits at a simulated desktop).
  void QueueAnswer(SimInputAnswer answer);
  /// Queues the answers of a script: answers separated by ';', each "ok" or "close",
  /// optionally followed by ':' and the typed texts separated by '|', and "@<ms>" for its
  /// time ("ok:abc", "close", "ok:first|@200"). Throws std::invalid_argument on a bad word.
  void QueueScript(const std::wstring& script);
  /// The next window's class registration (register) or creation fails.
  void FailNextRegistration() { m_failRegistration = true; }
  void FailNextCreation() { m_failCreation = true; }

  InputWindowResult Run(const InputWindowRequest& request) override;

  /// Every window asked for, in order, and how each ended.
  struct Record {
    InputWindowRequest request;
    InputWindowResult result;
  };
  std::vector<Record> Records() const;

 private:
  mutable std::mutex m_lock;
  std::deque<SimInputAnswer> m_answers;
  std::vector<Record> m_records;
  bool m_failRegistration = false;
  bool m_failCreation = false;
};

}  // namespace plat::sim
