// Bounds on one HTTP exchange.
#include "web/bounded_exchange.h"

#include "platform/base/clock.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <cpprest/containerstream.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kxweb {

// What the watching thread knows of one deadline.
struct ExchangeDeadline::Watched {
  int64_t timeoutMs;
  int64_t start;
  pplx::cancellation_token_source source;
  bool passed = false;
  bool interrupted = false;
};

namespace {

// The thread that watches every deadline of the process, started on the first and kept for
// the next: a thread of its own for each exchange cost about as much as a loopback exchange.
// Never destroyed, as its thread outlives the program's static objects.
class DeadlineWatcher {
 public:
  static DeadlineWatcher& Instance() {
    static DeadlineWatcher* watcher = new DeadlineWatcher();
    return *watcher;
  }

  std::mutex lock;  // guards every Watched and the list

  void Add(std::shared_ptr<ExchangeDeadline::Watched> watched) {
    std::lock_guard<std::mutex> guard(lock);
    // The thread is woken only when it would look too late: for steps in a row it looks
    // again within 50 ms anyway, and a wake-up for every exchange cost a hand-off of its own.
    const bool wake = watched->start + watched->timeoutMs < m_looksAt;
    m_watched.push_back(std::move(watched));
    if (!m_running) {
      std::thread([this] { Watch(); }).detach();
      m_running = true;
    }
    if (wake) m_wake.notify_all();
  }

  void Remove(const std::shared_ptr<ExchangeDeadline::Watched>& watched) {
    std::lock_guard<std::mutex> guard(lock);
    m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), watched), m_watched.end());
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      if (m_watched.empty()) {
        m_looksAt = INT64_MAX;
        m_wake.wait(guard);
        continue;
      }
      int64_t wait = 50;
      // A run that is ending (stopped) does not wait for the server either.
      const bool interrupted = plat::SleepsInterrupted();
      for (size_t i = 0; i < m_watched.size();) {
        const std::shared_ptr<ExchangeDeadline::Watched> watched = m_watched[i];
        const int64_t left = watched->start + watched->timeoutMs - plat::GetClock().SteadyMillis();
        if (left > 0 && !interrupted) {
          wait = std::min(wait, left);
          ++i;
          continue;
        }
        watched->interrupted = interrupted;
        watched->passed = true;
        m_watched.erase(m_watched.begin() + static_cast<std::ptrdiff_t>(i));
        pplx::cancellation_token_source source = watched->source;
        guard.unlock();
        source.cancel();
        guard.lock();
        i = 0;  // the list may have changed meanwhile
      }
      // Woken for a new deadline that ends before the next look; the clock service is asked
      // again at least every 50 ms, so an installed clock decides when a time-out passes.
      if (!m_watched.empty()) {
        m_looksAt = plat::GetClock().SteadyMillis() + wait;
        m_wake.wait_for(guard, std::chrono::milliseconds(wait));
      }
    }
  }

  std::condition_variable m_wake;
  std::vector<std::shared_ptr<ExchangeDeadline::Watched>> m_watched;
  bool m_running = false;
  int64_t m_looksAt = INT64_MAX;  // when the thread looks at the deadlines next (clock service)
};

}  // namespace

ExchangeDeadline::ExchangeDeadline(int64_t timeoutMs, pplx::cancellation_token_source source)
    : m_watched(std::make_shared<Watched>(
          Watched{timeoutMs, plat::GetClock().SteadyMillis(), std::move(source)})) {
  DeadlineWatcher::Instance().Add(m_watched);
}

ExchangeDeadline::~ExchangeDeadline() { DeadlineWatcher::Instance().Remove(m_watched); }

bool ExchangeDeadline::Passed() const {
  std::lock_guard<std::mutex> guard(DeadlineWatcher::Instance().lock);
  return m_watched->passed;
}

std::wstring ExchangeDeadline::Text() const {
  std::lock_guard<std::mutex> guard(DeadlineWatcher::Instance().lock);
  if (m_watched->interrupted) return L"the exchange was interrupted: the run is ending";
  return L"the exchange did not end within its time-out of " +
         std::to_wstring(m_watched->timeoutMs) + L" ms";
}

std::wstring HeaderLimitText(int64_t limit) {
  return L"the answer's headers are larger than " + std::to_wstring(limit) + L" bytes (setting " +
         plat::setting::kHttpMaxHeaderBytes + L")";
}

std::wstring BodyLimitText(int64_t limit) {
  return L"the answer's body is larger than " + std::to_wstring(limit) + L" bytes (setting " +
         plat::setting::kHttpMaxBodyBytes + L")";
}

bool CopyBoundedBody(concurrency::streams::istream body, int fd,
                     pplx::cancellation_token_source& source, std::wstring& error,
                     std::string* written) {
  const int64_t limit = plat::Settings::Instance().GetPositive(
      plat::setting::kHttpMaxBodyBytes, plat::setting::kDefaultHttpMaxBodyBytes);
  concurrency::streams::streambuf<uint8_t> in = body.streambuf();
  std::vector<uint8_t> chunk(65536);
  int64_t total = 0;
  for (;;) {
    const size_t n = in.getn(chunk.data(), chunk.size()).get();
    if (n == 0) return true;
    total += static_cast<int64_t>(n);
    if (total > limit) {
      source.cancel();
      error = BodyLimitText(limit);
      return false;
    }
    const std::string bytes(reinterpret_cast<const char*>(chunk.data()), n);
    if (fd >= 0 && !plat::WriteAll(fd, bytes)) {
      error = L"cannot write the answer file: " + plat::FromUtf8(std::strerror(errno));
      source.cancel();
      return false;
    }
    if (written) written->append(bytes);
  }
}

}  // namespace kxweb
