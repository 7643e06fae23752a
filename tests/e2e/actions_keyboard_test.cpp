// The keyboard actions played from scenario files by kestrix-play: a key name that an action
// does not take fails the run at its step, naming the name, and no key reaches the desktop.
#include "play_runner.h"

namespace {

TEST(KeyboardPlayed, AnUnknownKeyNameFailsTheRunAndSendsNoKey) {
  struct Row {
    const char* name;
    const char* step;
    const char* key;
  } const rows[] = {
      {"press", R"(<command type="keyboardkey" step="1" action="press"><key key1="ctrl" key2="escape"/></command>)",
       "escape"},
      {"combination", R"(<command type="keyboardkey" step="1" action="combination"><key key1="ctrl" key2="entr"/></command>)",
       "entr"},
      {"keyboardcombo", R"(<command type="keyboardcombo" step="1"><key action1="down" key1="ctrl" action2="press" key2="f17"/></command>)",
       "f17"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::PlayRunner runner;
    kxtest::WriteFile(runner.folder() / "keys.xml",
                      std::string("<scenario type=\"scenario\" name=\"keys\">\n  ") + row.step +
                          "\n  <command type=\"setvariable\" step=\"2\" variable=\"after\" expression=\"ran\"/>\n"
                          "</scenario>\n");
    const kxtest::PlayRun run =
        runner.Run({"--desktop", "sim", "--journal", "journal.txt", "--vars", "vars.txt", "keys.xml"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("failed in iteration 1 at step 1 ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string("Unrecognized key code ") + row.key), std::string::npos) << run.err;
    EXPECT_EQ(kxtest::ReadVars(runner.folder() / "vars.txt").count("after"), 0u);
    const std::string journal = kxtest::ReadFile(runner.folder() / "journal.txt");
    for (const char* kind : {" key ", " unicode ", " input "})
      EXPECT_EQ(journal.find(kind), std::string::npos) << journal;
  }
}

}  // namespace
