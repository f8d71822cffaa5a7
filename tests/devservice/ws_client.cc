/*
 * Provides a blocking WebSocket client for tests, built on Beast with one private io_context that
 * is driven only from inside the client's own calls. Connect opens the TCP socket synchronously.
 * The handshake, every Send and every Read then each start one asynchronous operation through
 * Impl::Run. Run drives the context for a time limit and cancels the socket when that limit
 * passes. Interrupt posts a handler into the same context, so it takes effect whenever a Run is
 * driving it or on the next Run.
 */
#include "ws_client.h"

#include <fmt/format.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

namespace orvane::devservice::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  bool interrupted = false;  // set by Interrupt's handler, on the thread that runs `ioc`

  // Runs one asynchronous operation to its end or until `limit`, then cancels it.
  template <typename Start>
  beast::error_code Run(Start start, std::chrono::milliseconds limit) {
    // Once interrupted, every later Run fails at once with operation_aborted without starting its
    // operation, so an interrupt stays in force.
    if (interrupted) return asio::error::operation_aborted;
    std::optional<beast::error_code> result;
    // The completion handler keeps only the error code and ignores extra arguments such as a byte
    // count.
    start([&](beast::error_code ec, auto&&...) { result = ec; });
    // A previous run that ran out of work leaves the context stopped, and without restart run_for
    // would return immediately.
    ioc.restart();
    ioc.run_for(limit);
    if (!result) {
      beast::error_code ignored;
      // Cancelling makes the pending operation complete with an error. Running the context to the
      // end lets that handler finish before `result`, which the handler captures by reference,
      // goes out of scope.
      ws.next_layer().cancel(ignored);
      ioc.restart();
      ioc.run();
      return asio::error::timed_out;
    }
    return *result;
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

Result<std::unique_ptr<WsClient>> WsClient::Connect(int port, std::string_view path) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  impl->ws.next_layer().connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)), ec);
  if (ec) return Failf("connect: {}", ec.message());
  websocket::response_type res;
  std::string target(path);
  ec = impl->Run(
      [&](auto done) {
        impl->ws.async_handshake(res, fmt::format("127.0.0.1:{}", port), target, done);
      },
      std::chrono::seconds(10));
  if (ec) return Failf("handshake: {} (status {})", ec.message(), res.result_int());
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

Status WsClient::Send(std::string_view message, bool binary) {
  // The flag sets the frame type for this write and every later one.
  impl_->ws.binary(binary);
  beast::error_code ec =
      impl_->Run([&](auto done) { impl_->ws.async_write(asio::buffer(message), done); },
                 std::chrono::seconds(10));
  if (ec) return Failf("send: {}", ec.message());
  return {};
}

void WsClient::Interrupt() {
  asio::post(impl_->ioc, [impl = impl_.get()] {
    impl->interrupted = true;
    beast::error_code ignored;
    impl->ws.next_layer().cancel(ignored);
  });
}

Result<std::string> WsClient::Read(std::chrono::milliseconds limit) {
  beast::flat_buffer buffer;
  beast::error_code ec = impl_->Run([&](auto done) { impl_->ws.async_read(buffer, done); }, limit);
  // The reason is recorded before the error becomes a failure, so close_code is available after
  // the failed Read.
  if (ec == websocket::error::closed) close_code_ = impl_->ws.reason().code;
  if (ec) return Failf("read: {}", ec.message());
  return beast::buffers_to_string(buffer.data());
}

}  // namespace orvane::devservice::testing
