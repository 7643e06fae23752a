// The timer, rendezvous, funnel and call-dll actions played from scenario files by
// kestrix-play, whose host passes rendezvous and funnels at once: one table per action.
#include "play_runner.h"

#include <regex>

namespace {

using kxtest::LogHolds;

// Level 3 lines (the host's rendezvous and funnel lines, skipped steps' reasons) reach the log.
const std::vector<std::string> kFullLog = {"--log-level", "zoltdebug"};

// The duration kestrix-play printed for the transaction, or -1.
int TransactionMs(const kxtest::VarsRun& result, const std::string& name) {
  // The match keeps iterators into result.run.out rather than a copy. That works because the
  // caller owns the result for the whole call; searching a temporary string would leave match[1]
  // dangling.
  std::smatch match;
  // The name goes into the pattern as it is, so one with regex characters such as a dot or a
  // bracket would need escaping first.
  const std::regex line("transaction " + name + ": (\\d+) ms");
  // The first matching line wins. "transaction counted: 312 ms" gives 312, and since the pattern
  // admits no minus sign, -1 can't be mistaken for a printed duration.
  return std::regex_search(result.run.out, match, line) ? std::stoi(match[1]) : -1;
}

// The two kinds of failing step differ in their exit code: an empty action is skipped, leaves
// _error at N/A and the run exits 0, while an unknown one fills _error and _type and exits 1.
TEST(TimerPlayed, SuspendAndResume) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"suspend and resume in any letter case, twice or without the other; the children are "
       "not played; a step without action is skipped",
       "timer.xml",
       {{"again", "suspend"}},
       {{"last", "done"}, {"_error", "N/A"}},
       {"timerchild"},
       0,
       kFullLog,
       LogHolds({"-> Step   2: suspend timer", "-> Step   4: resume timer",
                 "The error message: Action parameter is empty"})},
      // Each wait below is a real 300 ms: the timer acts on a real run's transactions.
      {"the time between suspend and resume is left out of the transaction",
       "timer_transaction.xml",
       {},
       {},
       {},
       0,
       {},
       [](const kxtest::VarsRun& result) {
         const int suspended = TransactionMs(result, "suspended");
         const int counted = TransactionMs(result, "counted");
         // This lower bound catches a transaction that was not printed, because -1 would pass the
         // check below 300 on its own.
         EXPECT_GE(suspended, 0) << result.run.out;
         // A wait that was still counted would bring this to 300 or more. The other work inside
         // the transaction has to stay under 300 ms too.
         EXPECT_LT(suspended, 300) << result.run.out;
         // Only a lower bound, since a real wait can last longer on a busy machine.
         EXPECT_GE(counted, 300) << result.run.out;
       }},
      {"an unknown timer action is the user's to fix and ends the run",
       "timer_stop.xml",
       {},
       {{"_error", "Unrecognized action  stop"},
        {"_type", "resource type error: must be fixed by the user"}},
       {"after"},
       1},
  });
}

// Meet7 in both log lines shows that n=7 was put into the name before the host got it.
TEST(RendezvousPlayed, MeetsTheHostAndPlaysItsChildren) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"the host is met under the expanded name and the children play; without a name the "
       "step is skipped with its children",
       "rendezvous.xml",
       {{"n", "7"}},
       {{"inside", "yes"}, {"last", "done"}, {"_error", "N/A"}},
       {"unnamedchild"},
       0,
       kFullLog,
       LogHolds({"-> Step   1: Rendezvous to Meet7", "Rendezvous Meet7 passed at once",
                 "The error message: Missing rendezvous name"})},
  });
}

// Unlike the rendezvous above, passing the host leaves the children alone, so funnelchild is
// listed here where the rendezvous row expects inside=yes.
TEST(FunnelPlayed, PassesTheHostWithoutPlayingItsChildren) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"the host's funnel is passed and the children do not play; without a name the step is "
       "skipped",
       "funnel.xml",
       {{"users", "5"}},
       {{"last", "done"}, {"_error", "N/A"}},
       {"funnelchild"},
       0,
       kFullLog,
       LogHolds({"-> Step   1: Funnel Point Gate", "Funnel Gate passed at once",
                 "The error message: Missing Funnel name"})},
  });
}

// A call that was not made still counts as success: the run exits 0 and after is N/A, so the
// warning in the log is the sole sign of it.
TEST(CallDllPlayed, SucceedsAndWarnsThatNothingWasCalled) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"calldll succeeds with a warning and plays no children; a missing library or function "
       "skips the step",
       "calldll.xml",
       {{"lib", "C:\\libs\\other.dll"}},
       {{"after", "N/A"}, {"last", "done"}},
       {"dllchild"},
       0,
       kFullLog,
       LogHolds({"-> Step   1: Call dll",
                 "[WARNING]: calldll is not supported: function Run of C:\\libs\\tool.dll was "
                 "not called",
                 "The error message: dllname parameter is empty",
                 "The error message: function parameter is empty "})},
  });
}

}  // namespace
