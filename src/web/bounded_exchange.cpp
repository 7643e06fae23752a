// Bounds on one HTTP exchange.
#include "web/bounded_exchange.h"

#include "platform/base/clock.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <cpprest/containerstream.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kxweb {

ExchangeDeadline::ExchangeDeadline(int64_t timeoutMs, pplx::cancellation_token_source source)
    : m_timeoutMs(timeoutMs), m_start(plat::GetClock().SteadyMillis()), m_source(std::move(source)) {
  m_watcher = std::thread([this] { Watch(); });
}

ExchangeDeadline::~ExchangeDeadline() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_done = true;
  }
  m_wake.notify_all();
  m_watcher.join();
}

void ExchangeDeadline::Watch() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_done) {
    const int64_t left = m_start + m_timeoutMs - plat::GetClock().SteadyMillis();
    // A run that is ending (stopped) does not wait for the server either.
    m_interrupted = plat::SleepsInterrupted();
    if (left <= 0 || m_interrupted) {
      m_passed = true;
      lock.unlock();
      m_source.cancel();
      return;
    }
    // Woken at once when the exchange ends; the clock service is asked again at least every
    // 50 ms, so an installed clock decides when the time-out passes.
    m_wake.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(left, 50)));
  }
}

bool ExchangeDeadline::Passed() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_passed;
}

std::wstring ExchangeDeadline::Text() const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_interrupted) return L"the exchange was interrupted: the run is ending";
  return L"the exchange did not end within its time-out of " + std::to_wstring(m_timeoutMs) +
         L" ms";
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
                     pplx::cancellation_token_source& source, std::wstring& error) {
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
    if (fd >= 0 && !plat::WriteAll(fd, std::string(reinterpret_cast<const char*>(chunk.data()), n))) {
      error = L"cannot write the answer file: " + plat::FromUtf8(std::strerror(errno));
      source.cancel();
      return false;
    }
  }
}

}  // namespace kxweb
