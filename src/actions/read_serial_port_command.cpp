// The read-serial-port action.
#include "actions/read_serial_port_command.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/system/serial_port.h"
#include "platform/base/text_codec.h"

namespace {

constexpr uint32_t kReadChunk = 256;

// Plain substring search, case-sensitive, so both sides must already be lower case. An empty
// expression would match any text at once, which is why LoadParameters drops empty ones.
bool ContainsAny(const std::wstring& lowerText, const std::vector<std::wstring>& expressions) {
  for (const std::wstring& expression : expressions) {
    if (lowerText.find(expression) != std::wstring::npos) return true;
  }
  return false;
}

}  // namespace

void CReadSerialPortCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  CWriteSerialPortCommand::LoadParameters(parser, node);
  m_Expressions.clear();
  for (const xml::Node& child : node.Children()) {
    if (child.Type() != xml::NodeType::Element) continue;
    std::wstring name;
    parser->GetNodeName(child, name);
    if (name != L"expression") continue;
    std::wstring expression;
    parser->GetAttribute(child, L"expression", expression, true, true);
    if (!expression.empty()) m_Expressions.push_back(expression);
  }
  parser->GetAttribute(node, L"variable", m_Variable, false, true);
  parser->GetIntAttribute(node, L"timeout", m_TimeLimitMs);
}

void CReadSerialPortCommand::Execute(CPlayerContext* player) {
  std::unique_ptr<plat::SerialPort> port = OpenPort(true);
  plat::Clock& clock = plat::GetClock();
  const int64_t start = clock.SteadyMillis();
  std::wstring text;
  std::wstring lowerText;
  bool found = false;
  bool failed = false;
  for (;;) {
    char buffer[kReadChunk];
    uint32_t got = 0;
    if (!port->Read(buffer, kReadChunk, got)) {
      failed = true;
      break;
    }
    if (got > 0) {
      const std::wstring piece = plat::WidenLatin1(std::string_view(buffer, got));
      text += piece;
      // Only the new piece is converted, but the search covers everything received so far. An
      // expression split over two reads is therefore found: "O" followed by "K" matches "ok".
      lowerText += plat::ToLowerAscii(piece);
      if (!m_Expressions.empty() && ContainsAny(lowerText, m_Expressions)) {
        found = true;
        break;
      }
    } else if (m_Expressions.empty() && !text.empty()) {
      // Silence before the first byte does not end the read; the loop then goes on until the time
      // limit.
      break;  // the device has said what it had to say
    }
    // Tested after a read, so at least one read is made even with a limit of 0, and the time spent
    // inside a read can carry the total past the limit. A match in the last piece has already left
    // the loop and counts as found.
    if (clock.SteadyMillis() - start >= m_TimeLimitMs) break;
  }
  // Closes the port before the variable is set and before either error is thrown.
  port.reset();

  CLogManager::GetInstance()->WriteString(
      L"read " + std::to_wstring(text.size()) + L" bytes from the port", kLogDebug);
  // Stored ahead of the error checks, so the scenario can still look at partial text after a
  // failure.
  if (!m_Variable.empty() && player->GetVariableManager())
    player->GetVariableManager()->SetStringVariable(m_Variable, text, L"script");
  if (failed) qel::Throw(CQelException::kSystem, L"ReadFile");
  // Without expressions, running out of time is no error, and the variable may simply receive an
  // empty text.
  if (!m_Expressions.empty() && !found)
    qel::Throw(CQelException::kExecution,
                            L"expected text was not read from serial port " +
                                std::to_wstring(m_PortNumber) + L" within " +
                                std::to_wstring(m_TimeLimitMs) + L" ms");
}

std::wstring CReadSerialPortCommand::GetLogDescription() {
  return L"Read from serial port " + std::to_wstring(m_PortNumber);
}
