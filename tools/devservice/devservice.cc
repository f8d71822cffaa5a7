// The stand-in's network side on Boost.Beast, kept to this one file: HTTP for the pairing
// interface and the console, WebSocket for the relay, all on one port of 127.0.0.1.
#include "devservice/devservice.h"

#include <fmt/format.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>
#include <thread>

#include "devservice/console_http.h"
#include "devservice/pairing.h"
#include "devservice/passkey.h"
#include "devservice/relay.h"

namespace orvane::devservice {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Console calls carry whole files as arguments, so requests may be large.
constexpr size_t kMaxBody = 64 << 20;
// Results and frames from a device; above the 8 MiB the device itself reads.
constexpr size_t kMaxMessage = 64 << 20;

// Relay addresses are this prefix, a device id and this suffix; RelayDevice strips both ends and
// keeps what lies between them.
constexpr std::string_view kRelayPrefix = "/d/";
constexpr std::string_view kRelaySuffix = "/connect";

// The device id of a relay address "/d/<id>/connect"; nothing for other paths.
std::optional<std::string> RelayDevice(std::string_view path) {
  // For example, "/d/dev-abc/connect" yields "dev-abc", while "/d//connect" (an empty id) and
  // "/d/a/b/connect" (a slash inside the id) yield nothing and fall through to the other handlers.
  if (!path.starts_with(kRelayPrefix) || !path.ends_with(kRelaySuffix)) return std::nullopt;
  path.remove_prefix(kRelayPrefix.size());
  path.remove_suffix(kRelaySuffix.size());
  if (path.empty() || path.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

// One device's WebSocket connection. Messages are written one at a time from a queue, since
// the stream takes one write at a time; everything runs on the server's one thread.
class WsSession : public Link, public std::enable_shared_from_this<WsSession> {
 public:
  // The socket has already been taken from the HTTP session that read the upgrade request, and
  // `device` is the id parsed from its path.
  WsSession(tcp::socket socket, std::shared_ptr<Relay> relay, std::string device)
      : ws_(std::move(socket)), relay_(std::move(relay)), device_(std::move(device)) {}

  // The upgrade request was already read by HttpSession, so the handshake answers that request
  // instead of reading a new one; messages longer than kMaxMessage fail the read and end the
  // session through Ended.
  void Start(bhttp::request<bhttp::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessage);
    // The relay learns of the connection only after a successful handshake; on failure the handler
    // returns, and the session ends once its last shared_ptr is gone.
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->connection_ = self->relay_->Open(self->device_, self->shared_from_this());
      self->Read();
    });
  }

  // Send may be called from any thread; posting to the stream's executor keeps every change to the
  // queue and flags on the session's own thread, and messages sent after Close are dropped.
  void Send(std::string text) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closing_) return;
      self->queue_.push_back(std::move(text));
      if (!self->writing_) self->Write();
    });
  }

  // For example, if a two-byte UTF-8 character starts at byte 122, then byte 123 is a continuation
  // byte (top bits 10), so `cut` steps back to 122 and the partial character is dropped.
  void Close(int code, std::string reason) override {
    // A close frame has room for 123 bytes of reason; cut at a character's start.
    if (reason.size() > 123) {
      size_t cut = 123;
      while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
      reason.resize(cut);
    }
    asio::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
      // Only the first Close counts. If a write is in flight, DoClose waits until Write's
      // completion handler sees `closing_` after the queue drains.
      if (self->closing_) return;
      self->closing_ = true;
      self->close_ = websocket::close_reason(static_cast<websocket::close_code>(code),
                                             beast::string_view(reason.data(), reason.size()));
      if (!self->writing_) self->DoClose();
    });
  }

 private:
  // One read is pending at a time; each message is copied out and the buffer emptied before the
  // next read, and got_text tells the relay whether the frame was text or binary.
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Ended(ec);
      std::string message = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->relay_->Receive(self->connection_, message, self->ws_.got_text());
      self->Read();
    });
  }

  // Any read error reports the end to the relay, with the peer's close code and reason when it
  // closed, e.g. "closed with code 1000 (bye)".
  void Ended(beast::error_code ec) {
    std::string why = ec.message();
    if (ec == websocket::error::closed) {
      why = fmt::format("closed with code {}", ws_.reason().code);
      if (!ws_.reason().reason.empty()) why += fmt::format(" ({})", ws_.reason().reason.c_str());
    }
    relay_->Closed(connection_, why);
  }

  // Every message goes out as a text frame; the front element stays queued until its write
  // completes because the buffer points into it.
  void Write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->queue_.pop_front();
                      if (ec) {
                        self->queue_.clear();
                        self->writing_ = false;
                        return;  // the read side sees the end and tells the relay
                      }
                      if (!self->queue_.empty()) return self->Write();
                      self->writing_ = false;
                      if (self->closing_) self->DoClose();
                    });
  }

  // Anything still queued is discarded, and the close frame carries the code and reason saved by
  // Close; the completion result is ignored.
  void DoClose() {
    queue_.clear();
    ws_.async_close(close_, [self = shared_from_this()](beast::error_code) {});
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Relay> relay_;
  std::string device_;
  // Zero until the relay's Open returns the id that Receive and Closed identify this connection
  // by.
  uint64_t connection_ = 0;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closing_ = false;
  websocket::close_reason close_;
};

// What each HttpSession needs: the pairing handler, the server for console calls, and a shared
// relay for upgrades.
struct Parts {
  Pairing& pairing;
  Server& server;
  std::shared_ptr<Relay> relay;
};

// One HTTP connection: requests read and answered in turn until either side closes, or
// handed over to a WebSocket session when one asks to upgrade to the relay.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Parts parts) : stream_(std::move(socket)), parts_(parts) {}

  // A request_parser handles one message, so each request gets a fresh one with its own body limit
  // and a 30-second read deadline.
  void Read() {
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    stream_.expires_after(std::chrono::seconds(30));
    bhttp::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(beast::error_code ec) {
    // A body over kMaxBody (e.g. 65 MiB) is left partly unread, so the connection is not reused
    // after the 413.
    if (ec == bhttp::error::body_limit) {
      keep_alive_ = false;
      return Respond(ErrorAnswer(413, "the request is too large"));
    }
    // Any other error, a timeout or the peer closing included, shuts the socket and ends the
    // session.
    if (ec) return Close();
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    version_ = req.version();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view method(req.method_string().data(), req.method_string().size());
    // Relay and console see only the path; pairing gets the whole target so it can read the
    // signature query.
    std::string_view path = target.substr(0, target.find('?'));
    if (auto device = RelayDevice(path)) return Upgrade(*device);
    if (IsConsolePath(path)) {
      stream_.expires_never();  // a call waits as long as the relay lets it
      auto self = shared_from_this();
      // The reply can arrive on another thread, so it is posted back to the stream's executor; the
      // captured `self` keeps the session alive until then.
      return HandleConsoleRequest(parts_.server, method, path, req.body(), [self](Answer a) {
        asio::post(self->stream_.get_executor(),
                   [self, a = std::move(a)] { self->Respond(std::move(a)); });
      });
    }
    // Everything else goes to pairing, which answers 404 for paths it doesn't serve.
    auto content_type = req[bhttp::field::content_type];
    Respond(parts_.pairing.Handle(method, target, req.body(),
                                  std::string_view(content_type.data(), content_type.size())));
  }

  void Upgrade(const std::string& device) {
    auto& req = parser_->get();
    // A plain GET on a relay address gets 400 and the connection stays open; a device the relay
    // refuses gets 404 with the relay's error text, and the connection closes.
    if (!websocket::is_upgrade(req)) {
      return Respond(ErrorAnswer(400, "the relay speaks WebSocket only"));
    }
    if (auto admitted = parts_.relay->Admit(device); !admitted) {
      keep_alive_ = false;
      return Respond(ErrorAnswer(404, admitted.error().text()));
    }
    // The WebSocket sets its own timeouts, so the HTTP deadline is removed before the socket is
    // moved out; this session then holds no socket and ends when its last reference is dropped.
    stream_.expires_never();
    std::make_shared<WsSession>(stream_.release_socket(), parts_.relay, device)
        ->Start(parser_->release());
  }

  void Respond(Answer a) {
    // `res_` is a member so it outlives async_write, and it is reset because the same object
    // serves each request.
    res_ = {};
    res_.version(version_);
    res_.result(a.status);
    res_.set(bhttp::field::content_type, "application/json");
    res_.keep_alive(keep_alive_);
    res_.body() = std::move(a.body);
    res_.prepare_payload();
    stream_.expires_after(std::chrono::seconds(30));
    bhttp::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
      // After the answer is written, the session reads the next request, or shuts down on error or
      // when keep-alive is off.
      if (ec || !self->res_.keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::response<bhttp::string_body> res_;
  bool keep_alive_ = true;
  // Beast encodes HTTP versions as major times ten plus minor, so 11 is HTTP/1.1; it is used when
  // a 413 is sent before any request has set it.
  unsigned version_ = 11;
  Parts parts_;
};

class ServerImpl : public Server {
 public:
  // Members are initialized in declaration order: `passkey_` comes before `pairing_`, which takes
  // a reference to it, and `pairing_` exists before the relay whose callbacks capture `this` and
  // call it.
  explicit ServerImpl(Options options)
      : options_(std::move(options)),
        clock_(options_.clock),
        pairing_(options_, passkey_),
        relay_(Relay::Make(
            RelayOptions{.clock = clock_,
                         .find_device = [this](const std::string& id) { return pairing_.Find(id); },
                         .revoke_device = [this](const std::string& id) { pairing_.Revoke(id); },
                         .passkey = &passkey_,
                         .print = options_.print,
                         .call_timeout = options_.call_timeout})) {}

  // The relay is shut down first; then the io_context is stopped and its thread joined before
  // members are destroyed under running handlers.
  ~ServerImpl() override {
    relay_->Shutdown();
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

  Status Listen(int port) {
    beast::error_code ec;
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Failf("listen on 127.0.0.1:{}: {}", port, ec.message());
    port_ = acceptor_.local_endpoint().port();
    pairing_.SetPort(port_);
    passkey_.SetOrigin(fmt::format("http://localhost:{}", port_));
    // The accept is queued before the thread starts, so run finds pending work instead of
    // returning at once.
    Accept();
    thread_ = std::thread([this] { ioc_.run(); });
    return {};
  }

  int port() const override { return port_; }
  std::string code() const override { return pairing_.code(); }
  void Confirm(const std::string& id, bool match) override { pairing_.Confirm(id, match); }
  std::vector<Record> Requests() const override { return pairing_.Requests(); }
  std::vector<Device> Devices() const override { return pairing_.Devices(); }
  std::string credential_id() const override { return passkey_.credential_id(); }
  std::string passkey_public_key() const override { return passkey_.public_key().x; }
  VirtualPasskey& passkey() override { return passkey_; }
  Relay& relay() override { return *relay_; }

 private:
  void Accept() {
    // Each accepted socket gets an HttpSession that its own handlers keep alive; accepting resumes
    // after errors as long as the acceptor is open.
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        std::make_shared<HttpSession>(std::move(socket), Parts{pairing_, *this, relay_})->Read();
      }
      if (acceptor_.is_open()) Accept();
    });
  }

  Options options_;
  std::shared_ptr<Clock> clock_;
  VirtualPasskey passkey_;
  Pairing pairing_;
  std::shared_ptr<Relay> relay_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
  std::thread thread_;  // runs `ioc_`; stopped and joined by the destructor
};

}  // namespace

Result<std::unique_ptr<Server>> Server::Start(Options options) {
  // The port is read before `options` is moved into the server; if Listen fails, the server is
  // destroyed before its thread was ever started.
  int port = options.port;
  auto server = std::make_unique<ServerImpl>(std::move(options));
  if (auto s = server->Listen(port); !s) return Fail(s.error());
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace orvane::devservice
