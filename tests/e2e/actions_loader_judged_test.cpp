// What the loader can judge of a scenario before it plays, played and checked by kestrix-play:
// values a listed-value attribute does not take, numbers followed by text, child elements and
// their attributes that no word reads, containers without steps, a switch on a fixed text, and
// an element of more attributes than any step reads.
#include "play_runner.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

const std::string kLoader = kxtest::ActionFixtures("loader");

// The log holds each line, in this order, each once.
void LogHoldsInOrder(const std::string& log, const std::vector<std::string>& lines) {
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t at = log.find(line, from);
    EXPECT_NE(at, std::string::npos) << "not in order: " << line << "\n" << log;
    if (at == std::string::npos) continue;
    EXPECT_EQ(log.find(line, at + line.size()), std::string::npos) << "twice: " << line;
    from = at + line.size();
  }
}

TEST(LoaderJudgesPlayed, ValuesAndNumbersAreWarnedAtLoadAndReferencesAtTheirStep) {
  const std::string apend =
      "[WARNING]: the value \"apend\" of the attribute writetype of writetolog (line 4, step 2) "
      "is not one it takes; the closest known: append";
  const std::string unit =
      "[WARNING]: the value \"2s\" of the attribute millisecs of wait (line 6, step 4) is read "
      "as 2; \"s\" is not read, the unit is milliseconds";
  struct Row {
    const char* name;
    const char* mode;
    const char* pause;
    const char* file;  // what out.txt holds after the run
    std::vector<std::string> atStep;   // warnings after the step lines began
    std::vector<std::string> neverAt;  // warnings the run does not give
  };
  const Row rows[] = {
      {"a reference's value outside the list is judged at its step; the step replaces the file "
       "as the word reads it",
       "apnd", "1 sec", "+more",
       {"[WARNING]: the value \"apnd\" of the attribute writetype of writetolog (line 5, step 3) "
        "is not one it takes; the closest known: append",
        "[WARNING]: the value \"1 sec\" of the attribute millisecs of wait (line 7, step 5) is "
        "read as 1; \"sec\" is not read"},
       {"\"sec\" is not read, the unit"}},
      {"values it takes, in any case, give nothing at the step", "APPEND", "3", "new+more", {},
       {"of writetolog (line 5", "of wait (line 7"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TempDir dir;
    const kxtest::VarsRun result = kxtest::PlayForVars(
        kLoader + "/values.xml", {{"dir", dir.str()}, {"mode", row.mode}, {"pause", row.pause}});
    EXPECT_EQ(result.run.code, 0) << result.run.out << result.run.err;
    EXPECT_EQ(result.vars.at("after"), "ran");
    EXPECT_EQ(kxtest::ReadFile(dir.path() / "out.txt"), row.file);
    const size_t firstStep = result.log.find("-> Step   1");
    ASSERT_NE(firstStep, std::string::npos) << result.log;
    // At load, before step 1, each once.
    LogHoldsInOrder(result.log.substr(0, firstStep), {apend, unit});
    LogHoldsInOrder(result.log.substr(firstStep), row.atStep);
    for (const std::string& text : row.neverAt)
      EXPECT_EQ(result.log.find(text), std::string::npos) << text;
  }
}

TEST(LoaderJudgesPlayed, ChildElementsNoWordReadsContainersWithoutStepsAndAFixedSwitch) {
  kxtest::CheckScenarioRows(
      kLoader,
      {
          {"each mistake is named with where it belongs; the run shows what it did instead",
           "children.xml",
           {},
           // The <else> inside <then> is never a branch, and neither variable1 reaches the
           // played scenario.
           {{"branch", "then"}, {"ordered", "[]"}, {"case", "default"}, {"after", "ran"}},
           {},
           0,
           {},
           [](const kxtest::VarsRun& result) {
             LogHoldsInOrder(
                 result.log.substr(0, result.log.find("-> Step   1")),
                 {"[WARNING]: unknown element else in then of if (line 6, step 1); else is read "
                  "inside if",
                  "[WARNING]: unknown attribute varible of variable1 in playscenario (line 14, "
                  "step 3); the closest known: variable",
                  "[WARNING]: loop holds no steps (line 16, step 4): nothing inside it is "
                  "played",
                  "[WARNING]: the variable of switch is the fixed text \"colour\" with no "
                  "%name% (line 17, step 5): it always takes the same case",
                  "[WARNING]: unknown element variable1 in scenario (line 12); variable1 is "
                  "read inside playscenario, playscenariosection"});
           }},
      });
}

TEST(LoaderJudgesChecked, CheckListsWhatTheLoadWarnsAt) {
  kxtest::PlayRunner runner;
  const kxtest::PlayRun run = runner.Run({"--check", kLoader + "/check.xml"});
  EXPECT_EQ(run.code, 2) << run.out << run.err;
  const std::string file = "kestrix-play: " + kLoader + "/check.xml: ";
  const std::vector<std::string> lines = {
      "the value \"nxt\" of the attribute traverseto of traverseexcel (line 4, step 2) is not "
      "one it takes; the closest known: next",
      "the value \"jason\" of the attribute responseformat of httpclient (line 5, step 3) is not "
      "one it takes; the closest known: json",
      // Compared as written, and near in any case.
      "the value \"ocr\" of the attribute choice of readtext (line 6, step 4) is not one it "
      "takes; the closest known: OCR",
      "the value \"maximise\" of the attribute action of windowaction (line 7, step 5) is not "
      "one it takes; the closest known: maximize",
      "the value \"centre\" of the attribute button of moveclickmouse (line 8, step 6) is not "
      "one it takes; it takes left, right, middle",
      "unknown attribute dz of coords in moveclickmouse (line 8, step 6); the closest known: dx, "
      "dy, x",
      "block holds no steps (line 9, step 7): nothing inside it is played",
      "foreach holds no steps (line 10, step 8): nothing inside it is played",
      "the value \"1.5\" of the attribute millisecs of wait (line 11, step 9) is read as 1; "
      "\".5\" is not read, the unit is milliseconds",
  };
  // The word's own checks come first, the child element's with them, in the order of the steps.
  std::vector<std::string> expected = {
      "unknown element Txt in keyboardtypetext (line 3, step 1); the closest known: text"};
  expected.insert(expected.end(), lines.begin(), lines.end());
  expected.push_back("check.xml: CHECKED, 10 problems found");
  size_t from = 0;
  for (const std::string& line : expected) {
    const size_t at = run.out.find(line, from);
    EXPECT_NE(at, std::string::npos) << "not in order: " << line << "\n" << run.out;
    if (at != std::string::npos) from = at + line.size();
  }
  EXPECT_NE(run.out.find(file + expected.front()), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("writetolog"), std::string::npos) << "Append is append\n" << run.out;
  // A played scenario with nothing to judge.
  const kxtest::PlayRun clean = kxtest::PlayRunner().Run({"--check", kLoader + "/order.xml"});
  EXPECT_EQ(clean.code, 0) << clean.out;
  EXPECT_NE(clean.out.find("order.xml: CHECKED, nothing found"), std::string::npos) << clean.out;
}

// One element of 200,000 attributes: the parser compares each attribute of a tag with every
// one before it, so the load took minutes; it is refused before the parse, at once.
TEST(LoaderJudgesChecked, AnElementOfMoreAttributesThanAnyStepReadsIsRefusedAtOnce) {
  kxtest::TempDir dir;
  const std::filesystem::path scenario = dir.path() / "crowded.xml";
  {
    std::ofstream out(scenario);
    out << "<?xml version=\"1.0\"?>\n<scenario type=\"scenario\">\n"
           "  <command type=\"setvariable\" step=\"1\" variable=\"a\" expression=\"1\"/>\n"
           "  <command type=\"wait\" step=\"2\" millisecs=\"1\"";
    for (int i = 0; i < 200000; ++i) out << " a" << i << "=\"v\"";
    out << "/>\n</scenario>\n";
  }
  const std::string refusal =
      "the element command has 200003 attributes, more than the 1000 an element may have (line "
      "4, column 3) in ";
  for (const char* mode : {"--check", "--desktop"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {mode};
    if (std::string(mode) == "--desktop") args.push_back("sim");
    args.push_back(scenario.string());
    kxtest::PlayRunner runner;
    const auto start = std::chrono::steady_clock::now();
    const kxtest::PlayRun run = runner.Run(args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(refusal), std::string::npos) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("the setting scenariomaxattributes bounds it"),
              std::string::npos);
    // Minutes when the parser met it; a bound far above a second or two keeps slow machines in.
    EXPECT_LT(seconds, 20.0);
  }
  // The bound is a setting, and an element of as many attributes as it allows loads.
  const std::filesystem::path small = dir.path() / "small.xml";
  std::ofstream(small) << "<scenario type=\"scenario\"><command type=\"wait\" step=\"1\" "
                          "millisecs=\"1\"/></scenario>\n";
  for (const auto& [bound, refused] : {std::pair{"2", true}, std::pair{"3", false}}) {
    SCOPED_TRACE(bound);
    kxtest::PlayRunner runner;
    const kxtest::PlayRun run = runner.Run(
        {"--check", small.string()}, std::string("KESTRIX_SCENARIOMAXATTRIBUTES=") + bound);
    EXPECT_EQ(run.code, refused ? 2 : 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("the element command has 3 attributes, more than the 2") !=
                  std::string::npos,
              refused)
        << run.out;
  }
}

}  // namespace
