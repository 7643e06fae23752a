// A listening socket on 127.0.0.1 that takes only the connections of this very process: a
// server of ours that lends the program's credentials (a client certificate, say) to what
// connects must not lend them to another user's process on the same machine.
#pragma once

#include "platform/net/connection.h"
#include "platform/net/wake_event.h"

#include <optional>

namespace plat {

class LoopbackListener {
 public:
  /// Listens on a free port of 127.0.0.1; throws std::runtime_error with the system's reason
  /// when it cannot.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Port() const { return m_port; }
  /// The listening socket, for a poll that watches for a connection beside other work.
  int Fd() const { return m_fd; }
  /// Waits for the next connection made by a socket of this process; a connection of another
  /// process is closed unanswered and the wait goes on. Empty once the wake event is signalled,
  /// `timeoutMs` milliseconds have passed (-1: no limit) or the system refuses the wait.
  std::optional<Connection> AcceptOwn(const WakeEvent& wake, int timeoutMs = -1);

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace plat
