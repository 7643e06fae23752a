// The write-serial-port action ("writeserialport"): opens a COM port by its number for the one
// operation, sets its line from the element (baud rate, parity, data bits, stop bits, DTR and
// RTS control, fixed time-outs), sends the output text and closes the port again. The
// read-serial-port action shares its attributes and port set-up.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <memory>
#include <string>

namespace plat {
class SerialPort;
}

class CWriteSerialPortCommand : public CCommandContainer {
 public:
  /// "commport", "baudrate", "databits" (integers), "stopbits" (float), "parity", "dtr", "rts"
  /// (expanded, lower-cased) and the "output" child's text (expanded); an absent one keeps the
  /// value it had. No port number at all: type 9 "Comm port parameter is empty".
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Sends the output, one byte per character (the low 8 bits), then plays the children. An
  /// empty output: type 9 "output parameter is empty " before the port is touched; a write
  /// that fails or that the port's time-out cuts short: type 2 "writefile error: " + the
  /// system text.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"WriteSerial"; }

  /// The system's message text of the error number as the system formats it (with its line
  /// end); text is left as it was for a number the system has no message for.
  virtual void GetSystemErrorText(uint32_t code, std::wstring& text);

  int32_t m_PortNumber = -1;  // the n of COMn; -1: not given
  std::wstring m_Output;
  uint32_t m_BaudRate = 9600;
  std::wstring m_Parity = L"none";
  int32_t m_DataBits = 8;
  float m_StopBits = 1.0f;
  std::wstring m_DtrControl;  // empty: the port's own setting stays
  std::wstring m_RtsControl;  // empty: the port's own setting stays

 protected:
  /// The port "\\.\COM<n>" opened for reading or writing with 100 ms time-outs and the line
  /// settings applied; it closes when the pointer goes. Errors: type 2 "createfile error: ",
  /// "settcommtimeouts error: " or "setcommstate error: " + the system text; type 0 "wrong
  /// stop bit parameter " + the value with six decimals, "wrong parity parameter ",
  /// "wrong dtr parameter " or "wrong rts parameter " + the word.
  std::unique_ptr<plat::SerialPort> OpenPort(bool forRead);
  [[noreturn]] void ThrowSystemError(const std::wstring& what, uint32_t code);
};
