// The switch, wait, pause and dialog-box actions played from scenario files by kestrix-play on
// the simulated desktop, whose message boxes are answered from a scene file and whose input
// windows from the siminputanswers setting.
#include "play_runner.h"

#include <chrono>
#include <cstdlib>

namespace {

// Plays each flow scenario several times with different variables or scripted answers, and tells
// the branches apart by which variables were set and which are missing. Most cases are rows of a
// table handed to CheckScenarioRows; direct PlayForVars runs are added where error text, elapsed
// time or the journal has to be examined. Message-box answers travel as a command-line option,
// while input-window answers travel in the environment and must be set before the play starts. The
// folder below is the base for the scenarios and scene files alike.
const std::string kFlow = kxtest::ActionFixtures("flow");

// Gives the extra command-line arguments of a row. A row that leaves them out plays without a
// scene, so no answer to a message box is prepared for it.
std::vector<std::string> Scene(const std::string& file) { return {"--scene", kFlow + "/" + file}; }

// The siminputanswers setting for the runs made while the object lives.
class ScopedInputAnswers {
 public:
  // The play is a separate process that takes the setting from its environment, so the object must
  // be alive when the run starts.
  explicit ScopedInputAnswers(const char* script) : m_env("KESTRIX_SIMINPUTANSWERS", script) {}

 private:
  kxtest::ScopedEnv m_env;
};

TEST(SwitchActionsPlayed, Switch) {
  // Three variables trace the path: "ran" is set by the case chosen, "child" by the switch's own
  // children and "after" by the step behind it. With x=3 the default sets "ran" and the children
  // still follow; with x=fail none of the three is set, so a failing case also stops the children.
  kxtest::CheckScenarioRows(kFlow, {
      {"the matching case, then the switch's own children",
       "switch.xml",
       {{"x", "2"}},
       {{"ran", "two"}, {"child", "ran"}, {"after", "ran"}},
       {},
       0},
      {"no matching case: the default",
       "switch.xml",
       {{"x", "3"}},
       {{"ran", "default"}, {"child", "ran"}},
       {},
       0},
      {"values compare as whole texts: 02 is not 2",
       "switch.xml",
       {{"x", "02"}},
       {{"ran", "default"}},
       {},
       0},
      {"an empty value selects the case whose value is empty",
       "switch.xml",
       {{"x", ""}},
       {{"ran", "empty"}},
       {},
       0},
      {"a failing case fails the switch's step",
       "switch.xml",
       {{"x", "fail"}},
       {{"_error", "case failed"}},
       {"ran", "child", "after"},
       1},
      {"no match and no default: only the switch's own children",
       "switch_nodefault.xml",
       {{"x", "5"}},
       {{"child", "ran"}},
       {"ran"},
       0},
      {"a duplicate case value fails the load",
       "switch_duplicate.xml",
       {{"x", "1"}},
       {},
       {"ran"},
       2},
  });
  // The row above pins only the exit code, so a second run checks the message. It needs no value
  // for x because the scenario is refused while loading, before any step could use one. The two
  // spaces before the 1 belong to the expected text.
  const kxtest::VarsRun duplicate = kxtest::PlayForVars(kFlow + "/switch_duplicate.xml", {});
  EXPECT_NE(duplicate.run.err.find("Found duplicated case with  1"), std::string::npos)
      << duplicate.run.err;
}

TEST(SwitchActionsPlayed, Wait) {
  // The limit is checked after conversion to milliseconds: 3000000 seconds are 3000000000 ms, more
  // than 2147483647, while 2147483 seconds would still fit. The step has to fail at once and not
  // wait for a shortened time.
  kxtest::CheckScenarioRows(kFlow, {
      {"waits of a few milliseconds, from the attribute or the child element, whose child "
       "actions are played",
       "wait.xml",
       {{"t", "0"}},
       {{"child", "ran"}, {"after", "ran"}},
       {},
       0},
      {"a wait in seconds past the longest wait fails its step at once",
       "wait.xml",
       {{"t", "3000000"}},
       {{"_error", "Cannot wait 3000000 seconds: the longest wait is 2147483647 milliseconds"}},
       {"after"},
       1},
  });
  // A time written as one variable reference counts in seconds.
  const auto start = std::chrono::steady_clock::now();
  // The same scenario as in the table, now with t=1. Taken as milliseconds the wait would be far
  // too short for the check below.
  const kxtest::VarsRun seconds = kxtest::PlayForVars(kFlow + "/wait.xml", {{"t", "1"}});
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(seconds.run.code, 0) << seconds.run.err;
  // Only a lower bound is tested, since starting the process and loading the scenario add an
  // amount of time that depends on the machine.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count(), 1000);
}

TEST(SwitchActionsPlayed, Pause) {
  // The first row offers the answer No on purpose: had the pause asked anyway, that answer would
  // have failed the step, so "after" shows that no question was put.
  kxtest::CheckScenarioRows(kFlow, {
      {"a run that is not interactive skips the pause",
       "pause.xml",
       {},
       {{"after", "ran"}},
       {},
       0,
       Scene("answer_no.scene")},
      {"interactive, answered Yes: the run goes on",
       "pause_interactive.xml",
       {},
       {{"after", "ran"}},
       {},
       0,
       Scene("answer_yes.scene")},
      {"interactive, answered No: the step fails",
       "pause_interactive.xml",
       {},
       {{"_error", "User did not want to resume after Pause action"}},
       {"after"},
       1,
       Scene("answer_no.scene")},
  });
}

TEST(SwitchActionsPlayed, DialogBox) {
  // "onfail" set together with exit code 0 shows that the run went on past the box to its later
  // failure and that the section handled it. After No neither variable is set and _error stays
  // N/A, so the answer ends the scenario without counting as a failure. The third row has no scene
  // and relies on its time-out.
  kxtest::CheckScenarioRows(kFlow, {
      {"answered Yes: the run goes on (and a later failure meets the on-failure section)",
       "dialog_box.xml",
       {{"x", "1"}, {"timeout", "0"}},
       {{"after", "ran"}, {"onfail", "ran"}},
       {},
       0,
       Scene("answer_yes.scene")},
      {"answered No: the scenario ends without an error, its on-failure section unplayed",
       "dialog_box.xml",
       {{"x", "1"}, {"timeout", "0"}},
       {{"_error", "N/A"}},
       {"after", "onfail"},
       0,
       Scene("answer_no.scene")},
      {"nobody answers within the time-out: the run goes on",
       "dialog_box.xml",
       {{"x", "1"}, {"timeout", "5"}},
       {{"after", "ran"}, {"onfail", "ran"}},
       {},
       0},
  });

  // The box as the person saw it: title, both messages with the values, the warning icon.
  kxtest::TempDir dir;
  const std::string journal = (dir.path() / "journal.txt").string();
  // x is 7 here, so the journal can show that the variable was replaced in the message before the
  // box was opened.
  const kxtest::VarsRun shown = kxtest::PlayForVars(
      kFlow + "/dialog_box.xml", {{"x", "7"}, {"timeout", "0"}}, {"--journal", journal});
  EXPECT_EQ(shown.run.code, 0) << shown.run.err;
  const std::string entries = kxtest::ReadFile(journal);
  // The doubled backslashes stand for a backslash and an n in the journal itself, which writes the
  // line ends of a box's text in escaped form.
  EXPECT_NE(entries.find("msgbox title=\"Check\" text=\"Step 7 done\\n\\nNext comes the form\\n\\n"
                         "Do you want to resume executing the scenario?\" style=0x50034"),
            std::string::npos)
      << entries;

  // Input mode, the person's answers given through the setting.
  struct Answer {
    const char* script;
    kxtest::ScenarioRow row;
  };
  // The variable starts as "old" in all rows, so a stored answer and an untouched variable cannot
  // be confused. "after" is expected throughout: closing the window or letting the time run out is
  // not a failure.
  const std::vector<Answer> answers = {
      {"ok:Ann",
       {"OK stores the text in the variable", "dialog_input.xml",
        {{"answer", "old"}, {"timeout", "0"}}, {{"answer", "Ann"}, {"after", "ran"}}, {}, 0}},
      {"ok:Ann|",
       {"a cleared edit box keeps the last text seen", "dialog_input.xml",
        {{"answer", "old"}, {"timeout", "0"}}, {{"answer", "Ann"}, {"after", "ran"}}, {}, 0}},
      {"close:Ann",
       {"closed without OK: the variable is left as it was", "dialog_input.xml",
        {{"answer", "old"}, {"timeout", "0"}}, {{"answer", "old"}, {"after", "ran"}}, {}, 0}},
      {"",
       {"nobody answers within the time-out: the variable is left as it was",
        "dialog_input.xml", {{"answer", "old"}, {"timeout", "5"}},
        {{"answer", "old"}, {"after", "ran"}}, {}, 0}},
  };
  for (const Answer& answer : answers) {
    // Lives for one pass of the loop, so each script is withdrawn before the next one is set. That
    // is also why the rows are played as tables of one and not together.
    ScopedInputAnswers script(answer.script);
    kxtest::CheckScenarioRows(kFlow, {answer.row});
  }
}

}  // namespace
