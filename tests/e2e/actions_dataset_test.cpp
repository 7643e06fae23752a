// The data-set description actions played from a scenario file by kestrix-play: each fails as
// unimplemented without playing its children.
#include "play_runner.h"

namespace {

TEST(DatasetActionsPlayed, UnimplementedAndChildrenNotPlayed) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"setdataset fails as the user's to fix, without playing its children",
       "dataset.xml",
       {},
       {{"_error", "Error: unimplemented action (setdataset)"}},
       {"child", "failure"},
       1},
  });
}

}  // namespace
