// Runs that once passed with a wrong result and no word, played from scenario files by
// kestrix-play: an ordering of a number against a text, an increment of a variable never set, a
// write to a workbook after the loop over its lines (read back by openpyxl).
#include "play_runner.h"

#include "../core/data/xlsx_oracle.h"

#include <algorithm>

namespace {

// The folder has no slash at its end; the tests add it before a file name and expect the same
// joined path in the program's messages.
const std::string kWrong = kxtest::ActionFixtures("wrong_results");

// Rows append the comparison to this prefix to demand one certain warning, or list it bare among
// the absent texts to rule out every warning of this kind.
const std::string kOrdered = "[WARNING]: A number and a text that is no number are ordered as texts: ";

// The first row shows why the warning matters. As numbers 10 is above 5, but "5;" is no number, so
// the texts are compared and "10" comes before "5;" because 1 sorts before 5: above turns to no.
// An empty limit sorts before any text, so above is yes there, still with the warning.
TEST(WrongResultsPlayed, AnOrderingOfANumberAndATextThatIsNoNumberIsWarnedNamingBoth) {
  kxtest::CheckScenarioRows(
      kWrong,
      {
          {"a slip after the number: both orderings warn, the equality does not",
           "compare.xml",
           {{"n", "10"}, {"limit", "5;"}},
           {{"above", "no"}, {"below", "no"}, {"same", "no"}},
           {},
           0,
           {},
           kxtest::LogHolds({kOrdered + "\"10\" > \"5;\"", kOrdered + "\"5;\" <= \"10\""},
                            {"\"10\" == \"5;\""})},
          {"two numbers order as numbers, without a word",
           "compare.xml",
           {{"n", "10"}, {"limit", "5"}},
           {{"above", "yes"}, {"below", "yes"}, {"same", "no"}},
           {},
           0,
           {},
           kxtest::LogHolds({}, {kOrdered})},
          {"two texts order as texts, without a word",
           "compare.xml",
           {{"n", "pear"}, {"limit", "apple"}},
           {{"above", "yes"}, {"below", "yes"}},
           {},
           0,
           {},
           kxtest::LogHolds({}, {kOrdered})},
          {"an empty value is no number either",
           "compare.xml",
           {{"n", "3"}, {"limit", ""}},
           {{"above", "yes"}},
           {},
           0,
           {},
           kxtest::LogHolds({kOrdered + "\"3\" > \"\""})},
      });
}

// With the misspelt name, count stays at 1 and a new variable cuont goes from 0 to 1. With the
// right name, count reaches 2 and cuont must not exist.
TEST(WrongResultsPlayed, IncrementingAVariableNeverSetWarnsAsAReferenceToItDoes) {
  const std::string warning = "[WARNING]: Variable was not initialized cuont is set to EMPTY.";
  // The absent text in the second row leaves out the variable's name, so a warning about any
  // variable fails it.
  kxtest::CheckScenarioRows(
      kWrong,
      {
          {"a misspelt name starts from 0 with the warning", "increment.xml", {{"name", "cuont"}},
           {{"count", "1"}, {"cuont", "1"}}, {}, 0, {}, kxtest::LogHolds({warning})},
          {"a variable that is set counts on without a word", "increment.xml", {{"name", "count"}},
           {{"count", "2"}}, {"cuont"}, 0, {},
           kxtest::LogHolds({}, {"Variable was not initialized"})},
      });
}

// This test has its own loop because each row needs a workbook made before the play and read back
// after it.
TEST(WrongResultsPlayed, AWriteToExcelPastTheLastLineIsWarnedAndAfterTheLoopSaysWhatWasLost) {
  // Row 5 is the first free one: the three lines stand in rows 2 to 4, as the cells B2 to B4 of
  // the first row below show.
  const std::string added = "[WARNING]: Write To Excel adds row 5 after the last line of Excel Dataset: lines, "
                            "with the cells of its current line";
  // Kept apart from the text above because one row expects both joined by a full stop and another
  // expects the first without this one.
  const std::string ended = "The Excel ForEach Line over lines has ended: the cells of its earlier lines "
                            "are saved only by a writetoexcel inside the loop";
  struct Row {
    const char* name;
    const char* where;
    // Each entry is the start of a cell's record, cut off after its value, so whatever the dump
    // writes behind it doesn't matter.
    std::vector<std::string> cells;   // in openpyxl's dump
    std::vector<std::string> warned;  // in the log
    // Texts that must be in neither the log nor the dump. The quoted "B2" is meant for the dump:
    // it shows that the cells of the earlier lines were not saved.
    std::vector<std::string> unwarned;
  };
  const Row rows[] = {
      {"inside the loop every line is written in its own row, without a word",
       "inside",
       {R"("B2": ["s", "seen Ann")", R"("B3": ["s", "seen Bob")", R"("B4": ["s", "seen Cid")"},
       {},
       {"adds row"}},
      {"after the loop the last line's cells go into a new row, and the warning says so",
       "after",
       {R"("A5": ["s", "Cid")", R"("B5": ["s", "seen Cid")"},
       {added + ". " + ended},
       {"\"B2\""}},
      {"a row added on purpose is named, without the loop's sentence",
       "added",
       {R"("A5": ["s", "Dan")"},
       {added},
       {ended}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, since the play changes the workbook and the next row needs the
    // original lines.
    kxtest::TempDir dir;
    const std::string book = (dir.path() / "lines.xlsx").string();
    // Without the workbook the remaining checks would say nothing, so the test stops here.
    ASSERT_TRUE(kxtest::OracleMake("lines", book));
    const kxtest::VarsRun result = kxtest::PlayForVars(kWrong + "/write_after_loop.xml",
                                                       {{"dir", dir.str()}, {"where", row.where}});
    EXPECT_EQ(result.run.code, 0) << result.run.err << result.log;
    const std::string dump = kxtest::OracleDump(book);
    for (const std::string& cell : row.cells) EXPECT_NE(dump.find(cell), std::string::npos) << cell << "\n" << dump;
    for (const std::string& line : row.warned)
      EXPECT_NE(result.log.find(line), std::string::npos) << line << "\n" << result.log;
    // One list serves both places: a log sentence is simply not found in the dump, and a cell name
    // not in the log.
    for (const std::string& line : row.unwarned) {
      EXPECT_EQ(result.log.find(line), std::string::npos) << line;
      EXPECT_EQ(dump.find(line), std::string::npos) << line;
    }
  }
}

// The line the Python standard library's parser finds a file's mistake on.
std::string PythonErrorLine(const std::string& file) {
  // The number is printed without a line break so that it can be set between "(line " and ",
  // column ". A file that parses prints nothing.
  return kxtest::RunCommand("/usr/bin/python3 -c 'import sys, xml.dom.minidom as m\n"
                            "try: m.parse(sys.argv[1])\n"
                            "except Exception as e: print(e.lineno, end=\"\")' '" + file + "'");
}

// Finding problems gives exit code 2, whether there is one or several, and the summary line
// carries their count.
TEST(WrongResultsChecked, CheckNamesJumpsParametersAndColumnsThatFindNothingAndWhyAFileDoesNotParse) {
  struct Row {
    const char* scenario;
    std::vector<std::string> lines;  // each after "kestrix-play: " and the fixture folder
  };
  const Row rows[] = {
      {"check_jump.xml",
       {"check_jump.xml: skipto to the label done, which no step of its file defines (line 3, step "
        "1); the closest label: Done",
        "check_jump.xml: CHECKED, 1 problem found"}},
      // Read by the played scenario, or by one it plays in turn: amount and total are.
      {"check_params.xml",
       {"check_params.xml: parameter ordr of playscenario is never read by check_played.xml (line "
        "3, step 1); the closest it reads: order",
        "check_params.xml: CHECKED, 1 problem found"}},
      // Columns are told apart by their case; a block whose data set is a variable's is left.
      {"check_columns.xml",
       {"check_columns.xml: %Name% is no column of the CSV data set people.csv of its block (line "
        "3, step 1); the closest column: name",
        "check_columns.xml: %citys% is no column of the CSV data set people.csv of its block (line "
        "4, step 2); the closest column: city",
        "check_columns.xml: CHECKED, 2 problems found"}},
      {"check_broken.xml",
       {"check_broken.xml: Error parsing file:  " + kWrong + "/check_broken.xml: ",
        " (line " + PythonErrorLine(kWrong + "/check_broken.xml") + ", column ",
        "check_broken.xml: CHECKED, 1 problem found"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    kxtest::PlayRunner runner;
    const kxtest::PlayRun run = runner.Run({"--check", kWrong + "/" + row.scenario});
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    // The order matters: problems come as they stand in the file and the summary comes last.
    kxtest::ExpectInOrder(run.out, row.lines);
    // Counting the line breaks proves that no further problem was reported. The entries are one
    // per printed line except for check_broken.xml, whose first two are pieces of the same line:
    // three entries, two lines. The comparison is true there and subtracts 1. Wrapping the literal
    // in std::string makes it compare text and not pointers.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'),
              static_cast<std::ptrdiff_t>(row.lines.size() - (row.scenario == std::string("check_broken.xml"))))
        << run.out;
  }
}

// The play's log gives a file that does not parse the same reason and place.
TEST(WrongResultsPlayed, AFileThatDoesNotParseIsLoggedWithItsReasonInNativeForm) {
  const kxtest::VarsRun result = kxtest::PlayForVars(kWrong + "/check_broken.xml", {});
  // The same code as --check gives, and not the 1 of a scenario that started and then failed.
  EXPECT_EQ(result.run.code, 2);
  // The expected line comes from another parser, so the program is not measured against itself.
  // The column's number is left open.
  EXPECT_NE(result.log.find(" (line " + PythonErrorLine(kWrong + "/check_broken.xml") + ", column "),
            std::string::npos)
      << result.log;
  // The closing bracket ties the file's path to the place reported just before it.
  EXPECT_NE(result.log.find(") in " + kWrong + "/check_broken.xml"), std::string::npos) << result.log;
}

}  // namespace
