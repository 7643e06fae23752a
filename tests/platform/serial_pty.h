// A pseudo-terminal pair as the far end of a serial line in tests: the slave is the device the
// player opens as a COM port, the master is the peer that hears what was sent and says what is
// to be read. The slave stays open in the test as well (so what the master says waits in the
// line even while no port is open) and starts in raw mode, as a serial line is.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace kxtest {

class PtyPair {
 public:
  PtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
      ADD_FAILURE() << "cannot make a pseudo terminal";
      return;
    }
    m_slavePath = ptsname(m_master);
    m_slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    tcgetattr(m_slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_slave, TCSANOW, &tio);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() {
    CloseMaster();
    if (m_slave >= 0) close(m_slave);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return m_slavePath; }
  int SlaveFd() const { return m_slave; }

  /// The peer says bytes.
  void Say(const std::string& bytes) {
    ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  /// Everything the peer has heard so far (waits up to 200 ms for the first byte only).
  std::string Heard() {
    std::string bytes;
    pollfd p{m_master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return bytes;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(m_master, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }
  /// The peer hangs up: reads on the slave fail from now on.
  void CloseMaster() {
    if (m_master >= 0) close(m_master);
    m_master = -1;
  }
  /// The line settings of the device as the system holds them.
  termios Settings() const {
    termios tio{};
    tcgetattr(m_slave, &tio);
    return tio;
  }

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_slavePath;
};

}  // namespace kxtest
