// The read-XML action played from scenario files by kestrix-play on fixture documents.
#include "play_runner.h"

namespace {

using kxtest::LogHolds;

// Level 3 lines (the values read, skipped steps' reasons) reach the log.
const std::vector<std::string> kFullLog = {"--log-level", "zoltdebug"};

TEST(ReadXmlPlayed, DocumentsPathsAndFailures) {
  const std::string dir = std::string(KX_FIXTURES) + "/actions/varact";
  // An expression the document service rejects passes its COM error (E_FAIL) out of the
  // player: the run ends there, with the list made before the reading and no error variable.
  const auto rejected = [](const std::string& expression) {
    return LogHolds({"COM error 0x80004005: invalid XPath expression '" + expression + "'"});
  };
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
       {{"ns", ""}, {"_error", "N/A"}},
       {"after"},
       1,
       {},
       rejected("/inv:inventory/inv:item")},
      {"an expression that does not parse is rejected",
       "readxml_badxpath.xml",
       {{"dir", dir}},
       {{"out", ""}, {"_error", "N/A"}},
       {"after"},
       1,
       {},
       rejected("//order[@id='A1'")},
  });
}

}  // namespace
