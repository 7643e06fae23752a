// Mistakes of a scenario that once passed without a word, played from scenario files by
// kestrix-play: what the closing line, the exit code, the log and the variables say of them.
#include "play_runner.h"

#include <algorithm>
#include <filesystem>

namespace {

// Plays or checks scenarios that contain a mistake and verifies that each one is reported where a
// user would see it: in the log, in the closing line or through the exit code. The played tests
// hand CheckScenarioRows a last element, a function that examines the finished run beyond its
// variables. The final test uses --check instead, compares the printed problems line by line and
// confirms that nothing was played. Expected messages quote line and step numbers, so inserting a
// line into a scenario file means updating the texts here.
const std::string kMistakes = kxtest::ActionFixtures("mistakes");

// A row check: the closing line on standard output holds the text (none: holds no "skipped").
std::function<void(const kxtest::VarsRun&)> ClosingLineHolds(std::string text,
                                                             std::vector<std::string> log = {}) {
  // The text and the log lines are captured by copy because the returned function runs after this
  // call has ended, when references to its parameters would dangle.
  return [text, log](const kxtest::VarsRun& result) {
    if (text.empty()) {
      EXPECT_EQ(result.run.out.find("skipped"), std::string::npos) << result.run.out;
    } else {
      EXPECT_NE(result.run.out.find(text), std::string::npos) << result.run.out;
    }
    // Each line is searched from the start of the log, so the order of the given lines does not
    // matter.
    for (const std::string& line : log)
      EXPECT_NE(result.log.find(line), std::string::npos) << "not in the log: " << line;
  };
}

// The three variables feed three steps: ms the wait at step 1, passes the loop at step 2 and limit
// the execexternal at step 3. The variable n shows whether the loop was played and is absent when
// the loop was skipped. A number may be followed by text, so "2 passes" counts as a number, while
// "-" and "x1" do not start with one and skip their step. Skipping is no failure: after is still
// set and the exit code stays 0.
TEST(MistakesPlayed, IntegerAttributesWithoutDigitsSkipTheirStepAndTheClosingLineNamesIt) {
  kxtest::CheckScenarioRows(
      kMistakes,
      {
          {"a wait of words is skipped, not a wait of 0",
           "int_text.xml",
           {{"ms", "two seconds"}, {"passes", "3"}, {"limit", "100"}},
           {{"n", "1"}, {"after", "ran"}},
           {},
           0,
           {},
           ClosingLineHolds(
               "OK (1 iteration), 1 step skipped (step 1 wait), ",
               {"Parameter millisecs is not a whole number: \"two seconds\"",
                "Command at step 1 (wait) is skipped because a parameter is not defined"})},
          {"a loop of words is skipped, not a loop for ever",
           "int_text.xml",
           {{"ms", "0"}, {"passes", "three"}, {"limit", "100"}},
           {{"after", "ran"}},
           {"n"},
           0,
           {},
           ClosingLineHolds("1 step skipped (step 2 loop)",
                            {"Parameter iterations is not a whole number: \"three\""})},
          {"a written 0 keeps its meaning (the loop has no count); a time-out of words is skipped",
           "int_text.xml",
           {{"ms", "0"}, {"passes", "0"}, {"limit", "ten"}},
           {{"n", "1"}, {"after", "ran"}},
           {},
           0,
           {},
           ClosingLineHolds("1 step skipped (step 3 execexternal)",
                            {"[WARNING]: Loop indefinitely (iterations number is 0)",
                             "Parameter timeout is not a whole number: \"ten\""})},
          {"numbers with a sign, blanks or a unit after them are numbers; nothing is skipped",
           "int_text.xml",
           {{"ms", " +5ms"}, {"passes", "2 passes"}, {"limit", "-1"}},
           {{"n", "1"}, {"after", "ran"}},
           {},
           0,
           {},
           ClosingLineHolds("")},
          {"several skipped steps are counted and named in their order",
           "int_text.xml",
           {{"ms", "soon"}, {"passes", "-"}, {"limit", "x1"}},
           {{"after", "ran"}},
           {"n"},
           0,
           {},
           ClosingLineHolds("OK (1 iteration), 3 steps skipped (step 1 wait, step 2 loop, step 3 "
                            "execexternal), 1 transaction reported")},
      });
}

// An unread attribute does not stop its step: answer is still set, but to an empty value, because
// the misspelt expression was not read. The loop differs: its count is unusable, so it is skipped
// and inloop stays unset.
TEST(MistakesPlayed, AttributesAWordDoesNotReadAreWarnedAtLoad) {
  // At the default log level: the warnings come when the scenario loads, before step 1.
  kxtest::CheckScenarioRows(
      kMistakes,
      {
          {"a misspelt attribute, one close to nothing, a whole number of words; results and "
           "numbered attributes are known",
           "unknown_attribute.xml",
           {},
           {{"answer", ""}, {"kept", "yes"}, {"after", "ran"}},
           {"inloop"},
           0,
           {},
           [](const kxtest::VarsRun& result) {
             const std::string first =
                 "[WARNING]: unknown attribute expresion of setvariable (line 3, "
                 "step 1); the closest known: expression";
             const size_t at = result.log.find(first);
             EXPECT_NE(at, std::string::npos) << result.log;
             EXPECT_LT(at, result.log.find("-> Step   1"));
             for (const char* line :
                  {"[WARNING]: unknown attribute colour of wait (line 5, step 3)",
                   "[WARNING]: the attribute iterations of loop is not a whole number: \"three\" "
                   "(line 6, step 4); the step will be skipped"})
               EXPECT_NE(result.log.find(line), std::string::npos) << line;
             // A semicolon after the step would introduce a suggestion. No known attribute is
             // close to colour, so the warning has to end without one.
             EXPECT_EQ(result.log.find("colour of wait (line 5, step 3);"), std::string::npos);
             for (const char* name : {"e_text", "param1", "appendparam2"})
               EXPECT_EQ(result.log.find(std::string("attribute ") + name), std::string::npos)
                   << name;
             // The loop warned about at load must also be counted as skipped once its turn comes
             // in play.
             EXPECT_NE(result.run.out.find("1 step skipped (step 4 loop)"), std::string::npos)
                 << result.run.out;
           }},
      });
}

TEST(MistakesPlayed, ACsvLineWithMoreCellsThanItsHeaderIsWarnedOncePerDataSet) {
  kxtest::CheckScenarioRows(
      kMistakes,
      {
          {"an unquoted decimal comma: the line, blank lines counted, and both counts, once",
           "csv_cells.xml",
           {},
           {{"first", "pens=1.20"}, {"second", "pencils=0"}, {"third", "rulers=3"}},
           {},
           0,
           {},
           [](const kxtest::VarsRun& result) {
             // The expected text starts partway through the path, so it matches wherever the
             // fixtures are installed.
             const std::string warning =
                 "/mistakes/e2e/variables/stock.csv: line 4 has 4 cells, its "
                 "header 3 columns; the cells past the header's are not read";
             const size_t at = result.log.find(warning);
             // This must stop the check on failure: the next search starts at the found position
             // plus the text's length, and with npos that sum would wrap round to a small,
             // meaningless offset.
             ASSERT_NE(at, std::string::npos) << result.log;
             // Searching for the shorter text also catches a second warning that names another
             // line.
             EXPECT_EQ(result.log.find("has 4 cells", at + warning.size()), std::string::npos)
                 << "warned twice";
           }},
      });
}

// Three transactions separate the two warnings. For login no end is written, so it is reported at
// load and again after play. For checkout the variable skip decides whether the end runs, so only
// the played run can tell: it is reported with "yes" and not with "no". For search neither row may
// report anything.
TEST(MistakesPlayed, TransactionsNeverEndedAndStepsOfOneNumberAreWarned) {
  const std::string shared =
      "[WARNING]: two steps of one container have the number 2: "
      "setvariable (line 4, step 2) and setvariable (line 5, step 2)";
  const std::string unended =
      "[WARNING]: transaction login is begun (line 3, step 1) and never "
      "ended in its scenario, so the report will not have it";
  // Builds the message given after play, which depends on the steps that really ran; the text in
  // unended is judged from the scenario as written.
  const auto never = [](const std::string& name) {
    return "[WARNING]: transaction " + name +
           " was begun and never ended, so it is missing from the report";
  };
  kxtest::CheckScenarioRows(
      kMistakes,
      {
          {"at load: the begin without an end and the shared number; at the end: each open one",
           "open_ends.xml",
           {{"skip", "yes"}},
           {{"a", "1"}, {"b", "2"}, {"d", "4"}},
           {},
           0,
           {},
           kxtest::LogHolds({shared, unended, never("login"), never("checkout")},
                            {never("search"), "transaction search is begun", "number 1:"})},
          {"an end that runs closes its transaction",
           "open_ends.xml",
           {{"skip", "no"}},
           {{"d", "4"}},
           {},
           0,
           {},
           kxtest::LogHolds({never("login")}, {never("checkout"), never("search")})},
      });
}

// A check reports through its output and exit code 2 when it finds problems, including those in a
// scenario that the checked one plays, as check_sub.xml shows.
TEST(MistakesChecked, CheckLoadsTheScenarioAndThoseItPlaysAndPlaysNothing) {
  struct Row {
    const char* scenario;
    int code;
    std::vector<std::string> lines;  // after "kestrix-play: " and the fixture folder
  };
  // Each entry in lines stands for one line of output, the closing one included. For repeated.xml
  // that is one attribute, three pairs sharing number 1 and one line counting the rest: five
  // problems and six lines.
  const Row rows[] = {
      {"check_main.xml",
       2,
       {"check_main.xml: unknown attribute expresion of setvariable (line 3, step 1); the "
        "closest known: expression",
        "check_sub.xml: command type was not recognized: keyboardtypetxt (line 3, step 1); the "
        "closest known words: keyboardtypetext",
        "check_main.xml: File not found: missing.csv within the folder: " + kMistakes +
            "/variables (line 6, step 4)",
        "check_main.xml: File not found: nowhere.xlsx within the folder: " + kMistakes +
            "/variables (line 9, step 5)",
        "check_main.xml: CHECKED, 4 problems found"}},
      {"open_ends.xml",
       2,
       {"open_ends.xml: two steps of one container have the number 2",
        "open_ends.xml: transaction login is begun (line 3, step 1)",
        "open_ends.xml: CHECKED, 2 problems found"}},
      // One line for an attribute however many steps carry it; a few pairs of one number
      // and then their count.
      {"repeated.xml",
       2,
       {"repeated.xml: unknown attribute description of setvariable (line 3, step 1)",
        "repeated.xml: two steps of one container have the number 1: setvariable (line 3, step "
        "1) and setvariable (line 4, step 1)",
        "(line 5, step 1)", "(line 6, step 1)",
        "repeated.xml: 1 more step of that container shares a number with another",
        "repeated.xml: CHECKED, 5 problems found"}},
      // Its references are judged only when the steps read them; its type that no
      // execexternal takes (the step fails on purpose) is known at once.
      {"int_text.xml",
       2,
       {"int_text.xml: the value \"nope\" of the attribute externaltype of execexternal (line 8, "
        "step 3) is not one it takes; it takes batch",
        "int_text.xml: CHECKED, 1 problem found"}},
      {"no_such.xml", 2, {"no_such.xml: ", "CHECKED, 1 problem found"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    kxtest::PlayRunner runner;
    const kxtest::PlayRun run = runner.Run({"--check", kMistakes + "/" + row.scenario});
    EXPECT_EQ(run.code, row.code) << run.out << run.err;
    kxtest::ExpectInOrder(run.out, row.lines);
    // Comparing the number of lines makes an unexpected extra problem fail the row, which the
    // ordered search alone would let through.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'),
              static_cast<std::ptrdiff_t>(row.code == 0 ? 1 : row.lines.size()))
        << run.out;
    // Nothing played: no step line, no run folder, no log, no position file.
    EXPECT_EQ(run.out.find("-> Step"), std::string::npos) << run.out;
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(runner.folder()))
      made.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"stderr.txt", "stdout.txt"}));
  }
  std::vector<std::string> fixtures;
  // The walk is recursive because the fixtures have subfolders, and a check must not leave files
  // in those either.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kMistakes))
    fixtures.push_back(entry.path().filename().string());
  EXPECT_EQ(std::count(fixtures.begin(), fixtures.end(), "check_main_csv.xml"), 0);
  EXPECT_EQ(std::count(fixtures.begin(), fixtures.end(), "check_main"), 0);
  EXPECT_NE(kxtest::PlayRunner().Run({"--help"}).out.find("--check"), std::string::npos);
}

}  // namespace
