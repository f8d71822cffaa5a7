// The device's side for the stand-in's tests: pairing a key with the stand-in, connecting
// and signing the challenge, a device that answers calls on a thread of its own, and the
// stand-in's printed lines.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "devservice/devservice.h"
#include "keys/keys.h"
#include "ws_client.h"

namespace orvane::devservice::testing {

// The lines the stand-in prints, for waiting until it has seen something.
class Lines {
 public:
  std::function<void(const std::string&)> Sink();
  // Waits until a line containing `part` was printed; false after ten seconds.
  bool WaitFor(std::string_view part);
  std::string All() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

struct Paired {
  std::string id;
  keys::PrivateKey key;
  Json status;  // the poll's answer that completed the pairing
};

// Registers a key made from `seed` (any byte) and polls once, signed with the stand-in's time;
// the stand-in must confirm by itself without waiting polls.
Paired Pair(Server& server, char seed);

// Connects as the device and signs the challenge; the client comes back once "ready" arrived.
std::unique_ptr<WsClient> ConnectReady(Server& server, const Paired& device);

// A device that answers every call with what `answer` makes of its message (the whole
// {"type":"result",...} object without "type" and "id"), on a thread of its own.
class AnsweringDevice {
 public:
  using Answer = std::function<Json(const Json& call)>;
  AnsweringDevice(std::unique_ptr<WsClient> client, Answer answer);
  ~AnsweringDevice();
  // The calls it received, in order.
  std::vector<Json> Calls() const;

 private:
  std::unique_ptr<WsClient> client_;
  Answer answer_;
  mutable std::mutex mu_;
  std::vector<Json> calls_;
  std::thread thread_;
};

// The message for `calls` answering the call `id` with `body`'s members.
std::string ResultMessage(std::string_view id, const Json& body);

}  // namespace orvane::devservice::testing
