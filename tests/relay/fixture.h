// What the relay client's tests share: a device key, options that record what the client
// does, and a client running on a task of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "relay/peer.h"
#include "relay/relay.h"

namespace orvane::relay {

inline keys::PrivateKey TestKey() { return *keys::PrivateKey::FromSeed(std::string(32, '\x07')); }

// Lines and states the client reports, with waits for them.
class Recorder {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // Waits until there are at least `n` lines (20 seconds at most) and returns them.
  std::vector<std::string> AwaitLines(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return lines_.size() >= n; });
    return lines_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

inline Options TestOptions(std::string url, std::shared_ptr<Recorder> recorder) {
  Options o;
  o.url = std::move(url);
  o.device_id = "dev-1";
  o.key = TestKey();
  o.handle = [](const Context&, const Call& call) -> Result<Json> {
    return Json{{"tool", call.name}};
  };
  o.hello = [] { return Hello{.level = 1, .version = "test"}; };
  o.log = [recorder](std::string_view line) { recorder->Add(std::string(line)); };
  o.on_state = [recorder](bool ready) { recorder->Add(ready ? "state: ready" : "state: ended"); };
  return o;
}

// Serve or Run on a task of its own; the destructor cancels it and waits for it.
class Client {
 public:
  // Runs `body` with a context on `clock` (the system clock when absent).
  explicit Client(std::function<Status(const Context&)> body,
                  std::shared_ptr<Clock> clock = nullptr)
      : ctx_(Context::Background(std::move(clock)).WithCancel()),
        done_(std::async(std::launch::async, [this, body] { return body(ctx_); })) {}
  ~Client() {
    ctx_.Cancel();
    if (done_.valid()) done_.wait();
  }
  const Context& ctx() const { return ctx_; }
  // The client's result; a test failure and an error when it has not ended within 20 seconds.
  Status Result() {
    if (done_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the client did not end";
      ctx_.Cancel();
    }
    return done_.get();
  }

 private:
  Context ctx_;
  std::future<Status> done_;
};

}  // namespace orvane::relay
