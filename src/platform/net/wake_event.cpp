// The wake-up descriptor: an eventfd, whose counter never returns to zero once written.
#include "platform/net/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plat {

WakeEvent::WakeEvent() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_fd < 0)
    throw std::runtime_error(std::string("no event descriptor: ") + std::strerror(errno));
}

WakeEvent::~WakeEvent() { close(m_fd); }

void WakeEvent::Signal() {
  const uint64_t one = 1;
  if (write(m_fd, &one, sizeof one) != sizeof one) {
    // An eventfd write fails only on overflow, which a few writes cannot cause.
  }
}

}  // namespace plat
