// The answer's headers bounded while they arrive. The SDK reads a whole header block into memory
// before it looks at it, however long the block grows, so its exchanges go through a relay of
// our own on the loopback interface: the SDK speaks plain HTTP to the relay, and the relay
// carries the bytes to the server as they stand (making the TLS connection itself for https,
// with the TLS setup of the client's configuration, the server's certificate and name checked
// unless the configuration says not to) and carries the answer back while it counts the
// answer's header block. Past the header limit, or far past the body limit, it ends both
// connections at once and keeps the reason, which the caller reports in place of the SDK's
// text about the closed connection.
#pragma once

#include <cpprest/http_client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace web {

/// Where and how the relay connects, and its bounds.
struct RelayTarget {
  std::string host;  // a name or an address (without brackets)
  std::string port;  // decimal
  bool tls = false;
  bool validate = true;  // check the server's certificate and its name (TLS only)
  std::function<void(boost::asio::ssl::context&)> setupTls;  // the client's TLS setup, if any
  int64_t headerLimit = 0;  // the largest status line and headers of an answer
  int64_t bodyLimit = 0;    // the largest body, whose exact check is the reader's
};

/// The relay: a listening socket on 127.0.0.1 and a thread that serves the connections of this
/// process (any other's connection is closed unanswered), one at a time; the thread is kept for
/// the next relay when this one ends.
class BoundedRelay {
 public:
  /// Throws std::runtime_error when it cannot listen.
  explicit BoundedRelay(RelayTarget target);
  /// Ends the connections and the thread.
  ~BoundedRelay();
  BoundedRelay(const BoundedRelay&) = delete;
  BoundedRelay& operator=(const BoundedRelay&) = delete;

  int Port() const { return m_port; }
  /// Why the relay ended an exchange (a bound passed, the server not reached, a failed TLS
  /// handshake, a broken connection); empty when it ended none.
  std::wstring Failure() const;

  class Session;

 private:
  void Serve();
  void Fail(const std::wstring& text);

  RelayTarget m_target;
  int m_listener = -1;
  int m_wake = -1;  // readable once the relay is to end
  int m_port = 0;
  mutable std::mutex m_lock;
  std::wstring m_failure;
  std::condition_variable m_ended;
  bool m_served = false;  // the thread is done with the relay
};

/// The SDK's HTTP client for one URL, its requests sent through a bounded relay when the URL is
/// http or https (a URL the SDK refuses is refused as the SDK refuses it). The Host header is the
/// URL's, as the SDK would send it, unless the request has one.
class RelayedClient {
 public:
  RelayedClient(const std::string& url, const http::client::http_client_config& config);
  ~RelayedClient();
  RelayedClient(const RelayedClient&) = delete;
  RelayedClient& operator=(const RelayedClient&) = delete;

  pplx::task<http::http_response> request(
      http::http_request request,
      const pplx::cancellation_token& token = pplx::cancellation_token::none());
  /// The relay's failure (see BoundedRelay::Failure); empty without one.
  std::wstring Failure() const;

 private:
  std::unique_ptr<BoundedRelay> m_relay;
  std::optional<http::client::http_client> m_client;  // ends before the relay
  std::string m_host;                                 // the Host header of the URL
};

}  // namespace web
