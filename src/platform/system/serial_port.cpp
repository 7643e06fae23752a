// Serial ports over termios, with the Windows communication calls' meaning.
#include "platform/system/serial_port.h"

#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace plat {
namespace {

// Waits for the device are cut into slices of this length on the clock, so a virtual clock
// moves through a time-out at once and the system clock notices data within the slice.
constexpr int64_t kWaitSliceMs = 2;

// Speed constants are codes rather than rates on Linux, so both directions of the conversion go
// through this table.
struct SpeedRow {
  uint32_t baud;
  speed_t speed;
};

constexpr SpeedRow kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Exact matches only: 9600 gives B9600, while 9601 returns false and leaves speed untouched.
bool SpeedOf(uint32_t baud, speed_t& speed) {
  for (const SpeedRow& row : kSpeeds) {
    if (row.baud != baud) continue;
    speed = row.speed;
    return true;
  }
  return false;
}

// Gives 0 for a speed outside the table, which GetState passes on as the baud rate.
uint32_t BaudOf(speed_t speed) {
  for (const SpeedRow& row : kSpeeds) {
    if (row.speed == speed) return row.baud;
  }
  return 0;
}

// Accepts "COM3" and "\\.\COM3" in any letter case. At least one digit must follow, and nothing
// else may. On false, number may hold a partial value.
bool ParsePortNumber(const std::wstring& portName, long& number) {
  std::wstring name = portName;
  if (name.rfind(L"\\\\.\\", 0) == 0) name = name.substr(4);
  if (name.size() < 4 || !EqualsNoCase(name.substr(0, 3), L"COM")) return false;
  number = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    // The bound is tested before the multiplication: 100000000 may still take one digit, giving at
    // most 1000000009, which fits a 32-bit long.
    if (!IsAsciiDigit(name[i]) || number > 100000000) return false;
    number = number * 10 + (name[i] - L'0');
  }
  return true;
}

// The search resumes after the inserted text, so a replacement is not scanned again. The searched
// text must not be empty, or the loop would not end.
void ReplaceAllOf(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Modem-line calls that a device without modem lines (a pseudo terminal, some USB adapters)
// refuses in these ways change nothing there and are no failure.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

// Holds one terminal descriptor, non-blocking throughout; blocking behaviour is built in Read and
// Write from the stored time-outs. While m_fd is -1 the port is closed, and the state, time-out
// and transfer calls fail with kInvalidHandle.
class TermiosSerialPort : public SerialPort {
 public:
  ~TermiosSerialPort() override { Close(); }

  // Closes the current port first, so a failed Open leaves none open. The new descriptor stays
  // local until every required step has succeeded, and each failure path closes it itself.
  bool Open(const std::wstring& portName, bool forRead, bool forWrite) override {
    Close();
    const std::string path = SerialDevicePath(portName);
    if (path.empty()) return Fail(winerr::kFileNotFound);
    // O_NOCTTY stops the device from becoming the controlling terminal. O_NONBLOCK keeps open from
    // waiting for a carrier and makes idle transfers answer EAGAIN, which Read and Write depend
    // on.
    int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    flags |= forRead && forWrite ? O_RDWR : forWrite ? O_WRONLY : O_RDONLY;
    const int fd = ::open(path.c_str(), flags);
    // EBUSY is the answer of a terminal in exclusive mode, hence the same code as for a port in
    // use.
    if (fd < 0) return Fail(errno == EBUSY ? winerr::kAccessDenied : WinErrorFromErrno(errno));
    if (!::isatty(fd)) {
      ::close(fd);
      return Fail(winerr::kInvalidFunction);
    }
    // No sharing: the advisory lock keeps out other users of this layer whoever they run as,
    // the terminal's exclusive mode keeps out other programs (except privileged ones).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      return Fail(err == EWOULDBLOCK ? winerr::kAccessDenied : WinErrorFromErrno(err));
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
      const int err = errno;
      ::close(fd);
      return Fail(WinErrorFromErrno(err));
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores the carrier line, so a device without one still works; CREAD turns the
    // receiver on. The speed is left as found until SetState.
    tio.c_cflag |= CLOCAL | CREAD;
    // One byte at least per read: with the descriptor not blocking, an empty line then answers
    // EAGAIN and an end of file is left to mean a device that went away.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
      const int err = errno;
      ::close(fd);
      return Fail(WinErrorFromErrno(err));
    }
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    // Time-outs do not carry over from a port opened earlier on this object.
    m_timeouts = SerialTimeouts{};
    return true;
  }

  void Close() override {
    if (m_fd < 0) return;
    // The exclusive mode belongs to the terminal, not to this descriptor: give it back, or
    // the next open of a terminal that someone else keeps open would be refused.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
  }

  // Kept in this object only, not in the terminal; each Read or Write computes its limits from
  // them when it starts.
  bool SetTimeouts(const SerialTimeouts& timeouts) override {
    if (m_fd < 0) return Fail(winerr::kInvalidHandle);
    m_timeouts = timeouts;
    return true;
  }

  // Combines two sources: termios for speed, framing and parity, and the modem-line call for DTR
  // and RTS. It has no case for DTR handshaking or RTS toggling, so those are never reported.
  bool GetState(SerialState& state) override {
    if (m_fd < 0) return Fail(winerr::kInvalidHandle);
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) return FailErrno();
    state.baudRate = BaudOf(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
      case CS5: state.byteSize = 5; break;
      case CS6: state.byteSize = 6; break;
      case CS7: state.byteSize = 7; break;
      default: state.byteSize = 8; break;
    }
    // CMSPAR turns odd and even into mark and space: PARENB with CMSPAR alone is space parity, and
    // adding PARODD makes it mark.
    const tcflag_t c = tio.c_cflag;
    if (!(c & PARENB))
      state.parity = serial::kNoParity;
    else if (c & CMSPAR)
      state.parity = (c & PARODD) ? serial::kMarkParity : serial::kSpaceParity;
    else
      state.parity = (c & PARODD) ? serial::kOddParity : serial::kEvenParity;
    state.parityCheck = (tio.c_iflag & INPCK) != 0;
    // One flag stands for both longer stop lengths; with 5 data bits it is reported as one and a
    // half.
    if (!(c & CSTOPB))
      state.stopBits = serial::kOneStopBit;
    else
      state.stopBits = state.byteSize == 5 ? serial::kOne5StopBits : serial::kTwoStopBits;
    int lines = TIOCM_DTR | TIOCM_RTS;  // what a device without modem lines reports
    // A device without modem lines leaves the preset value in place, so both lines read as
    // enabled.
    if (::ioctl(m_fd, TIOCMGET, &lines) != 0 && !NoModemLines(errno)) return FailErrno();
    state.dtrControl = (lines & TIOCM_DTR) ? serial::kDtrEnable : serial::kDtrDisable;
    if (c & CRTSCTS)
      state.rtsControl = serial::kRtsHandshake;
    else
      state.rtsControl = (lines & TIOCM_RTS) ? serial::kRtsEnable : serial::kRtsDisable;
    return true;
  }

  // Checks the values before touching the device, then applies termios, then the modem lines. A
  // failure on a line leaves the new termios settings in force.
  bool SetState(const SerialState& state) override {
    if (m_fd < 0) return Fail(winerr::kInvalidHandle);
    speed_t speed;
    if (!SpeedOf(state.baudRate, speed)) return Fail(winerr::kInvalidParameter);
    tcflag_t size;
    switch (state.byteSize) {
      case 5: size = CS5; break;
      case 6: size = CS6; break;
      case 7: size = CS7; break;
      case 8: size = CS8; break;
      default: return Fail(winerr::kInvalidParameter);
    }
    if (state.parity > serial::kSpaceParity || state.stopBits > serial::kTwoStopBits ||
        state.dtrControl > serial::kDtrHandshake || state.rtsControl > serial::kRtsToggle)
      return Fail(winerr::kInvalidParameter);

    // The earlier state tells which lines have to change, so an unchanged DTR or RTS setting
    // causes no line call below.
    SerialState before;
    if (!GetState(before)) return false;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) return FailErrno();
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // All framing bits are cleared before the new ones are set, or an old parity or stop flag
    // would survive. Other flags, such as CLOCAL and CREAD from Open, stay.
    tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS)) | size;
    switch (state.parity) {
      case serial::kOddParity: tio.c_cflag |= PARENB | PARODD; break;
      case serial::kEvenParity: tio.c_cflag |= PARENB; break;
      case serial::kMarkParity: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case serial::kSpaceParity: tio.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (state.parityCheck)
      tio.c_iflag |= INPCK;
    else
      tio.c_iflag &= ~INPCK;
    if (state.stopBits != serial::kOneStopBit) tio.c_cflag |= CSTOPB;
    if (state.rtsControl == serial::kRtsHandshake) tio.c_cflag |= CRTSCTS;
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) return FailErrno();

    if (state.dtrControl != before.dtrControl &&
        !SetLine(TIOCM_DTR, state.dtrControl != serial::kDtrDisable))
      return false;
    if (state.rtsControl != before.rtsControl && !ApplyRts(state.rtsControl)) return false;
    return true;
  }

  // Running out of time is not a failure: the result is true with written below size, so callers
  // must compare the two.
  bool Write(const void* data, uint32_t size, uint32_t& written) override {
    written = 0;
    if (m_fd < 0) return Fail(winerr::kInvalidHandle);
    // Multiplier times size plus constant, widened first to avoid 32-bit overflow. With 2 ms per
    // byte, 50 bytes and a constant of 100 the limit is 200 ms; a sum of 0 means no deadline.
    const uint64_t limit = uint64_t(m_timeouts.writeTotalMultiplier) * size +
                           m_timeouts.writeTotalConstant;
    Clock& clock = GetClock();
    const int64_t deadline = clock.SteadyMillis() + static_cast<int64_t>(limit);
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (written < size) {
      const ssize_t n = ::write(m_fd, bytes + written, size - written);
      if (n > 0) {
        written += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return FailErrno();
      if (!WaitSlice(clock, limit == 0 ? -1 : deadline)) break;
    }
    return true;
  }

  // Ends when the buffer is full, at the total limit, after a long enough gap between bytes, or at
  // once in polling mode. All of these return true, possibly with got below size.
  bool Read(void* buffer, uint32_t size, uint32_t& got) override {
    got = 0;
    if (m_fd < 0) return Fail(winerr::kInvalidHandle);
    const SerialTimeouts& t = m_timeouts;
    // Polling mode: takes what has already arrived and does not wait.
    const bool atOnce = t.readInterval == serial::kMaxDword && t.readTotalMultiplier == 0 &&
                        t.readTotalConstant == 0;
    const uint64_t limit = uint64_t(t.readTotalMultiplier) * size + t.readTotalConstant;
    // Zero switches the gap test off, and kMaxDword is a marker rather than a length.
    const bool useInterval = t.readInterval != 0 && t.readInterval != serial::kMaxDword;
    Clock& clock = GetClock();
    const int64_t deadline = clock.SteadyMillis() + static_cast<int64_t>(limit);
    int64_t lastByte = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (got < size) {
      const ssize_t n = ::read(m_fd, bytes + got, size - got);
      if (n > 0) {
        got += static_cast<uint32_t>(n);
        lastByte = clock.SteadyMillis();
        continue;
      }
      // An end of file: the device went away (a hung-up terminal, an unplugged adapter).
      if (n == 0) return Fail(winerr::kGenFailure);
      if (errno != EAGAIN && errno != EINTR) return FailErrno();
      if (atOnce) break;
      // The gap counts only after a first byte, as lastByte means nothing before. With an interval
      // of 20 and a total of 500, a lone byte at 100 ms ends the read near 120 ms; silence lasts
      // until 500.
      if (useInterval && got > 0 && clock.SteadyMillis() - lastByte >= t.readInterval) break;
      if (!WaitSlice(clock, limit == 0 ? -1 : deadline)) break;
    }
    return true;
  }

  uint32_t LastError() const override { return m_lastError; }

 private:
  bool Fail(uint32_t code) {
    m_lastError = code;
    return false;
  }
  // Must directly follow the failed call, before anything else can change errno.
  bool FailErrno() { return Fail(WinErrorFromErrno(errno)); }

  // One slice of waiting; false once the deadline (-1: none) has passed.
  static bool WaitSlice(Clock& clock, int64_t deadline) {
    int64_t slice = kWaitSliceMs;
    if (deadline >= 0) {
      const int64_t left = deadline - clock.SteadyMillis();
      if (left <= 0) return false;
      // The last slice is shortened to the time left, so the wait does not ask for sleep past the
      // deadline.
      slice = std::min(slice, left);
    }
    clock.SleepMs(slice);
    return true;
  }

  // Sets or clears just the given line and leaves the others alone. A device without modem lines
  // counts as success.
  bool SetLine(int line, bool on) {
    if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0 || NoModemLines(errno)) return true;
    return FailErrno();
  }

  // Settles RS-485 mode before the line itself, since an enabled mode would go on driving RTS.
  bool ApplyRts(uint8_t control) {
    serial_rs485 rs485{};
    const bool hasRs485 = ::ioctl(m_fd, TIOCGRS485, &rs485) == 0;
    if (hasRs485) {
      // RS-485 mode drives RTS by itself; it is on exactly for toggling.
      if (control == serial::kRtsToggle)
        rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
      else
        rs485.flags &= ~SER_RS485_ENABLED;
      if (::ioctl(m_fd, TIOCSRS485, &rs485) != 0 && !NoModemLines(errno)) return FailErrno();
    }
    switch (control) {
      case serial::kRtsEnable: return SetLine(TIOCM_RTS, true);
      case serial::kRtsDisable: return SetLine(TIOCM_RTS, false);
      // With RS-485 the driver already has the line, so it is not touched here.
      case serial::kRtsToggle: return hasRs485 || SetLine(TIOCM_RTS, false);
      default: return true;  // handshaking: the line discipline drives RTS
    }
  }

  int m_fd = -1;
  SerialTimeouts m_timeouts;
  // Changed only by Fail: a later success leaves the earlier code, so it has meaning only right
  // after a false result.
  uint32_t m_lastError = winerr::kSuccess;
};

// Guards g_maker, which may be replaced while another thread creates a port.
std::mutex g_makerLock;
SerialPortMaker g_maker;

}  // namespace

// A setting for the single port wins over the general pattern. Its key uses the parsed number, so
// "COM3" and "com03" both look up the suffix ".com3". An invalid name gives an empty path, which
// Open reports as kFileNotFound.
std::string SerialDevicePath(const std::wstring& portName) {
  long number = 0;
  if (!ParsePortNumber(portName, number)) return std::string();
  const Settings& settings = Settings::Instance();
  const std::wstring own = settings.Get(std::wstring(setting::kSerialDevice) + L".com" +
                                        std::to_wstring(number));
  if (!own.empty()) return ToUtf8(own);
  std::wstring pattern = settings.Get(setting::kSerialDevice);
  // For COM1 a pattern ending in "ttyS{n-1}" gives "ttyS0", and one ending in "tty{n}" gives
  // "tty1".
  ReplaceAllOf(pattern, L"{n-1}", std::to_wstring(number - 1));
  ReplaceAllOf(pattern, L"{n}", std::to_wstring(number));
  return ToUtf8(pattern);
}

std::unique_ptr<SerialPort> CreateTermiosSerialPort() {
  return std::make_unique<TermiosSerialPort>();
}

// The maker runs with the lock held, so it must not call this function or
// SetSerialPortMakerForTesting, which would lock the same mutex again. It may call
// CreateTermiosSerialPort.
std::unique_ptr<SerialPort> CreateSerialPort() {
  std::lock_guard<std::mutex> lock(g_makerLock);
  if (g_maker) return g_maker();
  return CreateTermiosSerialPort();
}

// An empty maker brings the termios port back; ports already created are not affected.
void SetSerialPortMakerForTesting(SerialPortMaker maker) {
  std::lock_guard<std::mutex> lock(g_makerLock);
  g_maker = std::move(maker);
}

}  // namespace plat
