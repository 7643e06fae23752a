// Bounds on one HTTP exchange that the SDK does not set itself: the whole exchange within the
// action's time-out (the SDK's own time-out restarts whenever data arrives), the answer's body
// within its size limit, and the body written to the answer file as it arrives rather than held
// whole. The headers are bounded while they arrive, by the relay of bounded_relay.h.
#pragma once

#include <cpprest/http_msg.h>
#include <pplx/pplxcancellation_token.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kxweb {

/// Cancels an exchange through its token once `timeoutMs` milliseconds on the clock service
/// have passed since construction, or once the run's waits are interrupted (a stopped run,
/// plat::SleepsInterrupted); the watch ends with the object. One thread of the process, kept
/// from exchange to exchange, watches every deadline.
class ExchangeDeadline {
 public:
  ExchangeDeadline(int64_t timeoutMs, pplx::cancellation_token_source source);
  ~ExchangeDeadline();
  ExchangeDeadline(const ExchangeDeadline&) = delete;
  ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

  /// Whether the time-out passed (or the run's waits were interrupted) and the exchange was
  /// cancelled for it.
  bool Passed() const;
  /// The failure text of a passed time-out or of an interrupted exchange.
  std::wstring Text() const;

  struct Watched;

 private:
  std::shared_ptr<Watched> m_watched;  // shared with the watching thread
};

/// The failure text of an answer's status line and headers larger than `limit` (the setting).
std::wstring HeaderLimitText(int64_t limit);
/// The failure text of an answer's body larger than `limit` (the setting).
std::wstring BodyLimitText(int64_t limit);

/// Copies the answer's body from `body` into the descriptor as it arrives (drops it when `fd`
/// is negative), and appends what was written to `written` when given. False with `error`
/// when it passes the body limit (the setting; the exchange is then cancelled through
/// `source`) or the file cannot be written; an exchange failure is thrown as the SDK throws it.
bool CopyBoundedBody(concurrency::streams::istream body, int fd,
                     pplx::cancellation_token_source& source, std::wstring& error,
                     std::string* written = nullptr);

}  // namespace kxweb
