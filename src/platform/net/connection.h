// A TCP connection that a thread of ours drives by polling: non-blocking, small writes sent at
// once, its reads and writes telling "nothing yet" apart from an end and a failure, and every
// wait ended early by a wake event. The connection to a server is made from a name or an
// address, the name looked up on a thread of its own that a wake event need not wait for.
#pragma once

#include "platform/net/wake_event.h"

#include <cstddef>
#include <span>
#include <string>

namespace plat {

/// What a poll waits for on a descriptor, and what it found (the two may be or'ed).
inline constexpr short kReadable = 1;  // data or an end to read (also an error or a hang-up)
inline constexpr short kWritable = 2;  // room to write

struct PollItem {
  int fd = -1;
  short wanted = 0;  // kReadable, kWritable; 0 waits for nothing on this descriptor
  short ready = 0;   // what was found, set by Poll
};

/// Waits until one of the items is ready, at most `timeoutMs` milliseconds (-1: no limit; an
/// interrupted wait goes on). Sets each item's `ready`; false when the system refuses the poll.
bool Poll(std::span<PollItem> items, int timeoutMs);

/// Whether `host` is an IPv4 or IPv6 address (without brackets) rather than a name.
bool IsNumericAddress(const std::string& host);

class Connection {
 public:
  static constexpr long kWouldBlock = -1;  // nothing to read, or no room to write, yet
  static constexpr long kFailed = -2;      // Error() says why

  Connection() = default;
  /// Takes over a connected, non-blocking socket.
  explicit Connection(int fd);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  /// The socket, for a poll or a TLS session over it; the connection keeps it.
  int Fd() const { return m_fd; }
  /// The bytes read, 0 at the peer's end, kWouldBlock or kFailed.
  long Read(char* data, size_t size);
  /// The bytes written, kWouldBlock or kFailed; a peer that has gone raises no signal.
  long Write(const char* data, size_t size);
  /// Ends the sending side: the peer reads its end, and can still be read from.
  void ShutdownWrite();
  /// The system's reason of the latest kFailed.
  const std::string& Error() const { return m_error; }

 private:
  void Close();

  int m_fd = -1;
  std::string m_error;
};

/// Waits for the descriptor's events and the wake event together; true once the descriptor is
/// ready, false when the wake event was signalled (or the poll refused).
bool WaitFor(int fd, short events, const WakeEvent& wake);

/// How a connection attempt ended.
struct ConnectOutcome {
  enum class Status {
    kConnected,
    kNotFound,    //!< the name lookup failed: `reason` is the resolver's text
    kNotReached,  //!< no address of the host took the connection: `reason` is the last error's text
    kInterrupted,  //!< the wake event was signalled first
  };
  Status status = Status::kInterrupted;
  Connection connection;  // open when connected
  std::string reason;
};

/// Connects to `port` (decimal) of `host` (a name or an address without brackets), trying each
/// address that the lookup gives in turn. A name is looked up on a thread of its own, left to
/// finish alone when the wake event ends the attempt first: the system's lookup cannot be
/// interrupted.
ConnectOutcome ConnectTcp(const std::string& host, const std::string& port, const WakeEvent& wake);

}  // namespace plat
