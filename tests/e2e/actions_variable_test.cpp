// The variable actions played from scenario files by kestrix-play.
#include "play_runner.h"

namespace {

TEST(VariableActionsPlayed, SetIncrementAndFunctions) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"setvariable: arithmetic where it applies",
       "setvariable.xml",
       {{"a", "41"}},
       {{"plain", "3+4"},
        {"num", "7"},
        {"ref", "42"},
        {"frac", "3.500000"},
        {"div", "41/0"},
        {"two", "41+2+3"},
        {"last", "done"}},
       {}},
      {"incvariable: leading integers, 32 bits, a step without increment skipped",
       "incvariable.xml",
       {{"n", "7"}, {"big", "2147483647"}},
       {{"n", "5"}, {"t", "5"}, {"fresh", "5"}, {"big", "-2147483648"}},
       {}},
      {"varfunc: trim, split on a tab escape, patterns, a failing function",
       "varfunc.xml",
       {},
       {{"s", "padded"},
        {"second", "b"},
        {"id", "42"},
        {"item", "Widget"},
        {"failure", "Failed to execute variable function: \"nosuch\""}},
       {}},
  });
}

}  // namespace
