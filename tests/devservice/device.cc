/*
 * Plays the device's side in relay tests. Pair registers a seeded key with the server's code and
 * completes the pairing with one signed poll. ConnectReady opens the websocket and signs the
 * challenge, and AnsweringDevice replies to calls on its own thread. Lines gathers printed lines
 * under a mutex and wakes waiters on each one. The usual order is Pair, then ConnectReady with its
 * result, then handing the client to AnsweringDevice, which owns it until destruction.
 */
#include "device.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "devservice/relay.h"
#include "http/http.h"
#include "pairing/pairing.h"

namespace orvane::devservice::testing {

std::function<void(const std::string&)> Lines::Sink() {
  // The callback captures this, so the Lines object must outlive anything holding the sink. The
  // lock is released before notify_all so that woken waiters do not block on it at once.
  return [this](const std::string& line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    }
    cv_.notify_all();
  };
}

bool Lines::WaitFor(std::string_view part) {
  std::unique_lock lock(mu_);
  // Rescans all lines kept so far, so a line printed before WaitFor was called still counts, and
  // spurious wakeups just scan again.
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

std::string Lines::All() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& line : lines_) out += line + "\n";
  return out;
}

Paired Pair(Server& server, char seed) {
  // The seed is 32 copies of one byte, so the same seed always yields the same key.
  auto key = *keys::PrivateKey::FromSeed(std::string(32, seed));
  std::string url = fmt::format("http://127.0.0.1:{}", server.port());
  auto registered = http::Do(
      Context::Background(),
      {.method = "POST",
       .url = url + "/api/link/pair",
       .body = fmt::format(R"({{"code":"{}","publicKey":"{}","name":"test","os":"macos"}})",
                           server.code(), key.PublicText())});
  EXPECT_TRUE(registered && registered->status == 200);
  std::string id = Json::parse(registered->body)["deviceId"];
  // The stand-in's own time, which may be a test's clock.
  Record last = server.Requests().back();
  std::string ts = std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(last.at.time_since_epoch()).count());
  auto polled =
      http::Do(Context::Background(),
               {.url = pairing::SignedAddress(url, id, ts, keys::Sign(key, id + "." + ts))});
  EXPECT_TRUE(polled && polled->status == 200) << (polled ? polled->body : polled.error().text());
  // With exceptions turned off, a body that is not JSON parses to a discarded value instead of
  // throwing.
  return Paired{.id = id, .key = key, .status = Json::parse(polled->body, nullptr, false)};
}

std::unique_ptr<WsClient> ConnectReady(Server& server, const Paired& device) {
  auto client = WsClient::Connect(server.port(), "/d/" + device.id + "/connect");
  EXPECT_TRUE(client) << client.error().text();
  if (!client) return nullptr;
  // The first message must be the challenge with a nonce. A failed connect or read records a test
  // failure and returns null.
  auto challenge = (*client)->Read();
  EXPECT_TRUE(challenge) << challenge.error().text();
  if (!challenge) return nullptr;
  std::string nonce = Json::parse(*challenge)["nonce"];
  EXPECT_TRUE((*client)->Send(
      fmt::format(R"({{"type":"auth","signature":"{}"}})", keys::Sign(device.key, nonce))));
  auto ready = (*client)->Read();
  // On a read error the error text stands in the comparison, so the failure shows why.
  EXPECT_EQ(ready.value_or(ready.error().text()), R"({"type":"ready"})");
  return std::move(*client);
}

std::string ResultMessage(std::string_view id, const Json& body) {
  OrderedJson j;
  j["type"] = "result";
  j["id"] = id;
  // body's members follow type and id, and a "type" or "id" member in body would overwrite them.
  for (const auto& [k, v] : body.items()) j[k] = v;
  return EncodeJson(j);
}

AnsweringDevice::AnsweringDevice(std::unique_ptr<WsClient> client, Answer answer)
    : client_(std::move(client)), answer_(std::move(answer)) {
  thread_ = std::thread([this] {
    for (;;) {
      // Each read waits up to a minute. A failed read or a failed send ends the loop, which is how
      // the destructor's Interrupt stops the thread.
      auto message = client_->Read(std::chrono::minutes(1));
      if (!message) return;
      Json j = Json::parse(*message, nullptr, false);
      // Only messages of type "call" are recorded and answered. Every other message is skipped.
      if (j.value("type", "") != "call") continue;
      {
        std::lock_guard lock(mu_);
        // The call is stored before the answer is sent, so Calls() already holds it once the relay
        // has the result.
        calls_.push_back(j);
      }
      if (!client_->Send(ResultMessage(j["id"].get<std::string>(), answer_(j)))) return;
    }
  });
}

AnsweringDevice::~AnsweringDevice() {
  // Interrupt must come before join, because the thread may be blocked in a read for up to a
  // minute.
  client_->Interrupt();
  thread_.join();
}

std::vector<Json> AnsweringDevice::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace orvane::devservice::testing
