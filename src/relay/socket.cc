// The only file that sees the WebSocket library. One io_context per connection, run by a
// thread the socket owns; every operation on the stream happens on that thread, and the
// blocking calls of the interface hand work over to it and wait for the answer.
#include "relay/internal/socket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/text.h"

namespace orvane::relay {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Connecting, the TLS handshake and the WebSocket handshake each get this long.
constexpr auto kDialLimit = std::chrono::seconds(30);
// A connection that receives nothing for this long is pinged halfway through, and dropped
// when the ping brings nothing back either.
constexpr auto kIdleLimit = std::chrono::seconds(60);

std::string Lower(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
  return text;
}

Error ConnectError(const Endpoint& ep, const error_code& ec) {
  return Error(fmt::format("cannot connect to the relay at {}:{}: {}", ep.host, ep.port,
                           Lower(ec.message())));
}

// A blocking caller's view of work done on the connection's thread.
template <typename T>
struct Waiter {
  std::promise<T> promise;
  bool done = false;  // touched on the connection's thread only
  void Set(T value) {
    if (done) return;
    done = true;
    promise.set_value(std::move(value));
  }
};

struct WriteJob {
  WriteJob(asio::io_context& ioc, std::string text) : text(std::move(text)), timer(ioc) {}
  std::string text;
  asio::steady_timer timer;
  bool timed_out = false;
  Waiter<Status> waiter;
};

template <bool kTls>
class BeastSocket : public Socket {
 public:
  using Layer = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  BeastSocket(const Endpoint& endpoint, std::unique_ptr<ssl::context> tls)
      : endpoint_(endpoint),
        tls_(std::move(tls)),
        work_(asio::make_work_guard(ioc_)),
        resolver_(ioc_),
        ws_(MakeStream()),
        thread_([this] { ioc_.run(); }) {}

  ~BeastSocket() override { Close(); }

  Status Dial(const Context& ctx) {
    auto waiter = std::make_shared<Waiter<Status>>();
    auto result = waiter->promise.get_future();
    Context::Hook hook = ctx.OnDone([this] { Post([this] { Drop(); }); });
    Post([this, waiter] { StartDial(waiter); });
    Status status = result.get();
    if (!status && ctx.Done()) return Fail(*ctx.Err());
    return status;
  }

  Result<std::string> Read(const Context& ctx) override {
    auto waiter = std::make_shared<Waiter<Result<std::string>>>();
    auto result = waiter->promise.get_future();
    Context::Hook hook = ctx.OnDone([this] { Post([this] { Drop(); }); });
    if (!Post([this, waiter] { StartRead(waiter); })) return Fail("the connection is closed");
    Result<std::string> message = result.get();
    if (!message && ctx.Done()) return Fail(*ctx.Err());
    return message;
  }

  Status Write(std::string text, std::chrono::steady_clock::duration limit) override {
    auto job = std::make_shared<WriteJob>(ioc_, std::move(text));
    auto result = job->waiter.promise.get_future();
    if (!Post([this, job, limit] { Enqueue(job, limit); })) {
      return Fail("the connection is closed");
    }
    return result.get();
  }

  void Close() override {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    // Runs after everything posted before `stopped_` was set; no post can follow it.
    asio::post(ioc_, [this] {
      Drop();
      ioc_.stop();
    });
    work_.reset();
    thread_.join();
  }

 private:
  websocket::stream<Layer> MakeStream() {
    if constexpr (kTls) {
      return websocket::stream<Layer>(ioc_, *tls_);
    } else {
      return websocket::stream<Layer>(ioc_);
    }
  }

  // Hands `fn` to the connection's thread; false once the socket is closed.
  template <typename Fn>
  bool Post(Fn fn) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    asio::post(ioc_, std::move(fn));
    return true;
  }

  tcp::socket& Raw() { return beast::get_lowest_layer(ws_).socket(); }

  // Ends the connection at once and fails whatever waits on it.
  void Drop() {
    if (dropped_) return;
    dropped_ = true;
    error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).cancel();
    Raw().shutdown(tcp::socket::shutdown_both, ignored);
    Raw().close(ignored);
    for (auto& job : queue_) {
      job->timer.cancel();
      job->waiter.Set(Fail("the connection is closed"));
    }
    queue_.clear();
    if (current_) {
      current_->timer.cancel();
      current_->waiter.Set(current_->timed_out ? Fail("sending to the relay timed out")
                                               : Fail("the connection is closed"));
    }
    if (read_waiter_) read_waiter_->Set(Fail("the connection is closed"));
    if (dial_waiter_) dial_waiter_->Set(Fail("the connection is closed"));
  }

  void StartDial(std::shared_ptr<Waiter<Status>> waiter) {
    if (dropped_) return waiter->Set(Fail("the connection is closed"));
    dial_waiter_ = waiter;
    resolver_.async_resolve(endpoint_.host, endpoint_.port,
                            [this](error_code ec, tcp::resolver::results_type results) {
                              if (ec) return DialFailed(ec);
                              beast::get_lowest_layer(ws_).expires_after(kDialLimit);
                              beast::get_lowest_layer(ws_).async_connect(
                                  results, [this](error_code ec, const tcp::endpoint&) {
                                    if (ec) return DialFailed(ec);
                                    Connected();
                                  });
                            });
  }

  void Connected() {
    if constexpr (kTls) {
      if (auto failed = PrepareTls(); failed) return DialFailed(*failed);
      ws_.next_layer().async_handshake(ssl::stream_base::client, [this](error_code ec) {
        if (ec) return DialFailed(ec);
        Upgrade();
      });
    } else {
      Upgrade();
    }
  }

  // The name or address the certificate must carry, and the name sent to pick it.
  std::optional<error_code> PrepareTls() {
    SSL* ssl = ws_.next_layer().native_handle();
    error_code ec;
    asio::ip::make_address(endpoint_.host, ec);
    bool ok;
    if (!ec) {
      ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), endpoint_.host.c_str()) == 1;
    } else {
      ok = SSL_set_tlsext_host_name(ssl, endpoint_.host.c_str()) == 1 &&
           SSL_set1_host(ssl, endpoint_.host.c_str()) == 1;
    }
    if (!ok) return error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
    return std::nullopt;
  }

  void Upgrade() {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{kDialLimit, kIdleLimit, true});
    ws_.read_message_max(kReadLimit);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.async_handshake(endpoint_.host_header, endpoint_.target, [this](error_code ec) {
      if (ec) return DialFailed(ec);
      if (dial_waiter_) dial_waiter_->Set({});
      dial_waiter_.reset();
    });
  }

  void DialFailed(const error_code& ec) {
    if (dial_waiter_) dial_waiter_->Set(Fail(ConnectError(endpoint_, ec)));
    dial_waiter_.reset();
  }

  void StartRead(std::shared_ptr<Waiter<Result<std::string>>> waiter) {
    if (dropped_) return waiter->Set(Fail("the connection is closed"));
    read_waiter_ = waiter;
    ws_.async_read(buffer_, [this](error_code ec, size_t) {
      auto waiter = std::move(read_waiter_);
      read_waiter_.reset();
      if (!waiter) return;
      if (ec) return waiter->Set(Fail(ReadError(ec)));
      std::string message = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      waiter->Set(std::move(message));
    });
  }

  Error ReadError(const error_code& ec) {
    if (ec == websocket::error::closed) {
      const websocket::close_reason& why = ws_.reason();
      std::string text = fmt::format("the relay closed the connection with status {}", why.code);
      if (!why.reason.empty()) text += fmt::format(" ({})", std::string_view(why.reason));
      if (why.code == 4003) return Error::Like(ErrClosedRevoked, text);
      return Error(text);
    }
    if (ec == websocket::error::message_too_big) {
      return Error("the relay sent a message larger than 8 MiB");
    }
    return Error(fmt::format("reading from the relay: {}", Lower(ec.message())));
  }

  void Enqueue(const std::shared_ptr<WriteJob>& job, std::chrono::steady_clock::duration limit) {
    if (dropped_) return job->waiter.Set(Fail("the connection is closed"));
    job->timer.expires_after(limit);
    job->timer.async_wait([this, weak = std::weak_ptr<WriteJob>(job)](error_code ec) {
      auto job = weak.lock();
      if (ec || !job) return;
      TimedOut(job);
    });
    queue_.push_back(job);
    if (!current_) WriteNext();
  }

  void TimedOut(const std::shared_ptr<WriteJob>& job) {
    job->timed_out = true;
    if (job == current_) return Drop();  // a half-sent message leaves nothing to go on with
    std::erase(queue_, job);
    job->waiter.Set(Fail("sending to the relay timed out"));
  }

  void WriteNext() {
    if (queue_.empty() || dropped_) return;
    current_ = queue_.front();
    queue_.pop_front();
    ws_.async_write(asio::buffer(current_->text), [this](error_code ec, size_t) {
      auto job = std::move(current_);
      current_.reset();
      job->timer.cancel();
      if (ec) {
        job->waiter.Set(job->timed_out ? Fail("sending to the relay timed out")
                                       : Failf("sending to the relay: {}", Lower(ec.message())));
      } else {
        job->waiter.Set({});
      }
      WriteNext();
    });
  }

  Endpoint endpoint_;
  std::unique_ptr<ssl::context> tls_;  // wss only; outlives the stream that refers to it
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::resolver resolver_;
  websocket::stream<Layer> ws_;
  beast::flat_buffer buffer_;

  // On the connection's thread only.
  bool dropped_ = false;
  std::shared_ptr<Waiter<Status>> dial_waiter_;
  std::shared_ptr<Waiter<Result<std::string>>> read_waiter_;
  std::deque<std::shared_ptr<WriteJob>> queue_;
  std::shared_ptr<WriteJob> current_;

  std::mutex mu_;
  bool stopped_ = false;  // guarded by mu_: nothing more may be posted

  std::thread thread_;  // last: starts once everything above exists
};

// The TLS settings of a wss connection: the peer's certificate must chain to the system's
// trust store or to the extra certificates, and name the host.
Result<std::unique_ptr<ssl::context>> TlsContext(const DialOptions& options) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return Failf("cannot read the system's trusted certificates: {}", Lower(ec.message()));
  if (!options.extra_ca_pem.empty()) {
    ctx->add_certificate_authority(asio::buffer(options.extra_ca_pem), ec);
    if (ec) return Failf("cannot read the extra trusted certificates: {}", Lower(ec.message()));
  }
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

}  // namespace

Result<std::shared_ptr<Socket>> Socket::Dial(const Context& ctx, const Endpoint& endpoint,
                                             const DialOptions& options) {
  if (ctx.Done()) return Fail(*ctx.Err());
  if (!endpoint.tls) {
    auto socket = std::make_shared<BeastSocket<false>>(endpoint, nullptr);
    if (Status dialed = socket->Dial(ctx); !dialed) return Fail(dialed.error());
    return socket;
  }
  auto tls = TlsContext(options);
  if (!tls) return Fail(tls.error());
  auto socket = std::make_shared<BeastSocket<true>>(endpoint, std::move(*tls));
  if (Status dialed = socket->Dial(ctx); !dialed) return Fail(dialed.error());
  return socket;
}

}  // namespace orvane::relay
