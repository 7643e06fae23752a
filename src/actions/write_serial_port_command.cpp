// The write-serial-port action and the port set-up it shares with the read action.
#include "actions/write_serial_port_command.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/system/serial_port.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace {

// The fixed time-outs of both actions: every read and every write waits 100 ms at most.
constexpr uint32_t kPortTimeoutMs = 100;

// The noreturn mark lets StopBitsOf end in this call without returning a value.
[[noreturn]] void ThrowResourceError(const std::wstring& message) {
  qel::Throw(CQelException::kResource, message);
}

// Exact comparison works because 1, 1.5 and 2 have exact binary forms. Another number, such as
// 1.25, is refused as "wrong stop bit parameter 1.250000".
uint8_t StopBitsOf(float stopBits) {
  if (stopBits == 1.0f) return plat::serial::kOneStopBit;
  if (stopBits == 1.5f) return plat::serial::kOne5StopBits;
  if (stopBits == 2.0f) return plat::serial::kTwoStopBits;
  ThrowResourceError(L"wrong stop bit parameter " +
                     fmt::format(L"{:.6f}", static_cast<double>(stopBits)));
}

struct WordRow {
  const wchar_t* word;
  uint8_t value;
};

// The word "none" is missing here because it also switches the parity check off; OpenPort handles
// it before searching this table.
constexpr WordRow kParities[] = {
    {L"odd", plat::serial::kOddParity},
    {L"even", plat::serial::kEvenParity},
    {L"mark", plat::serial::kMarkParity},
    {L"space", plat::serial::kSpaceParity},
};
constexpr WordRow kDtrWords[] = {
    {L"enable", plat::serial::kDtrEnable},
    {L"disable", plat::serial::kDtrDisable},
    {L"handshake", plat::serial::kDtrHandshake},
};
constexpr WordRow kRtsWords[] = {
    {L"enable", plat::serial::kRtsEnable},
    {L"disable", plat::serial::kRtsDisable},
    {L"handshake", plat::serial::kRtsHandshake},
    {L"toggle", plat::serial::kRtsToggle},
};

// The row count is deduced from the array, so one search serves tables of different lengths.
// Without a match the value is left untouched. The comparison is case-sensitive and relies on
// LoadParameters having lower-cased the words.
template <size_t N>
bool FindWord(const WordRow (&rows)[N], const std::wstring& word, uint8_t& value) {
  for (const WordRow& row : rows) {
    if (word != row.word) continue;
    value = row.value;
    return true;
  }
  return false;
}

}  // namespace

void CWriteSerialPortCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetIntAttribute(node, L"commport", m_PortNumber);
  // The default of -1 marks a missing port number, so a written -1 is refused in the same way.
  if (m_PortNumber == -1)
    qel::Throw(CQelException::kParameterNotDefined, L"Comm port parameter is empty");
  // The reader fills a signed integer, so the unsigned rate passes through a local that is stored
  // back after a successful read.
  int32_t baudRate = static_cast<int32_t>(m_BaudRate);
  if (parser->GetIntAttribute(node, L"baudrate", baudRate))
    m_BaudRate = static_cast<uint32_t>(baudRate);
  parser->GetAttribute(node, L"parity", m_Parity, true, true);
  parser->GetIntAttribute(node, L"databits", m_DataBits);
  parser->GetFloatAttribute(node, L"stopbits", m_StopBits);
  parser->GetAttribute(node, L"dtr", m_DtrControl, true, true);
  parser->GetAttribute(node, L"rts", m_RtsControl, true, true);
  parser->GetChildElementText(node, L"output", m_Output, true);
}

void CWriteSerialPortCommand::GetSystemErrorText(uint32_t code, std::wstring& text) {
  const std::wstring message = plat::WinErrorText(code);
  if (!message.empty()) text = message + L"\r\n";
}

void CWriteSerialPortCommand::ThrowSystemError(const std::wstring& what, uint32_t code) {
  // Starts empty, so a number without a system message leaves the caller's prefix as the whole
  // error text.
  std::wstring text;
  GetSystemErrorText(code, text);
  qel::Throw(CQelException::kSystem, what + text);
}

// The steps depend on their order: open, set the time-outs, read the present state, change it and
// apply it. An error on the way throws, and the owning pointer then closes the port.
std::unique_ptr<plat::SerialPort> CWriteSerialPortCommand::OpenPort(bool forRead) {
  std::unique_ptr<plat::SerialPort> port = plat::CreateSerialPort();
  // Windows needs the device prefix for port numbers above 9; port 12 is opened as "\\.\COM12".
  // The two flags are opposites, so the port is opened for one direction.
  if (!port->Open(L"\\\\.\\COM" + std::to_wstring(m_PortNumber), forRead, !forRead))
    ThrowSystemError(L"createfile error: ", port->LastError());

  plat::SerialTimeouts timeouts;
  timeouts.readTotalConstant = kPortTimeoutMs;
  timeouts.writeTotalConstant = kPortTimeoutMs;
  if (!port->SetTimeouts(timeouts)) ThrowSystemError(L"settcommtimeouts error: ", port->LastError());

  plat::SerialState state;
  // The present state is the starting point, so settings not assigned below, such as DTR and RTS
  // with empty words, keep the port's values.
  if (!port->GetState(state)) ThrowSystemError(L"getcommstate error: ", port->LastError());
  state.baudRate = m_BaudRate;
  state.stopBits = StopBitsOf(m_StopBits);
  state.byteSize = static_cast<uint8_t>(m_DataBits);
  // The narrowing cast alone would wrap 264 to 8 and pass as a valid size, so a number outside one
  // byte becomes 0.
  if (m_DataBits < 0 || m_DataBits > 255) state.byteSize = 0;  // refused when applied
  if (m_Parity == L"none") {
    state.parity = plat::serial::kNoParity;
    state.parityCheck = false;
  } else if (FindWord(kParities, m_Parity, state.parity)) {
    state.parityCheck = true;
  } else {
    ThrowResourceError(L"wrong parity parameter " + m_Parity);
  }
  // An empty word skips the search and so the error too; a word that is given must be in the
  // table.
  if (!m_DtrControl.empty() && !FindWord(kDtrWords, m_DtrControl, state.dtrControl))
    ThrowResourceError(L"wrong dtr parameter " + m_DtrControl);
  if (!m_RtsControl.empty() && !FindWord(kRtsWords, m_RtsControl, state.rtsControl))
    ThrowResourceError(L"wrong rts parameter " + m_RtsControl);
  // A line the port refuses (a speed it has no clock for, a byte size it cannot make) would
  // otherwise send and read at whatever the port was set to before.
  if (!port->SetState(state)) ThrowSystemError(L"setcommstate error: ", port->LastError());
  return port;
}

void CWriteSerialPortCommand::Execute(CPlayerContext* player) {
  // Checked before the port is opened, so a step with nothing to send does not disturb the device.
  if (m_Output.empty())
    qel::Throw(CQelException::kParameterNotDefined, L"output parameter is empty ");
  std::unique_ptr<plat::SerialPort> port = OpenPort(false);
  // Each character gives one byte, so U+20AC goes out as AC, and the byte count can be compared
  // with the written count below.
  const std::string bytes = plat::NarrowLow8(m_Output);
  uint32_t written = 0;
  if (!port->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written))
    ThrowSystemError(L"writefile error: ", port->LastError());
  // The port's write time-out can end a write early; what was not sent is a failed write.
  if (written < bytes.size()) ThrowSystemError(L"writefile error: ", plat::winerr::kTimeout);
  CLogManager::GetInstance()->WriteString(
      L"succesfully written " + std::to_wstring(written) + L" bytes to the port", kLogDebug);
  // The port is closed before the children play, so a child action can open the same port.
  port.reset();
  if (GetChildCount() > 0) Play(player);
}

std::wstring CWriteSerialPortCommand::GetLogDescription() {
  return L"Write to serial port " + std::to_wstring(m_PortNumber);
}
