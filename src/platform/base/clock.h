// The one clock service: wall time for time stamps, a steady clock for spans, and Sleep.
// Every wait and elapsed-time measure in the system goes through it, so tests can install a
// virtual clock on which back-offs, polls and time-outs pass instantly and deterministically.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace plat {

// A broken-down local time, as the platform's local-time call gives it.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 00:00 UTC.
  virtual int64_t UnixMillis() = 0;
  // Milliseconds on a monotonic clock with an arbitrary origin.
  virtual int64_t SteadyMillis() = 0;
  // The same clock as of its last millisecond tick: up to about a millisecond behind (as a
  // tick-based system time is) and many times cheaper to read, for the span of every step.
  virtual int64_t SteadyTickMillis() { return SteadyMillis(); }
  // Waits the given milliseconds (0 or less yields only).
  virtual void SleepMs(int64_t ms) = 0;

  // The wall time in the process's time zone (TZ).
  LocalTime Local();
  // The local wall time as a file time: 100-nanosecond units since 1601-01-01, local.
  int64_t LocalFileTime();
};

// The process's clock: the system clock unless a test installed another.
Clock& GetClock();

// Milliseconds on the steady clock since `start` (a SteadyMillis reading), at least 1.
inline int64_t ElapsedSince(int64_t start) {
  const int64_t elapsed = GetClock().SteadyMillis() - start;
  return elapsed < 1 ? 1 : elapsed;
}

namespace detail {
// The steady clock in whole milliseconds as the process's ticker thread last read it (it reads
// it about once a millisecond while spans are taken in quick succession), or -1 while no
// ticker runs or it rests, which is also the case while another clock than the system's is
// installed.
struct alignas(64) Tick {
  std::atomic<int64_t> millis{-1};
  // Set by readers, cleared by the ticker: a ticker that sees no reader for a while rests.
  std::atomic<bool> read{false};
};
extern Tick g_tick;
// What the ticker last read, the reader noted so that it goes on ticking; -1 while it has no
// current reading.
inline int64_t TickerMillis() {
  const int64_t millis = g_tick.millis.load(std::memory_order_relaxed);
  if (millis >= 0 && !g_tick.read.load(std::memory_order_relaxed)) {
    g_tick.read.store(true, std::memory_order_relaxed);
  }
  return millis;
}
// The installed clock's tick reading; with the system clock, the steady clock read now, the
// ticker started where none runs and woken where it rests.
int64_t SlowTickMillis();
}  // namespace detail

// GetClock().SteadyTickMillis(), for the span of every step: while the system clock is
// installed, a load of what the ticker last read, no call into the system.
inline int64_t SteadyTickMillis() {
  const int64_t millis = detail::TickerMillis();
  return millis >= 0 ? millis : detail::SlowTickMillis();
}
// Installs a clock (not owned); null restores the system clock.
void SetClock(Clock* clock);

// Converts between Unix milliseconds and the local broken-down time.
LocalTime ToLocalTime(int64_t unixMillis);
// The file time of a local broken-down time (no zone conversion: local stays local).
int64_t LocalTimeToFileTime(const LocalTime& t);

// A clock for tests: time moves only when told to or when someone sleeps, and every sleep is
// recorded. Thread-safe.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(int64_t unixMillis = 1670826162007);  // 2022-12-12 06:22:42.007 UTC
  int64_t UnixMillis() override;
  int64_t SteadyMillis() override;
  void SleepMs(int64_t ms) override;

  void Advance(int64_t ms);
  // Moves the wall clock only (as when the user changes the system time).
  void SetWallMillis(int64_t unixMillis);
  std::vector<int64_t> Sleeps();
  void ClearSleeps();

 private:
  std::mutex m_lock;
  int64_t m_wall;
  int64_t m_steady = 1000000;
  std::vector<int64_t> m_sleeps;
};

// Interrupting the sleeps of the thread that plays a run, so that a run stopped from outside
// ends at the wait it is in rather than after it. The thread marks itself with an
// InterruptibleSleeps object; once InterruptSleeps is called (from any thread), the thread's
// sleep on the system clock ends at once, or its next one does not begin, and calls the
// object's function: once, so that the waits of the run's orderly end sleep as usual. The
// function throws to end the work that slept; when it returns, the sleep just ends early. Not
// while an exception unwinds the thread's stack: the next sleep after that calls it. Sleeps of
// other threads, and those of an installed test clock, are never interrupted.
class InterruptibleSleeps {
 public:
  using OnInterrupt = void (*)();
  // One object at a time in the process; the calling thread is the one interrupted.
  explicit InterruptibleSleeps(OnInterrupt onInterrupt);
  // Unmarks the thread and forgets an interruption asked for meanwhile.
  ~InterruptibleSleeps();
  InterruptibleSleeps(const InterruptibleSleeps&) = delete;
  InterruptibleSleeps& operator=(const InterruptibleSleeps&) = delete;
};
// Interrupts the marked thread's sleeps; nothing while no thread is marked. Safe from any
// thread (not from a signal handler).
void InterruptSleeps();
// True from InterruptSleeps until the InterruptibleSleeps object goes: the run is ending, and
// a wait that does not sleep through the clock (an exchange with a server) ends too.
bool SleepsInterrupted();

// Installs a clock for the lifetime of the object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { SetClock(&clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace plat
