// The loopback listener and its check that a connection comes from this process.
#include "platform/net/loopback_listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plat {

namespace {

// Whether the descriptor is a socket whose address is the peer's and whose peer is the listener.
bool IsPeerSocket(int descriptor, const sockaddr_in& peer, int listenerPort) {
  sockaddr_in local{};
  sockaddr_in remote{};
  socklen_t localLength = sizeof local;
  socklen_t remoteLength = sizeof remote;
  return getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
         localLength == sizeof local && local.sin_family == AF_INET &&
         local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr &&
         getpeername(descriptor, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0 &&
         remoteLength == sizeof remote &&
         remote.sin_port == htons(static_cast<uint16_t>(listenerPort)) &&
         remote.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

// Whether the connecting end of an accepted loopback connection is a socket of this process:
// its descriptors are looked through for the one whose address is the peer's and whose peer is
// the listener. The descriptor found the last time is asked first: descriptors are handed out
// lowest first, so the next connection of ours often has the same number, where the walk costs
// a call or two for every descriptor of the process.
bool PeerIsOurs(const sockaddr_in& peer, int listenerPort) {
  static std::atomic<int> last{-1};
  if (const int guess = last.load(); guess >= 0 && IsPeerSocket(guess, peer, listenerPort)) return true;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return false;
  bool ours = false;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) continue;
    if (IsPeerSocket(static_cast<int>(fd), peer, listenerPort)) {
      last.store(static_cast<int>(fd));
      ours = true;
      break;
    }
  }
  closedir(folder);
  return ours;
}

}  // namespace

LoopbackListener::LoopbackListener() {
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_fd, 8) != 0 ||
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = std::strerror(errno);
    if (m_fd >= 0) close(m_fd);
    throw std::runtime_error(why);
  }
  m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { close(m_fd); }

std::optional<Connection> LoopbackListener::AcceptOwn(const WakeEvent& wake, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = -1;
    if (timeoutMs >= 0) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      left = static_cast<int>(std::max<int64_t>(0, rest.count()));
    }
    PollItem items[2] = {{wake.Fd(), kReadable, 0}, {m_fd, kReadable, 0}};
    if (!Poll(items, left) || items[0].ready != 0 || items[1].ready == 0) return std::nullopt;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int client =
        accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) continue;
    if (PeerIsOurs(peer, m_port)) return Connection(client);
    close(client);
  }
}

}  // namespace plat
