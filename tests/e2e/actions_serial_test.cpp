// The serial-port actions played from scenario files by kestrix-play, its COM ports mapped by
// the serial-device setting onto a pseudo terminal whose master end is the peer in this test.
#include "../platform/serial_pty.h"
#include "play_runner.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

// The pty's slave as COM5 of every kestrix-play the test starts: the device pattern points
// into a folder where "com5" is a link to the slave and no other port exists.
class SerialPlay : public ::testing::Test {
 protected:
  SerialPlay() {
    std::filesystem::create_symlink(pty.SlavePath(), devices.path() / "com5");
  }

  kxtest::PtyPair pty;
  kxtest::TempDir devices;

 private:
  kxtest::ScopedEnv m_devicePattern{"KESTRIX_SERIALDEVICE", devices.str() + "/com{n}"};
};

TEST_F(SerialPlay, WritesACommandAndReadsTheAnswer) {
  pty.Say("v1.2.3 OK");
  const kxtest::VarsRun result = kxtest::PlayForVars(
      kxtest::ActionFixtures("serial") + "/write_read.xml", {{"port", "5"}, {"arg", "?"}},
      {"--log-level", "debug"});
  EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err;
  EXPECT_EQ(pty.Heard(), "AT+GMR ?");
  EXPECT_EQ(result.vars.at("sent"), "yes") << "the write plays its children";
  EXPECT_EQ(result.vars.at("reply"), "v1.2.3 OK");
  const termios line = pty.Settings();  // as the read left it
  EXPECT_EQ(cfgetospeed(&line), speed_t(B115200));
  EXPECT_EQ(line.c_cflag & (PARODD | CSTOPB), tcflag_t(CSTOPB));
  EXPECT_NE(line.c_iflag & INPCK, 0u) << "even parity is checked";
  EXPECT_NE(result.log.find("succesfully written 8 bytes to the port"), std::string::npos);
}

TEST_F(SerialPlay, FailuresEndOrContinueTheRunAsTheirTypeSays) {
  pty.Say("BUSY");
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("serial"), {
      {"a read that times out is an execution error that continueonfail passes; a wrong parity "
       "word is the user's to fix and ends the run",
       "timeout.xml",
       {{"port", "5"}},
       {{"reply", "BUSY"},
        {"failure", "expected text was not read from serial port 5 within 300 ms"},
        {"_error", "wrong parity parameter 7"}},
       {"last"},
       1},
      {"a port without a device",
       "missing_port.xml",
       {},
       // The system's message text ends in CR LF, which the --vars listing now keeps.
       {{"_error", "createfile error: The system cannot find the file specified.\r\n"}},
       {"sent"},
       1},
      {"a write without output is skipped and leaves the port alone",
       "no_output.xml",
       {{"port", "5"}},
       {{"last", "ran"}, {"_error", "N/A"}},
       {},
       0},
  });
  EXPECT_EQ(pty.Heard(), "") << "nothing was sent";
}

}  // namespace
