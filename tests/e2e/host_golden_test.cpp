// kestrix-play plays the fixture project; its log (time stamps, thread ids, build stamps and
// folders masked) and its --vars listing must equal the golden files of tests/fixtures/e2e.
// KX_UPDATE_GOLDEN=1 rewrites the golden files from the run instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "play_runner.h"

namespace {

using kxtest::Fixture;
using kxtest::PlayRunner;

std::string ReplaceAllText(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); !what.empty() && at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Masks what changes from run to run (time stamps, thread ids, build stamps, the banner's
// rules); folders become <fixtures> and <run>, with both separators of the player's
// Windows-style paths.
std::string Mask(std::string text, const std::string& runFolder) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
  static const std::regex thread(R"(<time> +\d+ )");
  static const std::regex build(R"((Build (date|time): ).*)");
  // The banner's rules are as long as the thread id is short (the log's own tests check that).
  static const std::regex rule(R"((^|\n)(Zolt)?-{60,}(\r?\n))");
  text = std::regex_replace(text, rule, "$1$2<rule>$3");
  text = std::regex_replace(text, stamp, "<time>");
  text = std::regex_replace(text, thread, "<time> <tid> ");
  text = std::regex_replace(text, build, "$1<build>");
  text = ReplaceAllText(text, "\r\n", "\n");
  for (const std::string& folder : {std::string(KX_FIXTURES), runFolder}) {
    const std::string name = folder == runFolder ? "<run>" : "<fixtures>";
    std::string windows = "C:" + folder;
    for (char& c : windows) c = c == '/' ? '\\' : c;
    text = ReplaceAllText(text, windows, name);
    text = ReplaceAllText(text, folder, name);
  }
  return text;
}

void ExpectGolden(const std::string& actual, const std::string& goldenName) {
  const std::string path = Fixture("golden/" + goldenName);
  if (const char* update = std::getenv("KX_UPDATE_GOLDEN"); update && *update == '1') {
    kxtest::WriteFile(path, actual);
    return;
  }
  EXPECT_EQ(actual, kxtest::ReadFile(path)) << "golden file " << path;
}

TEST(HostGolden, MainScenarioOfTheFixtureProject) {
  PlayRunner runner;
  const kxtest::PlayRun result = runner.Run({"--set", "who=Ada", "--set", "trouble=none", "--vars", "vars.txt", "--log",
                                             "run.log",
                                             Fixture("project/scenarios/main/main.xml")});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find("main.xml: OK (1 iteration)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("transaction people: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("6 transactions reported"), std::string::npos) << result.out;
  const std::string run = runner.folder().string();
  ExpectGolden(Mask(kxtest::ReadFile(runner.folder() / "run.log"), run), "main.log");
  ExpectGolden(Mask(kxtest::ReadFile(runner.folder() / "vars.txt"), run), "main.vars");
}

}  // namespace
