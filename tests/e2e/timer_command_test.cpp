// The timer, rendezvous, funnel and call-dll actions played from a scenario file by
// kestrix-play, whose host passes rendezvous and funnels at once.
#include "varact_play.h"

namespace {

TEST(TimerActionsPlayed, TimerRendezvousFunnelAndCallDll) {
  kxtest::CheckScenarioRows({
      {"the rendezvous plays its children, the funnel does not; calldll succeeds",
       "timer.xml",
       {},
       {{"inside", "yes"}, {"failure", "Unrecognized action  stop"}, {"last", "done"}},
       {"funnelchild"}},
  });
}

}  // namespace
