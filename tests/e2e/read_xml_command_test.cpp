// The read-XML action played from a scenario file by kestrix-play on fixture documents.
#include "varact_play.h"

namespace {

TEST(ReadXmlPlayed, PathsIntoListsAndAMissingFile) {
  const std::string dir = kxtest::VaractFixtures();
  kxtest::CheckScenarioRows({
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
