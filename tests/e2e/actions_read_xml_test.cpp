// The read-XML action played from a scenario file by kestrix-play on fixture documents.
#include "play_runner.h"

namespace {

TEST(ReadXmlPlayed, PathsIntoListsAndAMissingFile) {
  const std::string dir = std::string(KX_FIXTURES) + "/actions/varact";
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"plain and namespaced documents, a missing file",
       "readxml.xml",
       {{"dir", dir}},
       {{"first", "Ann Lee"},
        {"second", "USD"},
        {"mug", "Mug"},
        {"failure", "Cannot find XML file: \"" + dir + "\\no-such.xml\""}},
       {}},
  });
}

}  // namespace
