// The system clock and the virtual clock of tests.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace plat {
namespace {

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
  int64_t SteadyTickMillis() override { return detail::SystemTickMillis(); }
  void SleepMs(int64_t ms) override {
    if (ms <= 0) {
      std::this_thread::yield();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

SystemClock g_systemClock;
// Holds a plain pointer: an installed clock must outlive its installation and any reference
// GetClock() handed out.
std::atomic<Clock*> g_clock{&g_systemClock};

}  // namespace

namespace detail {
std::atomic<bool> g_systemClockInstalled{true};
}  // namespace detail

namespace {

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFrom1601(int y, int m, int d) {
  // Days from 1970-01-01, Howard Hinnant's algorithm.
  y -= m <= 2;
  // Floor division into 400-year eras; subtracting 399 first keeps negative years from rounding
  // toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The year is counted from March, so a leap day falls at its end. 1 April has month index 1:
  // (153 + 2) / 5 = 31 days after 1 March.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year counts as 1969: era 4, yoe 369, doy 306, doe 135080, and 584388 +
  // 135080 - 719468 = 0.
  const int64_t from1970 = era * 146097 + doe - 719468;
  return from1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

}  // namespace

Clock& GetClock() { return *g_clock.load(); }

void SetClock(Clock* clock) {
  // The fast reading never goes to the system while another clock is installed: the flag is
  // cleared before another clock goes in and set after the system clock is back.
  Clock* installed = clock ? clock : &g_systemClock;
  if (installed != &g_systemClock) detail::g_systemClockInstalled.store(false);
  g_clock.store(installed);
  if (installed == &g_systemClock) detail::g_systemClockInstalled.store(true);
}

LocalTime ToLocalTime(int64_t unixMillis) {
  int64_t secs = unixMillis / 1000;
  int64_t ms = unixMillis % 1000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. -1 ms gives 0
  // s and -1 ms, corrected here to -1 s and 999 ms.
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
  // 1601-01-02 00:00 is one day: 86,400,000 ms, or 864,000,000,000 units after the factor of
  // 10000.
  const int64_t ms = ((days * 24 + t.hour) * 60 + t.minute) * 60000LL + t.second * 1000LL +
                     t.millisecond;
  return ms * 10000;
}

// UnixMillis() is virtual, so local time and file time follow a virtual clock too.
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
  // Zero and negative waits are recorded as well, though they move no time. The call returns
  // without really waiting.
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
  // m_steady stays put, so spans measured on the steady clock do not jump with the wall time.
  m_wall = unixMillis;
}

std::vector<int64_t> VirtualClock::Sleeps() {
  // The list is copied under the lock, so later sleeps do not change what the caller holds.
  std::lock_guard<std::mutex> g(m_lock);
  return m_sleeps;
}

void VirtualClock::ClearSleeps() {
  std::lock_guard<std::mutex> g(m_lock);
  m_sleeps.clear();
}

}  // namespace plat
