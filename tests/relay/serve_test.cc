// One connection against a relay on the python3-websockets server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "relay/fixture.h"
#include "relay/internal/socket.h"
#include "testing/latch.h"
#include "testing/temp_dir.h"

namespace orvane::relay {
namespace {

using testing::RelayPeer;

// Each test runs one Serve against a fresh relay peer that checks auth signatures with the test
// key.
class ServeTest : public ::testing::Test {
 protected:
  // Serves one connection with `options` (`adjust` sees them once the relay runs) and waits
  // for the relay to see it open.
  void Start(Options options, RelayPeer::Flags flags = {},
             const std::function<void(Options&)>& adjust = {}) {
    // Overrides any public_key in `flags`, so every connection here must sign correctly.
    flags.public_key = TestKey().PublicText();
    peer_ = std::make_unique<RelayPeer>(flags);
    options.url = peer_->url(flags.tls_dir.empty() ? "http" : "https");
    // Runs after the peer exists and the url is set, so `adjust` can change the url or read files
    // the peer wrote.
    if (adjust) adjust(options);
    options_ = std::move(options);
    client_ = std::make_unique<Client>([this](const Context& ctx) {
      // Serve's ready callback writes "ready" to the recorder, apart from the client's log lines.
      return Serve(ctx, options_, [this] { recorder_->Add("ready"); });
    });
    // Start returns only once the relay has seen connection 1 open, so tests can address it
    // directly.
    open_ = peer_->Expect("open");
  }
  // Takes the connection through challenge and ready; returns the first hello.
  Json MakeReady() {
    peer_->Challenge(1, "nonce-1");
    Json auth = peer_->Expect("message");
    EXPECT_EQ(auth.value("signature_ok", false), true) << auth.dump();
    peer_->Send(1, R"({"type":"ready"})");
    return peer_->ExpectMessage();
  }
  Options Defaults() { return TestOptions("", recorder_); }

  void TearDown() override {
    // The client goes first: its destructor cancels Serve and waits for it while the relay process
    // is still running.
    client_.reset();
    peer_.reset();
  }

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<RelayPeer> peer_;
  Options options_;
  std::unique_ptr<Client> client_;
  Json open_;
};

TEST_F(ServeTest, DialsTheDeviceAddressWithAPlainHandshake) {
  Start(Defaults(), {}, [](Options& o) {
    o.url += "///";
    o.device_id = "A_b-9";
  });
  // Trailing slashes on the url do not reach the path, and the device id is used as given.
  EXPECT_EQ(open_.value("path", ""), "/d/A_b-9/connect");
  std::set<std::string> names;
  for (const auto& h : open_["headers"]) names.insert(h[0].get<std::string>());
  // The handshake carries exactly these five headers and no others.
  EXPECT_EQ(names, (std::set<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                          "Sec-WebSocket-Version"}));
}

TEST_F(ServeTest, SignsTheNonceAsReceived) {
  Start(Defaults());
  for (std::string nonce : {"plain", "n\u00f6nce \"quoted\" \\ \u2603"}) {
    peer_->Challenge(1, nonce);
    Json e = peer_->Expect("message");
    EXPECT_TRUE(e.value("signature_ok", false)) << nonce;
    Json auth = Json::parse(e.value("text", ""));
    EXPECT_EQ(auth.size(), 2u);
    EXPECT_EQ(auth.value("type", ""), "auth");
    // 86 characters is the unpadded base64 length of 64 bytes. The reply has only type and
    // signature.
    EXPECT_EQ(auth.value("signature", "").size(), 86u);
  }
}

TEST_F(ServeTest, HelloAfterEachReadyAndOnEachChange) {
  Options o = Defaults();
  auto changed = std::make_shared<ChangeSignal>();
  std::atomic<int> level = 1;
  o.changed = changed;
  o.hello = [&] { return Hello{.level = level.load(), .version = "9.9", .paused = SystemTime{}}; };
  Start(o);
  Json hello = MakeReady();
  // No session is sent as null, and a zero SystemTime is sent as the epoch in UTC.
  EXPECT_EQ(hello, Json::parse(R"({"type":"hello","level":1,"version":"9.9","session":null,
                                  "paused":"1970-01-01T00:00:00Z"})"));
  EXPECT_EQ(recorder_->AwaitLines(1), std::vector<std::string>{"ready"});
  level = 2;
  // A change signal sends a fresh hello without waiting for another ready.
  changed->Notify();
  EXPECT_EQ(peer_->ExpectMessage().value("level", 0), 2);
  // A second ready sends another hello.
  peer_->Send(1, R"({"type":"ready"})");
  EXPECT_EQ(peer_->ExpectMessage().value("type", ""), "hello");
  // The second ready also calls Serve's ready callback again.
  EXPECT_EQ(recorder_->AwaitLines(2).size(), 2u);
}

TEST_F(ServeTest, AnswersCallsWithTheirIds) {
  Options o = Defaults();
  std::mutex mu;
  std::vector<Call> seen;
  o.handle = [&](const Context&, const Call& call) -> Result<Json> {
    {
      std::lock_guard lock(mu);
      seen.push_back(call);
    }
    if (call.name == "fails") return Fail("no such file");
    if (call.name == "nothing") return Json(nullptr);
    return Json{{"echo", Json::parse(call.arguments.empty() ? "null" : call.arguments)}};
  };
  Start(o);
  struct Case {
    std::string message;
    std::string answer;
  } cases[] = {
      {R"({"type":"call","id":"1","payload":{"params":{"name":"files.read","arguments":{"path":"~/a"}},"level":2,"approval":null}})",
       R"({"type":"result","id":"1","result":{"echo":{"path":"~/a"}}})"},
      {R"({"type":"call","id":"2"})", R"({"type":"result","id":"2","error":"invalid call"})"},
      {R"({"type":"call","id":"3","payload":{"params":{"name":""}}})",
       R"({"type":"result","id":"3","error":"invalid call"})"},
      {R"({"type":"call","id":"4","payload":{"params":{"name":"x"},"level":1.5}})",
       R"({"type":"result","id":"4","error":"invalid call"})"},
      {R"({"type":"call","id":"5","payload":{"params":{"name":"nothing"}}})",
       R"({"type":"result","id":"5","result":null})"},
      {R"({"type":"call","id":"6","payload":{"params":{"name":"fails"}}})",
       R"({"type":"result","id":"6","error":"no such file"})"},
  };
  for (const Case& c : cases) {
    peer_->Send(1, c.message);
    EXPECT_EQ(peer_->Expect("message").value("text", ""), c.answer);
  }
  std::lock_guard lock(mu);
  // Only ids 1, 5 and 6 reach the handler. Arguments and approval arrive as raw JSON text, so a
  // null approval becomes "null".
  ASSERT_EQ(seen.size(), 3u);  // invalid calls never reach the handler
  EXPECT_EQ(
      seen[0],
      (Call{
          .name = "files.read", .arguments = R"({"path":"~/a"})", .level = 2, .approval = "null"}));
}

TEST_F(ServeTest, IgnoresWhatItCannotDecode) {
  std::atomic<int> calls = 0;
  Options o = Defaults();
  o.handle = [&](const Context&, const Call& call) -> Result<Json> {
    ++calls;
    return Json(call.name);
  };
  Start(o);
  // None of these gets a reply or reaches the handler: non-JSON, non-objects, a numeric id, an
  // extra field, a non-string type, an unknown type, a result from the relay, a watch without a
  // watch handler, and truncated JSON.
  for (std::string junk :
       {"not json", "[1,2]", R"({"type":"call","id":7,"payload":{"params":{"name":"a"}}})",
        R"({"type":"call","id":"x","payload":{"params":{"name":"a"}},"on":"yes"})", R"({"type":5})",
        R"({"type":"unknown","id":"9"})", R"({"type":"result","id":"9"})",
        R"({"type":"watch","on":true})", R"({"type":"challenge","nonce":"x")"}) {
    peer_->Send(1, junk);
  }
  // Messages are decoded whatever their frame type.
  peer_->Send(1, R"({"type":"call","id":"last","payload":{"params":{"name":"b"}}})", true);
  // The relay reports messages in order, so this being the first reply shows the junk produced
  // none.
  EXPECT_EQ(peer_->Expect("message").value("text", ""),
            R"({"type":"result","id":"last","result":"b"})");
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ServeTest, ConcurrentCallsAnsweredOutOfOrder) {
  Options o = Defaults();
  std::map<std::string, testing::Latch> gates;
  for (std::string id : {"a", "b", "c"}) gates[id];
  o.handle = [&](const Context&, const Call& call) -> Result<Json> {
    // Each handler blocks on its own gate until the test opens it.
    gates.at(call.name).EnterAndWait();
    return Json(call.name + "!");
  };
  Start(o);
  for (std::string id : {"a", "b", "c"}) {
    peer_->Send(
        1, R"({"type":"call","id":")" + id + R"(","payload":{"params":{"name":")" + id + R"("}}})");
  }
  // All three handlers entering before any gate opens proves the calls run at once.
  for (auto& [id, gate] : gates) gate.AwaitEntered();  // all three run at once
  for (std::string id : {"c", "a", "b"}) {
    gates.at(id).Open();
    EXPECT_EQ(peer_->Expect("message").value("text", ""),
              R"({"type":"result","id":")" + id + R"(","result":")" + id + R"(!"})");
  }
  // The handlers hold references to `gates`, so the client must finish them before the map is
  // destroyed.
  client_.reset();  // joins the handlers before their gates go
}

TEST_F(ServeTest, WatchActsBeforeReadyAndSendsOnTheConnection) {
  Options o = Defaults();
  std::mutex mu;
  std::vector<bool> flags;
  o.watch = [&](const Context& ctx, bool on, Send send) {
    {
      std::lock_guard lock(mu);
      flags.push_back(on);
    }
    EXPECT_FALSE(ctx.Done());
    EXPECT_TRUE(send(OrderedJson{{"type", "watching"}, {"state", on ? "on" : "off"}}));
  };
  Start(o);
  peer_->Send(1, R"({"type":"watch","on":true})");
  // Watch works before any ready, and `send` writes straight onto the connection.
  EXPECT_EQ(peer_->ExpectMessage(), Json::parse(R"({"type":"watching","state":"on"})"));
  // A missing "on" counts as off.
  peer_->Send(1, R"({"type":"watch"})");
  EXPECT_EQ(peer_->ExpectMessage(), Json::parse(R"({"type":"watching","state":"off"})"));
  std::lock_guard lock(mu);
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

TEST_F(ServeTest, TheWatchSendFunctionFailsOnceTheConnectionEnded) {
  Options o = Defaults();
  std::promise<Send> kept;
  std::promise<Context> kept_ctx;
  // Keeps the send function and context beyond the handler, to use them after the connection ends.
  o.watch = [&](const Context& ctx, bool, Send send) {
    kept.set_value(send);
    kept_ctx.set_value(ctx);
  };
  Start(o);
  peer_->Send(1, R"({"type":"watch","on":true})");
  Send send = kept.get_future().get();
  Context ctx = kept_ctx.get_future().get();
  peer_->Close(1, 1000);
  EXPECT_FALSE(client_->Result());
  EXPECT_TRUE(ctx.Done());
  // Once Serve has returned, the kept context is done and sending fails.
  EXPECT_FALSE(send(OrderedJson{{"type", "frame"}}));
}

TEST_F(ServeTest, MessagesUpToEightMebibytesAreRead) {
  Start(Defaults());
  // 8 << 20 is 8,388,608 bytes: the largest message accepted, after which a normal call is still
  // answered.
  peer_->Command({{"op", "send_padded"}, {"conn", 1}, {"size", 8 << 20}});
  peer_->Send(1, R"({"type":"call","id":"after","payload":{"params":{"name":"x"}}})");
  EXPECT_EQ(peer_->ExpectMessage().value("id", ""), "after");
  // One byte more ends Serve with an error, and the relay sees close code 1009.
  peer_->Command({{"op", "send_padded"}, {"conn", 1}, {"size", (8 << 20) + 1}});
  Status ended = client_->Result();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(), "the relay sent a message larger than 8 MiB");
  EXPECT_EQ(peer_->Expect("closed").value("code", 0), 1009);
}

TEST_F(ServeTest, EndsWithTheRelaysCloseStatus) {
  Start(Defaults());
  peer_->Close(1, 4003);
  Status ended = client_->Result();
  ASSERT_FALSE(ended);
  // The relay's close status is kept in the error, marked ErrClosedRevoked and given in the text.
  EXPECT_TRUE(ended.error().Is(ErrClosedRevoked));
  EXPECT_EQ(ended.error().text(), "the relay closed the connection with status 4003");
}

TEST_F(ServeTest, ARelayThatDropsMidMessageEndsTheConnection) {
  Start(Defaults());
  MakeReady();
  // Dropping the connection partway through a frame ends Serve with an error that is not marked
  // revoked.
  peer_->Command({{"op", "half"}, {"conn", 1}});
  Status ended = client_->Result();
  ASSERT_FALSE(ended);
  EXPECT_FALSE(ended.error().Is(ErrClosedRevoked));
}

TEST_F(ServeTest, CancelEndsRunningCallsAndWaitsForThem) {
  Options o = Defaults();
  std::atomic<bool> returned = false;
  testing::Latch entered;
  o.handle = [&](const Context& ctx, const Call&) -> Result<Json> {
    entered.Open();
    // The handler returns only after its context ends, so `returned` shows that Serve waited for
    // it.
    ctx.Wait();  // a handler that runs until its connection ends
    returned = true;
    return Json(nullptr);
  };
  Start(o);
  peer_->Send(1, R"({"type":"call","id":"1","payload":{"params":{"name":"x"}}})");
  entered.EnterAndWait();
  client_->ctx().Cancel();
  EXPECT_FALSE(client_->Result());
  EXPECT_TRUE(returned.load());
}

TEST_F(ServeTest, DialErrorsReturnAtOnce) {
  Options o = Defaults();
  o.url = "http://127.0.0.1:1";
  // No client task is needed: Serve fails on the dial and returns on the calling thread.
  Status ended = Serve(Context::Background(), o, {});
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.error().text(), ::testing::HasSubstr("cannot connect to the relay"));
}

TEST_F(ServeTest, WssTrustsTheGivenAuthority) {
  testing::TempDir dir;
  Start(Defaults(), {.tls_dir = dir.path().string()}, [&](Options& o) {
    // The peer has already written its CA into the temporary directory, because adjust runs after
    // the peer starts.
    std::ifstream in(dir.path() / "ca.pem");
    std::stringstream pem;
    pem << in.rdbuf();
    o.extra_ca_pem = pem.str();
  });
  EXPECT_EQ(MakeReady().value("type", ""), "hello");
}

TEST_F(ServeTest, WssRefusesACertificateOutsideTheTrustStore) {
  testing::TempDir dir;
  RelayPeer peer({.tls_dir = dir.path().string()});
  Options o = Defaults();
  o.url = peer.url("https");
  // Without the peer's CA in extra_ca_pem, TLS verification of its certificate fails.
  Status ended = Serve(Context::Background(), o, {});
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.error().text(), ::testing::HasSubstr("certificate verify failed"));
}

}  // namespace
}  // namespace orvane::relay
