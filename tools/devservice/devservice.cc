// The stand-in's HTTP side on Boost.Beast (kept to this one file) and its pairing logic.
#include "devservice/devservice.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "keys/keys.h"
#include "phrase/phrase.h"

namespace orvane::devservice {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kPairPath = "/api/link/pair";
constexpr std::string_view kPairPrefix = "/api/link/pair/";
// Signed addresses older or newer than this are refused.
constexpr auto kClockSkew = std::chrono::minutes(5);

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

std::string RandomCode() {
  std::string code;
  for (unsigned char c : RandomBytes(6)) code.push_back(static_cast<char>('0' + c % 10));
  return code;
}

struct Answer {
  int status = 200;
  std::string body;
};

Answer JsonAnswer(int status, const OrderedJson& j) { return {status, EncodeJson(j)}; }
Answer ErrorAnswer(int status, std::string_view text) {
  OrderedJson j;
  j["error"] = text;
  return JsonAnswer(status, j);
}

// "ts=...&sig=..." into its members; later repeats win.
std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos) out[std::string(part.substr(0, eq))] = part.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

struct DeviceState {
  Device device;
  int polls = 0;
  int64_t last_ts = 0;
  bool phrase_shown = false;
};

class Pairing {
 public:
  explicit Pairing(Options options) : options_(std::move(options)) {
    code_ = options_.code.empty() ? RandomCode() : options_.code;
    std::string seed = RandomBytes(32);
    passkey_ = std::make_unique<keys::PrivateKey>(*keys::PrivateKey::FromSeed(seed));
    credential_id_ = EncodeBase64Url(RandomBytes(16));
  }

  void SetPort(int port) {
    std::lock_guard lock(mu_);
    port_ = port;
  }

  std::string code() const {
    std::lock_guard lock(mu_);
    return code_;
  }

  std::string credential_id() const { return credential_id_; }
  std::string passkey_public_key() const { return passkey_->PublicText(); }

  Answer Handle(std::string_view method, std::string_view target, const std::string& body,
                std::string_view content_type) {
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query =
        path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    Record record{.method = std::string(method),
                  .path = std::string(path),
                  .body = body,
                  .content_type = std::string(content_type),
                  .at = options_.clock->Now()};
    std::vector<std::string> lines;
    std::optional<std::pair<std::string, std::string>> phrase;
    Answer answer;
    {
      std::lock_guard lock(mu_);
      if (path == kPairPath && method == "POST") {
        answer = Register(body, lines);
      } else if (path.starts_with(kPairPrefix) && (method == "GET" || method == "DELETE")) {
        std::string id(path.substr(kPairPrefix.size()));
        answer = Signed(method, id, ParseQuery(query), record, lines, phrase);
      } else {
        answer = ErrorAnswer(404, "not found");
      }
      record.status = answer.status;
      requests_.push_back(record);
    }
    lines.insert(lines.begin(), fmt::format("{} {} -> {}", method, path, answer.status));
    for (const auto& line : lines) Print(line);
    if (phrase && options_.on_phrase && !options_.auto_confirm) {
      options_.on_phrase(phrase->first, phrase->second);
    }
    return answer;
  }

  void Confirm(const std::string& id, bool match) {
    std::string line;
    {
      std::lock_guard lock(mu_);
      auto it = devices_.find(id);
      if (it == devices_.end() || it->second.device.state != "confirming") return;
      it->second.device.state = match ? "active" : "rejected";
      line = match ? fmt::format("Device {} is paired.", id)
                   : fmt::format("Device {}: the words did not match; pairing refused.", id);
    }
    Print(line);
  }

  std::vector<Record> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  std::vector<Device> Devices() const {
    std::lock_guard lock(mu_);
    std::vector<Device> out;
    for (const auto& [id, d] : devices_) out.push_back(d.device);
    return out;
  }

 private:
  void Print(const std::string& line) const {
    if (options_.print) options_.print(line);
  }

  Answer Register(const std::string& body, std::vector<std::string>& lines) {
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return ErrorAnswer(400, "the body is not JSON");
    auto text = [&](const char* name) {
      auto it = j.find(name);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string code = text("code"), key = text("publicKey");
    auto raw_key = DecodeBase64Url(key);
    if (!raw_key || raw_key->size() != 32 || key.size() != 43) {
      return ErrorAnswer(400, "the public key is not a 32-byte Ed25519 key");
    }
    if (code != code_) return ErrorAnswer(404, "unknown or expired code");
    DeviceState state;
    state.device = Device{.id = "dev-" + EncodeBase64Url(RandomBytes(9)),
                          .public_key = key,
                          .name = text("name"),
                          .os = text("os"),
                          .state = "waiting"};
    lines.push_back(fmt::format("Registered {:?} ({}) as device {}.", state.device.name,
                                state.device.os, state.device.id));
    OrderedJson answer;
    answer["deviceId"] = state.device.id;
    devices_.emplace(state.device.id, state);
    if (options_.code.empty()) {
      code_ = RandomCode();
      lines.push_back(fmt::format("Next code: {}", code_));
    }
    return JsonAnswer(200, answer);
  }

  Answer Signed(std::string_view method, const std::string& id,
                const std::map<std::string, std::string>& query, Record& record,
                std::vector<std::string>& lines,
                std::optional<std::pair<std::string, std::string>>& phrase) {
    auto it = devices_.find(id);
    if (it == devices_.end()) return ErrorAnswer(404, "unknown device");
    DeviceState& d = it->second;
    auto ts_it = query.find("ts"), sig_it = query.find("sig");
    if (ts_it == query.end() || sig_it == query.end() || query.size() != 2) {
      record.signature_ok = false;
      return ErrorAnswer(401, "the address is not signed");
    }
    int64_t ts = 0;
    const std::string& ts_text = ts_it->second;
    auto [end, ec] = std::from_chars(ts_text.data(), ts_text.data() + ts_text.size(), ts);
    std::string message = (method == "DELETE" ? "unpair." : "") + id + "." + ts_text;
    record.signature_ok = ec == std::errc() && end == ts_text.data() + ts_text.size() &&
                          keys::Verify(d.device.public_key, message, sig_it->second);
    if (!*record.signature_ok) return ErrorAnswer(401, "bad signature");
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        options_.clock->Now().time_since_epoch());
    if (std::chrono::milliseconds(ts) < now - kClockSkew ||
        std::chrono::milliseconds(ts) > now + kClockSkew || ts <= d.last_ts) {
      return ErrorAnswer(401, "stale or repeated time stamp");
    }
    d.last_ts = ts;

    if (method == "DELETE") {
      lines.push_back(fmt::format("Device {} unpaired.", id));
      devices_.erase(it);
      return JsonAnswer(200, OrderedJson::object());
    }
    ++d.polls;
    if (d.device.state == "waiting" && d.polls > options_.waiting_polls) {
      // The phone joins: both sides can now compute the words.
      d.device.state = options_.auto_confirm ? "active" : "confirming";
      std::string words = phrase::Phrase(d.device.public_key, credential_id_, PasskeyKey());
      lines.push_back(fmt::format("Check phrase for {}: {}", id, words));
      lines.push_back(
          fmt::format("Passkey {} (Ed25519 {})", credential_id_, passkey_->PublicText()));
      if (options_.auto_confirm) {
        lines.push_back(fmt::format("Device {} is paired.", id));
      } else {
        phrase.emplace(id, words);
      }
    }
    OrderedJson status;
    status["status"] = d.device.state;
    if (d.device.state != "waiting") {
      OrderedJson approver;
      approver["credentialId"] = credential_id_;
      approver["key"] = phrase::ToJson(PasskeyKey());
      approver["rpId"] = "localhost";
      approver["origin"] = fmt::format("http://localhost:{}", port_);
      status["approver"] = approver;
    }
    if (d.device.state == "active") {
      status["relayUrl"] = options_.relay_url.empty()
                               ? fmt::format("ws://127.0.0.1:{}/relay", port_)
                               : options_.relay_url;
    }
    return JsonAnswer(200, status);
  }

  phrase::Key PasskeyKey() const {
    return phrase::Key{.kty = "OKP", .crv = "Ed25519", .x = passkey_->PublicText()};
  }

  Options options_;
  mutable std::mutex mu_;
  int port_ = 0;
  std::string code_;
  std::unique_ptr<keys::PrivateKey> passkey_;
  std::string credential_id_;
  std::map<std::string, DeviceState> devices_;
  std::vector<Record> requests_;
};

// One connection: requests read and answered in turn until either side closes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Pairing& pairing) : stream_(std::move(socket)), pairing_(pairing) {}

  void Read() {
    parser_.emplace();
    parser_->body_limit(1 << 20);
    stream_.expires_after(std::chrono::seconds(30));
    bhttp::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(beast::error_code ec) {
    if (ec) return Close();
    auto& req = parser_->get();
    Answer a =
        pairing_.Handle(std::string_view(req.method_string()), std::string_view(req.target()),
                        req.body(), std::string_view(req[bhttp::field::content_type]));
    res_ = {};
    res_.version(req.version());
    res_.result(a.status);
    res_.set(bhttp::field::content_type, "application/json");
    res_.keep_alive(req.keep_alive());
    res_.body() = std::move(a.body);
    res_.prepare_payload();
    bhttp::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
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
  Pairing& pairing_;
};

class ServerImpl : public Server {
 public:
  explicit ServerImpl(Options options) : pairing_(std::move(options)) {}
  ~ServerImpl() override {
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
    Accept();
    thread_ = std::thread([this] { ioc_.run(); });
    return {};
  }

  int port() const override { return port_; }
  std::string code() const override { return pairing_.code(); }
  void Confirm(const std::string& id, bool match) override { pairing_.Confirm(id, match); }
  std::vector<Record> Requests() const override { return pairing_.Requests(); }
  std::vector<Device> Devices() const override { return pairing_.Devices(); }
  std::string credential_id() const override { return pairing_.credential_id(); }
  std::string passkey_public_key() const override { return pairing_.passkey_public_key(); }

 private:
  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) std::make_shared<Session>(std::move(socket), pairing_)->Read();
      if (acceptor_.is_open()) Accept();
    });
  }

  Pairing pairing_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
  std::thread thread_;  // runs `ioc_`; stopped and joined by the destructor
};

}  // namespace

Result<std::unique_ptr<Server>> Server::Start(Options options) {
  int port = options.port;
  auto server = std::make_unique<ServerImpl>(std::move(options));
  if (auto s = server->Listen(port); !s) return Fail(s.error());
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace orvane::devservice
