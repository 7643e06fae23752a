// Serial ports by their Windows names ("\\.\COM3", "COM3") over termios. A port name becomes a
// device path through the settings; the port is opened raw and exclusively, and its line
// settings, time-outs, reads and writes keep the meaning of the Windows communication calls
// (DCB fields, COMMTIMEOUTS, Windows error numbers), so the serial actions read as they would
// there. Every wait runs on the clock service, so a test on a virtual clock waits no real time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

// Values of the line settings, numbered as the Windows DCB numbers them.
namespace serial {
inline constexpr uint8_t kNoParity = 0;
inline constexpr uint8_t kOddParity = 1;
inline constexpr uint8_t kEvenParity = 2;
inline constexpr uint8_t kMarkParity = 3;
inline constexpr uint8_t kSpaceParity = 4;

inline constexpr uint8_t kOneStopBit = 0;
inline constexpr uint8_t kOne5StopBits = 1;
inline constexpr uint8_t kTwoStopBits = 2;

inline constexpr uint8_t kDtrDisable = 0;
inline constexpr uint8_t kDtrEnable = 1;
inline constexpr uint8_t kDtrHandshake = 2;

inline constexpr uint8_t kRtsDisable = 0;
inline constexpr uint8_t kRtsEnable = 1;
inline constexpr uint8_t kRtsHandshake = 2;
inline constexpr uint8_t kRtsToggle = 3;

inline constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
}  // namespace serial

/// The line settings of a port (the DCB fields the player uses).
struct SerialState {
  uint32_t baudRate = 9600;
  uint8_t byteSize = 8;                       //!< 5 to 8
  uint8_t parity = serial::kNoParity;         //!< serial::k...Parity
  bool parityCheck = false;                   //!< fParity: check received parity
  uint8_t stopBits = serial::kOneStopBit;     //!< serial::k...StopBit(s)
  uint8_t dtrControl = serial::kDtrEnable;    //!< serial::kDtr...
  uint8_t rtsControl = serial::kRtsEnable;    //!< serial::kRts...
};

/// Time-outs in milliseconds, as COMMTIMEOUTS has them. A read waits at most
/// readTotalMultiplier x bytes asked + readTotalConstant (no limit when both are 0), and returns
/// early when readInterval passes between two bytes (0: not used); readInterval kMaxDword with
/// both totals 0 returns at once with what has arrived. A write waits at most
/// writeTotalMultiplier x bytes + writeTotalConstant (no limit when both are 0).
struct SerialTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

/// The device path of a port name: the setting "serialdevice.com<n>" when there is one, else
/// the pattern of the setting "serialdevice" with "{n}" replaced by n and "{n-1}" by n - 1.
/// Names are "\\.\COM<n>" or "COM<n>" in any letter case; anything else gives an empty path.
std::string SerialDevicePath(const std::wstring& portName);

/// One open port. Operations return false on failure and leave a Windows error number for
/// LastError, as the Windows calls do.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  /// Opens the named port for reading, writing or both, exclusively: a port that another
  /// program (or another SerialPort) holds gives kAccessDenied, a name without a device
  /// kFileNotFound, a path that is not a terminal kInvalidFunction. The line is put into raw
  /// mode (no echo, no line editing, no character translation), receiver on, modem status
  /// ignored.
  virtual bool Open(const std::wstring& portName, bool forRead, bool forWrite) = 0;
  /// Gives the port up; nothing happens when it is not open.
  virtual void Close() = 0;
  virtual bool SetTimeouts(const SerialTimeouts& timeouts) = 0;
  virtual bool GetState(SerialState& state) = 0;
  /// Applies the line settings. A baud rate the system has no speed for, or a byte size outside
  /// 5 to 8, gives kInvalidParameter and changes nothing. One and a half stop bits select the
  /// long stop bit (the line makes 1.5 of it with 5 data bits). DTR and RTS are raised or
  /// lowered only when their control word changes; a device without modem lines keeps none to
  /// raise, which is no failure. DTR handshaking has no termios form: DTR is raised. RTS
  /// toggling uses the device's RS-485 mode when it has one, and lowers RTS otherwise.
  virtual bool SetState(const SerialState& state) = 0;
  /// Writes as much as the write time-out allows; true with written < size when it passed.
  virtual bool Write(const void* data, uint32_t size, uint32_t& written) = 0;
  /// Reads up to size bytes within the read time-outs; true with got 0 when none came.
  virtual bool Read(void* buffer, uint32_t size, uint32_t& got) = 0;
  virtual uint32_t LastError() const = 0;
};

/// A new, closed port: the termios port, or what a test installed.
std::unique_ptr<SerialPort> CreateSerialPort();
/// The termios port itself (what tests wrap).
std::unique_ptr<SerialPort> CreateTermiosSerialPort();

using SerialPortMaker = std::function<std::unique_ptr<SerialPort>()>;
/// Tests: CreateSerialPort uses the maker from now on; an empty maker restores the termios port.
void SetSerialPortMakerForTesting(SerialPortMaker maker);

}  // namespace plat
