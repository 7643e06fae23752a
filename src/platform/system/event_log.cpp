/*
 * Sends syslog datagrams to a local Unix socket on behalf of registered sources.
 * RegisterEventSource connects first and returns an owning pointer, ReportEvent formats a line and
 * sends it through that source, and DeregisterEventSource closes the socket and frees the source.
 * The source keeps its socket path so that ReportEvent can connect again when the reader has gone.
 * Failures travel as null or false with the reason in errno, so cleanup must not overwrite it.
 */
#include "platform/system/event_log.h"

#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

class EventSource {
 public:
  std::string name;
  std::string socketPath;
  // -1 after a failed reconnect; the source stays valid and the next ReportEvent tries to connect
  // again.
  int fd = -1;
};

namespace {

constexpr int kFacilityUser = 1;

// A type that is neither error nor warning, even an unknown one, counts as information.
int Severity(uint16_t type) {
  if (type == eventtype::kError) return 3;
  if (type == eventtype::kWarning) return 4;
  return 6;
}

// A datagram socket connected to the path; -1 with errno on failure.
int Connect(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The size must stay below sun_path's, so that the zeroed address keeps a terminating NUL after
  // the copied bytes.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    errno = path.empty() ? ENOENT : ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // close may change errno, so the connect failure is saved across it.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Sends the line as one datagram, with the user attached as SCM_CREDENTIALS when given. The kernel
// checks these ids against the sending process and refuses foreign ones unless it is privileged.
bool Send(int fd, const TokenUser* user, const std::string& line) {
  iovec part = {const_cast<char*>(line.data()), line.size()};
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Aligned for cmsghdr because the header is written straight into this buffer.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  if (user != nullptr) {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_CREDENTIALS;
    header->cmsg_len = CMSG_LEN(sizeof(ucred));
    const ucred credentials = {static_cast<pid_t>(user->pid), static_cast<uid_t>(user->uid),
                               static_cast<gid_t>(user->gid)};
    std::memcpy(CMSG_DATA(header), &credentials, sizeof(credentials));
  }
  for (;;) {
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(line.size())) return true;
    // A short count is treated as failure: sending the rest would make a second, headless
    // datagram.
    if (sent >= 0) {
      errno = EMSGSIZE;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool QueryTokenUser(TokenUser* user) {
  if (user == nullptr) {
    errno = EINVAL;
    return false;
  }
  user->pid = static_cast<uint32_t>(::getpid());
  user->uid = static_cast<uint32_t>(::getuid());
  user->gid = static_cast<uint32_t>(::getgid());
  return true;
}

std::string FormatSyslogLine(uint16_t type, const std::string& source, unsigned long pid,
                             int month, int day, int hour, int minute, int second,
                             const std::string& text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* monthName = month >= 1 && month <= 12 ? kMonths[month - 1] : "Jan";
  // Priority is facility times 8 plus severity: an error gives 1 * 8 + 3 = 11, so the line starts
  // "<11>". The day is padded with a space, as in "Mar  5".
  return fmt::format("<{}>{} {:>2} {:02}:{:02}:{:02} {}[{}]: ", kFacilityUser * 8 + Severity(type),
                     monthName, day, hour, minute, second, source, pid) +
         text;
}

EventSource* RegisterEventSource(const std::wstring& sourceName) {
  const std::string path = ToUtf8(Settings::Instance().Get(setting::kEventLogSocket));
  const int fd = Connect(path);
  if (fd < 0) return nullptr;
  auto* source = new EventSource;
  source->name = ToUtf8(sourceName);
  source->socketPath = path;
  source->fd = fd;
  return source;
}

bool DeregisterEventSource(EventSource* source) {
  if (source == nullptr) {
    errno = EBADF;
    return false;
  }
  if (source->fd >= 0) ::close(source->fd);
  delete source;
  return true;
}

bool ReportEvent(EventSource* source, uint16_t type, uint16_t /*category*/, uint32_t /*eventId*/,
                 const TokenUser* user, const std::string& text) {
  if (source == nullptr) {
    errno = EBADF;
    return false;
  }
  const LocalTime now = GetClock().Local();
  const std::string line = FormatSyslogLine(type, source->name, static_cast<unsigned long>(::getpid()),
                                            now.month, now.day, now.hour, now.minute,
                                            now.second, text);
  if (source->fd >= 0 && Send(source->fd, user, line)) return true;
  // Only a lost connection earns the retry below; other errors return with errno as Send left it.
  if (source->fd >= 0 && errno != ECONNREFUSED && errno != ENOTCONN) return false;
  // The reader restarted (its socket was made anew): connect once more and retry.
  if (source->fd >= 0) ::close(source->fd);
  source->fd = Connect(source->socketPath);
  return source->fd >= 0 && Send(source->fd, user, line);
}

}  // namespace plat
