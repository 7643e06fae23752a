// The loopback relay that bounds an answer's headers while they arrive.
#include "web/bounded_relay.h"

#include "web/answer_body.h"
#include "web/answer_head.h"
#include "web/bounded_exchange.h"

#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "platform/net/connection.h"
#include "platform/net/loopback_listener.h"
#include "platform/net/wake_event.h"

#include <pplx/threadpool.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace kxweb {

namespace {

constexpr size_t kChunk = 65536;

std::wstring Widen(const std::string& text) { return plat::FromUtf8(text); }

// The last OpenSSL reason of this thread, with the certificate check's own text when it failed.
std::wstring TlsText(SSL* ssl) {
  std::string text;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text = reason ? reason : "error " + std::to_string(code);
  }
  if (ssl != nullptr) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      text += std::string(text.empty() ? "" : " ") + "(" + X509_verify_cert_error_string(verify) + ")";
    }
  }
  ERR_clear_error();
  return Widen(text.empty() ? "the connection was closed" : text);
}

// Threads that serve relays, kept a short while for the next exchange: starting a thread for
// every exchange cost more than the exchange itself on a busy machine. A thread that waited
// kLingerMs for a job ends. Never destroyed, as its threads outlive the program's static
// objects.
class RelayThreads {
 public:
  static RelayThreads& Instance() {
    static RelayThreads* threads = new RelayThreads();
    return *threads;
  }

  /// Runs the job on a waiting thread, or on a new one when none waits (std::system_error when
  /// none can be started).
  void Run(std::function<void()> job) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_waiting <= m_jobs.size()) std::thread([this] { Work(); }).detach();
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
  }

 private:
  static constexpr int kLingerMs = 1000;

  void Work() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      ++m_waiting;
      const bool given = m_wake.wait_for(guard, std::chrono::milliseconds(kLingerMs),
                                         [this] { return !m_jobs.empty(); });
      --m_waiting;
      if (!given) return;
      std::function<void()> job = std::move(m_jobs.front());
      m_jobs.pop_front();
      guard.unlock();
      job();
      job = nullptr;  // what the job holds goes with it, on this thread
      guard.lock();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  size_t m_waiting = 0;
};

// The SDK runs the handlers of its exchanges on a pool of its own, of 40 threads unless told
// otherwise before its first use. The player makes one exchange at a time, whose handlers hand
// the connection on to one another and never wait for one another: on one thread they run in
// turn, where 40 threads waking each other cost more than the exchange itself (about 1 ms of
// 1.7 on loopback). Nothing else in the program uses the pool.
void UseOneSdkThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      crossplat::threadpool::initialize_with_threads(1);
    } catch (const std::exception&) {
      // The pool runs already, with the threads it has.
    }
  });
}

}  // namespace

// One connection of the SDK and its connection to the server.
class BoundedRelay::Session {
 public:
  explicit Session(BoundedRelay& relay) : m_relay(relay), m_target(relay.m_target) {}
  ~Session() {
    if (m_ssl != nullptr) SSL_free(m_ssl);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// The connection to the server, TLS set up; false when it failed (reported) or the relay
  /// is to end.
  bool Open() { return Connect() && (!m_target.tls || Handshake()); }
  /// Carries the exchanges of the SDK's connection over the open connection to the server.
  void Carry(plat::Connection client) {
    m_client = std::move(client);
    Pump();
  }

 private:
  // Waits for the events on the descriptor; false once the relay is to end.
  bool Wait(int fd, short events) { return plat::WaitFor(fd, events, *m_relay.m_wake); }

  bool Connect() {
    plat::ConnectOutcome outcome = plat::ConnectTcp(m_target.host, m_target.port, *m_relay.m_wake);
    switch (outcome.status) {
      case plat::ConnectOutcome::Status::kConnected:
        m_server = std::move(outcome.connection);
        return true;
      case plat::ConnectOutcome::Status::kNotFound:
        m_relay.Fail(L"cannot find the server " + Widen(m_target.host) + L": " +
                     Widen(outcome.reason));
        return false;
      case plat::ConnectOutcome::Status::kNotReached: {
        const bool v6 = m_target.host.find(':') != std::string::npos;
        m_relay.Fail(L"cannot connect to " + Widen(v6 ? "[" + m_target.host + "]" : m_target.host) +
                     L":" + Widen(m_target.port) + L": " + Widen(outcome.reason));
        return false;
      }
      case plat::ConnectOutcome::Status::kInterrupted: return false;
    }
    return false;
  }

  // TLS as the SDK sets it up: the system's trust anchors, the client's own setup, the server's
  // certificate and name checked unless the configuration says not to, the name sent (SNI).
  bool Handshake() {
    ERR_clear_error();
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_options(boost::asio::ssl::context::default_workarounds);
    if (const auto setupTls = m_relay.Tls()) setupTls(context);
    m_ssl = SSL_new(context.native_handle());
    if (m_ssl == nullptr) {
      m_relay.Fail(L"cannot start TLS: " + TlsText(nullptr));
      return false;
    }
    SSL_set_options(m_ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const bool address = plat::IsNumericAddress(m_target.host);
    if (!address) SSL_set_tlsext_host_name(m_ssl, m_target.host.c_str());
    if (m_target.validate) {
      SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
      X509_VERIFY_PARAM* check = SSL_get0_param(m_ssl);
      if (address) {
        X509_VERIFY_PARAM_set1_ip_asc(check, m_target.host.c_str());
      } else {
        X509_VERIFY_PARAM_set1_host(check, m_target.host.c_str(), 0);
      }
    } else {
      SSL_set_verify(m_ssl, SSL_VERIFY_NONE, nullptr);
    }
    SSL_set_fd(m_ssl, m_server.Fd());
    for (;;) {
      const int done = SSL_connect(m_ssl);
      if (done == 1) return true;
      const int why = SSL_get_error(m_ssl, done);
      if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
        if (!Wait(m_server.Fd(), why == SSL_ERROR_WANT_READ ? plat::kReadable : plat::kWritable))
          return false;
        continue;
      }
      m_relay.Fail(L"the TLS handshake with " + Widen(m_target.host) + L" failed: " + TlsText(m_ssl));
      return false;
    }
  }

  // Reads from the server: the byte count, 0 at its end, kWouldBlock when nothing is there yet
  // (with the events to wait for in `wants`), kFailed on a failure (reported).
  long ReadServer(char* data, size_t size, short& wants) {
    if (m_ssl == nullptr) {
      const long n = m_server.Read(data, size);
      if (n == kFailed)
        m_relay.Fail(L"the connection to the server failed: " + Widen(m_server.Error()));
      return n;
    }
    const int n = SSL_read(m_ssl, data, static_cast<int>(size));
    if (n > 0) return n;
    const int why = SSL_get_error(m_ssl, n);
    if (why == SSL_ERROR_ZERO_RETURN) return 0;
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      wants = why == SSL_ERROR_WANT_READ ? plat::kReadable : plat::kWritable;
      return kWouldBlock;
    }
    if (why == SSL_ERROR_SYSCALL && errno == 0) return 0;
    m_relay.Fail(L"the connection to the server failed: " + TlsText(nullptr));
    return kFailed;
  }

  // Writes to the server, the same way.
  long WriteServer(const char* data, size_t size, short& wants) {
    if (m_ssl == nullptr) {
      const long n = m_server.Write(data, size);
      if (n == kFailed)
        m_relay.Fail(L"the connection to the server failed: " + Widen(m_server.Error()));
      return n;
    }
    const int n = SSL_write(m_ssl, data, static_cast<int>(size));
    if (n > 0) return n;
    const int why = SSL_get_error(m_ssl, n);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      wants = why == SSL_ERROR_WANT_READ ? plat::kReadable : plat::kWritable;
      return kWouldBlock;
    }
    m_relay.Fail(L"the connection to the server failed: " + TlsText(nullptr));
    return kFailed;
  }

  // Takes the answers' bytes and appends to `out` what goes on to the SDK: each final head once
  // it is whole (interim answers taken out, every head byte counted against the limit), then
  // its body, up to the body's end. False, with the reason kept, once an answer is refused or a
  // bound is passed. Bytes past the end of an answer are no answer to anything the SDK asked
  // (it sends its next request only once it has read the answer): they are not passed on, and
  // m_unasked says that they came.
  bool Pass(std::string_view data, std::string& out) {
    m_inAnswer = true;
    while (!data.empty()) {
      if (!m_body) {
        size_t used = 0;
        if (!m_head.FeedHead(data, out, used)) {
          m_relay.Fail(m_head.Failure());
          return false;
        }
        data.remove_prefix(used);
        if (!m_head.Done()) break;
        m_relay.KeepAnswer(m_head.Status(), m_head.Location());
        m_body.emplace(m_head, m_relay.AnswerToHead());
      } else {
        const size_t used = m_body->Take(data);
        out.append(data.substr(0, used));
        data.remove_prefix(used);
        // The reader checks the body's own size; this bound only keeps a framing of many small
        // chunks from growing without end before that check.
        if (m_body->Bytes() > m_target.bodyLimit + m_target.bodyLimit / 8 + (1 << 20)) {
          m_relay.Fail(BodyLimitText(m_target.bodyLimit));
          return false;
        }
      }
      if (m_body->Ended()) {
        // The next bytes would be the next answer's, counted afresh.
        m_head = AnswerHead(m_target.headerLimit);
        m_body.reset();
        m_inAnswer = m_asked = false;
        ++m_answers;
        if (!data.empty()) m_unasked = true;
        break;
      }
    }
    return true;
  }

  // The server ended its side while a request was outstanding: true when that is the answer's
  // own end (a body read until the close) or when the SDK may send the request again on a new
  // connection, which it does when a kept connection ends before the answer. That is safe only
  // for a request that may be repeated (an idempotent method) of which no byte of an answer
  // came, on a connection that carried an answer before (a new one would get the same end);
  // otherwise the exchange fails here, and the relay takes no further connection, so that the
  // request reaches the server once.
  bool ServerEndedInOrder() {
    if (!m_asked || (m_body && m_body->UntilClose())) return true;
    if (m_inAnswer && m_head.Done()) {
      m_relay.Fail(L"the server closed the connection before the end of its answer");
      return false;
    }
    if (m_inAnswer || !m_relay.MayRepeat() || m_answers == 0) {
      m_relay.Fail(L"the server closed the connection without answering");
      return false;
    }
    return true;
  }

  // Ends the connection to the server at once (the SDK's side is ended once what it is owed
  // has gone to it).
  void DropServer() {
    if (m_ssl != nullptr) SSL_free(m_ssl);
    m_ssl = nullptr;
    m_server = plat::Connection();
  }

  void Pump() {
    std::vector<char> up(kChunk);    // from the SDK to the server
    std::vector<char> incoming(kChunk);  // from the server
    std::string down;                // to the SDK
    size_t upLength = 0, upSent = 0, downSent = 0;
    bool serverEnded = false, halfClosed = false;
    short readWants = plat::kReadable, writeWants = plat::kWritable;
    for (;;) {
      const bool wantDown = down.empty() && !serverEnded;
      // Between exchanges: nothing asked and nothing under way.
      const bool idle = !m_asked && !m_inAnswer && upLength == 0 && down.empty();
      plat::PollItem items[4] = {{m_relay.m_wake->Fd(), plat::kReadable, 0},
                                 {m_client.Fd(), 0, 0},
                                 {m_server.Fd(), 0, 0},
                                 {m_relay.m_listener->Fd(), 0, 0}};
      if (upLength == 0) items[1].wanted |= plat::kReadable;
      if (downSent < down.size()) items[1].wanted |= plat::kWritable;
      if (upSent < upLength) items[2].wanted |= m_ssl ? writeWants : plat::kWritable;
      if (wantDown) items[2].wanted |= m_ssl ? readWants : plat::kReadable;
      // A new connection of the SDK while this one stands idle is served at once: the SDK
      // makes one when its next request comes before it has put this connection back among
      // its kept ones, and that request would otherwise wait for this one's idle end.
      if (idle) items[3].wanted = plat::kReadable;
      const bool pending = wantDown && m_ssl != nullptr && SSL_pending(m_ssl) > 0;
      // Idle, the connection waits a while for the next request, and then ends.
      if (!plat::Poll(items, pending ? 0 : idle ? BoundedRelay::kIdleMs : -1)) return;
      if (items[0].ready != 0) return;
      if (idle && !pending && items[1].ready == 0 && items[2].ready == 0) return;

      // The server is read before the SDK's next request is carried to it: what the server
      // sent while no request was outstanding is no answer to that request.
      if (wantDown) {
        const long n = ReadServer(incoming.data(), incoming.size(), readWants);
        if (n == kFailed) return;
        if (n == 0) {
          serverEnded = true;
          if (idle || !ServerEndedInOrder()) return;
        }
        if (n > 0) {
          // Bytes nobody asked for end the connection, the SDK's side with it: its next
          // request goes out on a new one.
          if (idle) return;
          if (!Pass(std::string_view(incoming.data(), static_cast<size_t>(n)), down)) return;
          downSent = 0;
          if (m_unasked) {
            DropServer();
            serverEnded = true;
          }
        }
      }
      if (upLength == 0) {
        const long n = m_client.Read(up.data(), up.size());
        if (n == 0 || n == kFailed) return;  // the SDK has closed: nothing waits for the server
        if (n > 0 && !serverEnded) {
          upLength = static_cast<size_t>(n);
          upSent = 0;
        }
      }
      if (serverEnded) upLength = upSent = 0;  // the server takes no more of the request
      if (upSent < upLength) {
        const long n = WriteServer(up.data() + upSent, upLength - upSent, writeWants);
        if (n == kFailed) return;
        if (n > 0) {
          upSent += static_cast<size_t>(n);
          m_asked = true;
        }
        if (upSent == upLength) upLength = upSent = 0;
      }
      if (downSent < down.size()) {
        const long n = m_client.Write(down.data() + downSent, down.size() - downSent);
        if (n == kFailed) return;
        if (n > 0) downSent += static_cast<size_t>(n);
        if (downSent == down.size()) {
          down.clear();
          downSent = 0;
        }
      }
      if (serverEnded && down.empty()) {
        // The answer before unasked bytes has gone to the SDK: its connection ends.
        if (m_unasked) return;
        if (!halfClosed) {
          // The server's end passed on; the SDK closes its side when it has read the answer.
          m_client.ShutdownWrite();
          halfClosed = true;
        }
      }
    }
  }

  static constexpr long kWouldBlock = plat::Connection::kWouldBlock;
  static constexpr long kFailed = plat::Connection::kFailed;

  BoundedRelay& m_relay;
  const RelayTarget& m_target;
  plat::Connection m_client;
  plat::Connection m_server;
  SSL* m_ssl = nullptr;
  AnswerHead m_head{m_target.headerLimit};
  std::optional<AnswerBody> m_body;  // once the answer's head is whole
  bool m_asked = false;     // request bytes went to the server since the latest answer ended
  bool m_inAnswer = false;  // bytes of an answer came and its end did not yet
  bool m_unasked = false;   // bytes came past the end of an answer
  int m_answers = 0;        // the answers this connection carried whole
};

BoundedRelay::BoundedRelay(RelayTarget target) : m_target(std::move(target)) {
  try {
    m_wake = std::make_unique<plat::WakeEvent>();
    m_listener = std::make_unique<plat::LoopbackListener>();
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("cannot open the loopback relay of the exchange: ") +
                             error.what());
  }
  m_port = m_listener->Port();
  RelayThreads::Instance().Run([this] {
    Serve();
    std::function<void()> onOver;
    {
      // Told under the lock: the relay may end as soon as it sees the word.
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_over) onOver = std::move(m_onOver);
      m_served = true;
      m_ended.notify_all();
    }
    if (onOver) onOver();
  });
}

BoundedRelay::~BoundedRelay() {
  m_wake->Signal();
  std::unique_lock<std::mutex> guard(m_lock);
  m_ended.wait(guard, [this] { return m_served; });
}

void BoundedRelay::SetTls(std::function<void(boost::asio::ssl::context&)> setupTls) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_target.setupTls = std::move(setupTls);
}

std::function<void(boost::asio::ssl::context&)> BoundedRelay::Tls() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_target.setupTls;
}

void BoundedRelay::ExpectAnswerTo(const std::string& method) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_method = method;
}

bool BoundedRelay::AnswerToHead() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_method == http::methods::HEAD;
}

bool BoundedRelay::MayRepeat() const {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS"}) {
    if (m_method == method) return true;
  }
  return false;
}

namespace {

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void BoundedRelay::Park(std::function<void()> onOver) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_parked = true;
  m_parkedAt = SteadyNowMs();
  m_onOver = std::move(onOver);
}

bool BoundedRelay::Claim() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_over) return false;
  m_parked = false;
  m_onOver = nullptr;
  return true;
}

std::wstring BoundedRelay::Failure() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_failure;
}

void BoundedRelay::KeepAnswer(int status, const std::string& location) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_answerStatus = status;
  m_answerLocation = location;
}

int BoundedRelay::AnswerStatus() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_answerStatus;
}

std::string BoundedRelay::AnswerLocation() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_answerLocation;
}

void BoundedRelay::Fail(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_failure.empty()) m_failure = text;
}

void BoundedRelay::Serve() {
  // Nothing leaves this thread: a failure of ours (memory, say) ends the exchange with its text.
  try {
    for (bool first = true;; first = false) {
      Session session(*this);
      // The first connection to the server is made at once, while the SDK makes its own to the
      // relay; a later one only for a connection of the SDK.
      const bool opened = first && session.Open();
      std::optional<plat::Connection> client = Accept();
      if (!client) return;
      // A relay that ended an exchange serves no other: the SDK tries a request again on a new
      // connection when its kept one ends before the answer, and must get the end once more.
      if (!Failure().empty()) continue;
      if (opened || (!first && session.Open())) session.Carry(std::move(*client));
    }
  } catch (const std::exception& error) {
    Fail(L"the loopback relay of the exchange failed: " + Widen(error.what()));
  } catch (...) {
    Fail(L"the loopback relay of the exchange failed");
  }
}

// The next connection of the SDK; none once the relay is to end, or once it stood parked past
// its idle time.
std::optional<plat::Connection> BoundedRelay::Accept() {
  for (;;) {
    int wait = kIdleMs;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_parked) {
        const int64_t left = m_parkedAt + kIdleMs - SteadyNowMs();
        if (left <= 0) {
          m_over = true;
          return std::nullopt;
        }
        wait = static_cast<int>(left);
      }
    }
    if (std::optional<plat::Connection> client = m_listener->AcceptOwn(*m_wake, wait)) return client;
    plat::PollItem woken{m_wake->Fd(), plat::kReadable, 0};
    if (!plat::Poll({&woken, 1}, 0) || woken.ready != 0) return std::nullopt;
  }
}

http::http_request MakeRequest(const Outgoing& outgoing) {
  http::http_request request(outgoing.method);
  for (const auto& [name, value] : outgoing.headers) request.headers().add(name, value);
  if (outgoing.body) request.set_body(*outgoing.body, outgoing.contentType);
  return request;
}

namespace {

constexpr int kMaxRedirects = 10;

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// scheme://host:port, the port written also where it is the scheme's default; empty for a
// URL that is not http or https.
std::string OriginOf(const web::uri& url) {
  const std::string scheme = LowerAscii(url.scheme());
  if (scheme != "http" && scheme != "https") return "";
  const int port = url.is_port_default() ? (scheme == "https" ? 443 : 80) : url.port();
  return scheme + "://" + LowerAscii(url.host()) + ":" + std::to_string(port);
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// A relay and the SDK's client of it, kept between two exchanges.
struct RelayedClient::Kept {
  std::string key;
  std::unique_ptr<BoundedRelay> relay;
  std::optional<http::client::http_client> client;  // ends before the relay
  std::string host;
  int64_t keptAt = 0;  // on the clock service's steady clock
  uint64_t number = 0;  // of its keeping, for the relay's word that it ended
};

namespace {

// The kept relays, the latest last; the oldest goes when there are more than a few, and each
// goes when its relay ended after its idle time. Never destroyed, as the relays' threads
// outlive the program's static objects.
class KeptRelays {
 public:
  static KeptRelays& Instance() {
    static KeptRelays* kept = new KeptRelays();
    return *kept;
  }

  /// The one kept under `key` less than the idle time ago, claimed; null when there is none.
  /// One kept longer is ended.
  std::unique_ptr<RelayedClient::Kept> Take(const std::string& key) {
    std::unique_ptr<RelayedClient::Kept> found;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const auto it = std::find_if(m_kept.begin(), m_kept.end(),
                                   [&](const auto& kept) { return kept->key == key; });
      if (it == m_kept.end()) return nullptr;
      found = std::move(*it);
      m_kept.erase(it);
    }
    if (plat::GetClock().SteadyMillis() - found->keptAt < BoundedRelay::kIdleMs &&
        found->relay->Claim()) {
      return found;
    }
    End(std::move(found));
    return nullptr;
  }

  void Put(std::unique_ptr<RelayedClient::Kept> kept) {
    std::unique_ptr<RelayedClient::Kept> oldest;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      kept->number = ++m_numbered;
      kept->relay->Park([number = kept->number] { Instance().Drop(number); });
      m_kept.push_back(std::move(kept));
      if (m_kept.size() <= kMostKept) return;
      oldest = std::move(m_kept.front());
      m_kept.pop_front();
    }
    End(std::move(oldest));
  }

 private:
  // The relay kept under that number ended after its idle time: its client goes with it, here
  // on the relay's thread.
  void Drop(uint64_t number) {
    std::unique_ptr<RelayedClient::Kept> found;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = std::find_if(m_kept.begin(), m_kept.end(),
                                 [&](const auto& kept) { return kept->number == number; });
    if (it == m_kept.end()) return;
    found = std::move(*it);
    m_kept.erase(it);
    // `found` ends after the lock is given back (declared before the guard).
  }

  // Ends a kept relay and its client on a relay thread: the exchange that finds it stale does
  // not wait for its connections to close.
  static void End(std::unique_ptr<RelayedClient::Kept> kept) {
    std::shared_ptr<RelayedClient::Kept> ending(std::move(kept));
    try {
      RelayThreads::Instance().Run([ending = std::move(ending)]() mutable { ending.reset(); });
    } catch (const std::system_error&) {
      // No thread to be had: it ends here.
    }
  }

  static constexpr size_t kMostKept = 4;

  std::mutex m_lock;
  std::deque<std::unique_ptr<RelayedClient::Kept>> m_kept;
  uint64_t m_numbered = 0;
};

}  // namespace

RelayedClient::RelayedClient(const std::string& url, http::client::http_client_config config,
                             std::function<void(boost::asio::ssl::context&)> foreignTls,
                             std::string reuse)
    : m_config(std::move(config)), m_foreignTls(std::move(foreignTls)) {
  UseOneSdkThread();
  // Redirects are ours to follow.
  m_config.set_max_redirects(0);
  m_origin = OriginOf(web::uri(url));
  // What the kept relay and client were made with: the origin, the SDK's configuration that
  // applies to the connection, and the caller's identity.
  if (!reuse.empty() && !m_origin.empty()) {
    const plat::Settings& settings = plat::Settings::Instance();
    m_reuse = m_origin + (m_config.validate_certificates() ? " checked " : " unchecked ") +
              std::to_string(m_config.timeout<std::chrono::milliseconds>().count()) + " " +
              std::to_string(settings.GetPositive(plat::setting::kHttpMaxHeaderBytes,
                                                  plat::setting::kDefaultHttpMaxHeaderBytes)) +
              " " +
              std::to_string(settings.GetPositive(plat::setting::kHttpMaxBodyBytes,
                                                  plat::setting::kDefaultHttpMaxBodyBytes)) +
              "\n" + reuse;
  }
  Open(url, true);
}

void RelayedClient::Open(const std::string& url, bool origin) {
  m_client.reset();
  m_relay.reset();
  m_keepable = false;
  m_url = url;
  const web::uri target(url);
  const std::string scheme = LowerAscii(target.scheme());
  if ((scheme != "http" && scheme != "https") || target.host().empty()) {
    m_client.emplace(target, m_config);  // refused as the SDK refuses it
    return;
  }
  m_resource = target.resource();
  if (origin && !m_reuse.empty()) {
    if (std::unique_ptr<Kept> kept = KeptRelays::Instance().Take(m_reuse)) {
      m_relay = std::move(kept->relay);
      m_client = std::move(kept->client);
      m_host = std::move(kept->host);
      m_relay->SetTls(m_config.get_ssl_context_callback());
      m_keepable = true;
      return;
    }
  }
  RelayTarget relay;
  relay.host = target.host();
  if (relay.host.size() > 2 && relay.host.front() == '[' && relay.host.back() == ']') {
    relay.host = relay.host.substr(1, relay.host.size() - 2);
  }
  relay.tls = scheme == "https";
  relay.port = target.is_port_default() ? (relay.tls ? "443" : "80") : std::to_string(target.port());
  relay.validate = m_config.validate_certificates();
  relay.setupTls = origin ? m_config.get_ssl_context_callback() : m_foreignTls;
  const plat::Settings& settings = plat::Settings::Instance();
  relay.headerLimit = settings.GetPositive(plat::setting::kHttpMaxHeaderBytes,
                                           plat::setting::kDefaultHttpMaxHeaderBytes);
  relay.bodyLimit = settings.GetPositive(plat::setting::kHttpMaxBodyBytes,
                                         plat::setting::kDefaultHttpMaxBodyBytes);
  m_host = target.host() + (target.is_port_default() ? "" : ":" + std::to_string(target.port()));
  m_relay = std::make_unique<BoundedRelay>(std::move(relay));
  // The client asks the relay for the resource of each request, so that a kept client serves
  // any URL of its origin.
  web::uri_builder inner;
  inner.set_scheme("http");
  inner.set_host("127.0.0.1");
  inner.set_port(m_relay->Port());
  m_client.emplace(inner.to_uri(), m_config);
  m_keepable = origin;
}

void RelayedClient::Keep() {
  if (!m_keepable || m_reuse.empty() || !m_relay || !m_relay->Failure().empty()) return;
  auto kept = std::make_unique<Kept>();
  kept->key = m_reuse;
  // The setup belongs to this client's caller, which may end before the next client comes.
  m_relay->SetTls({});
  kept->relay = std::move(m_relay);
  kept->client = std::move(m_client);
  m_client.reset();
  kept->host = m_host;
  kept->keptAt = plat::GetClock().SteadyMillis();
  m_keepable = false;
  KeptRelays::Instance().Put(std::move(kept));
}

RelayedClient::~RelayedClient() = default;

http::http_response RelayedClient::Send(const Outgoing& first, pplx::cancellation_token_source& cancel,
                                        const std::function<std::wstring(const std::string&)>& shownUrl) {
  const auto show = [&](const std::string& url) { return shownUrl ? shownUrl(url) : Widen(url); };
  const auto refuse = [&](const std::string& to, const std::wstring& why) {
    throw std::runtime_error(plat::ToUtf8(L"the redirect from " + show(m_url) + L" to " + show(to) +
                                          L" was not followed: " + why));
  };
  Outgoing outgoing = first;
  std::vector<std::string> asked = {outgoing.method + " " + m_url};
  for (int hop = 0;; ++hop) {
    http::http_request request = MakeRequest(outgoing);
    if (m_relay && (hop > 0 || !request.headers().has(http::header_names::host))) {
      request.headers().remove(http::header_names::host);
      request.headers().add(http::header_names::host, m_host);
    }
    if (m_relay) {
      request.set_request_uri(m_resource);
      m_relay->ExpectAnswerTo(outgoing.method);
    }
    http::http_response response = m_client->request(request, cancel.get_token()).get();
    if (!m_relay || !IsRedirect(response.status_code())) return response;
    const std::string location = m_relay->AnswerLocation();
    if (location.empty()) return response;  // nowhere to go: the answer stands

    // A Location of another scheme (file:, data:, javascript:) is named as it stands.
    if (const std::string other = LocationScheme(location);
        !other.empty() && other != "http" && other != "https") {
      refuse(location, L"only http and https are followed");
    }
    std::string target;
    if (!ResolveLocation(m_url, location, target)) {
      throw std::runtime_error(plat::ToUtf8(L"the redirect from " + show(m_url) +
                                            L" was not followed: its Location is no URL"));
    }
    const web::uri next(target);  // throws for a target the SDK cannot read, as for any URL
    const std::string scheme = LowerAscii(next.scheme());
    if (scheme != "http" && scheme != "https") refuse(target, L"only http and https are followed");
    if (LowerAscii(web::uri(m_url).scheme()) == "https" && scheme == "http") {
      refuse(target, L"an https request is never followed to plain http");
    }
    const int status = response.status_code();
    if ((status == 301 || status == 302 || status == 303) && outgoing.method != http::methods::HEAD) {
      outgoing.method = http::methods::GET;
      outgoing.body.reset();
      outgoing.headers.remove(http::header_names::content_type);
      outgoing.headers.remove(http::header_names::content_length);
    }
    const std::string key = outgoing.method + " " + target;
    if (std::find(asked.begin(), asked.end(), key) != asked.end()) {
      refuse(target, L"the redirects go round in a loop (" + show(target) + L" was asked for before)");
    }
    if (hop + 1 > kMaxRedirects) {
      refuse(target, L"more than " + std::to_wstring(kMaxRedirects) + L" redirects");
    }
    asked.push_back(key);

    // The redirect's own body is read and dropped, so that its connection ends in order.
    std::wstring why;
    if (!CopyBoundedBody(response.body(), -1, cancel, why)) throw std::runtime_error(plat::ToUtf8(why));
    if (const std::wstring failed = Failure(); !failed.empty()) {
      throw std::runtime_error(plat::ToUtf8(failed));
    }
    const bool origin = OriginOf(next) == m_origin;
    if (!origin) {
      for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
        outgoing.headers.remove(name);
      }
    }
    Open(target, origin);
  }
}

std::wstring RelayedClient::Failure() const { return m_relay ? m_relay->Failure() : L""; }

}  // namespace kxweb
