// Timer, rendezvous, funnel and call-dll actions, with a host that spends its time on the
// virtual clock, so that the paused-time accounting is exact.
#include "actions/call_dll_command.h"
#include "actions/mornel_funnel_command.h"
#include "actions/rendez_vous_command.h"
#include "actions/timer_command.h"

#include "../core/base/log_capture.h"
#include "platform/base/clock.h"
#include "action_fixture.h"

#include <gtest/gtest.h>

namespace {

using kxtest::ActionRun;

// A host whose rendezvous and funnel take their time on the virtual clock, part of which it
// measures as a pause of its own (as a user pausing the run meanwhile would).
class PausingHost : public kxtest::TestHost {
 public:
  // Milliseconds that both overrides add to the paused total while the call is still running. The
  // action has to leave them out of its own wait, or the same time would enter the total twice.
  uint32_t pausedInside = 0;
  void MeetRendezvous(std::wstring name, std::wstring scenarioPath) override {
    TestHost::MeetRendezvous(name, scenarioPath);
    m_PausedTotalMs += pausedInside;
  }
  void PassFunnel(std::wstring name, int32_t usersLimit, int32_t timeLimit) override {
    TestHost::PassFunnel(name, usersLimit, timeLimit);
    m_PausedTotalMs += pausedInside;
  }
};

// Member order matters: scoped takes clock in its initializer, so clock has to be declared first.
// Destruction runs in reverse, so the scope ends while the clock still exists.
struct ClockedRun : ActionRun {
  plat::VirtualClock clock;
  plat::ScopedClock scoped{clock};
  // Gives the run's own host the same clock. A test that builds a separate PausingHost has to set
  // this pointer itself.
  ClockedRun() { host.clock = &clock; }
};

TEST(TimerCommand, SuspendAndResumeMeasureOnePause) {
  ClockedRun run;
  auto suspend = run.Load<CTimerCommand>(L"<command type='timer' action='Suspend'/>");
  auto resume = run.Load<CTimerCommand>(L"<command type='timer' action='resume'/>");
  // A total that starts above zero shows that resume adds its span to the total instead of
  // replacing it.
  run.host.m_PausedTotalMs = 100;

  run.Run(*resume);  // nothing being measured: nothing happens
  EXPECT_EQ(run.host.m_PausedTotalMs, 100u);

  run.Run(*suspend);
  // A start of 0 means that no pause is being measured, so the test needs a nonzero value here
  // before it can tell a running pause from none.
  const int64_t firstStart = run.host.m_PauseTimer.start;
  EXPECT_NE(firstStart, 0);
  run.clock.Advance(700);
  run.Run(*suspend);  // the first start stays
  EXPECT_EQ(run.host.m_PauseTimer.start, firstStart);
  run.clock.Advance(800);
  run.Run(*resume);
  // 100 from before plus 700 and 800 measured from the first suspend. Had the second suspend
  // restarted the timer, the total would be 900.
  EXPECT_EQ(run.host.m_PausedTotalMs, 1600u);
  EXPECT_EQ(run.host.m_PauseTimer.start, 0);
  EXPECT_EQ(suspend->GetBalloonText(), L"Suspend timer");
  EXPECT_EQ(resume->GetBalloonText(), L"Resume timer");
  EXPECT_EQ(suspend->GetLogDescription(), L"suspend timer");
}

// The two failures differ in type: an unknown action is a resource error, a missing one an
// undefined parameter. The unknown action is quoted in lower case, so Stop comes back as stop.
TEST(TimerCommand, Failures) {
  ActionRun run;
  auto stop = run.Load<CTimerCommand>(L"<command type='timer' action='Stop'/>");
  kxtest::ExpectQelError([&] { run.Run(*stop); }, CQelException::kResource,
                         L"Unrecognized action  stop");
  auto none = run.Load<CTimerCommand>(L"<command type='timer'/>");
  kxtest::ExpectQelError([&] { run.Run(*none); }, CQelException::kParameterNotDefined,
                         L"Action parameter is empty");
}

TEST(RendezVousCommand, WaitingCountsAsPausedLessThePausesInside) {
  struct Row {
    int64_t hostMs;
    uint32_t pausedInside;
    int32_t waited;
  };
  // In the second row the host holds for 2000 ms and counts 500 of them itself, which leaves 1500
  // for the action. The last row shows the lower bound: a hold that takes no time still counts as
  // 1 ms.
  const Row rows[] = {{2000, 0, 2000}, {2000, 500, 1500}, {0, 0, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hostMs);
    ClockedRun run;
    // Run() would execute against run.host, so this host is wired to the variables and the clock
    // by hand, and the action is loaded and executed in two explicit calls below.
    PausingHost host;
    host.m_pVariableManager = &run.variables;
    host.clock = &run.clock;
    host.rendezvousMs = row.hostMs;
    host.pausedInside = row.pausedInside;
    host.m_PausedTotalMs = 40;
    // No variable n is set in this run, so %n% expands to nothing and the host hears plain Meet.
    auto action = run.Load<CRendezVousCommand>(
        L"<command type='rendezvous' name='Meet%n%' objid='7'/>");
    action->LoadParameters(&run.parser, action->m_pNode);
    action->Execute(&host);
    EXPECT_EQ(action->m_WaitedMs, row.waited);
    // For the second row this is 40 + 500 + 1500 = 2040: the total grows by exactly the 2000 ms of
    // the hold, whoever counted each part.
    EXPECT_EQ(host.m_PausedTotalMs, 40u + row.pausedInside + row.waited);
    ASSERT_EQ(host.CallsOf("MeetRendezvous").size(), 1u);
    EXPECT_EQ(host.CallsOf("MeetRendezvous")[0].text1, L"Meet");
    EXPECT_EQ(action->m_ObjectId, L"7");
  }
}

TEST(RendezVousCommand, NameIsRequiredAndShown) {
  ActionRun run;
  auto unnamed = run.Load<CRendezVousCommand>(L"<command type='rendezvous'/>");
  EXPECT_EQ(unnamed->m_ObjectId, L"-1");
  EXPECT_EQ(unnamed->GetLogDescription(), L"Rendezvous");
  kxtest::ExpectQelError([&] { run.Run(*unnamed); }, CQelException::kParameterNotDefined,
                         L"Missing rendezvous name");
  // The name is checked before the host is called, so a failed step leaves no rendezvous behind.
  EXPECT_TRUE(run.host.CallsOf("MeetRendezvous").empty());
  auto named = run.Load<CRendezVousCommand>(L"<command type='rendezvous' name='R1'/>");
  EXPECT_EQ(named->GetLogDescription(), L"Rendezvous to R1");
  EXPECT_EQ(named->GetBalloonText(), L"Rendezvous to R1");
}

TEST(MornelFunnelCommand, PassesNameAndLimitsAndCountsTheWait) {
  ClockedRun run;
  PausingHost host;
  host.m_pVariableManager = &run.variables;
  host.clock = &run.clock;
  host.funnelMs = 3000;
  host.pausedInside = 1000;
  // The user limit comes from a variable, which shows that the attribute is expanded before it is
  // read as a number.
  run.Set(L"users", L"5");
  auto action = run.Load<CMornelFunnelCommand>(
      L"<command type='mornelfunnel' name='Gate' userslimit='%users%' timelimit='30'/>");
  action->LoadParameters(&run.parser, action->m_pNode);
  action->Execute(&host);
  const auto calls = host.CallsOf("PassFunnel");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text1, L"Gate");
  EXPECT_EQ(calls[0].number1, 5);
  EXPECT_EQ(calls[0].number2, 30);
  // The action keeps its name in lower case, while the host and the log description get the
  // spelling of the element.
  EXPECT_EQ(action->m_FunnelName, L"gate");
  EXPECT_EQ(action->m_WaitedMs, 2000);
  // The host's own 1000 ms plus the 2000 ms left to the action make up the whole hold of 3000 ms.
  EXPECT_EQ(host.m_PausedTotalMs, 3000u);
  EXPECT_EQ(action->GetLogDescription(), L"Funnel Point Gate");

  // Limits missing from a later reading keep the values read before.
  auto bare = run.Load<CMornelFunnelCommand>(L"<command type='mornelfunnel' name='Gate'/>");
  // Reads the second element into the first action, so the limits 5 and 30 are already there when
  // an element without them is loaded.
  action->LoadParameters(&run.parser, bare->m_pNode);
  EXPECT_EQ(action->m_UsersLimit, 5);
  EXPECT_EQ(action->m_TimeLimit, 30);

  auto again = run.Load<CMornelFunnelCommand>(L"<command type='mornelfunnel'/>");
  EXPECT_EQ(again->GetLogDescription(), L"Funnel Point");
  kxtest::ExpectQelError([&] { run.Run(*again); }, CQelException::kParameterNotDefined,
                         L"Missing Funnel name");
}

TEST(RendezVousCommand, WaitUnderASuspendedTimerIsCountedByTheTimerOnly) {
  // The suspended timer's span holds the wait; adding it too would count it twice.
  ClockedRun run;
  run.host.rendezvousMs = 2000;
  run.host.funnelMs = 1000;
  auto suspend = run.Load<CTimerCommand>(L"<command type='timer' action='suspend'/>");
  run.Run(*suspend);
  auto meet = run.Load<CRendezVousCommand>(L"<command type='rendezvous' name='Meet'/>");
  run.Run(*meet);
  auto gate = run.Load<CMornelFunnelCommand>(L"<command type='mornelfunnel' name='Gate'/>");
  run.Run(*gate);
  // Each action still records how long it waited; only the addition to the total is left to the
  // timer.
  EXPECT_EQ(meet->m_WaitedMs, 2000);
  EXPECT_EQ(gate->m_WaitedMs, 1000);
  EXPECT_EQ(run.host.m_PausedTotalMs, 0u);
  auto resume = run.Load<CTimerCommand>(L"<command type='timer' action='resume'/>");
  run.Run(*resume);
  // 2000 + 1000 ms, taken once from the timer's span. Adding the waits as well would give 6000.
  EXPECT_EQ(run.host.m_PausedTotalMs, 3000u);
}

TEST(CallDllCommand, SucceedsButWarnsThatNothingWasCalled) {
  kxtest::LogCapture log;
  ActionRun run;
  auto action = run.Load<CCallDllCommand>(
      L"<command type='calldll' dllname='C:\\libs\\tool.dll' function='Run'/>");
  run.Run(*action);
  EXPECT_TRUE(log.Contains(L"[WARNING]: calldll is not supported: function Run of "
                           L"C:\\libs\\tool.dll was not called"));
  // The balloon shows only the file name without its folders, while the warning above gives the
  // full path.
  EXPECT_EQ(action->GetBalloonText(), L"Call dll tool.dll");
  EXPECT_EQ(action->GetLogDescription(), L"Call dll");
  // The step ends without an error and the host hears nothing of it, so the warning is the only
  // trace that the function did not run.
  EXPECT_TRUE(run.host.calls.empty());
}

TEST(CallDllCommand, RequiredAttributes) {
  // Each row leaves out one of the two required attributes. The space at the end of the second
  // text is part of the message and is compared too.
  const struct {
    const wchar_t* element;
    const wchar_t* error;
  } rows[] = {
      {L"<command type='calldll' function='Run'/>", L"dllname parameter is empty"},
      {L"<command type='calldll' dllname='tool.dll'/>", L"function parameter is empty "},
  };
  for (const auto& row : rows) {
    ActionRun run;
    auto action = run.Load<CCallDllCommand>(row.element);
    kxtest::ExpectQelError([&] { run.Run(*action); }, CQelException::kParameterNotDefined,
                           row.error);
  }
}

}  // namespace
