// Each desktop family played once from a scenario file by the built kestrix-play on the
// simulated desktop: typed text and a key combination reach the focused window, a window is
// moved, minimised and closed, a click and a wheel notch land where asked, and a program is
// started; the journal file is the record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../e2e/play_runner.h"

namespace kxtest {
namespace {

TEST(HostFamilies, ScenarioFilePlaysEveryFamilyOnTheSimulatedDesktop) {
  PlayRunner runner;
  const std::string fixtures = std::string(KX_FIXTURES) + "/desktop/";
  const std::filesystem::path marker = runner.folder() / "started";
  const PlayRun run = runner.Run({"--desktop", "sim", "--scene", fixtures + "families.scene", "--journal",
                                  (runner.folder() / "journal.txt").string(), "--set", "who=you", "--set",
                                  "app=/usr/bin/touch", "--set", "marker=" + marker.string(),
                                  fixtures + "families.xml"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::string journal = ReadFile(runner.folder() / "journal.txt");
  // Text and the Shift+A chord typed into the editor (0x10020).
  EXPECT_NE(journal.find("typed 0x10020 \"hi youA\""), std::string::npos) << journal;
  // The other window (0x10030) moved, minimised and closed.
  EXPECT_NE(journal.find("window move 0x10030 x=20 y=30 width=200 height=100 repaint=1"), std::string::npos);
  EXPECT_NE(journal.find("window show 0x10030 cmd=6"), std::string::npos);
  EXPECT_NE(journal.find("window destroyed 0x10030"), std::string::npos);
  // The click beside the editor's top-left corner plus the offsets, and the wheel notch there.
  EXPECT_NE(journal.find("mouse leftdown x=111 y=71 window=0x10020"), std::string::npos);
  EXPECT_NE(journal.find("mouse wheel data=-120 x=111 y=71"), std::string::npos);
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace kxtest
