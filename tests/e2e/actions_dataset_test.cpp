// The data-set description actions played from scenario files by kestrix-play, one table per
// action: each checks its attributes (a missing one skips the step) and then fails as
// unimplemented, an error for the user to fix that ends the run, without playing its children.
#include "play_runner.h"

namespace {

using kxtest::LogHolds;

// Level 2 and 3 lines (the actions' own ERROR lines, skipped steps' reasons) reach the log.
const std::vector<std::string> kFullLog = {"--log-level", "zoltdebug"};

// The expected value of _type, shared by the tables so that all four actions are held to the same
// kind of error.
const char* const kUserToFix = "resource type error: must be fixed by the user";

// A missing parameter and the unimplemented end lead to different results: the first skips the
// step, so the run goes on to set last and exits with 0, the second stops the run with exit code
// 1. That "unimplemented" is absent from the log of the second row shows that none of its steps
// got past the checks.
TEST(SetDatasetPlayed, UnimplementedAfterItsChecks) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"setdataset fails as the user's to fix, without playing its children",
       "dataset.xml",
       {},
       {{"_error", "Error: unimplemented action (setdataset)"}, {"_type", kUserToFix}},
       {"child", "failure"},
       1},
      {"without variable, or with a dataset child without key, the step is skipped; a "
       "commented-out one never fails",
       "setdataset_checks.xml",
       {},
       {{"last", "done"}, {"_error", "N/A"}},
       {},
       0,
       kFullLog,
       LogHolds({"The error message: variable parameter is empty",
                 "The error message: key parameter is empty"},
                {"unimplemented"})},
  });
}

// The description is logged before the step fails, so the first two rows can check the shown value
// although nothing is stored: with who = ann it ends in d.user = ann. The encrypted row searches
// the full log for the clear text as well, since a masked description alone would not rule out
// that another line gives it away. The blanks around the messages of the last row belong to the
// expected text.
TEST(SetDatasetValuePlayed, UnimplementedAndAnEncryptedValueMasked) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"setdatasetvalue shows its expanded value and fails as the user's to fix",
       "setdatasetvalue.xml",
       {{"who", "ann"}},
       {{"_error", "Error: unimplemented action (setdatasetvalue)"}, {"_type", kUserToFix}},
       {},
       1,
       {},
       LogHolds({"-> Step   1: Set a Dataset value d.user = ann"})},
      {"an encrypted value is shown masked and never in clear",
       "setdatasetvalue_encrypted.xml",
       {},
       {{"_error", "Error: unimplemented action (setdatasetvalue)"}},
       {},
       1,
       kFullLog,
       LogHolds({"-> Step   1: Set a Dataset value d.password = *****"}, {"Secret123"})},
      {"without variable or key the step is skipped",
       "setdatasetvalue_checks.xml",
       {},
       {{"last", "done"}, {"_error", "N/A"}},
       {},
       0,
       kFullLog,
       LogHolds({"The error message:  variable parameter is empty ",
                 "The error message:  key parameter is empty "})},
  });
}

// With continueonfail the run still ends with exit code 1, so that attribute does not cover this
// kind of error. Each failed check leaves two lines here, the action's own ERROR line and the
// reason for the skipped step, and the table asks for both.
TEST(SetToDatasetPlayed, UnimplementedAfterItsChecks) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"settodataset (a DataSet child counts) fails as the user's to fix, even with "
       "continueonfail, without playing its children",
       "settodataset.xml",
       {},
       {{"_error", "Error: unimplemented action (settodataset)"}, {"_type", kUserToFix}},
       {"child", "failure"},
       1},
      {"without variable, or with a DataSet child without key, the step is logged and skipped",
       "settodataset_checks.xml",
       {},
       {{"last", "done"}, {"_error", "N/A"}},
       {},
       0,
       kFullLog,
       LogHolds({"ERROR: variable parameter is empty",
                 "The error message: Variable parameter is empty",
                 "ERROR: key parameter is empty", "The error message: Key parameter is empty"})},
  });
}

// The variable's name is expanded before it is shown: ds = orders gives "Get a Dataset orders".
// That line is expected without the full log, while the lines about a missing variable need it.
TEST(GetFromDatasetPlayed, UnimplementedAfterItsChecks) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"getfromdataset names the expanded variable and fails as the user's to fix",
       "getfromdataset.xml",
       {{"ds", "orders"}},
       {{"_error", "Error: unimplemented action (getfromdataset)"}, {"_type", kUserToFix}},
       {},
       1,
       {},
       LogHolds({"-> Step   1: Get a Dataset orders"})},
      {"without variable the step is logged and skipped",
       "getfromdataset_checks.xml",
       {},
       {{"last", "done"}, {"_error", "N/A"}},
       {},
       0,
       kFullLog,
       LogHolds({"ERROR: Variable parameter is empty",
                 "The error message: Variable parameter is empty"})},
  });
}

}  // namespace
