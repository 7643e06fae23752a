// What kestrix-play tells its user, run as a real process: quiet log levels that still keep the
// errors and warnings, failures that name their step and their files, each message once on a
// terminal, inputs checked before the run, and no run folder for a scenario that is not there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "play_runner.h"

namespace {

using kxtest::Fixture;
using kxtest::PlayRun;
using kxtest::PlayRunner;
using kxtest::ReadFile;

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The entries of the working folder besides the runner's own output files.
std::vector<std::string> LeftBehind(const PlayRunner& runner) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(runner.folder())) {
    const std::string name = entry.path().filename().string();
    if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
  }
  return names;
}

// An [ERROR] line (a missing XML file) and a [WARNING] line (an empty XPath), both of the info
// level, then a step line.
TEST(HostMessages, Issue41QuietLevelsKeepTheirErrorsAndWarnings) {
  PlayRunner runner;
  WriteText(runner.folder() / "data.xml", "<r>1</r>\n");
  WriteText(runner.folder() / "marks.xml",
            "<scenario type=\"scenario\" name=\"marks\">\n"
            "  <command type=\"readxml\" step=\"1\" filepath=\"no-such.xml\" variable=\"gone\" "
            "continueonfail=\"1\"><variable path=\"/a\"/></command>\n"
            "  <command type=\"readxml\" step=\"2\" filepath=\"" +
                (runner.folder() / "data.xml").string() +
                "\" variable=\"v\"><variable path=\"\"/><variable path=\"/r\"/></command>\n"
                "</scenario>\n");
  struct Row {
    const char* level;
    bool errors, warnings, steps;
  };
  const Row rows[] = {
      {"none", false, false, false},
      {"error", true, false, false},
      {"warning", true, true, false},
      {"info", true, true, true},
  };
  const std::string error = "[ERROR]: Cannot find XML file: \"no-such.xml\"";
  const std::string warning = "[WARNING]: Empty XPath in Read Variable #: 1";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    const PlayRun run = runner.Run({"--log-level", row.level, "--log", "run.log", "marks.xml"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string log = ReadFile(runner.folder() / "run.log");
    std::filesystem::remove(runner.folder() / "run.log");
    EXPECT_EQ(log.find(error) != std::string::npos, row.errors) << log;
    EXPECT_EQ(run.out.find(error) != std::string::npos, row.errors) << run.out;
    EXPECT_EQ(log.find(warning) != std::string::npos, row.warnings) << log;
    EXPECT_EQ(log.find("-> Step   2: ") != std::string::npos, row.steps) << log;
  }
}

// A file that is not well-formed: at the level make demo uses, the parser's line and column are
// shown, and the path is written once.
TEST(HostMessages, Issue41SyntaxErrorShowsWhereAndThePathOnce) {
  PlayRunner runner;
  const std::string file = std::string(KX_FIXTURES) + "/scenarios/bad_not_well_formed.xml";
  const PlayRun run = runner.Run({"--log-level", "warning", file});
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_NE(run.out.find("[ERROR]: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(line 1, column "), std::string::npos) << run.out;
  const size_t line = run.err.find("Error parsing file: ");
  ASSERT_NE(line, std::string::npos) << run.err;
  const std::string message = run.err.substr(line, run.err.find('\n', line) - line);
  EXPECT_EQ(Count(message, "bad_not_well_formed.xml"), 1u) << message;
  EXPECT_EQ(Count(run.out + run.err, "Error parsing file: "), 1u) << run.out << run.err;
}

// The closing error of a failed run names the step and the action, and shows once on a
// terminal (standard output and standard error together); the log has it as well. So does
// a message of the host itself.
TEST(HostMessages, Issue41FailureNamesTheStepAndShowsOnce) {
  PlayRunner runner;
  WriteText(runner.folder() / "fails.xml",
            "<scenario type=\"scenario\" name=\"fails\">\n"
            "  <command type=\"setvariable\" step=\"1\" variable=\"a\" expression=\"2\"/>\n"
            "  <command type=\"timer\" step=\"2\" action=\"bogus\"/>\n"
            "</scenario>\n");
  const PlayRun run = runner.Run({"--log", "run.log", "fails.xml"});
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  const std::string head = "kestrix-play: fails.xml failed in iteration 1 at step 2 (";
  EXPECT_NE(run.err.find(head), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Unrecognized action"), std::string::npos) << run.err;
  EXPECT_EQ(Count(run.out + run.err, "failed in iteration 1"), 1u) << run.out << run.err;
  EXPECT_NE(ReadFile(runner.folder() / "run.log").find(head), std::string::npos);

  const PlayRun x11 = runner.Run({"--desktop", "x11", Fixture("simple.xml")}, "-u DISPLAY");
  EXPECT_EQ(x11.code, 64) << x11.err;
  EXPECT_EQ(Count(x11.out + x11.err, "the x11 desktop needs an X display"), 1u)
      << x11.out << x11.err;
}

TEST(HostMessages, Issue41HelpGoesToStandardOutput) {
  PlayRunner runner;
  const PlayRun run = runner.Run({"--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.out.find("usage: kestrix-play [options] SCENARIO"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--iterations N"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

// Inputs that cannot serve are found before anything plays or is made: a scene that cannot be
// loaded (exit 2, naming the file), a --vars folder that is not there (exit 64), a scenario
// that is nowhere (exit 2, and no run folder or log left behind).
TEST(HostMessages, Issue41InputsAreCheckedBeforeTheRun) {
  PlayRunner runner;
  WriteText(runner.folder() / "bad.scene", "screen 100 100\nwindow rect=1,2\nbogus 1\n");
  WriteText(runner.folder() / "writes.xml",
            "<scenario type=\"scenario\" name=\"writes\">\n"
            "  <command type=\"writetolog\" step=\"1\" filename=\"out.txt\" directory=\"" +
                runner.folder().string() +
                "\" writetype=\"overwrite\"><text>played</text></command>\n"
                "</scenario>\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::string missingScene = (runner.folder() / "none.scene").string();
  const std::string badScene = (runner.folder() / "bad.scene").string();
  const std::string missingFolder = (runner.folder() / "nofolder").string();
  const Row rows[] = {
      {"missing scene", {"--scene", "none.scene", "writes.xml"}, 2,
       "kestrix-play: cannot load the scene file " + missingScene + ": "},
      {"broken scene", {"--scene", "bad.scene", "writes.xml"}, 2,
       "kestrix-play: cannot load the scene file " + badScene + ": "},
      {"vars folder", {"--vars", "nofolder/vars.txt", "writes.xml"}, 64,
       "kestrix-play: --vars nofolder/vars.txt: the folder " + missingFolder + " does not exist"},
      {"missing scenario", {"nothere.xml"}, 2, "kestrix-play: cannot load nothere.xml: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PlayRun run = runner.Run(row.args);
    EXPECT_EQ(run.code, row.code) << run.out << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(runner.folder() / "out.txt")) << "the scenario played";
  }
  std::vector<std::string> left = LeftBehind(runner);
  std::sort(left.begin(), left.end());
  // The desktop starts before the log (a log that cannot be opened is shown in the desktop's
  // message box): a scene that cannot be loaded ends the run before any run folder is made,
  // as a missing scenario does.
  EXPECT_EQ(left, (std::vector<std::string>{"bad.scene", "writes.xml"}));
}

// Text files and Excel workbooks named without a folder go to the documents folder, which a
// fresh account lacks: it is made, for the user alone; a template that is nowhere is reported
// with the folder that was searched.
TEST(HostMessages, Issue41DocumentsFolderIsMadeOnFirstUse) {
  PlayRunner runner;
  const std::filesystem::path home = runner.folder() / "home";
  std::filesystem::create_directory(home);
  WriteText(runner.folder() / "docs.xml",
            "<scenario type=\"scenario\" name=\"docs\">\n"
            "  <command type=\"writetolog\" step=\"1\" filename=\"note.txt\" "
            "writetype=\"overwrite\"><text>kept</text></command>\n"
            "  <command type=\"setupexcel\" step=\"2\" filename=\"nowhere.xlsx\" "
            "handlename=\"h\" continueonfail=\"1\"/>\n"
            "</scenario>\n");
  const PlayRun run = runner.Run({"--log", "run.log", "docs.xml"},
                                 "-u XDG_DOCUMENTS_DIR HOME=" + kxtest::ShellQuote(home.string()));
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(home / "Documents" / "note.txt"), "kept");
  struct stat st {};
  ASSERT_EQ(stat((home / "Documents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string log = ReadFile(runner.folder() / "run.log");
  EXPECT_NE(log.find("Error: could not find excel file nowhere.xlsx"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR]: File not found: nowhere.xlsx within the folder: "),
            std::string::npos)
      << log;
}

// Find-word without a language fails as the engine says, and without "button" and "action"
// with the click part's error after the word was found; one more line names the attribute.
TEST(HostMessages, Issue41FindWordNamesTheMissingAttribute) {
  PlayRunner runner;
  WriteText(runner.folder() / "word.xml",
            "<scenario type=\"scenario\" name=\"word\">\n"
            "  <command type=\"findtextinimage\" step=\"1\" stringtofind=\"cancel\" "
            "button=\"left\" action=\"click\"/>\n"
            "</scenario>\n");
  const PlayRun run = runner.Run({"--log", "run.log", "word.xml"});
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  const std::string log = ReadFile(runner.folder() / "run.log");
  EXPECT_NE(log.find("[WARNING]: Failed to update OCR object."), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR]: the find-word step has no \"language\" attribute, or it is empty"),
            std::string::npos)
      << log;
  EXPECT_NE(run.err.find("Failed to update OCR object"), std::string::npos) << run.err;

  // The word drawn by OpenCV on the simulated screen, read by the real Tesseract.
  const std::filesystem::path picture = runner.folder() / "word.ppm";
  const std::string draw =
      "/usr/bin/python3 -c \"import cv2, numpy; i = numpy.full((120, 400, 3), 255, numpy.uint8); "
      "cv2.putText(i, 'Cancel', (40, 80), cv2.FONT_HERSHEY_SIMPLEX, 2, (0, 0, 0), 4); "
      "cv2.imwrite('" + picture.string() + "', i)\"";
  ASSERT_EQ(std::system(draw.c_str()), 0);
  WriteText(runner.folder() / "word.scene", "screenimage word.ppm\n");
  WriteText(runner.folder() / "click.xml",
            "<scenario type=\"scenario\" name=\"click\">\n"
            "  <command type=\"findtextinimage\" step=\"1\" stringtofind=\"cancel\" "
            "language=\"english fast\"/>\n"
            "</scenario>\n");
  const PlayRun click = runner.Run({"--log", "click.log", "--scene", "word.scene", "click.xml"},
                                   "KESTRIX_OCRLANGS=" + kxtest::ShellQuote(kxtest::ProvisionedLangs().string()));
  EXPECT_EQ(click.code, 1) << click.out << click.err;
  const std::string clickLog = ReadFile(runner.folder() / "click.log");
  EXPECT_NE(click.err.find("Unrecognized parameters button= and action="), std::string::npos)
      << click.err;
  for (const char* attribute : {"button", "action"}) {
    EXPECT_NE(clickLog.find(std::string("[ERROR]: the find-word step found the text but has no \"") +
                            attribute + "\" attribute, or it is empty, so it cannot click"),
              std::string::npos)
        << attribute << "\n" << clickLog;
  }
}

}  // namespace
