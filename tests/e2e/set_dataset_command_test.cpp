// The data-set description actions played from a scenario file by kestrix-play: each fails as
// unimplemented without playing its children.
#include "varact_play.h"

namespace {

TEST(DatasetActionsPlayed, UnimplementedAndChildrenNotPlayed) {
  kxtest::CheckScenarioRows({
      {"setdataset fails; a missing key skips; getfromdataset fails",
       "dataset.xml",
       {},
       {{"failure", "Error: unimplemented action (setdataset)"},
        {"failure2", "Error: unimplemented action (getfromdataset)"}},
       {"child"}},
  });
}

}  // namespace
