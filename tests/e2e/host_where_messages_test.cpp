// Messages that say where and what, from whole runs of kestrix-play: a skipped step names its
// number and action, an unknown script word its line, step and the closest known words, readxml
// looks its file up like the other files of a scenario and names the folders it tried, --vars
// writes a list's members, a CSV header written with another separator is named once, and the
// user's paths are shown in native form.
#include "play_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

/// A project P with its scenarios/ and variables/ folders, in a folder of its own.
class Project {
 public:
  Project() {
    fs::create_directories(scenarios());
    fs::create_directories(variables());
  }
  fs::path root() const { return m_dir.path() / "P"; }
  fs::path scenarios() const { return root() / "scenarios"; }
  fs::path variables() const { return root() / "variables"; }
  std::string Scenario(const std::string& name, const std::string& steps) const {
    const fs::path file = scenarios() / name;
    kxtest::WriteFile(file, "<scenario type=\"scenario\" name=\"s\">\n" + steps + "</scenario>\n");
    return file.string();
  }

 private:
  kxtest::TempDir m_dir;
};

TEST(HostWhereMessages, ASkippedStepNamesItsNumberAndAction) {
  Project project;
  const auto result = kxtest::PlayForVars(
      project.Scenario("skip.xml",
                       "  <command type=\"keyboardtypetext\" step=\"4\"/>\n"
                       "  <command type=\"setvariable\" step=\"5\" variable=\"after\" expression=\"yes\"/>\n"),
      {});
  EXPECT_EQ(result.run.code, 0) << result.run.err;
  EXPECT_NE(result.log.find("Command at step 4 (keyboardtypetext) is skipped because a parameter "
                            "is not defined"),
            std::string::npos)
      << result.log;
  EXPECT_NE(result.log.find("The error message: Parameter text is empty"), std::string::npos);
  EXPECT_EQ(result.vars.at("after"), "yes") << "the run goes on after the skipped step";
}

TEST(HostWhereMessages, AnUnknownWordNamesItsLineStepAndTheClosestWords) {
  struct Row {
    const char* word;
    const char* expected;  // the end of the message after the word
  };
  const Row rows[] = {
      {"setvariabel", " (line 3, step 2); the closest known words: setvariable"},
      {"Keyboard", " (line 3, step 2); the closest known words: keyboardtypetext, keyboardkey, "
                   "keyboardcombo"},
      {"flytothemoon", " (line 3, step 2)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    Project project;
    const std::string scenario = project.Scenario(
        "typo.xml", "  <command type=\"setvariable\" step=\"1\" variable=\"a\" expression=\"1\"/>\n"
                    "  <command type=\"" + std::string(row.word) + "\" step=\"2\"/>\n");
    const auto result = kxtest::PlayForVars(scenario, {});
    EXPECT_EQ(result.run.code, 2);
    const std::string lowered = [&] {
      std::string word = row.word;
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return word;
    }();
    const std::string message = "command type was not recognized: " + lowered + row.expected;
    EXPECT_NE(result.run.err.find(message + "\n"), std::string::npos) << result.run.err;
    EXPECT_EQ(result.run.err.find(": : "), std::string::npos) << result.run.err;
  }
}

TEST(HostWhereMessages, ReadXmlFindsItsFileInTheProjectAndNamesTheFoldersTried) {
  Project project;
  kxtest::WriteFile(project.variables() / "order.xml",
                    "<order><customer>Ada</customer><item sku=\"P-1\">pencils</item></order>");
  const std::string steps =
      "  <command type=\"readxml\" step=\"1\" filepath=\"order.xml\" variable=\"r\">\n"
      "    <variable path=\"/order/customer\"/><variable path=\"/order/item/@sku\"/>\n"
      "  </command>\n"
      "  <command type=\"readxml\" step=\"2\" filepath=\"none.xml\" variable=\"n\">\n"
      "    <variable path=\"/a\"/>\n"
      "  </command>\n";
  const auto result = kxtest::PlayForVars(project.Scenario("read.xml", steps), {});
  EXPECT_EQ(result.run.code, 1);
  // --vars writes the list's members under the names that read them.
  EXPECT_EQ(result.vars.at("r[1]"), "Ada") << result.log;
  EXPECT_EQ(result.vars.at("r[2]"), "P-1");
  EXPECT_EQ(result.vars.at("r"), "");
  const std::string folders =
      (project.variables().string() + ", " + project.scenarios().string() + ")");
  EXPECT_NE(result.log.find("[ERROR]: Cannot find XML file: \"none.xml\" (looked in: "),
            std::string::npos)
      << result.log;
  EXPECT_NE(result.log.find(folders), std::string::npos) << result.log;
  EXPECT_EQ(result.log.find("\\P\\variables"), std::string::npos) << "paths in native form";
}

TEST(HostWhereMessages, ACsvHeaderWithAnotherSeparatorIsNamedOnce) {
  Project project;
  kxtest::WriteFile(project.variables() / "semi.csv", "name;qty\nAda;3\nGrace;2\n");
  kxtest::WriteFile(project.variables() / "tabs.csv", "name\tqty\nAda\t3\n");
  kxtest::WriteFile(project.variables() / "fine.csv", "name,qty\nAda;x,3\n");
  const std::string block = [](const char* file, int step) {
    return "  <command type=\"block\" step=\"" + std::to_string(step) + "\" name=\"b" +
           std::to_string(step) + "\" csvfilename=\"" + file + "\">\n"
           "    <command type=\"setvariable\" step=\"1\" variable=\"v" + std::to_string(step) +
           "\" expression=\"x\"/>\n  </command>\n";
  }("semi.csv", 1);
  const std::string more = "  <command type=\"block\" step=\"2\" name=\"b2\" csvfilename=\"semi.csv\"/>\n"
                           "  <command type=\"block\" step=\"3\" name=\"b3\" csvfilename=\"tabs.csv\"/>\n"
                           "  <command type=\"block\" step=\"4\" name=\"b4\" csvfilename=\"fine.csv\"/>\n";
  const auto result = kxtest::PlayForVars(project.Scenario("csv.xml", block + more), {});
  EXPECT_EQ(result.run.code, 0) << result.run.err;
  const std::string semi = "[WARNING]: CSV data set " + (project.variables() / "semi.csv").string() +
                           " has one column: its header holds ';', but the cells of a CSV data set "
                           "are separated by commas";
  EXPECT_EQ(Count(result.log, semi), 1u) << result.log;
  EXPECT_EQ(Count(result.log, "tabs.csv has one column: its header holds a tab"), 1u) << result.log;
  EXPECT_EQ(Count(result.log, "fine.csv has one column"), 0u);
}

}  // namespace

// A file or folder the scenario wrote the Windows way (drive C: is the root by default) is named
// in its messages as the file system was asked for it: in native form.
TEST(HostWhereMessages, MessagesNameTheUsersPathsInNativeForm) {
  struct Row {
    const char* name;
    const char* step;      // one step; WIN stands for the project folder in Windows form
    const char* expected;  // a message's start; NATIVE stands for the project folder
  };
  const Row rows[] = {
      {"writetolog",
       "<command type=\"writetolog\" step=\"1\" directory=\"WIN\\blocker\" filename=\"out.txt\" "
       "writetype=\"replace\"><text>hi</text></command>",
       "Error opening/creating the file: NATIVE/blocker/out.txt"},
      {"takescreenshot",
       "<command type=\"takescreenshot\" step=\"1\" directory=\"WIN\\missing\" filename=\"shot\"/>",
       "Cannot save the screenshot to the file NATIVE/missing/shot.jpg"},
      {"setupexcel: the file used",
       "<command type=\"setupexcel\" step=\"1\" handlename=\"h\" filename=\"WIN\\variables\\bad.xlsx\"/>",
       "Using existing excel file: NATIVE/variables/bad.xlsx"},
      {"setupexcel: its error",
       "<command type=\"setupexcel\" step=\"1\" handlename=\"h\" filename=\"WIN\\variables\\bad.xlsx\"/>",
       "Could not initialize Excel Dataset from file: NATIVE/variables/bad.xlsx"},
      {"a CSV data set",
       "<command type=\"block\" step=\"1\" name=\"b\" csvfilename=\"WIN\\variables\\pipe.csv\">"
       "<command type=\"setvariable\" step=\"1\" variable=\"v\" expression=\"x\"/></command>",
       "Error loading the file: NATIVE/variables/pipe.csv: "},
  };
  const auto replace = [](std::string text, const std::string& mark, const std::string& by) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
      text.replace(at, mark.size(), by);
    return text;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Project project;
    const std::string native = project.root().string();
    std::string windows = "C:" + native;
    for (char& c : windows) c = c == '/' ? '\\' : c;
    kxtest::WriteFile(project.root() / "blocker", "a file, not a folder");
    kxtest::WriteFile(project.variables() / "bad.xlsx", "not a workbook");
    // A FIFO is refused at once, without the retries of a file that cannot be opened.
    ASSERT_EQ(mkfifo((project.variables() / "pipe.csv").c_str(), 0600), 0);
    const auto result = kxtest::PlayForVars(
        project.Scenario("paths.xml", "  " + replace(row.step, "WIN", windows) + "\n"), {});
    EXPECT_EQ(result.run.code, 1) << result.run.err;
    const std::string expected = replace(row.expected, "NATIVE", native);
    const size_t at = result.log.find(expected);
    ASSERT_NE(at, std::string::npos) << expected << "\n" << result.log;
    const size_t end = result.log.find('\n', at);
    EXPECT_EQ(result.log.substr(at, end - at).find('\\'), std::string::npos)
        << "no part of the line in the Windows form: " << result.log.substr(at, end - at);
  }
}
