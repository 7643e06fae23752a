// kestrix-play in a folder that other users can write: links and files they plant are refused,
// and what the player creates is the user's alone whatever the umask.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "play_runner.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using kxtest::ReadFile;
using kxtest::ShellQuote;
using kxtest::WriteFile;

// Runs kestrix-play in `dir` after the shell words in `before` (an umask, say).
kxtest::PlayRun Play(const std::filesystem::path& dir, const std::string& before,
                     const std::vector<std::string>& args) {
  std::string command = "cd " + ShellQuote(dir.string()) + " && " + before + " " +
                        ShellQuote(std::string(KX_BINARY_DIR) + "/src/kestrix-play");
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  command += " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  kxtest::PlayRun result;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(dir / "stdout.txt");
  result.err = ReadFile(dir / "stderr.txt");
  return result;
}

// Runs a shell command as the user nobody in `dir`: the other user who plants the links.
void AsNobody(const std::filesystem::path& dir, const std::string& shell) {
  const std::string command = "cd " + ShellQuote(dir.string()) +
                              " && setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " +
                              ShellQuote(shell);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool IsLink(const std::filesystem::path& path) { return std::filesystem::is_symlink(path); }

const char kScenario[] =
    "<scenario type=\"scenario\" name=\"simple\">\n"
    "  <command type=\"setvariable\" variable=\"greeting\" expression=\"hello\" step=\"1\"/>\n"
    "</scenario>\n";

TEST(HostHostile, LinksAndFilesPlantedByAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  struct Row {
    const char* name;
    const char* plant;       // run as nobody
    std::vector<std::string> args;
    const char* message;     // on standard error or in the log
    const char* untouched;   // a file of the planter's that must keep its text
  };
  const Row rows[] = {
      {"run folder made by another user",
       "mkdir -m 777 simple && ln -s ../victim simple/simple.log", {},
       "cannot use the run folder", "victim"},
      {"log file is a link", "ln -s victim shared.log", {"--log", "shared.log"},
       "it is a symbolic link", "victim"},
      {"log file of another user", "printf theirs > shared.log && chmod 666 shared.log",
       {"--log", "shared.log"}, "belongs to another user", "shared.log"},
      {"vars file is a link", "ln -s victim vars.txt", {"--vars", "vars.txt"},
       "cannot write the variables to vars.txt", "victim"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    WriteFile(dir.path() / "simple.xml", kScenario);
    WriteFile(dir.path() / "victim", "precious");
    AsNobody(dir.path(), row.plant);
    const std::string before = ReadFile(dir.path() / row.untouched);

    std::vector<std::string> args = {"--desktop", "sim"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("simple.xml");
    const kxtest::PlayRun run = Play(dir.path(), "", args);

    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir.path() / row.untouched), before);
  }
}

// Files the steps write into a shared folder: a link another user planted there is neither
// followed nor replaced, and its target keeps its text.
TEST(HostHostile, StepsDoNotWriteThroughPlantedLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  struct Row {
    const char* name;
    const char* file;  // the link's name in the shared folder
    const char* step;  // %DIR% is the shared folder
    bool refused = true;  // false: the link is removed as the old file, and a file of ours made
  };
  const Row rows[] = {
      {"screenshot", "shot.jpg",
       "<command type=\"takescreenshot\" step=\"1\" filename=\"shot.jpg\" directory=\"%DIR%\"/>"},
      {"write-to-log append", "doc.log",
       "<command type=\"writetolog\" step=\"1\" filename=\"doc.log\" directory=\"%DIR%\" "
       "writetype=\"append\"><text>x</text></command>"},
      {"write-to-log replace", "doc.log",
       "<command type=\"writetolog\" step=\"1\" filename=\"doc.log\" directory=\"%DIR%\" "
       "writetype=\"replace\"><text>x</text></command>", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    WriteFile(dir.path() / "victim", "precious");
    AsNobody(dir.path(), std::string("ln -s victim ") + row.file);
    std::string step = row.step;
    step.replace(step.find("%DIR%"), 5, dir.path().string());
    WriteFile(dir.path() / "play.xml", "<scenario type=\"scenario\">" + step + "</scenario>");
    const kxtest::PlayRun run = Play(dir.path(), "", {"--desktop", "sim", "play.xml"});
    EXPECT_EQ(run.code, row.refused ? 1 : 0) << run.err;
    EXPECT_EQ(ReadFile(dir.path() / "victim"), "precious");
    EXPECT_EQ(IsLink(dir.path() / row.file), row.refused);
    if (!row.refused) { EXPECT_EQ(ModeOf(dir.path() / row.file), 0600u); }
  }
}

// The position file's link stays a link to nothing of the player's: the file is not replaced.
TEST(HostHostile, PlantedPositionFileKeepsItsTargetAndFailsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  WriteFile(dir.path() / "simple.xml", kScenario);
  WriteFile(dir.path() / "victim", "precious");
  ASSERT_EQ(mkdir((dir.path() / "simple").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir.path() / "simple").c_str(), 0777), 0);
  AsNobody(dir.path(), "ln -s ../victim simple/simple_csv.xml");
  const kxtest::PlayRun run = Play(dir.path(), "", {"--desktop", "sim", "simple.xml"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(ReadFile(dir.path() / "simple" / "simple.log").find("is a symbolic link"),
            std::string::npos);
  EXPECT_TRUE(IsLink(dir.path() / "simple" / "simple_csv.xml"));
  EXPECT_EQ(ReadFile(dir.path() / "victim"), "precious");
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "simple")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(HostHostile, CreatedFilesAndFoldersAreTheUsersAloneWhateverTheUmask) {
  kxtest::TempDir dir;
  const std::string folder = dir.path().string();
  WriteFile(dir.path() / "simple.xml",
            "<scenario type=\"scenario\" name=\"simple\">\n"
            "  <command type=\"takescreenshot\" step=\"1\" filename=\"shot.jpg\" directory=\"" +
                folder + "\"/>\n"
            "  <command type=\"writetolog\" step=\"2\" filename=\"doc.log\" directory=\"" +
                folder + "\" writetype=\"append\"><text>x</text></command>\n"
            "</scenario>\n");
  const kxtest::PlayRun run =
      Play(dir.path(), "umask 000 &&",
           {"--desktop", "sim", "--vars", "vars.txt", "--journal", "journal.txt", "simple.xml"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ModeOf(dir.path() / "shot.jpg"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() / "doc.log"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() / "journal.txt"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() / "simple"), 0700u);
  EXPECT_EQ(ModeOf(dir.path() / "simple" / "simple.log"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() / "simple" / "simple_csv.xml"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() / "vars.txt"), 0600u);
}

}  // namespace

namespace {

// Scenarios that play each other end at the nesting limit with an execution error naming the
// scenario, and the run still ends in order: status line and variables.
TEST(HostHostile, ScenariosPlayingEachOtherStopAtTheNestingLimit) {
  kxtest::TempDir dir;
  WriteFile(dir.path() / "ping.xml",
            "<scenario type=\"scenario\"><command type=\"playscenario\" step=\"1\" "
            "filename=\"pong.xml\"/></scenario>");
  WriteFile(dir.path() / "pong.xml",
            "<scenario type=\"scenario\"><command type=\"playscenario\" step=\"1\" "
            "filename=\"ping.xml\"/></scenario>");
  // A lower limit than the default keeps the run short; the limit is the setting's.
  const kxtest::PlayRun run = Play(dir.path(), "KESTRIX_SCENARIONESTINGLIMIT=12",
                                   {"--desktop", "sim", "--log", "run.log", "--vars", "vars.txt",
                                    "ping.xml"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("Cannot play the scenario p"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(".xml: 12 scenarios are already playing one inside the other"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("FAILED in iteration 1 of 1"), std::string::npos) << run.out;
  const auto vars = kxtest::ReadVars(dir.path() / "vars.txt");
  ASSERT_EQ(vars.count("_type"), 1u);
  EXPECT_EQ(vars.at("_type"), "execution type error: the test did not succeed");
}

}  // namespace

namespace {

// A find-bitmap step on one bitmap file, kept short.
std::string FindBitmapStep(const char* file) {
  return std::string("<command type=\"findbitmap\" step=\"1\" timeout=\"100\" sleeptime=\"50\">"
                     "<bitmapname>%DIR%/") + file + "</bitmapname></command>";
}

// Inputs that are not regular files fail at once instead of blocking or never ending, and
// inputs beyond a limit are refused with the reason; every row runs under a time-out so a
// regression shows as a failure, not a hang.
TEST(HostHostile, EndlessOrOversizedInputsFailAtOnce) {
  struct Row {
    const char* name;
    const char* scenario;  // the body of the scenario played (one step)
    const char* scene;     // the scene file's text, or null for none
    const char* settings;  // environment words before the program
    const char* scenarioFile;  // played instead of play.xml when set
    int code;
    const char* message;
  };
  const char* step = "<command type=\"setvariable\" step=\"1\" variable=\"a\" expression=\"b\"/>";
  const std::string fifoBitmap = FindBitmapStep("fifo");
  const std::string zeroBitmap = FindBitmapStep("zero.xml");
  const std::string hugeBitmap = FindBitmapStep("huge.bmp");
  const auto kFindBitmap = [&](const char* file) {
    const std::string& text = std::string(file) == "fifo"       ? fifoBitmap
                              : std::string(file) == "zero.xml" ? zeroBitmap
                                                                : hugeBitmap;
    return text.c_str();
  };
  const Row rows[] = {
      {"scenario is a FIFO", "", nullptr, "", "pipe.xml", 2, "pipe.xml is not a regular file"},
      {"scenario is a device", "", nullptr, "", "zero.xml", 2, "zero.xml is not a regular file"},
      {"scenario above the size limit", step, nullptr, "KESTRIX_SCENARIOMAXBYTES=64", nullptr, 2,
       "is larger than 64 bytes"},
      {"CSV file is a FIFO",
       "<command type=\"block\" step=\"1\" name=\"b\" csvfilename=\"fifo\">"
       "<command type=\"setvariable\" step=\"1\" variable=\"a\" expression=\"b\"/></command>",
       nullptr, "", nullptr, 1, "fifo is not a regular file"},
      {"workbook is a FIFO",
       "<command type=\"setupexcel\" step=\"1\" filename=\"book.xlsx\" handlename=\"h\"/>", nullptr,
       "", nullptr, 1, "could not find excel file book.xlsx"},
      {"CSV line above the limit",
       "<command type=\"block\" step=\"1\" name=\"b\" csvfilename=\"long.csv\">"
       "<command type=\"setvariable\" step=\"1\" variable=\"a\" expression=\"b\"/></command>",
       nullptr, "KESTRIX_CSVMAXLINEBYTES=100", nullptr, 1,
       "/variables/long.csv: line 3 is longer than 100 bytes"},
      // A scene is an input of the run: one that cannot be loaded exits 2.
      {"scene picture is a FIFO", step, "screenimage fifo\n", "", nullptr, 2,
       "cannot load the scene file"},
      {"scene screen above the limit", step, "screen 100000 100000\n", "", nullptr, 2,
       "screen size 100000x100000 above the limit of 16384"},
      {"scene window rectangle overflowing", step,
       "window id=w class=C title=T pid=1 rect=2147483647,0,10,10\n", "", nullptr, 2,
       "position 2147483647,0 beyond"},
      {"scene number beyond int", step, "cursor 4294967296 0\n", "", nullptr, 2,
       "number out of range '4294967296'"},
      {"bitmap is a FIFO", kFindBitmap("fifo"), nullptr, "", nullptr, 1,
       "fifo is not a regular file"},
      {"bitmap is a device", kFindBitmap("zero.xml"), nullptr, "", nullptr, 1,
       "zero.xml is not a regular file"},
      {"bitmap above the size limit", kFindBitmap("huge.bmp"), nullptr,
       "KESTRIX_BITMAPMAXBYTES=32", nullptr, 1, "huge.bmp is larger than 32 bytes"},
      {"bitmap sides above the limit", kFindBitmap("huge.bmp"), nullptr, "", nullptr, 1,
       "invalid picture size 40000 x 40000, larger than 32768 (setting bitmapmaxside)"},
      {"settings file is a FIFO", step, nullptr, "KESTRIX_SETTINGS=fifo", nullptr, 0,
       "the settings file is not read: fifo is not a regular file"},
      {"credential store is a device",
       "<command type=\"passwordretrieve\" step=\"1\" account=\"a\" passwordvar=\"p\"/>",
       nullptr, "KESTRIX_CREDENTIALSTORE=/dev/zero", nullptr, 1,
       "Cannot retrieve the password from the Password Manager. error code: 13"},
      {"credential store is a FIFO",
       "<command type=\"passwordretrieve\" step=\"1\" account=\"a\" passwordvar=\"p\"/>",
       nullptr, "KESTRIX_CREDENTIALSTORE=%DIR%/fifo", nullptr, 1,
       "Cannot retrieve the password from the Password Manager. error code: 13"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TempDir dir;
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir.path() / "pipe.xml").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.xml");
    WriteFile(dir.path() / "variables" / "long.csv", "h\nshort\n" + std::string(200, 'x') + "\n");
    ASSERT_EQ(mkfifo((dir.path() / "book.xlsx").c_str(), 0600), 0);
    // A bitmap whose headers claim 40000 x 40000 pixels and that holds none of them.
    std::string huge = "BM" + std::string(8, '\0') + std::string("\x36\0\0\0\x28\0\0\0", 8) +
                       std::string("\x40\x9c\0\0\x40\x9c\0\0\x01\0\x18\0", 12);
    huge.resize(64, '\0');
    WriteFile(dir.path() / "huge.bmp", huge);
    // %DIR% stands for the test's folder: the player resolves relative names elsewhere.
    const auto inDir = [&](std::string text) {
      for (size_t at = text.find("%DIR%"); at != std::string::npos; at = text.find("%DIR%")) {
        text.replace(at, 5, dir.str());
      }
      return text;
    };
    WriteFile(dir.path() / "play.xml",
              inDir(std::string("<scenario type=\"scenario\">") + row.scenario + "</scenario>"));
    std::vector<std::string> args = {"--desktop", "sim", "--log", "run.log"};
    if (row.scene) {
      WriteFile(dir.path() / "scene.txt", row.scene);
      args.insert(args.end(), {"--scene", "scene.txt"});
    }
    args.push_back(row.scenarioFile ? row.scenarioFile : "play.xml");
    const kxtest::PlayRun run =
        Play(dir.path(), "timeout 120 env " + inDir(row.settings), args);
    if (row.code != kxtest::kAnyLoaded) { EXPECT_EQ(run.code, row.code) << run.err; }
    EXPECT_NE(run.code, 124) << "timed out";
    const std::string log = ReadFile(dir.path() / "run.log");
    EXPECT_TRUE(run.err.find(row.message) != std::string::npos ||
                log.find(row.message) != std::string::npos)
        << run.err << "\n---\n" << log;
  }
}

}  // namespace

namespace {

// A secret flows into the attributes of actions that build descriptions, error texts and log
// lines from them; none of these, nor the error variables, the --vars listing or the console,
// may show it, in any letter case. Each row is one road and a line that shows it masked.
TEST(HostHostile, ASecretExpandedIntoAttributesShowsMaskedOnEveryRoad) {
  struct Road {
    const char* step;   // the action, continuing on failure
    const char* shown;  // what the log holds for it instead
  };
  const Road roads[] = {
      {R"(<command type="execute" continueonfail="1" commandline="echo x%pwd%x"/>)",
       "Thread started to run command line: echo x*****x"},
      {R"(<command type="execute" continueonfail="1" commandline="false %pwd%"/>)",
       "Execute command line false *****"},
      {R"(<command type="setupexcel" continueonfail="1" filename="%pwd%.xlsx" handlename="h"/>)",
       "Error: could not find excel file *****.xlsx"},
      {R"(<command type="takescreenshot" continueonfail="1" filename="%pwd%.png" directory="/nonexistent/%pwd%"/>)",
       "Cannot save the screenshot to the file /nonexistent/*****"},
      {R"(<command type="openapplication" continueonfail="1" arguments="--pw %pwd%"><Application>/bin/true</Application></command>)",
       "starting app:\"/bin/true\" --pw ***** ARGS: --pw *****"},
      {R"(<command type="calldll" continueonfail="1" dllname="%pwd%.so" function="f%pwd%"/>)",
       "calldll is not supported: function f***** of *****.so was not called"},
      {R"(<command type="windowaction" continueonfail="1" action="close"><window windowsname="%pwd%"/></command>)",
       "The window name is: *****"},
      {R"(<command type="findtextinimage" continueonfail="1" stringtofind="%pwd%"/>)",
       "String to find: *****"},
      {R"(<command type="findtextinimage" continueonfail="1" stringtofind="x%pwd%"/>)",
       "Find Text in Image x*****"},
      // A value built from the secret: only the secret's part is masked, also lower-cased.
      {R"(<command type="setvariable" variable="both" expression="a %pwd% b"/>)",
       "Set variable both to 'a ***** b'"},
      // Ends the run: its error reaches _error, _action, standard error and the exit line.
      {R"(<command type="timer" action="%both%"/>)", "Unrecognized action  a ***** b"},
  };
  std::string scenario =
      "<scenario type=\"scenario\" name=\"roads\">\n"
      "  <command type=\"setvariable\" step=\"1\" variable=\"pwd\" encrypted=\"1\" "
      "expression=\"2DCCC88E59DCEFFDE6C3BDE3254A8872\"/>\n";
  int step = 2;
  for (const Road& road : roads) {
    std::string line = road.step;
    line.insert(std::string("<command").size(), " step=\"" + std::to_string(step++) + "\"");
    scenario += "  " + line + "\n";
  }
  scenario += "</scenario>\n";
  kxtest::TempDir dir;
  WriteFile(dir.path() / "roads.xml", scenario);
  const kxtest::PlayRun run = Play(dir.path(), "",
                                   {"--desktop", "sim", "--log", "run.log", "--log-level",
                                    "zoltdebug", "--vars", "vars.txt", "--journal", "journal.txt",
                                    "roads.xml"});
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  const std::string log = ReadFile(dir.path() / "run.log");
  const std::string vars = ReadFile(dir.path() / "vars.txt");
  const std::string journal = ReadFile(dir.path() / "journal.txt");
  EXPECT_NE(journal.find("# kestrix desktop journal"), std::string::npos) << journal;
  for (const Road& road : roads) {
    EXPECT_NE(log.find(road.shown), std::string::npos) << "not in the log: " << road.shown;
  }
  EXPECT_NE(vars.find("_error=Unrecognized action  a ***** b"), std::string::npos) << vars;
  EXPECT_NE(vars.find("_action=a ***** b timer"), std::string::npos) << vars;
  EXPECT_NE(run.err.find("Unrecognized action  a ***** b"), std::string::npos) << run.err;
  for (const char* secret : {"Secret123", "secret123", "SECRET123"}) {
    for (const auto& [where, text] : {std::pair<const char*, const std::string&>{"log", log},
                                      {"stdout", run.out},
                                      {"stderr", run.err},
                                      {"vars", vars},
                                      {"journal", journal}}) {
      const size_t at = text.find(secret);
      EXPECT_EQ(at, std::string::npos)
          << secret << " in " << where << ": "
          << (at == std::string::npos ? "" : text.substr(text.rfind('\n', at) + 1, 160));
    }
  }
}

TEST(HostHostile, ASecretWithABackslashStaysMaskedInANativePath) {
  // Messages show the user's paths in native form, where the secret's backslash is a slash.
  const std::string scenario =
      "<scenario type=\"scenario\" name=\"native\">\n"
      "  <command type=\"setvariable\" step=\"1\" variable=\"pwd\" encrypted=\"1\" "
      "expression=\"9B750151CBE7D3DE\"/>\n"
      "  <command type=\"writetolog\" step=\"2\" continueonfail=\"1\" "
      "directory=\"/nonexistent/%pwd%\" filename=\"out.txt\" writetype=\"append\"><text>x</text></command>\n"
      "  <command type=\"takescreenshot\" step=\"3\" continueonfail=\"1\" "
      "directory=\"/nonexistent/%pwd%\" filename=\"shot\"/>\n"
      "</scenario>\n";
  kxtest::TempDir dir;
  WriteFile(dir.path() / "native.xml", scenario);
  const kxtest::PlayRun run = Play(dir.path(), "",
                                   {"--desktop", "sim", "--log", "run.log", "--log-level",
                                    "zoltdebug", "native.xml"});
  const std::string log = ReadFile(dir.path() / "run.log");
  EXPECT_NE(log.find("Error opening/creating the file: /nonexistent/*****/out.txt"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Cannot save the screenshot to the file /nonexistent/*****/shot"),
            std::string::npos) << log;
  for (const char* secret : {"Top/Sec9", "top/sec9", "TOP/SEC9", "Top\\Sec9"}) {
    for (const auto& [where, text] : {std::pair<const char*, const std::string&>{"log", log},
                                      {"stdout", run.out},
                                      {"stderr", run.err}}) {
      const size_t at = text.find(secret);
      EXPECT_EQ(at, std::string::npos)
          << secret << " in " << where << ": "
          << (at == std::string::npos ? "" : text.substr(text.rfind('\n', at) + 1, 160));
    }
  }
}

// Plays kestrix-play with the arguments in `dir` as a child of the test and returns its peak
// resident size in bytes (0 when it did not end with code 0). The sanitizer's quarantine, which
// keeps freed blocks resident for a while, is turned off for the child: the peak is what the
// player holds at once.
size_t PlayPeak(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::string sanitizer = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  sanitizer += (sanitizer.empty() ? "" : ":") + std::string("quarantine_size_mb=0");
  const std::string program = std::string(KX_BINARY_DIR) + "/src/kestrix-play";
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int out = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir / "output.txt");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// A long data-set value set into a variable costs the run a small multiple of its size: it is
// copied into the variable, and the step line, the log, the balloon and the step's feedback
// show it cut, while the variable keeps it whole. The peak above a run of a tiny value stays
// under twelve times the value's bytes (one wide copy is four times them).
TEST(HostHostile, ALongDataSetValueSetIntoAVariableCostsASmallMultipleOfItsSize) {
  kxtest::TempDir dir;
  std::filesystem::create_directories(dir.path() / "variables");
  WriteFile(dir.path() / "long.xml",
            "<scenario type=\"scenario\" name=\"long\">\n"
            "  <command type=\"block\" step=\"1\" csvfilename=\"long.csv\">\n"
            "    <command type=\"setvariable\" step=\"2\" variable=\"v\" expression=\"%a%\"/>\n"
            "  </command>\n"
            "</scenario>\n");
  const auto play = [&](const std::string& value, const std::vector<std::string>& more) {
    WriteFile(dir.path() / "variables" / "long.csv", "a,b\n" + value + ",y\n");
    std::vector<std::string> args = {"--desktop", "sim", "--log", "run.log"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("long.xml");
    return PlayPeak(dir.path(), args);
  };
  const size_t baseline = play("tiny", {});
  std::string value;
  while (value.size() < 4'000'000) value += "x\xC3\xA9y";  // ASCII and two-byte characters
  value += "end";
  const size_t peak = play(value, {});
  ASSERT_GT(baseline, 0u);
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak - std::min(peak, baseline), 12 * value.size())
      << "peak " << peak << ", baseline " << baseline << ", value " << value.size() << " bytes";
  const std::string log = ReadFile(dir.path() / "run.log");
  EXPECT_NE(log.find("characters)"), std::string::npos);
  EXPECT_LT(log.size(), value.size());

  // The variable keeps the value whole.
  play(value, {"--vars", "vars.txt"});
  const auto vars = kxtest::ReadVars(dir.path() / "vars.txt");
  ASSERT_EQ(vars.count("v"), 1u);
  EXPECT_TRUE(vars.at("v") == value) << "the value has " << vars.at("v").size() << " bytes";
}

}  // namespace
