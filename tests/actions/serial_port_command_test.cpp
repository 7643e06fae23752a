// The serial-port actions against a pseudo-terminal peer: what the peer hears and says, the line
// set from the attributes (seen by the device and by a recorder around the port), the texts of
// every failure, the port given back on every way out, and reads that end on an expression, a
// quiet line or the time limit, on the virtual clock.
#include "actions/read_serial_port_command.h"
#include "actions/write_serial_port_command.h"

#include "../core/base/log_capture.h"
#include "../test_support.h"
#include "../platform/serial_pty.h"
#include "platform/base/clock.h"
#include "platform/system/serial_port.h"
#include "platform/base/text_codec.h"
#include "action_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using kxtest::ActionRun;
using kxtest::ExpectQelError;
using kxtest::PtyPair;
using kxtest::ScopedSetting;
namespace serial = plat::serial;

// Wraps the real port and records the names opened and the line settings applied.
struct PortRecord {
  // The recorder adds a name before the real port tries it, so a refused open is listed too. Names
  // are kept as the action spelt them, prefix included.
  std::vector<std::wstring> opened;
  // Filled before the device sees the state, so a refused setting is also listed.
  std::vector<plat::SerialState> applied;
  std::function<void()> afterSetUp;  // runs once the line is set
};

// A pass-through around a new termios port: apart from the two calls that record, each override
// hands its arguments and result on unchanged. Errors and timing the action meets are therefore
// those of the real port on the pty.
class RecordingPort : public plat::SerialPort {
 public:
  // Keeps a reference to the record, which must outlive the port. Tests that start afresh assign a
  // new PortRecord to the same object, so the reference stays valid.
  explicit RecordingPort(PortRecord& record)
      : m_record(record), m_port(plat::CreateTermiosSerialPort()) {}
  bool Open(const std::wstring& name, bool forRead, bool forWrite) override {
    m_record.opened.push_back(name);
    return m_port->Open(name, forRead, forWrite);
  }
  void Close() override { m_port->Close(); }
  bool SetTimeouts(const plat::SerialTimeouts& t) override { return m_port->SetTimeouts(t); }
  bool GetState(plat::SerialState& s) override { return m_port->GetState(s); }
  bool SetState(const plat::SerialState& s) override {
    // The order matters: the state is noted first, then applied, and only then does the hook run,
    // so a hook that breaks the peer cannot spoil the set-up. The result is held in a local and
    // returned as the port gave it; the hook runs after a refused state too.
    m_record.applied.push_back(s);
    const bool set = m_port->SetState(s);
    if (m_record.afterSetUp) m_record.afterSetUp();
    return set;
  }
  bool Write(const void* d, uint32_t n, uint32_t& w) override { return m_port->Write(d, n, w); }
  bool Read(void* b, uint32_t n, uint32_t& g) override { return m_port->Read(b, n, g); }
  uint32_t LastError() const override { return m_port->LastError(); }

 private:
  PortRecord& m_record;
  std::unique_ptr<plat::SerialPort> m_port;
};

// A pty as COM5, a virtual clock and a recorder for each test.
class SerialPortCommand : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, not of this list: pty comes before
  // m_device, so Slave() can ask it for its path here. Moving m_device above pty would read an
  // object that does not exist yet.
  SerialPortCommand() : m_useClock(clock), m_device(L"serialdevice.com5", Slave()) {
    // Every port the action asks for is a new RecordingPort, and all of them report into the
    // fixture's single record.
    plat::SetSerialPortMakerForTesting(
        [this] { return std::make_unique<RecordingPort>(record); });
  }
  // The maker captures this fixture, so it has to be taken out before the fixture goes away;
  // otherwise the next port made would use a dead object.
  ~SerialPortCommand() override { plat::SetSerialPortMakerForTesting(nullptr); }

  std::wstring Slave() { return plat::FromUtf8(pty.SlavePath()); }
  // The port can be taken again: the action gave it back.
  void ExpectPortFree() {
    // The probe is made directly, past the recorder, so it leaves the recorded names alone. It is
    // released at the end of this function, and a test can run its action again afterwards.
    auto port = plat::CreateTermiosSerialPort();
    EXPECT_TRUE(port->Open(L"COM5", true, true)) << "the action kept the port";
  }

  // Declared before the ScopedClock that installs it, so it is destroyed after that one and is
  // never in use when gone.
  plat::VirtualClock clock;
  plat::ScopedClock m_useClock;
  PtyPair pty;
  ScopedSetting m_device;
  PortRecord record;
  ActionRun run;
};

TEST_F(SerialPortCommand, WriteSendsOneBytePerCharacter) {
  kxtest::LogCapture log(2);
  run.Set(L"p", L"5");
  run.Set(L"who", L"Zo\u00e9");
  // The line end is written as character references because an XML parser turns a literal CR LF
  // into a single LF, and the CR would never reach the port.
  auto action = run.Load<CWriteSerialPortCommand>(
      L"<command type='writeserialport' commport='%p%'>"
      L"<output xml:space='preserve'>hi %who% \u20ac&#13;&#10;</output></command>");
  run.Run(*action);
  // The action opens the port by its device-prefixed name, while ExpectPortFree uses plain COM5;
  // both reach the pty through the serialdevice.com5 setting.
  EXPECT_EQ(record.opened, std::vector<std::wstring>{L"\\\\.\\COM5"});
  // U+00E9 is one byte 0xE9, U+20AC keeps its low byte 0xAC; the line end is sent as written.
  EXPECT_EQ(pty.Heard(), "hi Zo\xe9 \xac\r\n");
  const auto lines = log.Lines();
  // The whole line is compared. Ten bytes are "hi ", "Zo" with its accented letter, a space, the
  // euro sign's byte, CR and LF: 3 + 3 + 1 + 1 + 2.
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"succesfully written 10 bytes to the port"),
            lines.end());
  EXPECT_EQ(action->GetLogDescription(), L"Write to serial port 5");
  EXPECT_EQ(action->GetBalloonText(), L"Write to serial port 5");
  EXPECT_EQ(action->GetTypeName(), L"WriteSerial");
  ExpectPortFree();
}

TEST_F(SerialPortCommand, TwoDigitPortNumbersNameTheirOwnDevice) {
  // COM5 and COM11 both lead to the same pty here, so the peer's text does not show which name was
  // used; the recorded name does.
  ScopedSetting eleven(L"serialdevice.com11", Slave());
  run.Set(L"p", L"11");
  auto action = run.Load<CWriteSerialPortCommand>(
      L"<command type='writeserialport' commport='%p%'><output>x</output></command>");
  run.Run(*action);
  EXPECT_EQ(record.opened, std::vector<std::wstring>{L"\\\\.\\COM11"});
  EXPECT_EQ(pty.Heard(), "x");
}

TEST_F(SerialPortCommand, AttributesSetTheLine) {
  struct Row {
    const char* name;
    const wchar_t* attributes;
    uint32_t baud;
    uint8_t size;
    uint8_t parity;
    bool parityCheck;
    uint8_t stop;
    int dtr;  // -1: the port's own
    int rts;  // -1: the port's own
  };
  // Each row names only the attributes it changes, so the other columns also check the defaults:
  // 9600 baud, 8 data bits, no parity, one stop bit. Words are mixed in letter case because the
  // action takes them in any case, such as EVEN, Mark and HANDSHAKE.
  const Row rows[] = {
      {"defaults", L"", 9600, 8, serial::kNoParity, false, serial::kOneStopBit, -1, -1},
      {"upper-case parity word", L"baudrate='19200' parity='EVEN' databits='7'", 19200, 7,
       serial::kEvenParity, true, serial::kOneStopBit, -1, -1},
      {"one and a half stop bits", L"stopbits='1.5' databits='5' parity='Mark'", 9600, 5,
       serial::kMarkParity, true, serial::kOne5StopBits, -1, -1},
      {"two stop bits, odd, space", L"stopbits='2' parity='odd'", 9600, 8, serial::kOddParity,
       true, serial::kTwoStopBits, -1, -1},
      {"rts toggle", L"rts='toggle' parity='space'", 9600, 8, serial::kSpaceParity, true,
       serial::kOneStopBit, -1, serial::kRtsToggle},
      {"dtr and rts words", L"dtr='Disable' rts='HANDSHAKE'", 9600, 8, serial::kNoParity, false,
       serial::kOneStopBit, serial::kDtrDisable, serial::kRtsHandshake},
      {"dtr handshake, rts disable", L"dtr='handshake' rts='disable'", 9600, 8,
       serial::kNoParity, false, serial::kOneStopBit, serial::kDtrHandshake, serial::kRtsDisable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts the row with an empty record, so the count of applied states below belongs to this
    // row alone.
    record = PortRecord{};
    plat::SerialState own;
    {
      // Reads the line's own DTR and RTS modes before the action touches them, for the rows with
      // -1. The inner block releases this port first, since a port held elsewhere would make the
      // action's open fail with access denied.
      auto port = plat::CreateTermiosSerialPort();
      ASSERT_TRUE(port->Open(L"COM5", true, false));
      ASSERT_TRUE(port->GetState(own));
    }
    auto action = run.Load<CWriteSerialPortCommand>(L"<command type='writeserialport' commport='5' " +
                                                    std::wstring(row.attributes) +
                                                    L"><output>x</output></command>");
    run.Run(*action);
    // Exactly one state may be applied per run. It is an ASSERT because the next line takes
    // element 0, which an empty list does not have.
    ASSERT_EQ(record.applied.size(), 1u);
    const plat::SerialState& s = record.applied[0];
    EXPECT_EQ(s.baudRate, row.baud);
    EXPECT_EQ(s.byteSize, row.size);
    EXPECT_EQ(s.parity, row.parity);
    // Parity checking follows the parity word: off in rows without one, on for even, odd, mark and
    // space.
    EXPECT_EQ(s.parityCheck, row.parityCheck);
    EXPECT_EQ(s.stopBits, row.stop);
    // With -1 the applied mode must equal the one read beforehand, which shows the action starts
    // from the port's state and changes only what is asked. With a mode given, as in "toggle" for
    // RTS, the other line still keeps its own.
    EXPECT_EQ(s.dtrControl, row.dtr < 0 ? own.dtrControl : row.dtr);
    EXPECT_EQ(s.rtsControl, row.rts < 0 ? own.rtsControl : row.rts);
    // The device holds the line the action set.
    const termios tio = pty.Settings();
    // The table holds two speeds only, so this choice covers it; a row with a third speed needs
    // its own constant here.
    EXPECT_EQ(cfgetospeed(&tio), row.baud == 19200 ? speed_t(B19200) : speed_t(B9600));
    EXPECT_EQ((tio.c_iflag & INPCK) != 0, row.parityCheck);
    // Every row expects a single "x", so Heard() has to give only what came since the row before.
    EXPECT_EQ(pty.Heard(), "x");
  }
}

TEST_F(SerialPortCommand, FailuresSayWhatWasWrongAndGiveThePortBack) {
  struct Row {
    const char* name;
    const wchar_t* element;
    int type;
    const wchar_t* text;
    // Tells whether an open was tried, not whether it succeeded: "no such port" is true because
    // the recorder notes the name first. It is false only where the element fails its own checks
    // before the port is touched.
    bool opened;
  };
  // The rows follow the action's order of work: missing attributes before the open (9), wrong
  // words after it (0), and refused port calls (2) with the system's text and its line end. The
  // texts show how values are read: stop bits come back as a number, 3 as 3.000000, and the RTS
  // word in lower case, On as on.
  const Row rows[] = {
      {"no port number", L"<command type='writeserialport'><output>x</output></command>", 9,
       L"Comm port parameter is empty", false},
      {"no output", L"<command type='writeserialport' commport='5'/>", 9,
       L"output parameter is empty ", false},
      {"empty output", L"<command type='writeserialport' commport='5'><output></output></command>",
       9, L"output parameter is empty ", false},
      {"parity 7", L"<command type='writeserialport' commport='5' parity='7'><output>x</output></command>",
       0, L"wrong parity parameter 7", true},
      {"stop bits 3", L"<command type='writeserialport' commport='5' stopbits='3'><output>x</output></command>",
       0, L"wrong stop bit parameter 3.000000", true},
      {"dtr word", L"<command type='writeserialport' commport='5' dtr='toggle'><output>x</output></command>",
       0, L"wrong dtr parameter toggle", true},
      {"rts word", L"<command type='readserialport' commport='5' rts='On'/>", 0,
       L"wrong rts parameter on", true},
      {"no such port", L"<command type='writeserialport' commport='6'><output>x</output></command>", 2,
       L"createfile error: The system cannot find the file specified.\r\n", true},
      {"port 0", L"<command type='readserialport' commport='0'/>", 2,
       L"createfile error: The system cannot find the file specified.\r\n", true},
      {"speed the line has not", L"<command type='writeserialport' commport='5' baudrate='12345'><output>x</output></command>",
       2, L"setcommstate error: The parameter is incorrect.\r\n", true},
      {"nine data bits", L"<command type='readserialport' commport='5' databits='9'/>", 2,
       L"setcommstate error: The parameter is incorrect.\r\n", true},
  };
  ScopedSetting none(L"serialdevice.com6", L"/nonexistent/serial");
  // COM0 has no setting of its own and falls to this pattern. Both settings point below a folder
  // that does not exist, so the result does not depend on the serial devices of the machine
  // running the test.
  ScopedSetting pattern(L"serialdevice", L"/nonexistent/ttyS{n-1}");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    record = PortRecord{};
    // A new run per row keeps variables and state of a failed action out of the next one.
    ActionRun fresh;
    // The element's type word picks the class to load. A read action fits the write action's
    // pointer because it derives from it.
    const bool read = std::wstring(row.element).find(L"readserialport") != std::wstring::npos;
    std::unique_ptr<CWriteSerialPortCommand> action;
    if (read)
      action = fresh.Load<CReadSerialPortCommand>(row.element);
    else
      action = fresh.Load<CWriteSerialPortCommand>(row.element);
    ExpectQelError([&] { fresh.Run(*action); }, row.type, row.text);
    EXPECT_EQ(!record.opened.empty(), row.opened);
    // Checked after every row, also where the failure came between the open and the first byte,
    // which is where an early exit could leave the port held.
    ExpectPortFree();
  }
  // All rows share one pty, so one look at the end covers them all.
  EXPECT_EQ(pty.Heard(), "") << "nothing was sent";
}

TEST_F(SerialPortCommand, APortHeldElsewhereIsAccessDenied) {
  // Kept open until the test ends, so the action meets a port in use; released earlier, the run
  // would simply succeed.
  auto holder = plat::CreateTermiosSerialPort();
  ASSERT_TRUE(holder->Open(L"COM5", true, true));
  auto action = run.Load<CWriteSerialPortCommand>(
      L"<command type='writeserialport' commport='5'><output>x</output></command>");
  ExpectQelError([&] { run.Run(*action); }, 2, L"createfile error: Access is denied.\r\n");
}

TEST_F(SerialPortCommand, SystemTextsKeepTheirLineEndAndUnknownNumbersLeaveTheText) {
  // No element is loaded: the lookup needs only the number and the text to fill.
  CWriteSerialPortCommand action;
  std::wstring text = L"before";
  // The unknown number goes first, while the text still holds a known word; a lookup that cleared
  // its output before searching would show here.
  action.GetSystemErrorText(999999, text);
  EXPECT_EQ(text, L"before");
  action.GetSystemErrorText(5, text);
  EXPECT_EQ(text, L"Access is denied.\r\n");
}

TEST_F(SerialPortCommand, ReadEndsWhenAnExpressionHasCome) {
  // More than one read's worth of bytes before the answer, the answer in another letter case.
  const std::string noise(300, '.');
  // The peer speaks before the action starts, 316 bytes in all: 300 dots and 16 of answer. "OK" is
  // near the end, so the text has to be gathered over several reads before it can match.
  pty.Say(noise + "+CSQ: 23,0\r\nOK\r\n");
  auto action = run.Load<CReadSerialPortCommand>(
      L"<command type='readserialport' commport='5' variable='reply' timeout='5000'>"
      L"<expression expression='ERROR'/><expression expression=''/>"
      L"<expression expression='%want%'/></command>");
  // Set after loading and before running, so the expression can only get its value at execution.
  run.Set(L"want", L"Ok");
  const int64_t start = clock.SteadyMillis();
  run.Run(*action);
  // The empty expression is dropped, since an empty text would be found in anything and end the
  // read at once. The rest are lower-cased for the comparison; "ok" then finds "OK".
  EXPECT_EQ(action->m_Expressions, (std::vector<std::wstring>{L"error", L"ok"}));
  // Only the comparison ignores letter case; the variable gets the text as it came.
  EXPECT_EQ(run.Value(L"reply"), plat::FromUtf8(noise) + L"+CSQ: 23,0\r\nOK\r\n");
  // Less than the limit means the match ended the read, not the timeout.
  EXPECT_LT(clock.SteadyMillis() - start, 5000);
  EXPECT_EQ(action->GetLogDescription(), L"Read from serial port 5");
  EXPECT_EQ(action->GetTypeName(), L"ReadSerial");
  ExpectPortFree();
  // The list is made anew at every execution.
  pty.Say("ok");
  // Fresh text lets the second run end on a match instead of failing at the limit. Two expressions
  // afterwards, not four, show that the first run's list was not added to.
  run.Run(*action);
  EXPECT_EQ(action->m_Expressions.size(), 2u);
}

TEST_F(SerialPortCommand, ReadWithoutExpressionsEndsWhenTheLineGoesQuiet) {
  pty.Say("caf\xe9\n");
  auto action = run.Load<CReadSerialPortCommand>(
      L"<command type='readserialport' commport='5' variable='reply'/>");
  const int64_t start = clock.SteadyMillis();
  run.Run(*action);
  // Each byte becomes the character of the same number, 0xE9 giving U+00E9. Read as UTF-8 that
  // lone byte would be malformed.
  EXPECT_EQ(run.Value(L"reply"), L"caf\u00e9\n");
  EXPECT_EQ(clock.SteadyMillis() - start, 200) << "one read with the bytes, one quiet read";
}

TEST_F(SerialPortCommand, ReadStopsAtTheTimeLimit) {
  pty.Say("BUSY");
  auto action = run.Load<CReadSerialPortCommand>(
      L"<command type='readserialport' commport='5' variable='reply' timeout='1000'>"
      L"<expression expression='ready'/></command>");
  const int64_t start = clock.SteadyMillis();
  ExpectQelError([&] { run.Run(*action); }, 1,
                 L"expected text was not read from serial port 5 within 1000 ms");
  // The exact figure matters: a last read waiting its full time past the limit would give more
  // than 1000.
  EXPECT_EQ(clock.SteadyMillis() - start, 1000);
  EXPECT_EQ(run.Value(L"reply"), L"BUSY") << "what came is kept";
  ExpectPortFree();

  // Without expressions a silent line gives an empty text at the limit, and no failure.
  auto quiet = run.Load<CReadSerialPortCommand>(
      L"<command type='readserialport' commport='5' variable='reply' timeout='300'/>");
  // The variable still holds "BUSY" from the run before, so the empty text below proves that the
  // action wrote it.
  run.Run(*quiet);
  EXPECT_EQ(run.Value(L"reply"), L"");
}

TEST_F(SerialPortCommand, AReadFailsWhenThePeerHangsUp) {
  pty.Say("partial");
  // Hanging up only once the line is set lets the open and the set-up succeed, so the failure
  // falls in the read. "partial" does not hold the awaited "done", so the action cannot end before
  // it meets the closed line.
  record.afterSetUp = [this] { pty.CloseMaster(); };
  auto action = run.Load<CReadSerialPortCommand>(
      L"<command type='readserialport' commport='5' variable='reply'>"
      L"<expression expression='done'/></command>");
  ExpectQelError([&] { run.Run(*action); }, 2, L"ReadFile");
}

TEST_F(SerialPortCommand, AWriteTheLineCannotTakeInTimeFails) {
  // The peer never reads; 1 MiB does not fit in the line within 100 ms.
  auto action = run.Load<CWriteSerialPortCommand>(
      L"<command type='writeserialport' commport='5'><output>" + std::wstring(1 << 20, L'x') +
      L"</output></command>");
  // The text has 1,048,576 characters, one byte each. The wait passes on the virtual clock, and a
  // write that ends short must be reported as a failure, not as a smaller success.
  ExpectQelError([&] { run.Run(*action); }, 2,
                 L"writefile error: This operation returned because the timeout period "
                 L"expired.\r\n");
  ExpectPortFree();
}

}  // namespace
