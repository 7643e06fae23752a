// The one clock service: wall time for time stamps, a steady clock for spans, and Sleep.
// Every wait and elapsed-time measure in the system goes through it, so tests can install a
// virtual clock on which back-offs, polls and time-outs pass instantly and deterministically.
#pragma once

#include <time.h>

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
  // The same clock as of the system's last timer tick: a few milliseconds coarse (as a
  // tick-based system time is) and several times cheaper to read, for the span of every step.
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

namespace detail {
// True while the system clock is the process's clock.
extern std::atomic<bool> g_systemClockInstalled;
// The system clock's tick reading.
inline int64_t SystemTickMillis() {
  timespec now {};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return GetClock().SteadyMillis();
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
}  // namespace detail

// GetClock().SteadyTickMillis(), read straight from the system when the system clock is the
// process's clock: the span of every step takes two readings.
inline int64_t SteadyTickMillis() {
  return detail::g_systemClockInstalled.load(std::memory_order_relaxed)
             ? detail::SystemTickMillis()
             : GetClock().SteadyTickMillis();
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

// Installs a clock for the lifetime of the object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { SetClock(&clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace plat
