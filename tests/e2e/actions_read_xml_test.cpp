// The read-XML action played from scenario files by kestrix-play on fixture documents.
#include "play_runner.h"

namespace {

using kxtest::LogHolds;

// Level 3 lines (the values read, skipped steps' reasons) reach the log.
const std::vector<std::string> kFullLog = {"--log-level", "zoltdebug"};

// One table covers paths that find nothing, which only warn, and failures, which put their message
// in _error or another variable. The rows on rejected expressions differ in who takes the failure:
// continueonfail, an on-failure section, or nobody, and only the last makes the exit code 1.
TEST(ReadXmlPlayed, DocumentsPathsAndFailures) {
  // Passed to each scenario as a variable and also used to build the expected messages, which join
  // folder and file name with a backslash.
  const std::string dir = std::string(KX_FIXTURES) + "/actions/varact";
  // An expression the document service rejects fails its step as an execution error that
  // names the expression and the service's COM error (E_FAIL) with the XPath library's reason:
  // continueonfail goes on, and so does an on-failure section.
  const auto rejection = [](const std::string& expression, int number) {
    // Builds the fixed part of the message. For "//order[" and 1 it gives: Cannot evaluate the
    // XPath expression "//order[" of Read Variable #1: COM error 0x80004005: invalid XPath
    // expression '//order[': and stops there, because the reason that follows is worded by the
    // XPath library.
    return "Cannot evaluate the XPath expression \"" + expression + "\" of Read Variable #" +
           std::to_string(number) + ": COM error 0x80004005: invalid XPath expression '" +
           expression + "': ";
  };
  const auto rejected = [](const std::string& variable, const std::string& text) {
    // The captures are copies on purpose: the returned check runs after this call has ended, when
    // references to its parameters could dangle.
    return [variable, text](const kxtest::VarsRun& result) {
      auto found = result.vars.find(variable);
      // A fatal assertion returns from this lambda alone, which keeps the next line from reading
      // past the end of the map.
      ASSERT_NE(found, result.vars.end()) << variable;
      // rfind with position 0 can match only at the start, so this is a prefix test that leaves
      // the library's reason open.
      EXPECT_EQ(found->second.rfind(text, 0), 0u) << found->second;
    };
  };
  // Read paths are counted from 1. In the first row the name in the wrong case is third and the
  // empty path fourth, hence %out[3] and "#: 4" in the warnings, while _error stays N/A because a
  // path without a result is no failure. The expected "[]" marks a read that gave nothing.
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"paths in order: an element, an attribute by a predicate, a name in the wrong case, an "
       "empty path, a value in braces; a Windows-1252 document",
       "readxml.xml",
       {{"dir", dir}, {"id", "B2"}},
       {{"first", "Ann Lee"},
        {"second", "USD"},
        {"cased", "[]"},
        {"empty", "[]"},
        {"town", "München"},
        {"_error", "N/A"}},
       {},
       0,
       kFullLog,
       LogHolds({"[WARNING]: Could not find value for %out[3]. note that Xpath Expressions are "
                 "case sensitive",
                 "[WARNING]: Empty XPath in Read Variable #: 4",
                 "%out[5]% = keep %literal% as written"})},
      {"a namespaced document read by local names and namespace URIs; an unprefixed name "
       "matches nothing",
       "readxml_namespaced.xml",
       {{"dir", dir}},
       {{"mug", "Mug"}, {"sku", "K-1"}, {"plain", "[]"}, {"kettle", "Kettle"}, {"_error", "N/A"}},
       {},
       0},
      {"a missing file and a document that is not well-formed fail the step",
       "readxml_missing.xml",
       {{"dir", dir}},
       {{"gone", ""},
        {"broken", ""},
        {"failure", "Cannot find XML file: \"" + dir + "\\no-such.xml\""},
        {"failure2",
         "Cannot read any value from XML file. Possible reason is that Xpath provided is "
         "invalid or not case sensitive"}},
       {},
       0,
       kFullLog,
       LogHolds({"[ERROR]: Cannot find XML file: \"" + dir + "\\no-such.xml\"",
                 "%gone[2]% = "})},
      {"without file, output variable or any path the step is skipped",
       "readxml_checks.xml",
       {{"dir", dir}},
       {{"last", "done"}, {"_error", "N/A"}},
       {"out"},
       0,
       kFullLog,
       LogHolds({"The error message: Empty \"XML File\" property.",
                 "The error message: Empty \"Output Variable\" property.",
                 "The error message: Empty \"Read Variable(s)\" property."})},
      {"a prefix the document service was not given is a rejected expression",
       "readxml_prefix.xml",
       {{"dir", dir}},
       {{"ns", ""}, {"after", "reached"}},
       {},
       0,
       {},
       [&](const kxtest::VarsRun& result) {
         // rejected only builds a check, so the second pair of parentheses is what runs it on this
         // result.
         rejected("_error", rejection("/inv:inventory/inv:item", 1))(result);
         // The same text must reach the log as an error line, here without the fuller log level
         // that other rows ask for.
         LogHolds({"[ERROR]: " + rejection("/inv:inventory/inv:item", 1)})(result);
       }},
      {"an expression that does not parse is rejected",
       "readxml_badxpath.xml",
       {{"dir", dir}},
       {{"out", ""}, {"after", "reached"}},
       {},
       0,
       {},
       rejected("_error", rejection("//order[@id='A1'", 2))},
      {"without continueonfail the on-failure section handles a rejected expression, and the "
       "run's closing line names the step and the action",
       "readxml_badxpath_onfail.xml",
       {{"dir", dir}},
       {{"_action", "Read XML Into a Variable: %out[]%"}},
       {"after"},
       0,
       {},
       [&](const kxtest::VarsRun& result) {
         // The section ran and had the message at hand, while the missing "after" shows that the
         // steps behind the failed one were not played.
         rejected("handled", rejection("//order[", 1))(result);
         LogHolds({"End executing"})(result);
       }},
      {"without either the run fails, its closing line naming the step and the action",
       "readxml_badxpath_end.xml",
       {{"dir", dir}},
       {},
       {"after"},
       1,
       {},
       [&](const kxtest::VarsRun& result) {
         // The message goes to the error stream and places the failure by iteration and step, both
         // counted from 1, before it gives the kind of error.
         EXPECT_NE(result.run.err.find("failed in iteration 1 at step 1 (Read XML Into a "
                                       "Variable: %out[]%): execution type error"),
                   std::string::npos)
             << result.run.err;
         // The log's closing line uses the scenario's name, which is its file name without the
         // extension.
         LogHolds({"End executing scenario: readxml_badxpath_end => Status Failure!"})(result);
       }},
  });
}

}  // namespace
