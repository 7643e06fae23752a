// A window lookup that finds nothing tells its user what there was: under the failure's own
// line, the titled windows the search compared, each with its class, the first ten of them.
#include <gtest/gtest.h>

#include "play_runner.h"

#include <string>

namespace {

using kxtest::PlayRunner;

TEST(HostWindowsSeen, AFailedLookupListsTheWindowsTheSearchSaw) {
  PlayRunner runner;
  // Twelve titled windows that the search compares, above one hidden and one without a title.
  std::string scene = "window class=FeatherPad title=\"Untitled\" rect=10,10,300,200\n";
  for (int i = 2; i <= 12; ++i)
    scene += "window class=Tool" + std::to_string(i) + " title=\"Tool " + std::to_string(i) + "\" rect=20,20,100,100\n";
  scene += "window class=Secret title=\"Hidden one\" rect=0,0,10,10 hidden\n";
  scene += "window class=Bare title=\"\" rect=0,0,10,10\n";
  kxtest::WriteFile(runner.folder() / "scene.txt", scene);
  kxtest::WriteFile(runner.folder() / "find.xml",
                    "<scenario type=\"scenario\" name=\"find\">\n"
                    "  <command type=\"windowaction\" step=\"1\" action=\"focus\" timeout=\"300\" sleeptime=\"100\">"
                    "<window windowsname=\"FeatherPad\"/></command>\n</scenario>\n");
  const kxtest::PlayRun run = runner.Run({"--desktop", "sim", "--scene", "scene.txt", "--log", "run.log",
                                          "--vars", "vars.txt", "find.xml"});
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  // The message stays what it was, for the scenarios that test it.
  EXPECT_EQ(kxtest::ReadVars(runner.folder() / "vars.txt")["_error"], "Failed to find the window");
  std::string listed = "The windows the search saw: \"Untitled\" (class \"FeatherPad\")";
  for (int i = 2; i <= 10; ++i)
    listed += ", \"Tool " + std::to_string(i) + "\" (class \"Tool" + std::to_string(i) + "\")";
  listed += ", and 2 more\n";
  const size_t failure = run.out.find("STEP FAILURE: error = Failed to find the window");
  ASSERT_NE(failure, std::string::npos) << run.out;
  const size_t next = run.out.find('\n', failure) + 1;
  EXPECT_EQ(run.out.substr(next, listed.size()), listed) << run.out;
  EXPECT_EQ(run.out.find("Hidden one"), std::string::npos) << run.out;
  // The log file holds the same line right after the failure's.
  const std::string log = kxtest::ReadFile(runner.folder() / "run.log");
  EXPECT_NE(log.find(listed.substr(0, listed.size() - 1) + "\r\n"), std::string::npos) << log;

  // A desktop with nothing to find says so.
  kxtest::WriteFile(runner.folder() / "scene.txt", "window class=Secret title=\"Hidden one\" rect=0,0,10,10 hidden\n");
  const kxtest::PlayRun empty = runner.Run({"--desktop", "sim", "--scene", "scene.txt", "--log", "run2.log", "find.xml"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_NE(empty.out.find("Failed to find the window type = execution type error: the test did not succeed step = 1 "
                           "action=Give focus to window FeatherPad\nThe search saw no window with a title\n"),
            std::string::npos) << empty.out;
}

}  // namespace
