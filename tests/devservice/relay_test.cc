// The stand-in's relay against a device played by the test: the handshake, calls matched to
// their answers by id, time limits, revocation, watch and frames, and what a device may send
// wrong.
#include "devservice/relay.h"

#include <gtest/gtest.h>

#include <future>

#include "base/base64.h"
#include "device.h"
#include "http/http.h"
#include "testing/manual_clock.h"

namespace orvane::devservice {
namespace {

using namespace std::chrono_literals;
using testing::AnsweringDevice;
using testing::ConnectReady;
using testing::Lines;
using testing::Pair;
using testing::Paired;
using testing::WsClient;
using Outcome = CallAnswer::Outcome;

// A server on a manual clock whose printed lines are collected in lines_.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = Server::Start({.code = "123456",
                                 .auto_confirm = true,
                                 .waiting_polls = 0,
                                 .print = lines_.Sink(),
                                 .clock = clock_});
    ASSERT_TRUE(server) << server.error().text();
    server_ = std::move(*server);
  }

  // Opens a WebSocket at /d/<id>/connect and returns nullptr when that fails.
  std::unique_ptr<WsClient> Connect(const std::string& device) {
    auto client = WsClient::Connect(server_->port(), "/d/" + device + "/connect");
    EXPECT_TRUE(client) << client.error().text();
    return client ? std::move(*client) : nullptr;
  }

  // Sends a call without waiting; the future has the answer.
  std::future<CallAnswer> Send(CallRequest request) {
    // The promise is shared because the callback may run after Send has returned.
    auto promise = std::make_shared<std::promise<CallAnswer>>();
    auto future = promise->get_future();
    server_->relay().Call(std::move(request),
                          [promise](CallAnswer a) { promise->set_value(std::move(a)); });
    return future;
  }

  std::shared_ptr<orvane::testing::ManualClock> clock_ = orvane::testing::ManualClock::Make();
  Lines lines_;
  std::unique_ptr<Server> server_;
};

TEST_F(RelayTest, HandshakeSendsChallengeThenReadyAndShowsTheHello) {
  Paired device = Pair(*server_, 'a');
  auto client = Connect(device.id);
  // The first message is a challenge whose nonce decodes from base64url to 32 bytes.
  auto challenge = client->Read();
  ASSERT_TRUE(challenge);
  Json j = Json::parse(*challenge);
  EXPECT_EQ(j["type"], "challenge");
  std::string nonce = j["nonce"];
  EXPECT_EQ(DecodeBase64Url(nonce).value_or("").size(), 32u);
  // The device signs the nonce text exactly as received.
  ASSERT_TRUE(client->Send(
      fmt::format(R"({{"type":"auth","signature":"{}"}})", keys::Sign(device.key, nonce))));
  EXPECT_EQ(client->Read().value_or("?"), R"({"type":"ready"})");

  // Each hello is kept and shown; a hello of the wrong shape is shown with its problems.
  ASSERT_TRUE(client->Send(R"({"type":"hello","level":2,"version":"dev","session":null})"));
  ASSERT_TRUE(
      lines_.WaitFor(R"(hello: {"type":"hello","level":2,"version":"dev","session":null})"));
  EXPECT_EQ(server_->relay().Current(), device.id);
  EXPECT_EQ((*server_->relay().Seen()[device.id].hello)["level"], 2);
  // The bad hello is printed with one line per problem. The test waits for the last of them and
  // then looks for the others.
  ASSERT_TRUE(client->Send(R"({"type":"hello","level":"2","paused":"soon"})"));
  ASSERT_TRUE(lines_.WaitFor("problem in the hello: \"paused\" is not an RFC 3339 time"));
  std::string all = lines_.All();
  EXPECT_NE(all.find("problem in the hello: \"level\" is not an integer"), std::string::npos);
  EXPECT_NE(all.find("problem in the hello: \"version\" is not a string"), std::string::npos);
  EXPECT_NE(all.find("problem in the hello: \"session\" is missing"), std::string::npos);
}

// A device that does not prove its key is closed with a code that does not mean "revoked".
TEST_F(RelayTest, RefusesBadAuth) {
  Paired device = Pair(*server_, 'a');
  auto other = *keys::PrivateKey::FromSeed(std::string(32, 'o'));
  struct Case {
    const char* name;
    std::function<std::string(const std::string& nonce)> auth;
    bool binary = false;
  };
  // Each case breaks the handshake in one way, from a wrong signature to a message that is not
  // text.
  const Case cases[] = {
      {"another key",
       [&](const std::string& n) {
         return fmt::format(R"({{"type":"auth","signature":"{}"}})", keys::Sign(other, n));
       }},
      {"another nonce",
       [&](const std::string& n) {
         return fmt::format(R"({{"type":"auth","signature":"{}"}})",
                            keys::Sign(device.key, n + "x"));
       }},
      {"signature not text", [](const std::string&) { return R"({"type":"auth","signature":7})"; }},
      {"no signature", [](const std::string&) { return R"({"type":"auth"})"; }},
      {"garbage signature",
       [](const std::string&) { return R"({"type":"auth","signature":"!!"})"; }},
      {"hello first",
       [](const std::string&) { return R"({"type":"hello","level":1,"session":null})"; }},
      {"a long type first",
       [](const std::string&) {
         return fmt::format(R"({{"type":"{}\u00e9"}})", std::string(300, 'x'));
       }},
      {"not JSON", [](const std::string&) { return "auth please"; }},
      {"binary garbage", [](const std::string&) { return std::string("\x00\xff", 2); }, true},
  };
  // Each case uses a new connection. After a failed handshake Read returns nothing and the close
  // code is kClosePolicy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect(device.id);
    std::string nonce = Json::parse(client->Read().value_or("{}")).value("nonce", "");
    ASSERT_TRUE(client->Send(c.auth(nonce), c.binary));
    auto next = client->Read();
    EXPECT_FALSE(next) << *next;
    EXPECT_EQ(client->close_code(), kClosePolicy);
  }
  // No failed device became the current one.
  EXPECT_TRUE(server_->relay().Current().empty());
}

TEST_F(RelayTest, ClosesADeviceThatNeverSignsAfterThirtySeconds) {
  Paired device = Pair(*server_, 'a');
  auto client = Connect(device.id);
  ASSERT_TRUE(client->Read());
  // Thirty seconds on the manual clock without an auth closes the connection.
  clock_->Advance(30s);
  EXPECT_FALSE(client->Read());
  EXPECT_EQ(client->close_code(), kClosePolicy);
}

TEST_F(RelayTest, RefusesUnknownDevicesAndPlainRequests) {
  // An unknown device is refused at the upgrade with HTTP 404.
  auto unknown = WsClient::Connect(server_->port(), "/d/dev-nobody/connect");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().text().find("status 404"), std::string::npos) << unknown.error().text();
  // A plain HTTP request to the relay path gets 400 and a JSON error.
  auto plain = http::Do(Context::Background(),
                        {.url = fmt::format("http://127.0.0.1:{}/d/x/connect", server_->port())});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);
  EXPECT_EQ(plain->body, R"({"error":"the relay speaks WebSocket only"})");
}

// Calls carry their arguments exactly as given and the answers find their calls by id, in
// whatever order they come.
TEST_F(RelayTest, MatchesAnswersToCallsById) {
  Paired device = Pair(*server_, 'a');
  auto client = ConnectReady(*server_, device);
  // Calls get ids c1, c2 and c3 in the order they are sent. Arguments go out byte for byte, level
  // defaults to 3, and missing arguments become {}.
  auto first = Send({.name = "files.list", .arguments = R"({"path": "~/Orvane", "n": 1.0})"});
  auto second = Send({.name = "files.read", .arguments = R"({"path":"a"})", .level = 1});
  auto third = Send({.name = "files.search"});
  EXPECT_EQ(client->Read().value_or("?"),
            R"({"type":"call","id":"c1","payload":{"params":{"name":"files.list","arguments":)"
            R"({"path": "~/Orvane", "n": 1.0}},"level":3,"approval":null}})");
  EXPECT_EQ(client->Read().value_or("?"),
            R"({"type":"call","id":"c2","payload":{"params":{"name":"files.read","arguments":)"
            R"({"path":"a"}},"level":1,"approval":null}})");
  EXPECT_EQ(client->Read().value_or("?"),
            R"({"type":"call","id":"c3","payload":{"params":{"name":"files.search","arguments":)"
            R"({}},"level":3,"approval":null}})");

  // Answers for calls it never sent, or with an id that is not text, change nothing.
  ASSERT_TRUE(client->Send(R"({"type":"result","id":"c9","result":1})"));
  ASSERT_TRUE(client->Send(R"({"type":"result","id":2,"result":1})"));
  // The answers come in reverse order and still reach their calls.
  ASSERT_TRUE(client->Send(R"({"type":"result","id":"c3","result":{"b":1,"a":[true]}})"));
  ASSERT_TRUE(client->Send(R"({"type":"result","id":"c2","error":"outside the allowed folders"})"));
  ASSERT_TRUE(client->Send(R"({"type":"result","id":"c1","result":null})"));
  // A second answer for c1 counts as an unknown call, because c1 was already answered.
  ASSERT_TRUE(client->Send(R"({"type":"result","id":"c1","result":"again"})"));

  CallAnswer a3 = third.get(), a2 = second.get(), a1 = first.get();
  EXPECT_EQ(a3.outcome, Outcome::kResult);
  // The result keeps the device's key order, b before a.
  EXPECT_EQ(EncodeJson(a3.result), R"({"b":1,"a":[true]})");
  EXPECT_EQ(a2.outcome, Outcome::kError);
  EXPECT_EQ(a2.error, "outside the allowed folders");
  EXPECT_EQ(a1.outcome, Outcome::kResult);
  EXPECT_TRUE(a1.result.is_null());
  // The duplicate c1 answer was sent last, so once its line appears the earlier lines are there
  // too.
  ASSERT_TRUE(lines_.WaitFor(R"(answered unknown call "c1"; ignored.)"));
  std::string all = lines_.All();
  EXPECT_NE(all.find(R"(answered unknown call "c9"; ignored.)"), std::string::npos) << all;
  EXPECT_NE(all.find("the result's \"id\" is not a string; ignored."), std::string::npos) << all;
}

TEST_F(RelayTest, AnswersWithoutTheShapeOfAResult) {
  Paired device = Pair(*server_, 'a');
  auto client = ConnectReady(*server_, device);
  struct Case {
    const char* answer;
    const char* error;
  };
  // Each loop turn sends one call, so the ids run c1 to c3. A bad shape ends the call as
  // kMalformed with this text.
  const Case cases[] = {
      {R"({"type":"result","id":"c1","result":1,"error":"x"})",
       R"(result c1 has both "result" and "error")"},
      {R"({"type":"result","id":"c2"})", R"(result c2 has neither "result" nor "error")"},
      {R"({"type":"result","id":"c3","error":{"text":"x"}})",
       R"(result c3 has an "error" that is not a string)"},
  };
  for (const Case& c : cases) {
    auto answer = Send({.name = "files.list"});
    ASSERT_TRUE(client->Read());
    ASSERT_TRUE(client->Send(c.answer));
    CallAnswer a = answer.get();
    EXPECT_EQ(a.outcome, Outcome::kMalformed);
    EXPECT_EQ(a.error, c.error);
  }
}

TEST_F(RelayTest, CallsThatGetNoAnswer) {
  // With nothing paired or connected, a call fails as kNoDevice at once.
  EXPECT_EQ(Send({.name = "files.list"}).get().outcome, Outcome::kNoDevice);
  Paired device = Pair(*server_, 'a');
  EXPECT_EQ(Send({.name = "files.list"}).get().error, "no device is connected");

  auto client = ConnectReady(*server_, device);
  CallAnswer unknown = Send({.device = "dev-other", .name = "files.list"}).get();
  EXPECT_EQ(unknown.outcome, Outcome::kNoDevice);
  EXPECT_EQ(unknown.error, "device dev-other is not connected");
  // A call without a name is refused before it is sent.
  CallAnswer nameless = Send({.arguments = "{}"}).get();
  EXPECT_EQ(nameless.outcome, Outcome::kBadRequest);
  // The arguments must be a single valid UTF-8 JSON value, and this is checked before sending.
  CallAnswer bad_args = Send({.name = "files.list", .arguments = "{\"a\":}"}).get();
  EXPECT_EQ(bad_args.outcome, Outcome::kBadRequest);
  EXPECT_TRUE(bad_args.error.starts_with("the arguments are not JSON: ")) << bad_args.error;
  EXPECT_EQ(Send({.name = "x", .arguments = "{} {}"}).get().error,
            "the arguments are not JSON: trailing data");
  EXPECT_EQ(Send({.name = "x", .arguments = "\"\xff\""}).get().error,
            "the arguments are not JSON: not valid UTF-8");

  // Two minutes without an answer.
  auto slow = Send({.name = "files.list"});
  ASSERT_TRUE(client->Read());
  clock_->Advance(2min - 1ms);
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
  clock_->Advance(1ms);
  CallAnswer timed_out = slow.get();
  EXPECT_EQ(timed_out.outcome, Outcome::kTimedOut);
  // The earlier calls were refused before reaching the device, so this call is c1.
  EXPECT_EQ(timed_out.error, fmt::format("{} did not answer c1 within 120s", device.id));
  // Its late answer finds no call.
  ASSERT_TRUE(client->Send(R"({"type":"result","id":"c1","result":1})"));
  ASSERT_TRUE(lines_.WaitFor(R"(answered unknown call "c1")"));

  // The connection ends first.
  auto cut = Send({.name = "files.list"});
  ASSERT_TRUE(client->Read());
  // Dropping the client closes the connection, which ends the waiting call.
  client.reset();
  CallAnswer disconnected = cut.get();
  EXPECT_EQ(disconnected.outcome, Outcome::kDisconnected);
  EXPECT_EQ(disconnected.error,
            fmt::format("the connection to {} ended before the answer", device.id));
}

TEST_F(RelayTest, RevokesWith4003AndKeepsTheDeviceOut) {
  Paired device = Pair(*server_, 'a');
  auto client = ConnectReady(*server_, device);
  auto pending = Send({.name = "files.list"});
  ASSERT_TRUE(client->Read());
  // Revoking an unknown id fails; an empty id revokes the current device and returns its id.
  EXPECT_FALSE(server_->relay().Revoke("dev-nobody"));
  auto revoked = server_->relay().Revoke("");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(*revoked, device.id);
  EXPECT_FALSE(client->Read());
  EXPECT_EQ(client->close_code(), kCloseRevoked);
  EXPECT_EQ(pending.get().outcome, Outcome::kDisconnected);
  // The revocation is kept in the device's state.
  EXPECT_EQ(server_->Devices()[0].state, "revoked");

  // Coming back gets the same code, without a challenge.
  auto again = Connect(device.id);
  EXPECT_FALSE(again->Read());
  EXPECT_EQ(again->close_code(), kCloseRevoked);
  EXPECT_TRUE(server_->relay().Current().empty());
}

TEST_F(RelayTest, WatchAndFrames) {
  Paired device = Pair(*server_, 'a');
  auto client = ConnectReady(*server_, device);
  // An empty id targets the current device, which is sent a watch message.
  ASSERT_TRUE(server_->relay().Watch("", true));
  EXPECT_EQ(client->Read().value_or("?"), R"({"type":"watch","on":true})");
  // The last watching state reported is the one kept.
  ASSERT_TRUE(client->Send(R"({"type":"watching","state":"paused"})"));
  ASSERT_TRUE(client->Send(R"({"type":"watching","state":"on"})"));
  std::string image(1000, 'j');
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client->Send(fmt::format(
        R"({{"type":"frame","image":"{}","mime":"image/jpeg","width":1440,"height":900}})",
        EncodeBase64(image))));
  }
  // A frame with bad base64 and a frame missing fields are both reported and neither is counted,
  // so frames stays 2.
  ASSERT_TRUE(client->Send(R"({"type":"frame","image":"not base64!","mime":"image/jpeg",)"
                           R"("width":1,"height":1})"));
  ASSERT_TRUE(client->Send(R"({"type":"frame","image":"","width":"1"})"));
  // The incomplete frame was sent last; waiting for its line means every frame has been handled.
  ASSERT_TRUE(lines_.WaitFor("the frame needs"));
  EXPECT_NE(
      lines_.All().find(fmt::format("{} frame 2: 1440x900 image/jpeg, 1000 bytes", device.id)),
      std::string::npos);
  EXPECT_NE(lines_.All().find("the frame's image is not standard base64"), std::string::npos);
  DeviceView seen = server_->relay().Seen()[device.id];
  EXPECT_TRUE(seen.watch);
  EXPECT_EQ(seen.watching, "on");
  EXPECT_EQ(seen.frames, 2u);
  ASSERT_TRUE(seen.last_frame);
  EXPECT_EQ(seen.last_frame->bytes, 1000u);

  // After a reconnection the watch goes on; off stops it.
  client.reset();
  client = ConnectReady(*server_, device);
  EXPECT_EQ(client->Read().value_or("?"), R"({"type":"watch","on":true})");
  ASSERT_TRUE(server_->relay().Watch(device.id, false));
  EXPECT_EQ(client->Read().value_or("?"), R"({"type":"watch","on":false})");
  // Watching an unknown device fails.
  EXPECT_FALSE(server_->relay().Watch("dev-nobody", true));
}

// Whatever a ready device sends, the relay notes what was wrong and goes on.
TEST_F(RelayTest, IgnoresWhatItCannotUse) {
  Paired device = Pair(*server_, 'a');
  auto client = ConnectReady(*server_, device);
  struct Case {
    std::string message;
    bool binary;
    const char* line;
  };
  // Each unusable message gets one line naming what was wrong.
  const Case cases[] = {
      {"not json", false, "sent an unusable message (not JSON); ignored."},
      {"[1,2]", false, "sent an unusable message (not a JSON object); ignored."},
      {R"({"id":"c1"})", false, R"(sent an unusable message (no "type"); ignored.)"},
      {R"({"type":5})", false, R"(sent an unusable message ("type" is not a string); ignored.)"},
      {R"({"type":"gossip"})", false, R"(sent a message of type "gossip"; ignored.)"},
      {R"({"type":"watching"})", false, R"(the watching message has no string "state")"},
      {R"({"type":"hello","level":1,"version":"v","session":null})", true,
       "sent a binary message; devices send text."},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client->Send(c.message, c.binary));
    EXPECT_TRUE(lines_.WaitFor(c.line)) << c.line << "\n" << lines_.All();
  }
  // After all of these the same connection still answers calls.
  AnsweringDevice answering(std::move(client), [](const Json&) { return Json{{"result", 7}}; });
  CallAnswer a = CallAndWait(server_->relay(), {.name = "files.list"});
  EXPECT_EQ(a.outcome, Outcome::kResult);
  EXPECT_EQ(a.result, 7);
}

// Calls go to the device that became ready last unless one is named.
TEST_F(RelayTest, ChoosesTheDevice) {
  // Both devices become ready, b last, so calls that name no device go to b.
  Paired a = Pair(*server_, 'a');
  Paired b = Pair(*server_, 'b');
  AnsweringDevice first(ConnectReady(*server_, a), [](const Json&) {
    return Json{{"result", "a"}};
  });
  AnsweringDevice second(ConnectReady(*server_, b), [](const Json&) {
    return Json{{"result", "b"}};
  });
  EXPECT_EQ(CallAndWait(server_->relay(), {.name = "x"}).result, "b");
  EXPECT_EQ(CallAndWait(server_->relay(), {.device = a.id, .name = "x"}).result, "a");
}

}  // namespace
}  // namespace orvane::devservice
