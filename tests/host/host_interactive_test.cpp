// kestrix-play's interactive run: the --interactive switch and the interactiverun and
// clickmarker settings turn the click marker on; without them a click is not marked. Played
// by the real program on the simulated desktop, whose journal records every cross.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../e2e/play_runner.h"

namespace {

// Runs kestrix-play as PlayRunner does, with settings given as KESTRIX_ variables in front.
kxtest::PlayRun PlayWith(const kxtest::PlayRunner& runner, const std::string& environment,
                         const std::vector<std::string>& args) {
  std::string line = "cd " + kxtest::ShellQuote(runner.folder().string()) + " && env " +
                     environment + " " +
                     kxtest::ShellQuote(std::string(KX_BINARY_DIR) + "/src/kestrix-play");
  for (const std::string& arg : args) line += " " + kxtest::ShellQuote(arg);
  const int status = std::system((line + " >stdout.txt 2>stderr.txt").c_str());
  kxtest::PlayRun result;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = kxtest::ReadFile(runner.folder() / "stderr.txt");
  return result;
}

size_t Crosses(const std::string& journal) {
  size_t count = 0;
  for (size_t at = journal.find(" marker cross x=41 y=31"); at != std::string::npos;
       at = journal.find(" marker cross x=41 y=31", at + 1)) {
    ++count;
  }
  return count;
}

TEST(HostInteractive, SwitchAndSettingsMarkTheClick) {
  kxtest::PlayRunner runner;
  const std::filesystem::path scenario = runner.folder() / "click.xml";
  std::ofstream(scenario) << "<scenario type=\"scenario\" name=\"click\">\n"
                             "  <command type=\"movemouse\" step=\"1\"><coords x=\"40\" y=\"30\"/></command>\n"
                             "  <command type=\"mousebutton\" button=\"left\" action=\"click\" step=\"2\"/>\n"
                             "</scenario>\n";
  struct Row {
    const char* name;
    std::string environment;  // settings through their variables
    std::vector<std::string> options;
    bool marked;
  };
  const Row rows[] = {
      {"default", "", {}, false},
      {"switch", "", {"--interactive"}, true},
      {"settings", "KESTRIX_INTERACTIVERUN=1 KESTRIX_CLICKMARKER=1", {}, true},
      {"interactive without the marker", "KESTRIX_INTERACTIVERUN=1", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string journal = (runner.folder() / "journal.txt").string();
    std::vector<std::string> args = {"--journal", journal};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(scenario.string());
    const kxtest::PlayRun result = PlayWith(runner, row.environment, args);
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string entries = kxtest::ReadFile(journal);
    const size_t crosses = Crosses(entries);
    // The move puts the cursor one pixel past the point. The cross is drawn again every 100 ms
    // for a second of real time, one journal line each: about eleven, and more than one
    // however loaded the machine is.
    if (row.marked) {
      EXPECT_GE(crosses, 2u) << entries;
      EXPECT_LE(crosses, 12u) << entries;
      EXPECT_LT(entries.find(" marker cross"), entries.find(" mouse leftdown"));
    } else {
      EXPECT_EQ(crosses, 0u) << entries;
    }
    EXPECT_NE(entries.find(" mouse leftdown x=41 y=31"), std::string::npos) << entries;
  }
}

TEST(HostInteractive, SettingThatIsNotASwitchIsAUsageError) {
  kxtest::PlayRunner runner;
  const kxtest::PlayRun result =
      PlayWith(runner, "KESTRIX_CLICKMARKER=yes", {kxtest::Fixture("simple.xml")});
  EXPECT_EQ(result.code, 64);
  EXPECT_NE(result.err.find("kestrix-play: the setting clickmarker is 0 or 1, not \"yes\""),
            std::string::npos)
      << result.err;
}

}  // namespace
