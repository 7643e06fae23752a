#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include "platform/base/random.h"
#include "platform/base/win_error.h"
#include "../../test_support.h"
#include "../process_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

TEST(Clock, LocalTimeFollowsTheZoneAndFileTimesCountFrom1601) {
  plat::VirtualClock clock(1670826162007);  // 2022-12-12 06:22:42.007 UTC
  plat::ScopedClock use(clock);
  {
    kxtest::ScopedTimeZone tz("UTC");
    const plat::LocalTime t = plat::GetClock().Local();
    EXPECT_EQ(t.year, 2022);
    EXPECT_EQ(t.hour, 6);
    EXPECT_EQ(t.millisecond, 7);
    // 1601-01-01 to 1970-01-01 is 11644473600 seconds.
    EXPECT_EQ(plat::GetClock().LocalFileTime(), (11644473600LL * 1000 + 1670826162007LL) * 10000);
  }
  {
    kxtest::ScopedTimeZone tz("Europe/Berlin");
    EXPECT_EQ(plat::GetClock().Local().hour, 7);
  }
}

TEST(Clock, VirtualSleepsAdvanceAndAreRecorded) {
  plat::VirtualClock clock;
  plat::ScopedClock use(clock);
  const int64_t before = plat::GetClock().SteadyMillis();
  plat::GetClock().SleepMs(300);
  plat::GetClock().SleepMs(0);
  EXPECT_EQ(plat::GetClock().SteadyMillis() - before, 300);
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{300, 0}));
}

TEST(Clock, TickReadingIsTheSteadyClockAtMostATickBehind) {
  // The system clock: the tick reading never runs ahead of the steady clock (the same origin)
  // and lags it by no more than a timer tick, well under a second; the virtual clock gives the
  // steady time itself.
  plat::Clock& system = plat::GetClock();
  const int64_t tick = system.SteadyTickMillis();
  const int64_t steady = system.SteadyMillis();
  EXPECT_LE(tick, steady);
  EXPECT_LT(steady - tick, 1000);
  plat::VirtualClock clock;
  clock.Advance(7);
  EXPECT_EQ(clock.SteadyTickMillis(), clock.SteadyMillis());
  // The process's tick reading follows the installed clock, and the system's again after it.
  {
    const plat::ScopedClock installed(clock);
    EXPECT_EQ(plat::SteadyTickMillis(), clock.SteadyMillis());
  }
  const int64_t after = plat::SteadyTickMillis();
  EXPECT_LE(after, system.SteadyMillis());
  EXPECT_GE(after, tick);
}

void SleepRealMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// True when the tick reading is no older than the steady clock read just before it: a reading
// left behind by a ticker that no longer runs is as old as the time since it stopped.
bool TickIsCurrent() {
  const int64_t before = plat::GetClock().SteadyMillis();
  return plat::SteadyTickMillis() >= before;
}

TEST(Clock, TickReadingFollowsTheSteadyClockWhileSpansAreTaken) {
  // Real time: while readings follow each other closely, the tick reading of the system clock
  // is kept by a thread of the process, which a loaded machine may start and run late, but
  // not for seconds.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (plat::detail::g_tick.millis.load() < 0 && std::chrono::steady_clock::now() < limit) {
    plat::SteadyTickMillis();
  }
  ASSERT_GE(plat::detail::g_tick.millis.load(), 0) << "the ticker did not take over";
  const int64_t first = plat::SteadyTickMillis();
  int64_t later = first;
  while (later - first < 25 && std::chrono::steady_clock::now() < limit) {
    later = plat::SteadyTickMillis();
  }
  EXPECT_GE(later - first, 25) << "the tick reading stood still";
  EXPECT_LE(plat::SteadyTickMillis(), plat::GetClock().SteadyMillis());
}

TEST(Clock, TickReadingIsCurrentWhileTheTickerRests) {
  plat::SteadyTickMillis();
  // Without readers the ticker rests (after a few milliseconds) and says so; a reading then is
  // the time of that reading, not the ticker's last one.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (plat::detail::g_tick.millis.load() >= 0 && std::chrono::steady_clock::now() < limit) {
    SleepRealMs(20);
  }
  ASSERT_LT(plat::detail::g_tick.millis.load(), 0) << "the ticker did not rest";
  EXPECT_TRUE(TickIsCurrent());
  SleepRealMs(30);  // that reading woke it, and it rests again
  EXPECT_TRUE(TickIsCurrent());
}

TEST(Clock, ForkedChildReadsItsOwnTicks) {
  plat::SteadyTickMillis();  // the parent's ticker runs
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No ticker runs here: a reading must not be the parent's last one, left behind.
    SleepRealMs(60);
    _exit(TickIsCurrent() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The interruption of a run's sleeps: the thread marked for it is interrupted once, in the
// sleep it is in or at the next one, while other threads and later sleeps sleep their time.
int g_interruptions = 0;
void CountInterruption() { ++g_interruptions; }
struct Interrupted {};
void ThrowInterruption() { throw Interrupted{}; }

TEST(Clock, AnInterruptionAskedForEndsTheMarkedThreadsNextSleepOnce) {
  g_interruptions = 0;
  {
    plat::InterruptibleSleeps marked(&CountInterruption);
    EXPECT_FALSE(plat::SleepsInterrupted());
    plat::InterruptSleeps();
    EXPECT_TRUE(plat::SleepsInterrupted());
    const auto start = std::chrono::steady_clock::now();
    plat::GetClock().SleepMs(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(g_interruptions, 1);
    // Once only: the sleeps of the run's end are whole again.
    const auto later = std::chrono::steady_clock::now();
    plat::GetClock().SleepMs(20);
    EXPECT_GE(std::chrono::steady_clock::now() - later, std::chrono::milliseconds(20));
    EXPECT_EQ(g_interruptions, 1);
  }
  // Gone with the object; asked for with none, nothing is interrupted.
  EXPECT_FALSE(plat::SleepsInterrupted());
  plat::InterruptSleeps();
  EXPECT_FALSE(plat::SleepsInterrupted());
  plat::GetClock().SleepMs(1);
  EXPECT_EQ(g_interruptions, 1);
}

TEST(Clock, AnInterruptionWakesTheSleepOfTheMarkedThreadAndNoOther) {
  std::atomic<bool> marked{false};
  bool thrown = false;
  std::thread sleeper([&] {
    plat::InterruptibleSleeps interruptible(&ThrowInterruption);
    marked = true;
    try {
      plat::GetClock().SleepMs(60000);
    } catch (const Interrupted&) {
      thrown = true;
    }
  });
  ASSERT_TRUE(kxtest::Eventually([&] { return marked.load(); }));
  // This thread is not the marked one: its sleep is not cut short.
  plat::InterruptSleeps();
  const auto start = std::chrono::steady_clock::now();
  plat::GetClock().SleepMs(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  sleeper.join();
  EXPECT_TRUE(thrown);
}

TEST(Random, SeededSequenceRepeatsAndStaysInRange) {
  plat::SeedRandom(1);
  // The first values of the classic runtime generator seeded with 1.
  EXPECT_EQ(plat::Rand(), 41);
  EXPECT_EQ(plat::Rand(), 18467);
  EXPECT_EQ(plat::Rand(), 6334);
  for (int i = 0; i < 1000; ++i) {
    const int r = plat::Rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

TEST(WinError, ErrnoMapsToWindowsNumbersAndTexts) {
  EXPECT_EQ(plat::WinErrorFromErrno(ENOENT), 2u);
  EXPECT_EQ(plat::WinErrorFromErrno(EACCES), 5u);
  EXPECT_EQ(plat::WinErrorText(2), L"The system cannot find the file specified.");
  EXPECT_EQ(plat::WinErrorText(999999), L"");
}

}  // namespace
