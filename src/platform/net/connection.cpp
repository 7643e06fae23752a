// Polled TCP connections and the connection to a server by name or address.
#include "platform/net/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plat {

namespace {

short ToPoll(short events) {
  return static_cast<short>(((events & kReadable) ? POLLIN : 0) |
                            ((events & kWritable) ? POLLOUT : 0));
}

// Errors and hang-ups count as both readable and writable, so a waiter for either wakes up and
// meets the failure in its next call on the socket.
short FromPoll(short revents) {
  short found = 0;
  if (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) found |= kReadable;
  if (revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) found |= kWritable;
  return found;
}

// EINTR is included: an interrupted recv or send moved no bytes, so the caller may poll and try
// again as if nothing had been ready.
bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

// A name lookup on a thread of its own, which the caller may leave behind: the end of an
// exchange (its time-out, say) must not wait for the system's lookup. `done` turns readable
// when the result is in.
struct Lookup {
  // Guards `code` and `found`, which the lookup thread writes and ConnectTcp reads.
  std::mutex lock;
  int done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int code = EAI_SYSTEM;
  addrinfo* found = nullptr;

  // Runs when the last shared owner lets go, be it the caller or a thread left behind, so the
  // address list and the event descriptor outlive both users.
  ~Lookup() {
    if (found != nullptr) freeaddrinfo(found);
    if (done >= 0) close(done);
  }
};

std::shared_ptr<Lookup> StartLookup(const std::string& host, const std::string& port) {
  auto lookup = std::make_shared<Lookup>();
  if (lookup->done < 0)
    throw std::runtime_error(std::string("no event descriptor: ") + std::strerror(errno));
  // The captures are copies, the shared pointer among them, because the detached thread may still
  // run after the caller has returned and its strings are gone.
  const auto look = [lookup, host, port](int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    std::lock_guard<std::mutex> guard(lookup->lock);
    lookup->code = code;
    lookup->found = code == 0 ? found : nullptr;
    // The result is stored before the event is raised, so whoever sees `done` readable finds it
    // complete.
    const uint64_t one = 1;
    if (write(lookup->done, &one, sizeof one) != sizeof one) {
      // An eventfd write fails only on overflow, which one write cannot cause.
    }
  };
  // An address needs no lookup and no thread.
  if (IsNumericAddress(host)) {
    // Runs on the calling thread, so `done` is already readable when StartLookup returns.
    look(AI_NUMERICHOST);
  } else {
    std::thread(look, 0).detach();
  }
  return lookup;
}

// Small writes go on at once, as they came: no wait of ours is added.
void NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

bool Poll(std::span<PollItem> items, int timeoutMs) {
  std::vector<pollfd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) fds[i] = {items[i].fd, ToPoll(items[i].wanted), 0};
  for (;;) {
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    // Only an unlimited wait is resumed after a signal. With a time limit the call returns true
    // with nothing ready, just as when the time has run out.
    if (ready < 0 && errno == EINTR && timeoutMs < 0) continue;
    for (size_t i = 0; i < items.size(); ++i)
      items[i].ready = ready > 0 ? FromPoll(fds[i].revents) : 0;
    return ready >= 0 || errno == EINTR;
  }
}

bool IsNumericAddress(const std::string& host) {
  // The 16 bytes of an in6_addr also hold the 4 of an IPv4 address; the parsed value itself is not
  // used.
  in6_addr any{};
  return inet_pton(AF_INET, host.c_str(), &any) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

Connection::Connection(int fd) : m_fd(fd) {
  if (m_fd >= 0) NoDelay(m_fd);
}

Connection::~Connection() { Close(); }

Connection::Connection(Connection&& other) noexcept
    : m_fd(other.m_fd), m_error(std::move(other.m_error)) {
  // The source gives up the descriptor, so that only one of the two objects closes it.
  other.m_fd = -1;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    m_error = std::move(other.m_error);
    other.m_fd = -1;
  }
  return *this;
}

void Connection::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

long Connection::Read(char* data, size_t size) {
  const ssize_t n = recv(m_fd, data, size, 0);
  if (n >= 0) return static_cast<long>(n);
  if (WouldBlock(errno)) return kWouldBlock;
  m_error = std::strerror(errno);
  return kFailed;
}

long Connection::Write(const char* data, size_t size) {
  // May send only part of the data; the caller has to offer the rest again. MSG_NOSIGNAL turns the
  // SIGPIPE of a broken connection into an EPIPE error.
  const ssize_t n = send(m_fd, data, size, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<long>(n);
  if (WouldBlock(errno)) return kWouldBlock;
  m_error = std::strerror(errno);
  return kFailed;
}

void Connection::ShutdownWrite() { shutdown(m_fd, SHUT_WR); }

bool WaitFor(int fd, short events, const WakeEvent& wake) {
  PollItem items[2] = {{wake.Fd(), kReadable, 0}, {fd, events, 0}};
  // The wake event wins when both are ready.
  return Poll(items, -1) && items[0].ready == 0 && items[1].ready != 0;
}

ConnectOutcome ConnectTcp(const std::string& host, const std::string& port, const WakeEvent& wake) {
  ConnectOutcome outcome;
  const std::shared_ptr<Lookup> lookup = StartLookup(host, port);
  // The outcome starts as kInterrupted, so returning it untouched reports the wake event; the
  // lookup thread keeps its own share of the Lookup.
  if (!WaitFor(lookup->done, kReadable, wake)) return outcome;
  // The event is raised while the thread still holds the lock, so this may wait a moment for its
  // release.
  std::unique_lock<std::mutex> guard(lookup->lock);
  const int resolved = lookup->code;
  addrinfo* const found = lookup->found;  // freed with the lookup
  guard.unlock();
  if (resolved != 0) {
    outcome.status = ConnectOutcome::Status::kNotFound;
    outcome.reason = gai_strerror(resolved);
    return outcome;
  }
  // Reported if the list holds no address; otherwise each failed attempt overwrites it, and the
  // last one gives the reason.
  int error = ECONNREFUSED;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    const int fd =
        socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // Owns the socket from here on, so every `continue` and early return below closes it.
    Connection connection(fd);
    if (connect(fd, at->ai_addr, at->ai_addrlen) != 0 && errno != EINPROGRESS) {
      error = errno;
      continue;
    }
    // Writable means only that the attempt is over, not that it succeeded; SO_ERROR tells which.
    // If ::1 refuses, `error` becomes ECONNREFUSED and the loop goes on to the next address,
    // perhaps 127.0.0.1.
    if (!WaitFor(fd, kWritable, wake)) return outcome;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) {
      outcome.status = ConnectOutcome::Status::kConnected;
      outcome.connection = std::move(connection);
      return outcome;
    }
  }
  outcome.status = ConnectOutcome::Status::kNotReached;
  outcome.reason = std::strerror(error);
  return outcome;
}

}  // namespace plat
