// Scenarios played on the virtual clock with a host whose rendezvous and funnel hold the
// player: the time they hold it, and the time a suspended timer covers, is left out of the
// transaction around them, and counted once.
#include <gtest/gtest.h>

#include <algorithm>

#include "../core/script/scenario_fixture.h"
#include "core/script/transaction_command.h"

namespace {

// A host that holds the player at a rendezvous or funnel until the virtual clock reaches the
// moment it lets it go, polling in steps of 250 ms as a host waiting for other players would.
class BlockingHost : public kxtest::TestHost {
 public:
  int64_t rendezvousHoldMs = 0;
  int64_t funnelHoldMs = 0;
  std::vector<int64_t> heldMs;  // how long each call held the player, by the clock

  void MeetRendezvous(std::wstring name, std::wstring scenarioPath) override {
    TestHost::MeetRendezvous(name, scenarioPath);
    Hold(rendezvousHoldMs);
  }
  void PassFunnel(std::wstring name, int32_t usersLimit, int32_t timeLimit) override {
    TestHost::PassFunnel(name, usersLimit, timeLimit);
    Hold(funnelHoldMs);
  }

 private:
  void Hold(int64_t ms) {
    plat::Clock& clock = plat::GetClock();
    const int64_t start = clock.SteadyMillis();
    while (clock.SteadyMillis() - start < ms)
      clock.SleepMs(std::min<int64_t>(250, ms - (clock.SteadyMillis() - start)));
    heldMs.push_back(clock.SteadyMillis() - start);
  }
};

class TimerAccounting : public kxtest::ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    blocking.m_pVariableManager = &variables;
    blocking.m_ReportScriptTransactions = true;
  }
  // Plays the body as the scenario file s.xml with the blocking host.
  void Play(const std::string& body) {
    const auto path = dir.path() / "proj" / "s.xml";
    WriteScenario(path, body, "name=\"s\"");
    Load(path);
    scenario->LoadParameters(&parser, parser.GetRoot());
    scenario->Execute(&blocking);
  }
  // The duration the end of the script transaction t reported.
  int32_t DurationOfT() const {
    for (const auto& call : blocking.CallsOf("ReportTransaction")) {
      auto* transaction = static_cast<const CTransactionCommand*>(call.object);
      if (transaction->m_Name == L"t" && transaction->m_End == 1) return transaction->m_DurationMs;
    }
    ADD_FAILURE() << "transaction t reported no end";
    return -1;
  }
  std::wstring Value(const std::wstring& name) {
    std::wstring value;
    return variables.GetVariableValue(value, name);
  }

  BlockingHost blocking;
};

const char* const kBegin = "<command type=\"transaction\" name=\"t\" begin=\"1\"/>";
const char* const kEnd = "<command type=\"transaction\" name=\"t\" end=\"1\"/>";
// 500 ms that count: the wait action sleeps on the virtual clock in 5 ms steps.
const char* const kWork = "<command type=\"wait\" millisecs=\"500\"/>";
const char* const kRendezvous =
    "<command type=\"rendezvous\" name=\"Meet\" objid=\"7\">"
    "<command type=\"setvariable\" variable=\"inside\" expression=\"yes\"/></command>";
const char* const kFunnel =
    "<command type=\"mornelfunnel\" name=\"Gate\" userslimit=\"5\" timelimit=\"30\"/>";

TEST_F(TimerAccounting, RendezvousAndFunnelHoldsAreLeftOutOfTheTransaction) {
  blocking.rendezvousHoldMs = 2000;
  blocking.funnelHoldMs = 3000;
  Play(std::string(kBegin) + kRendezvous + kFunnel + kWork + kEnd);
  EXPECT_EQ(blocking.heldMs, (std::vector<int64_t>{2000, 3000}));
  EXPECT_EQ(blocking.m_PausedTotalMs, 5000u);
  const int32_t duration = DurationOfT();
  EXPECT_GE(duration, 500);
  EXPECT_LT(duration, 520);
  // The rendezvous plays its children after the hold; the host heard the names and limits.
  EXPECT_EQ(Value(L"inside"), L"yes");
  const auto meet = blocking.CallsOf("MeetRendezvous");
  ASSERT_EQ(meet.size(), 1u);
  EXPECT_EQ(meet[0].text1, L"Meet");
  EXPECT_EQ(meet[0].text2, Win(dir.path() / "proj" / "s.xml"));
  const auto pass = blocking.CallsOf("PassFunnel");
  ASSERT_EQ(pass.size(), 1u);
  EXPECT_EQ(pass[0].text1, L"Gate");
  EXPECT_EQ(pass[0].number1, 5);
  EXPECT_EQ(pass[0].number2, 30);
}

TEST_F(TimerAccounting, SuspendedSpanIsLeftOutOnceWithTheHoldsInsideIt) {
  // The timer measures the span from suspend to resume; a rendezvous or funnel inside it is
  // part of that span and must not be taken off a second time.
  blocking.rendezvousHoldMs = 2000;
  blocking.funnelHoldMs = 1000;
  Play(std::string(kBegin) + "<command type=\"timer\" action=\"suspend\"/>" + kRendezvous +
       "<command type=\"wait\" millisecs=\"700\"/>" + kFunnel +
       "<command type=\"timer\" action=\"resume\"/>" + kWork + kEnd);
  EXPECT_EQ(blocking.heldMs, (std::vector<int64_t>{2000, 1000}));
  const int32_t duration = DurationOfT();
  EXPECT_GE(duration, 500);
  EXPECT_LT(duration, 520);
  EXPECT_GE(blocking.m_PausedTotalMs, 3700u);
  EXPECT_LT(blocking.m_PausedTotalMs, 3720u);
}

TEST_F(TimerAccounting, HoldsOutsideASuspendedSpanAddToIt) {
  blocking.rendezvousHoldMs = 1500;
  Play(std::string(kBegin) + kRendezvous + "<command type=\"timer\" action=\"suspend\"/>" +
       "<command type=\"wait\" millisecs=\"800\"/>" +
       "<command type=\"timer\" action=\"resume\"/>" + kWork + kEnd);
  const int32_t duration = DurationOfT();
  EXPECT_GE(duration, 500);
  EXPECT_LT(duration, 520);
  EXPECT_GE(blocking.m_PausedTotalMs, 2300u);
  EXPECT_LT(blocking.m_PausedTotalMs, 2320u);
}

}  // namespace
