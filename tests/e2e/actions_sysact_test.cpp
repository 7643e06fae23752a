// The screenshot, write-to-log, event-log and clipboard actions played from scenario files by
// kestrix-play on the simulated desktop; the files they write are read back here, and the
// event log is a datagram socket of the test's own.
#include "play_runner.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Used where a single scenario or scene is named by its full path. The tables pass the folder and
// let each row name its file.
std::string SysactFixture(const std::string& name) {
  return kxtest::ActionFixtures("sysact") + "/" + name;
}

// One scenario holds steps that write, a step that fails and a step that is skipped. "last" set to
// "done" shows that the run got past them all.
TEST(SystemActionsPlayed, WriteToLog) {
  kxtest::TempDir dir;
  const kxtest::VarsRun result =
      kxtest::PlayForVars(SysactFixture("writetolog.xml"), {{"dir", dir.str()}, {"who", "Zoe"}});
  EXPECT_EQ(result.run.code, 0) << result.run.err << result.log;
  // The whole file is compared, which also fixes the line ends: CR LF between the two lines and
  // nothing after the second.
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "run.log"), "first\r\nsecond Zoe");
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "other.log"), "y");
  EXPECT_EQ(result.vars.at("child"), "played");
  // The folder "missing" is never made, so the file cannot be created. The step must report this
  // with the full path and not create the folder.
  EXPECT_EQ(result.vars.at("failure"),
            "Error opening/creating the file: " + dir.str() + "/missing/out.log");
  EXPECT_NE(result.log.find("Error Code: 3"), std::string::npos);
  // Looks for the name, not the value, because a variable set to an empty text would also mean
  // that the step had played.
  EXPECT_EQ(result.vars.count("skipped"), 0u);
  EXPECT_EQ(result.vars.at("last"), "done");
}

// The text goes in the ANSI code page (Windows-1252 here), '?' for what it cannot hold: the
// bytes are Python's "K\u00f6ln \u0141\u00f3d\u017a \u041f\u0440\u0438\u0432\u0435\u0442 \u6771\u4eac \u20ac".encode("cp1252", errors="replace").
TEST(SystemActionsPlayed, WriteToLogWritesTheAnsiCodePage) {
  kxtest::TempDir dir;
  const kxtest::VarsRun result = kxtest::PlayForVars(
      SysactFixture("writetolog.xml"), {{"dir", dir.str()}, {"who", "Köln Łódź Привет 東京 €"}});
  EXPECT_EQ(result.run.code, 0) << result.run.err << result.log;
  // Each character that does not fit becomes one '?', whatever its length in UTF-8: the six
  // Cyrillic letters give six, although they take twelve bytes. The literal is split after \xF3
  // because a hex escape takes in every hex digit behind it, and the d that follows would become
  // part of the number.
  EXPECT_EQ(kxtest::ReadFile(dir.path() / "run.log"),
            "first\r\nsecond K\xF6ln ?\xF3" "d? ?????? ?? \x80");
}

TEST(SystemActionsPlayed, Clipboard) {
  // In the first row the order matters: the scene's text is read before the scenario writes its
  // own, and once the clipboard is reset the next read fails and leaves "again" unset. In the
  // block row the variable keeps its own value, so the column hides it without overwriting it.
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("sysact"), {
      {"read the scene's text, write a variable, read it back and reset, read nothing",
       "clipboard.xml",
       {{"mode", "write"}},
       {{"fromscene", "from the scene"},
        {"child", "played"},
        {"copy", "copy me"},
        {"failure", "Cannot copy from the clipboard"},
        {"last", "done"}},
       {"again"},
       0,
       {"--scene", SysactFixture("clipboard.scene")}},
      {"a choice that is neither read nor write ends the run",
       "clipboard.xml",
       {{"mode", "copy"}},
       {{"_error", "Invalid Choice (Choose to Read or Write from Clipboard)"}},
       {"last"},
       1,
       {"--scene", SysactFixture("clipboard.scene")}},
      {"inside a block the data set's column comes before the variable of that name",
       "clipboard_csv.xml",
       {},
       {{"got", "from the data set"}, {"name", "from the variable"}},
       {},
       0},
  });
}

// Whether the bytes are a whole JPEG stream: start and end markers.
bool LooksLikeJpeg(const std::string& bytes) {
  // The size is tested first because size() - 2 would wrap around on shorter input and make
  // compare throw.
  return bytes.size() > 4 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0 &&
         bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

TEST(SystemActionsPlayed, TakeScreenShot) {
  kxtest::TempDir dir;
  kxtest::VarsRun result = kxtest::PlayForVars(SysactFixture("screenshot.xml"), {{"dir", dir.str()}},
                                               {"--scene", SysactFixture("screen.scene")});
  EXPECT_EQ(result.run.code, 0) << result.run.err << result.log;
  EXPECT_TRUE(LooksLikeJpeg(kxtest::ReadFile(dir.path() / "shot.jpg")));
  EXPECT_TRUE(LooksLikeJpeg(kxtest::ReadFile(dir.path() / "named.jpg")));
  // Exactly two entries: the failed save left neither a partial picture nor the missing folder
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  EXPECT_EQ(result.vars.at("child"), "played");
  EXPECT_EQ(result.vars.at("failure"),
            "Cannot save the screenshot to the file " + dir.str() + "/missing/shot.jpg");
  EXPECT_EQ(result.vars.at("last"), "done");

  // A fresh folder, since the first already holds pictures and could not show that a failed
  // capture writes nothing.
  kxtest::TempDir empty;
  result = kxtest::PlayForVars(SysactFixture("screenshot.xml"), {{"dir", empty.str()}},
                               {"--scene", SysactFixture("nocapture.scene")});
  EXPECT_EQ(result.run.code, 1);
  // The subscript yields an empty text when the name is missing, so a run without an error fails
  // this comparison and does not throw as at() would.
  EXPECT_EQ(result.vars["_error"], "Cannot capture the bitmap");
  EXPECT_EQ(result.vars.count("child"), 0u);
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

using kxtest::ScopedEnv;

TEST(SystemActionsPlayed, SendToBaseWritesIntoTheUploadFolder) {
  // Without the setting: the run folder, the picture named after the scenario.
  kxtest::PlayRunner runner;
  // The log name is relative, and the runner is used directly because the test needs its run
  // folder to find the upload.
  const std::vector<std::string> args = {"--desktop", "sim", "--scene", SysactFixture("screen.scene"),
                                         "--log", "run.log", SysactFixture("upload.xml")};
  kxtest::PlayRun run = runner.Run(args);
  EXPECT_EQ(run.code, 0) << run.err;
  // The name is "uploadimage_" followed by the scenario's name, here "upload" from upload.xml.
  EXPECT_TRUE(LooksLikeJpeg(kxtest::ReadFile(runner.folder() / "upload" / "uploadimage_upload.jpg")));

  // The uploadfolder setting names another folder, made when missing.
  kxtest::TempDir other;
  // A second runner brings a run folder of its own. In the first one the picture already exists,
  // and the last check of this test could not hold.
  kxtest::PlayRunner second;
  {
    ScopedEnv folder("KESTRIX_UPLOADFOLDER", (other.path() / "pictures").string());
    run = second.Run(args);
  }
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(LooksLikeJpeg(kxtest::ReadFile(other.path() / "pictures" / "uploadimage_upload.jpg")));
  EXPECT_FALSE(fs::exists(second.folder() / "upload" / "uploadimage_upload.jpg"));
}

TEST(SystemActionsPlayed, WriteToEventLog) {
  kxtest::TempDir dir;
  const std::string path = (dir.path() / "log.sock").string();
  // Non-blocking, so that the reading loop below ends when the queue is empty and does not wait
  // for another event.
  const int reader = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The structure was zeroed and one byte is held back, so the path stays terminated. It has to
  // fit into sun_path, or the socket would be bound under a shortened name.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // Binding creates the socket file, so it must come before the play, which sends to that path.
  ASSERT_EQ(::bind(reader, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  {
    ScopedEnv socket("KESTRIX_EVENTLOGSOCKET", path);
    const kxtest::VarsRun result = kxtest::PlayForVars(SysactFixture("eventlog.xml"), {{"which", "C"}});
    EXPECT_EQ(result.run.code, 0) << result.run.err << result.log;
    EXPECT_EQ(result.vars.at("last"), "done");
  }
  std::vector<std::string> lines;
  char buffer[2048];
  // The run is over, yet its events are still queued in the socket. A datagram socket keeps
  // messages apart, so each recv returns one whole event.
  for (ssize_t n; (n = ::recv(reader, buffer, sizeof(buffer), 0)) > 0;)
    lines.emplace_back(buffer, static_cast<size_t>(n));
  ::close(reader);
  ASSERT_EQ(lines.size(), 2u);  // the step without a message is skipped
  EXPECT_EQ(lines[0].substr(0, 4), "<12>");
  EXPECT_NE(lines[0].find(" Pelsora_Robot["), std::string::npos);
  // Only the two ends of a line are compared, because what lies between, such as the number in
  // brackets, changes from run to run. 17 is the length of "]: disk C is full", where C comes from
  // the variable "which".
  EXPECT_EQ(lines[0].substr(lines[0].size() - 17), "]: disk C is full");
  EXPECT_EQ(lines[1].substr(0, 4), "<11>");
  // Here the tail is 9 characters long: three for "]: " and six for "second".
  EXPECT_EQ(lines[1].substr(lines[1].size() - 9), "]: second");

  // Nobody reads: the first event already fails the run.
  ScopedEnv socket("KESTRIX_EVENTLOGSOCKET", path + ".none");
  // The setting now names a path where no socket was bound. The step that worked above must end
  // the run with exit code 1, before "last" is set.
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("sysact"), {
      {"no event-log socket", "eventlog.xml", {{"which", "C"}},
       {{"_error", "failed in registring: Pelsora_Robot application in Event Log"}}, {"last"}, 1},
  });
}

}  // namespace
