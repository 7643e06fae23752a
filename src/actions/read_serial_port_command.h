// The read-serial-port action ("readserialport"): opens and sets up a COM port as the write
// action does, reads what the device sends until one of the element's expressions has come (or
// the line goes quiet when there are none) or the time limit passes, and stores the text.
#pragma once

#include "actions/write_serial_port_command.h"

#include <cstdint>
#include <string>
#include <vector>

class CReadSerialPortCommand : public CWriteSerialPortCommand {
 public:
  /// The write action's attributes, then every "expression" child's "expression" attribute
  /// (expanded, lower-cased, empty ones dropped; the list is made anew each time), "variable"
  /// (expanded) and "timeout" (milliseconds, the time limit of the whole read).
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Reads 256 bytes at most per read, each byte one character (Latin-1). With expressions the
  /// read ends as soon as the text, ASCII lower-cased, contains one of them; without, at the
  /// first read that brings nothing after some text came. The text goes into the variable (a
  /// string, as received) also when the read fails. Errors: a failed read, type 2 "ReadFile";
  /// the time limit passing before an expression came, type 1 "expected text was not read
  /// from serial port " + the port number + " within " + the limit + " ms".
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"ReadSerial"; }

  std::vector<std::wstring> m_Expressions;
  std::wstring m_Variable;          // where the text read goes; empty: only the log
  int32_t m_TimeLimitMs = 10000;    // "timeout"
};
