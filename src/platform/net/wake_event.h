// A descriptor that turns readable once it is signalled, for ending the waits of another thread:
// a poll that watches it beside its sockets returns as soon as the owner wants it to stop.
#pragma once

namespace plat {

class WakeEvent {
 public:
  /// Throws std::runtime_error with the system's reason when no descriptor can be had.
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  /// Makes the descriptor readable, for good; safe from any thread.
  void Signal();
  int Fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace plat
