// What a call costs on the relay connection. A relay on 127.0.0.1 (a plain WebSocket server
// here) sends calls to the client and reads the results:
//   BareEcho        one message there and back between two WebSocket endpoints, no client:
//                   the floor a call's round trip is compared with
//   CallRoundTrip   one call, a handler that answers 100 bytes at once
//   ThousandInFlight 1,000 calls sent at once; each handler waits until all have arrived, so
//                   they are truly in flight together; every id must come back once
//   FiveMiBResult   one call answered with 5 MiB, read by the relay
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "relay/relay.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using orvane::Context;
using orvane::Json;

std::string Call(const std::string& id) {
  return R"({"type":"call","id":")" + id +
         R"(","payload":{"params":{"name":"bench","arguments":{}},"level":1}})";
}

std::string ReadText(websocket::stream<tcp::socket>& ws) {
  beast::flat_buffer buf;
  ws.read(buf);
  return beast::buffers_to_string(buf.data());
}

// A relay that accepts one device connection and takes it to ready.
class Relay {
 public:
  Relay() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {}

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

  websocket::stream<tcp::socket>& Accept() {
    ws_.emplace(acceptor_.accept());
    ws_->read_message_max(64 << 20);
    ws_->accept();
    ws_->text(true);
    ws_->write(asio::buffer(std::string(R"({"type":"challenge","nonce":"n"})")));
    ReadText(*ws_);  // auth
    ws_->write(asio::buffer(std::string(R"({"type":"ready"})")));
    ReadText(*ws_);  // hello
    return *ws_;
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::optional<websocket::stream<tcp::socket>> ws_;
};

// Runs the client against a relay for the length of one benchmark.
class Session {
 public:
  explicit Session(orvane::relay::Handler handle) {
    options_.url = relay_.url();
    options_.device_id = "bench";
    options_.key = *orvane::keys::PrivateKey::FromSeed(std::string(32, 'b'));
    options_.handle = std::move(handle);
    options_.hello = [] { return orvane::relay::Hello{.level = 1, .version = "bench"}; };
    options_.log = [](std::string_view) {};
    client_ =
        std::async(std::launch::async, [this] { return orvane::relay::Serve(ctx_, options_, {}); });
    ws_ = &relay_.Accept();
  }
  ~Session() {
    ctx_.Cancel();
    (void)client_.get();
  }
  websocket::stream<tcp::socket>& ws() { return *ws_; }

 private:
  Relay relay_;
  orvane::relay::Options options_;
  Context ctx_ = Context::Background().WithCancel();
  std::future<orvane::Status> client_;
  websocket::stream<tcp::socket>* ws_ = nullptr;
};

void BM_BareEcho(benchmark::State& state) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread echo([&] {
    websocket::stream<tcp::socket> ws(acceptor.accept());
    ws.accept();
    beast::flat_buffer buf;
    beast::error_code ec;
    for (;;) {
      ws.read(buf, ec);
      if (ec) break;
      ws.text(ws.got_text());
      ws.write(buf.data(), ec);
      buf.consume(buf.size());
    }
  });
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect(acceptor.local_endpoint());
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  std::string call = Call("1");
  for (auto _ : state) {
    ws.write(asio::buffer(call));
    benchmark::DoNotOptimize(ReadText(ws));
  }
  beast::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
  echo.join();
}
BENCHMARK(BM_BareEcho)->UseRealTime();

void BM_CallRoundTrip(benchmark::State& state) {
  std::string result(100 - 2, 'r');
  Session session([&](const Context&, const orvane::relay::Call&) -> orvane::Result<Json> {
    return Json(result);
  });
  std::string call = Call("1");
  for (auto _ : state) {
    session.ws().write(asio::buffer(call));
    benchmark::DoNotOptimize(ReadText(session.ws()));
  }
}
BENCHMARK(BM_CallRoundTrip)->UseRealTime();

void BM_ThousandInFlight(benchmark::State& state) {
  constexpr int kCalls = 1000;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  Session session([&](const Context&, const orvane::relay::Call&) -> orvane::Result<Json> {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return arrived % kCalls == 0; });
    return Json("done");
  });
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) session.ws().write(asio::buffer(Call(std::to_string(i))));
    std::set<std::string> ids;
    for (int i = 0; i < kCalls; ++i) {
      ids.insert(Json::parse(ReadText(session.ws())).value("id", ""));
    }
    if (ids.size() != kCalls) state.SkipWithError("an id was lost or answered twice");
  }
  state.counters["calls"] = kCalls;
}
BENCHMARK(BM_ThousandInFlight)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FiveMiBResult(benchmark::State& state) {
  std::string big(5 << 20, 'x');
  Session session([&](const Context&, const orvane::relay::Call&) -> orvane::Result<Json> {
    return Json(big);
  });
  std::string call = Call("1");
  for (auto _ : state) {
    session.ws().write(asio::buffer(call));
    if (ReadText(session.ws()).size() < big.size()) state.SkipWithError("short result");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(big.size()));
}
BENCHMARK(BM_FiveMiBResult)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
