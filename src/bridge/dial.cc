// Kept apart from the relay so that only this file and the server build with Asio.
#include <chrono>

#include "base/file.h"
#include "base/json.h"
#include "bridge/host.h"
#include "bridge/internal/asio.h"
#include "bridge/internal/wire.h"
#include "platform/locations.h"

namespace orvane::bridge {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// If the connect does not finish within this time, the relay counts as not running.
constexpr auto kConnectTimeout = std::chrono::seconds(3);

struct Address {
  uint16_t port = 0;
  std::string secret;
};

std::optional<Address> ReadAddress(const std::filesystem::path& dir) {
  // A missing, unreadable or malformed file, or one over 64 KiB, ends in ErrNotRunning.
  auto text = ReadFile(locations::BridgeFile(dir), 64 * 1024);
  if (!text) return std::nullopt;
  // Without exceptions, invalid JSON yields a discarded value, which fails the object check below.
  Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto port = value.find("port");
  auto secret = value.find("secret");
  if (port == value.end() || !port->is_number_unsigned() || secret == value.end() ||
      !secret->is_string()) {
    return std::nullopt;
  }
  uint64_t number = port->get<uint64_t>();
  // Zero and values above 65535 are rejected before the narrowing cast.
  if (number == 0 || number > 65535) return std::nullopt;
  return Address{static_cast<uint16_t>(number), secret->get<std::string>()};
}

}  // namespace

Result<Fd> Dial(const std::filesystem::path& dir) {
  auto address = ReadAddress(dir);
  if (!address) return Fail(ErrNotRunning);
  asio::io_context io;
  tcp::socket socket(io);
  std::optional<boost::system::error_code> connected;
  // The connect is asynchronous so that run_for can bound it; if the handler has not run when time
  // is up, connected stays empty.
  socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), address->port),
                       [&](const boost::system::error_code& ec) { connected = ec; });
  io.run_for(kConnectTimeout);
  if (!connected || *connected) return Fail(ErrNotRunning);
  boost::system::error_code ec;
  // The handshake line carrying the secret goes out before the socket is handed on.
  asio::write(socket, asio::buffer(internal::HandshakeLine(address->secret)), ec);
  if (ec) return Failf("cannot reach Orvane Link: {}", ec.message());
  // The relay waits in poll, so its writes must never block.
  socket.non_blocking(true, ec);
  // release hands the descriptor to Fd, so the socket's destructor does not close it.
  return Fd(socket.release());
}

}  // namespace orvane::bridge
