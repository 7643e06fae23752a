// The system clock and the virtual clock of tests.
#include "platform/base/clock.h"

#include "platform/base/civil_date.h"

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace plat {
namespace {

// The interruption of one thread's sleeps (InterruptibleSleeps).
struct Interruption {
  std::mutex lock;
  std::condition_variable wake;
  std::thread::id thread;  // the marked thread; none while no object lives
  InterruptibleSleeps::OnInterrupt onInterrupt = nullptr;
  bool requested = false;
  bool delivered = false;
};
// Never destroyed: a thread may still sleep on it while the process ends.
Interruption& TheInterruption() {
  static Interruption* const interruption = new Interruption();
  return *interruption;
}
// Whether a thread is marked: the sleeps of an unmarked process take no lock.
std::atomic<bool> g_interruptible{false};
std::atomic<bool> g_interrupted{false};

// A sleep of the calling thread when it is the marked one: true once the sleep is over (its
// time slept, or interrupted and the function called), false when it is the caller's to sleep.
bool SleepInterruptibly(int64_t ms) {
  Interruption& interruption = TheInterruption();
  InterruptibleSleeps::OnInterrupt call = nullptr;
  {
    std::unique_lock<std::mutex> guard(interruption.lock);
    if (interruption.thread != std::this_thread::get_id() || interruption.delivered) return false;
    const auto due = [&] { return interruption.requested && std::uncaught_exceptions() == 0; };
    if (!due() && ms > 0) {
      interruption.wake.wait_for(guard, std::chrono::milliseconds(ms), due);
    }
    if (!due()) return ms > 0;
    interruption.delivered = true;
    call = interruption.onInterrupt;
  }
  if (call) call();
  return true;
}

class SystemClock : public Clock {
 public:
  int64_t UnixMillis() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  int64_t SteadyMillis() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  int64_t SteadyTickMillis() override;
  void SleepMs(int64_t ms) override {
    if (g_interruptible.load(std::memory_order_acquire) && SleepInterruptibly(ms)) return;
    if (ms <= 0) {
      std::this_thread::yield();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

SystemClock g_systemClock;
std::atomic<Clock*> g_clock{&g_systemClock};

}  // namespace

namespace detail {
Tick g_tick;
}  // namespace detail

namespace {

int64_t SteadyNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The ticker: a thread that reads the steady clock once a millisecond into g_tick while spans
// are being taken in quick succession. A few milliseconds without a reader and it rests:
// readings then go to the system, and the first of them wakes it at once; a second at rest
// and it ends (a later reading starts it again). So a run of short steps pays a load a
// reading, a run of long ones a few wake-ups a step, and an idle process none.
constexpr int kIdleTicks = 3;
constexpr auto kRestingWait = std::chrono::milliseconds(100);
constexpr int kRestingWaits = 10;

struct Ticker {
  std::mutex lock;
  std::condition_variable wake;  // a resting ticker waits here for a reader
  bool systemClock = true;       // the system clock is the process's clock
  bool running = false;
  bool resting = false;
  bool failed = false;      // no thread could be started: every reading goes to the system
  uint64_t generation = 0;  // a ticker of an older generation ends when it next wakes
};
// Never destroyed: at exit a resting ticker may still be waiting on it.
Ticker& TheTicker() {
  static Ticker* const ticker = new Ticker();
  return *ticker;
}

void StopTickerLocked() {
  Ticker& ticker = TheTicker();
  ++ticker.generation;
  ticker.running = false;
  ticker.resting = false;
  detail::g_tick.millis.store(-1, std::memory_order_relaxed);
  ticker.wake.notify_all();
}

void Tick(uint64_t generation) {
  Ticker& ticker = TheTicker();
  int idle = 0;
  int waits = 0;
  std::unique_lock<std::mutex> guard(ticker.lock);
  for (;;) {
    if (ticker.resting) {
      ticker.wake.wait_for(guard, kRestingWait);
    } else {
      guard.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      guard.lock();
    }
    if (ticker.generation != generation) return;
    const bool read = detail::g_tick.read.exchange(false, std::memory_order_relaxed);
    if (ticker.resting) {  // no reader woke it
      if (++waits >= kRestingWaits) {
        StopTickerLocked();
        return;
      }
      continue;
    }
    if (read) {
      idle = 0;
    } else if (++idle >= kIdleTicks) {
      // Only the ticker stores a reading, right after taking it: one left stored while it
      // rests would be read as current.
      ticker.resting = true;
      waits = 0;
      detail::g_tick.millis.store(-1, std::memory_order_relaxed);
      continue;
    }
    detail::g_tick.millis.store(SteadyNow(), std::memory_order_relaxed);
  }
}

// A forked child has none of the parent's threads: it starts a ticker of its own when it needs
// one, the lock is not left held by a thread that does not exist there, and the wake-up has no
// waiter of the parent's.
void LockTicker() { TheTicker().lock.lock(); }
void UnlockTicker() { TheTicker().lock.unlock(); }
void ResetTickerInChild() {
  Ticker& ticker = TheTicker();
  new (&ticker.wake) std::condition_variable();
  StopTickerLocked();
  ticker.failed = false;
  ticker.lock.unlock();
}

// The steady clock read now; with the system clock installed, the ticker is told of the
// reader: started where none runs, woken where it rests.
int64_t ReadAndTickLocked() {
  Ticker& ticker = TheTicker();
  const int64_t now = SteadyNow();
  if (!ticker.systemClock) return now;
  detail::g_tick.read.store(true, std::memory_order_relaxed);
  if (ticker.resting) {
    ticker.resting = false;
    ticker.wake.notify_one();
  } else if (!ticker.running && !ticker.failed) {
    static const int registered = pthread_atfork(LockTicker, UnlockTicker, ResetTickerInChild);
    (void)registered;
    try {
      std::thread(Tick, ticker.generation).detach();
      ticker.running = true;
    } catch (const std::system_error&) {
      ticker.failed = true;
    }
  }
  return now;
}

}  // namespace

namespace detail {

int64_t SlowTickMillis() {
  {
    Ticker& ticker = TheTicker();
    const std::lock_guard<std::mutex> guard(ticker.lock);
    if (ticker.systemClock) return ReadAndTickLocked();
  }
  return GetClock().SteadyTickMillis();
}

}  // namespace detail

int64_t SystemClock::SteadyTickMillis() {
  const int64_t millis = detail::TickerMillis();
  if (millis >= 0) return millis;
  const std::lock_guard<std::mutex> guard(TheTicker().lock);
  return ReadAndTickLocked();
}

namespace {

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFrom1601(int y, int m, int d) {
  return DaysFromCivil(y, m, d) - DaysFromCivil(1601, 1, 1);
}

}  // namespace

Clock& GetClock() { return *g_clock.load(); }

void SetClock(Clock* clock) {
  // The ticker's readings are the system's: it ends before another clock goes in, and the
  // readings go to the installed clock until the system clock is back.
  Clock* installed = clock ? clock : &g_systemClock;
  Ticker& ticker = TheTicker();
  const std::lock_guard<std::mutex> guard(ticker.lock);
  if (installed != &g_systemClock) StopTickerLocked();
  ticker.systemClock = installed == &g_systemClock;
  g_clock.store(installed);
}

InterruptibleSleeps::InterruptibleSleeps(OnInterrupt onInterrupt) {
  Interruption& interruption = TheInterruption();
  const std::lock_guard<std::mutex> guard(interruption.lock);
  assert(interruption.thread == std::thread::id() && "one thread's sleeps are interruptible at a time");
  interruption.thread = std::this_thread::get_id();
  interruption.onInterrupt = onInterrupt;
  interruption.requested = interruption.delivered = false;
  g_interrupted.store(false);
  g_interruptible.store(true, std::memory_order_release);
}

InterruptibleSleeps::~InterruptibleSleeps() {
  Interruption& interruption = TheInterruption();
  const std::lock_guard<std::mutex> guard(interruption.lock);
  g_interruptible.store(false, std::memory_order_release);
  g_interrupted.store(false);
  interruption.thread = std::thread::id();
  interruption.onInterrupt = nullptr;
  interruption.requested = interruption.delivered = false;
}

void InterruptSleeps() {
  Interruption& interruption = TheInterruption();
  {
    const std::lock_guard<std::mutex> guard(interruption.lock);
    if (interruption.thread == std::thread::id()) return;
    interruption.requested = true;
    g_interrupted.store(true);
  }
  interruption.wake.notify_all();
}

bool SleepsInterrupted() { return g_interrupted.load(); }

LocalTime ToLocalTime(int64_t unixMillis) {
  int64_t secs = unixMillis / 1000;
  int64_t ms = unixMillis % 1000;
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  const time_t t = static_cast<time_t>(secs);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  LocalTime lt;
  lt.year = tmv.tm_year + 1900;
  lt.month = tmv.tm_mon + 1;
  lt.day = tmv.tm_mday;
  lt.hour = tmv.tm_hour;
  lt.minute = tmv.tm_min;
  lt.second = tmv.tm_sec;
  lt.millisecond = static_cast<int>(ms);
  lt.dayOfWeek = tmv.tm_wday;
  return lt;
}

int64_t LocalTimeToFileTime(const LocalTime& t) {
  const int64_t days = DaysFrom1601(t.year, t.month, t.day);
  const int64_t ms = ((days * 24 + t.hour) * 60 + t.minute) * 60000LL + t.second * 1000LL +
                     t.millisecond;
  return ms * 10000;
}

LocalTime Clock::Local() { return ToLocalTime(UnixMillis()); }

int64_t Clock::LocalFileTime() { return LocalTimeToFileTime(Local()); }

VirtualClock::VirtualClock(int64_t unixMillis) : m_wall(unixMillis) {}

int64_t VirtualClock::UnixMillis() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_wall;
}

int64_t VirtualClock::SteadyMillis() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_steady;
}

void VirtualClock::SleepMs(int64_t ms) {
  std::lock_guard<std::mutex> g(m_lock);
  m_sleeps.push_back(ms);
  if (ms > 0) {
    m_wall += ms;
    m_steady += ms;
  }
}

void VirtualClock::Advance(int64_t ms) {
  std::lock_guard<std::mutex> g(m_lock);
  m_wall += ms;
  m_steady += ms;
}

void VirtualClock::SetWallMillis(int64_t unixMillis) {
  std::lock_guard<std::mutex> g(m_lock);
  m_wall = unixMillis;
}

std::vector<int64_t> VirtualClock::Sleeps() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_sleeps;
}

void VirtualClock::ClearSleeps() {
  std::lock_guard<std::mutex> g(m_lock);
  m_sleeps.clear();
}

}  // namespace plat
