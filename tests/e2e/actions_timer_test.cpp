// The timer, rendezvous, funnel and call-dll actions played from a scenario file by
// kestrix-play, whose host passes rendezvous and funnels at once.
#include "play_runner.h"

namespace {

TEST(TimerActionsPlayed, TimerRendezvousFunnelAndCallDll) {
  kxtest::CheckScenarioRows(kxtest::ActionFixtures("varact"), {
      {"the rendezvous plays its children, the funnel does not; calldll succeeds; an unknown "
       "timer action is the user's to fix and ends the run",
       "timer.xml",
       {},
       {{"inside", "yes"}, {"_error", "Unrecognized action  stop"}},
       {"funnelchild", "failure", "last"},
       1},
  });
}

}  // namespace
