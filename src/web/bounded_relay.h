// The answer's headers bounded while they arrive. The SDK reads a whole header block into memory
// before it looks at it, however long the block grows, so its exchanges go through a relay of
// our own on the loopback interface: the SDK speaks plain HTTP to the relay, and the relay
// carries the bytes to the server as they stand (making the TLS connection itself for https,
// with the TLS setup of the client's configuration, the server's certificate and name checked
// unless the configuration says not to) and carries the answer back while it reads the
// answer's head (answer_head.h): interim answers are taken out, and the head is counted. Past
// the header limit, or far past the body limit, or for an answer whose length is ambiguous, it
// ends both connections at once and keeps the reason, which the caller reports in place of the
// SDK's text about the closed connection.
//
// A connection carries answer after answer: the relay frames each answer's body to find where
// the next answer's head begins, and counts every head against the header limit. An idle
// connection is closed after a short while.
//
// The SDK follows no redirect itself: RelayedClient follows them, each hop through a relay of
// its own with the bounds and checks of the first. A client whose exchange ended in order keeps
// its relay and the SDK's connection for the next client of the same origin and identity.
#pragma once

#include "platform/net/loopback_listener.h"
#include "platform/net/wake_event.h"

#include <cpprest/http_client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace kxweb {

namespace http = ::web::http;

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

/// The relay: a listener on 127.0.0.1 and a thread that serves the connections of this
/// process (any other's connection is closed unanswered), one at a time; the thread is kept a
/// short while for the next relay when this one ends. A connection of the SDK and its
/// connection to the server end together: when either ends, when a bound is passed, when the
/// server sends bytes that no request asked for, when the SDK opens another connection while
/// this one is idle, or after kIdleMs without an exchange. A relay parked for a later client
/// (Park) ends whole, listener and thread, once it stood kIdleMs unclaimed.
class BoundedRelay {
 public:
  /// Throws std::runtime_error when it cannot listen.
  explicit BoundedRelay(RelayTarget target);
  /// Ends the connections and the thread.
  ~BoundedRelay();
  BoundedRelay(const BoundedRelay&) = delete;
  BoundedRelay& operator=(const BoundedRelay&) = delete;

  /// How long a connection waits for the next request before it is closed.
  static constexpr int kIdleMs = 5000;

  int Port() const { return m_port; }
  /// The TLS setup of the connections made from now on (the client's who uses the relay now).
  void SetTls(std::function<void(boost::asio::ssl::context&)> setupTls);
  /// Names the method of the next request: the answer to a HEAD request has no body, and only
  /// a request of an idempotent method may go out again after a connection ended unanswered.
  void ExpectAnswerTo(const std::string& method);
  /// Parks the relay between two clients: unless Claim comes within kIdleMs, it ends its
  /// connections, its listener and its thread, and then calls `onOver` on that thread (when
  /// the relay itself may be gone).
  void Park(std::function<void()> onOver);
  /// Takes a parked relay for a client; false when it has ended already.
  bool Claim();
  /// Why the relay ended an exchange (a bound passed, the server not reached, a failed TLS
  /// handshake, a broken connection); empty when it ended none.
  std::wstring Failure() const;
  /// The final answer's status and Location as the relay read them (0 and empty before the
  /// answer's head is whole).
  int AnswerStatus() const;
  std::string AnswerLocation() const;

  class Session;

 private:
  void Serve();
  std::optional<plat::Connection> Accept();
  void Fail(const std::wstring& text);
  void KeepAnswer(int status, const std::string& location);
  std::function<void(boost::asio::ssl::context&)> Tls() const;
  bool AnswerToHead() const;
  bool MayRepeat() const;

  RelayTarget m_target;
  std::unique_ptr<plat::WakeEvent> m_wake;  // signalled once the relay is to end
  std::unique_ptr<plat::LoopbackListener> m_listener;
  int m_port = 0;
  mutable std::mutex m_lock;
  std::wstring m_failure;
  int m_answerStatus = 0;
  std::string m_answerLocation;
  std::string m_method;  // of the latest request
  std::condition_variable m_ended;
  bool m_served = false;  // the thread is done with the relay
  bool m_parked = false;
  int64_t m_parkedAt = 0;  // milliseconds on the steady clock
  bool m_over = false;     // a parked relay's time passed: it serves no more
  std::function<void()> m_onOver;
};

/// What a request carries, kept whole so that it can go out again to a redirect's target.
struct Outgoing {
  http::method method = http::methods::GET;
  http::http_headers headers;
  std::optional<std::string> body;  // sent with `contentType` unless the headers name one
  std::string contentType = "text/plain; charset=utf-8";
};

/// The request as the SDK sends it.
http::http_request MakeRequest(const Outgoing& outgoing);

/// The SDK's HTTP client for one URL, its requests sent through a bounded relay when the URL is
/// http or https (a URL the SDK refuses is refused as the SDK refuses it), redirects followed
/// by our own rules:
/// - at most 10, each through a relay of its own with the bounds and checks of the first, and
///   the Host of its own URL; a loop or an 11th fails;
/// - 301, 302 and 303 go on as GET without the body (a HEAD stays HEAD), 307 and 308 keep the
///   method and the body;
/// - never from https to plain http, nor to another scheme;
/// - the credentials go only to the first URL's origin (scheme, host and port): the client
///   certificate of the configuration's TLS setup, and the Authorization, Proxy-Authorization
///   and Cookie headers;
///   elsewhere the TLS setup is `foreignTls` (the trust anchors, say) and the headers stay out.
/// The Host header is the URL's, as the SDK would send it, unless the first request has one.
///
/// With a `reuse` identity (the credentials and the client certificate the caller sends, as a
/// text), the first URL's relay and the SDK's connection are taken from the ones that an
/// earlier client of the same origin, configuration and identity kept (Keep), when one was
/// kept less than BoundedRelay::kIdleMs ago on the clock service; a change of credentials or
/// of client certificate is another identity, and never shares a connection.
class RelayedClient {
 public:
  RelayedClient(const std::string& url, http::client::http_client_config config,
                std::function<void(boost::asio::ssl::context&)> foreignTls = {},
                std::string reuse = {});
  ~RelayedClient();
  RelayedClient(const RelayedClient&) = delete;
  RelayedClient& operator=(const RelayedClient&) = delete;

  /// Sends the request, follows its redirects and gives the final answer, whose body is still
  /// to be read. A redirect that is refused throws std::runtime_error with the reason, the
  /// URLs in it shown through `shownUrl`; the SDK's failures pass on as the SDK throws them
  /// (Failure() then tells the relay's reason). The bodies of the redirects are read and
  /// dropped, within the body limit (`cancel` ends the exchange past it).
  http::http_response Send(const Outgoing& outgoing, pplx::cancellation_token_source& cancel,
                           const std::function<std::wstring(const std::string&)>& shownUrl = {});
  /// The relay's failure (see BoundedRelay::Failure) of the latest hop; empty without one.
  std::wstring Failure() const;
  /// The URL of the latest hop.
  const std::string& Url() const { return m_url; }
  /// Keeps the relay and the SDK's connection for the next client of the same origin and
  /// identity; called once the answer's body has been read to its end without a failure. Does
  /// nothing without a `reuse` identity or after a redirect.
  void Keep();

  struct Kept;

 private:
  void Open(const std::string& url, bool origin);

  std::string m_url;
  std::string m_origin;  // scheme://host:port of the first URL
  http::client::http_client_config m_config;
  std::function<void(boost::asio::ssl::context&)> m_foreignTls;
  std::unique_ptr<BoundedRelay> m_relay;
  std::optional<http::client::http_client> m_client;  // ends before the relay
  std::string m_host;                                 // the Host header of the URL
  web::uri m_resource;      // the URL's path, query and fragment, asked of the relay's client
  std::string m_reuse;      // the key of the kept connections, empty when none is kept
  bool m_keepable = false;  // the relay is the first URL's
};

}  // namespace kxweb
