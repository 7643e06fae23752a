// Serial ports over termios against a pseudo-terminal peer: device paths from the settings,
// exclusive opening, line settings as the system holds them afterwards, raw bytes both ways,
// and time-outs that pass on the virtual clock.
#include "platform/system/serial_port.h"

#include "../../test_support.h"
#include "platform/base/clock.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "../serial_pty.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using kxtest::PtyPair;
using kxtest::ScopedSetting;
namespace serial = plat::serial;

// In the pattern {n-1} stands for the port number less one, so COM1 gives ttyS0 and COM12 gives
// ttyS11. A setting for a single port goes before the pattern, whatever the case of the name and
// with or without the device prefix.
TEST(SerialPort, DevicePathsComeFromTheSettings) {
  ScopedSetting pattern(L"serialdevice", L"/dev/ttyS{n-1}");
  ScopedSetting own(L"serialdevice.com3", L"/dev/ttyUSB0");
  struct Row {
    const wchar_t* name;
    const char* path;
  };
  // A name without a number, with another prefix, with a letter after the number or with a minus
  // sign gives an empty path rather than a guess.
  const Row rows[] = {
      {L"\\\\.\\COM1", "/dev/ttyS0"}, {L"\\\\.\\COM12", "/dev/ttyS11"}, {L"com2", "/dev/ttyS1"},
      {L"COM3", "/dev/ttyUSB0"},      {L"\\\\.\\Com3", "/dev/ttyUSB0"}, {L"COM", ""},
      {L"LPT1", ""},                  {L"COM1a", ""},                   {L"\\\\.\\COM-1", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.name));
    EXPECT_EQ(plat::SerialDevicePath(row.name), row.path);
  }
  ScopedSetting plain(L"serialdevice", L"/run/com{n}/{n}");
  EXPECT_EQ(plat::SerialDevicePath(L"COM7"), "/run/com7/7");
}

// Three causes are kept apart: a path that does not exist, a path that exists but is no terminal,
// and a name that maps to no device at all. The first and the last give the same number.
TEST(SerialPort, OpeningFailsWithTheWindowsErrorNumbers) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.path() / "plain", "x");
  ScopedSetting missing(L"serialdevice.com41", (dir.path() / "nothing").wstring());
  ScopedSetting plain(L"serialdevice.com42", (dir.path() / "plain").wstring());
  auto port = plat::CreateTermiosSerialPort();
  EXPECT_FALSE(port->Open(L"\\\\.\\COM41", false, true));
  EXPECT_EQ(port->LastError(), plat::winerr::kFileNotFound);
  EXPECT_FALSE(port->Open(L"\\\\.\\COM42", false, true));
  EXPECT_EQ(port->LastError(), plat::winerr::kInvalidFunction);
  EXPECT_FALSE(port->Open(L"PRN", false, true));
  EXPECT_EQ(port->LastError(), plat::winerr::kFileNotFound);
  uint32_t written = 0;
  // After the failed openings the port holds no device, so a write is refused for its handle.
  EXPECT_FALSE(port->Write("x", 1, written));
  EXPECT_EQ(port->LastError(), plat::winerr::kInvalidHandle);
}

TEST(SerialPort, APortIsHeldByOneOpenerAtATime) {
  PtyPair pty;
  ScopedSetting device(L"serialdevice.com5", plat::FromUtf8(pty.SlavePath()));
  auto first = plat::CreateTermiosSerialPort();
  auto second = plat::CreateTermiosSerialPort();
  ASSERT_TRUE(first->Open(L"\\\\.\\COM5", false, true));
  // The second opener asks for reading while the first one writes. It is still refused, since the
  // hold covers the device and not one direction, and closing the first port is enough to release
  // it.
  EXPECT_FALSE(second->Open(L"\\\\.\\COM5", true, false));
  EXPECT_EQ(second->LastError(), plat::winerr::kAccessDenied);
  first->Close();
  EXPECT_TRUE(second->Open(L"\\\\.\\COM5", true, false));
}

TEST(SerialPort, LineSettingsReachTheDevice) {
  // A pseudo terminal keeps speed, stop bits, odd and stick parity, parity checking and RTS
  // handshaking as set, but always holds 8 bits without parity generation (CS8, no PARENB): those
  // two are left to the tests of the actions, which see the state applied.
  PtyPair pty;
  ScopedSetting device(L"serialdevice.com5", plat::FromUtf8(pty.SlavePath()));
  struct Row {
    const char* name;
    uint32_t baud;
    uint8_t size;
    uint8_t parity;
    uint8_t stop;
    uint8_t rts;
    // termios names speeds by constants, so the expected constant stands beside the plain number
    // that is put into the state.
    speed_t speed;
    tcflag_t cflagSet;    // bits that must be set
    tcflag_t cflagClear;  // bits that must be clear
    bool inputCheck;
  };
  const Row rows[] = {
      {"9600 8N1", 9600, 8, serial::kNoParity, serial::kOneStopBit, serial::kRtsEnable, B9600, 0,
       PARODD | CMSPAR | CSTOPB | CRTSCTS, false},
      {"115200 7E2", 115200, 7, serial::kEvenParity, serial::kTwoStopBits, serial::kRtsEnable,
       B115200, CSTOPB, PARODD | CMSPAR | CRTSCTS, true},
      {"odd", 19200, 8, serial::kOddParity, serial::kOneStopBit, serial::kRtsEnable, B19200,
       PARODD, CMSPAR | CSTOPB, true},
      {"mark", 4800, 8, serial::kMarkParity, serial::kOneStopBit, serial::kRtsEnable, B4800,
       PARODD | CMSPAR, CSTOPB, true},
      {"space 5 bits 1.5 stop", 300, 5, serial::kSpaceParity, serial::kOne5StopBits,
       serial::kRtsEnable, B300, CMSPAR | CSTOPB, PARODD, true},
      {"RTS handshake", 57600, 6, serial::kNoParity, serial::kOneStopBit, serial::kRtsHandshake,
       B57600, CRTSCTS, CSTOPB, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The port lives for one round of the loop. Its destruction must release the device, or the
    // exclusive opening in the next round would be refused.
    auto port = plat::CreateTermiosSerialPort();
    ASSERT_TRUE(port->Open(L"COM5", false, true));
    plat::SerialState state;
    // The state is read first so that the fields this table does not name keep the values the port
    // reported; the row then overwrites its own.
    ASSERT_TRUE(port->GetState(state));
    state.baudRate = row.baud;
    state.byteSize = row.size;
    state.parity = row.parity;
    state.parityCheck = row.parity != serial::kNoParity;
    state.stopBits = row.stop;
    state.rtsControl = row.rts;
    ASSERT_TRUE(port->SetState(state)) << port->LastError();
    // The settings are fetched through the pseudo terminal and not from the port, so the check
    // does not rest on the port's own report. GetState is compared separately below.
    const termios tio = pty.Settings();
    EXPECT_EQ(cfgetospeed(&tio), row.speed);
    EXPECT_EQ(cfgetispeed(&tio), row.speed);
    EXPECT_EQ(tio.c_cflag & row.cflagSet, row.cflagSet);
    EXPECT_EQ(tio.c_cflag & row.cflagClear, 0u);
    EXPECT_EQ((tio.c_iflag & INPCK) != 0, row.inputCheck);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u) << "raw line";
    plat::SerialState back;
    ASSERT_TRUE(port->GetState(back));
    EXPECT_EQ(back.baudRate, row.baud);
    EXPECT_EQ(back.parityCheck, row.inputCheck);
    EXPECT_EQ(back.rtsControl == serial::kRtsHandshake, row.rts == serial::kRtsHandshake);
  }
}

TEST(SerialPort, SettingsTheDeviceCannotMakeAreRefusedAndChangeNothing) {
  PtyPair pty;
  ScopedSetting device(L"serialdevice.com5", plat::FromUtf8(pty.SlavePath()));
  auto port = plat::CreateTermiosSerialPort();
  ASSERT_TRUE(port->Open(L"COM5", false, true));
  plat::SerialState state;
  ASSERT_TRUE(port->GetState(state));
  // A speed set on purpose gives the later checks something to hold on to: after each refusal the
  // device must still run at 19200.
  state.baudRate = 19200;
  ASSERT_TRUE(port->SetState(state));
  // The plus sign turns each lambda into a plain function pointer, which gives the three elements
  // one type for the loop. The changes are a speed without a termios constant, more than 8 data
  // bits and a parity beyond the Windows values 0 to 4.
  for (auto change : {+[](plat::SerialState& s) { s.baudRate = 12345; },
                      +[](plat::SerialState& s) { s.byteSize = 9; },
                      +[](plat::SerialState& s) { s.parity = 5; }}) {
    // Each change starts from a fresh copy of the accepted state, so exactly one field is wrong
    // when SetState refuses it.
    plat::SerialState bad = state;
    change(bad);
    EXPECT_FALSE(port->SetState(bad));
    EXPECT_EQ(port->LastError(), plat::winerr::kInvalidParameter);
    const termios tio = pty.Settings();
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  }
}

TEST(SerialPort, BytesPassBothWaysUntranslated) {
  plat::VirtualClock clock;
  plat::ScopedClock useClock(clock);
  PtyPair pty;
  ScopedSetting device(L"serialdevice.com5", plat::FromUtf8(pty.SlavePath()));
  // Carriage return, line feed, NUL, 0xFF, escape and Ctrl-C are bytes a terminal line may
  // translate or act on unless it is raw. The length 13 is given because the literal contains a
  // NUL.
  const std::string bytes("AT\r\n\0\xff\x1b\x03 end\n", 13);

  auto writer = plat::CreateTermiosSerialPort();
  ASSERT_TRUE(writer->Open(L"COM5", false, true));
  // The five numbers are the read gap, the read time per byte, the fixed read time, the write time
  // per byte and the fixed write time, in milliseconds.
  ASSERT_TRUE(writer->SetTimeouts({0, 0, 100, 0, 100}));
  uint32_t written = 0;
  ASSERT_TRUE(writer->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written));
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(pty.Heard(), bytes);
  // The writer has to let go of the device before the reader below can open it.
  writer->Close();

  // The peer sends before the reader opens the port, so opening must not discard what is already
  // waiting.
  pty.Say(bytes);
  auto reader = plat::CreateTermiosSerialPort();
  ASSERT_TRUE(reader->Open(L"COM5", true, false));
  ASSERT_TRUE(reader->SetTimeouts({0, 0, 100, 0, 100}));
  char buffer[256];
  uint32_t got = 0;
  const int64_t start = clock.SteadyMillis();
  ASSERT_TRUE(reader->Read(buffer, sizeof buffer, got));
  EXPECT_EQ(std::string(buffer, got), bytes);
  // Fewer bytes than asked: the read waits out its whole time-out, as with these time-outs on
  // Windows.
  EXPECT_EQ(clock.SteadyMillis() - start, 100);
}

TEST(SerialPort, ReadTimeOutsPassOnTheClock) {
  plat::VirtualClock clock;
  plat::ScopedClock useClock(clock);
  PtyPair pty;
  ScopedSetting device(L"serialdevice.com5", plat::FromUtf8(pty.SlavePath()));
  auto port = plat::CreateTermiosSerialPort();
  ASSERT_TRUE(port->Open(L"COM5", true, false));
  char buffer[16];
  // The count starts at 1, so the zero expected below shows that Read stores its result even when
  // nothing came.
  uint32_t got = 1;

  ASSERT_TRUE(port->SetTimeouts({0, 10, 50, 0, 0}));  // 10 x 16 + 50 ms
  int64_t start = clock.SteadyMillis();
  ASSERT_TRUE(port->Read(buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(clock.SteadyMillis() - start, 210);

  ASSERT_TRUE(port->SetTimeouts({serial::kMaxDword, 0, 0, 0, 0}));  // what has come, at once
  start = clock.SteadyMillis();
  ASSERT_TRUE(port->Read(buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0u);
  // The virtual clock has not moved at all: this read did not wait.
  EXPECT_EQ(clock.SteadyMillis(), start);

  pty.Say("ab");
  ASSERT_TRUE(port->SetTimeouts({20, 0, 1000, 0, 0}));  // a gap of 20 ms ends the read
  start = clock.SteadyMillis();
  ASSERT_TRUE(port->Read(buffer, sizeof buffer, got));
  EXPECT_EQ(std::string(buffer, got), "ab");
  // The fixed time-out is 1000 ms, so a result below 30 shows that the 20 ms gap ended the read.
  EXPECT_LT(clock.SteadyMillis() - start, 30);
}

TEST(SerialPort, AFullLineCutsAWriteShortAtItsTimeOut) {
  plat::VirtualClock clock;
  plat::ScopedClock useClock(clock);
  PtyPair pty;  // the peer never reads
  ScopedSetting device(L"serialdevice.com5", plat::FromUtf8(pty.SlavePath()));
  auto port = plat::CreateTermiosSerialPort();
  ASSERT_TRUE(port->Open(L"COM5", false, true));
  ASSERT_TRUE(port->SetTimeouts({0, 0, 0, 0, 100}));
  // 4 << 20 is 4194304 bytes, far more than a pseudo terminal holds for a peer that does not read.
  const std::string lots(4 << 20, 'x');
  uint32_t written = 0;
  const int64_t start = clock.SteadyMillis();
  // A write cut short by its time-out still returns true. What tells the caller is the count,
  // which lies between 0 and the size asked for.
  ASSERT_TRUE(port->Write(lots.data(), static_cast<uint32_t>(lots.size()), written));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, lots.size());
  EXPECT_EQ(clock.SteadyMillis() - start, 100);
}

TEST(SerialPort, AReadFailsWhenThePeerHangsUp) {
  PtyPair pty;
  ScopedSetting device(L"serialdevice.com5", plat::FromUtf8(pty.SlavePath()));
  auto port = plat::CreateTermiosSerialPort();
  ASSERT_TRUE(port->Open(L"COM5", true, false));
  pty.CloseMaster();
  char buffer[16];
  uint32_t got = 0;
  // A peer that is gone makes the read fail with an error, unlike a time-out, which succeeds with
  // zero bytes.
  EXPECT_FALSE(port->Read(buffer, sizeof buffer, got));
  EXPECT_EQ(port->LastError(), plat::winerr::kGenFailure);
}

}  // namespace
