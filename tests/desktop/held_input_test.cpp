// Keys and buttons a scenario holds on purpose stay held across steps that fail softly or are
// skipped; a failing step lets go only of what it pressed itself, and the end of the run lets
// go of the rest. Played by the built kestrix-play on the simulated desktop, whose journal
// records each release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../e2e/play_runner.h"

namespace kxtest {
namespace {

// The journal's entries without their times, in order.
std::vector<std::string> Entries(const std::string& journal) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < journal.size()) {
    size_t end = journal.find('\n', from);
    if (end == std::string::npos) end = journal.size();
    const std::string line = journal.substr(from, end - from);
    from = end + 1;
    const size_t blank = line.find(' ');
    if (line.empty() || line[0] == '#' || blank == std::string::npos) continue;
    std::string entry = line.substr(blank + 1);
    if (const size_t window = entry.find(" window="); window != std::string::npos) entry.resize(window);
    if (entry.rfind("mouse", 0) == 0 || entry.rfind("key", 0) == 0 || entry.rfind("held", 0) == 0)
      out.push_back(entry);
  }
  return out;
}

TEST(HeldInput, FailingStepsReleaseOnlyWhatTheyPressedAndTheRunEndReleasesTheRest) {
  PlayRunner runner;
  const std::string fixtures = std::string(KX_FIXTURES) + "/desktop/";
  const PlayRun run = runner.Run({"--desktop", "sim", "--scene", fixtures + "families.scene",
                                  "--journal", (runner.folder() / "journal.txt").string(),
                                  fixtures + "held.xml"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::string journal = ReadFile(runner.folder() / "journal.txt");
  const std::vector<std::string> entries = Entries(journal);
  const std::vector<std::string> expected = {
      "mouse leftdown x=121 y=81",
      "key down vk=0x10 scan=0x2A ext=1",
      "key down vk=0x11 scan=0x1D ext=1",
      // The block pressed Ctrl and failed: Ctrl only; the button and Shift stay down.
      "held release step count=1",
      "key up vk=0x11 scan=0x1D ext=1",
      "key down vk=0x42 scan=0x30 ext=1",
      "key up vk=0x42 scan=0x30 ext=1",
      // The drag ends where the mouse was moved while the button stayed down.
      "mouse leftup x=301 y=201",
      // The scenario ended with Shift down.
      "held release all count=1",
      "key up vk=0x10 scan=0x2A ext=1",
  };
  EXPECT_EQ(entries, expected) << journal;
  // Shift was down for the b.
  EXPECT_NE(journal.find("typed 0x10020 \"B\""), std::string::npos) << journal;
}

}  // namespace
}  // namespace kxtest
