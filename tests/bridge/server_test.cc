/*
 * Checks the local bridge server that a browser extension connects to. Start writes the port and a
 * fresh secret to a private file. A host must send that secret as its first line before a
 * deadline. After that, calls go out as numbered JSON lines and the peer answers them by number.
 * The fixture gives the server a manual clock and a launch function that records each browser
 * order, so tests move time by hand and count launches. Connect does the handshake and waits for
 * the server to see it. CallAsync runs the blocking Call on another thread so the test thread can
 * play the peer.
 */
#include "bridge/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/file.h"
#include "bridge/peer.h"
#include "testing/files.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::bridge {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::ManualClock;

// Waits (without letting test time pass) until `done` holds; other threads of the server get
// there on their own.
template <typename F>
bool Eventually(F done) {
  // Polls up to 20000 times with a 1 ms real sleep, so it gives up after about 20 s of wall time.
  // The manual clock is never advanced here, so only the server's own threads can make done()
  // true.
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class ServerTest : public ::testing::Test {
 protected:
  // The default launch records each browser order under mu_ and reports success, so tests can
  // count launches without opening anything. An ASSERT failure returns from this function early
  // and leaves server_ empty.
  void StartServer(LaunchFn launch = nullptr) {
    if (!launch) {
      launch = [this](const Context&, const std::vector<std::string>& order) -> Status {
        std::lock_guard lock(mu_);
        launches_.push_back(order);
        return {};
      };
    }
    // The same manual clock is handed to the server, so every deadline and wait it schedules moves
    // only when a test calls Advance.
    auto started = Server::Start(dir_, {.clock = clock_, .launch = launch});
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
    // Reads the address back from the file the server wrote, so port and secret are what a real
    // host would find.
    address_ = ReadAddress(dir_);
  }

  // A host connection that has passed the handshake.
  std::unique_ptr<Peer> Connect() {
    // EXPECT rather than ASSERT because the function returns a value: failures are recorded and a
    // peer is still returned.
    auto peer = std::make_unique<Peer>(address_.port);
    EXPECT_TRUE(peer->connected());
    EXPECT_TRUE(peer->Handshake(address_.secret));
    // A returned Handshake only shows the line was written. Waiting until the server reports the
    // connection means a call made right after it goes out on this peer.
    EXPECT_TRUE(Eventually([&] { return server_->Connected(); }));
    return peer;
  }

  // Runs a call on another thread; the peer answers it.
  std::future<Result<std::string>> CallAsync(std::string op, Json args,
                                             Context ctx = Context::Background()) {
    // std::launch::async forces a separate thread, which is needed because Call blocks until the
    // peer answers, and the peer is driven from the test thread. op, args and ctx are captured by
    // copy.
    return std::async(std::launch::async,
                      [this, op, args, ctx] { return server_->Call(ctx, op, args); });
  }

  // Locked because the launch callback appends from a server thread.
  size_t Launches() {
    std::lock_guard lock(mu_);
    return launches_.size();
  }

  testing::TempDir home_;
  // Lies under a fresh temporary home, so each test starts with no address or browser file.
  fs::path dir_ = home_.path() / ".orvane";
  // Shared with the server. Pending() counts alarms scheduled and not yet fired, which tests wait
  // on before advancing.
  std::shared_ptr<ManualClock> clock_ = ManualClock::Make();
  std::unique_ptr<Server> server_;
  Address address_;
  std::mutex mu_;
  // One entry per launch, each holding the browser names in the order they were offered.
  std::vector<std::vector<std::string>> launches_;
};

TEST_F(ServerTest, StartWritesTheAddressPrivately) {
  StartServer();
  // Octal modes: the folder is 0700 and the address file is 0600.
  EXPECT_EQ(testing::Mode(dir_), 0700u);
  EXPECT_EQ(testing::Mode(dir_ / "bridge.json"), 0600u);
  // No temporary ".new" file is left beside the address file.
  EXPECT_FALSE(fs::exists(dir_ / "bridge.json.new"));
  EXPECT_EQ(address_.port, server_->port());
  // The secret is exactly 64 lowercase hexadecimal digits.
  EXPECT_THAT(address_.secret, ::testing::MatchesRegex("[0-9a-f]{64}"));
  // Exact bytes: port before secret, no spaces and no trailing newline.
  EXPECT_EQ(testing::Slurp(dir_ / "bridge.json"),
            fmt::format(R"({{"port":{},"secret":"{}"}})", address_.port, address_.secret));

  // A new start means a new secret: a host holding the old one is turned away.
  Address old = address_;
  // The old server is destroyed before the next one starts in the same folder.
  server_.reset();
  StartServer();
  EXPECT_NE(address_.secret, old.secret);
  Peer stale(address_.port);
  // Handshake succeeding only means the line was sent. The server's refusal shows as the
  // connection being closed.
  ASSERT_TRUE(stale.Handshake(old.secret));
  EXPECT_TRUE(stale.Closed());
}

TEST_F(ServerTest, StartFailsWhenTheFolderCannotBeMade) {
  // A plain file where a folder is needed makes any path beneath it impossible to create.
  testing::Spit(home_.path() / "file", "x");
  auto started = Server::Start(home_.path() / "file" / "sub", {.clock = clock_});
  EXPECT_FALSE(started);
}

TEST_F(ServerTest, BadHandshakesAreClosedWithoutAWord) {
  StartServer();
  // Each case is the whole first line a host sends: not JSON, not an object, no secret, a secret
  // of the wrong type, or a wrong secret of either length.
  const std::string cases[] = {
      "hello\n",
      "[]\n",
      "{}\n",
      R"({"secret":42})"
      "\n",
      R"({"secret":"wrong"})"
      "\n",
      // One character short, and the right secret with one more.
      fmt::format(R"({{"secret":"{}"}})"
                  "\n",
                  address_.secret.substr(1)),
      fmt::format(R"({{"secret":"{}0"}})"
                  "\n",
                  address_.secret),
      // Endless first line.
      std::string(200 * 1024, 'x'),
  };
  // Each case uses a fresh connection, so one rejection cannot affect the next.
  for (const auto& first : cases) {
    Peer peer(address_.port);
    peer.Write(first);
    EXPECT_TRUE(peer.Closed()) << first.substr(0, 60);
    // A rejected peer never counts as connected, so every case starts from the same state.
    EXPECT_FALSE(server_->Connected());
  }
}

TEST_F(ServerTest, SilentClientIsClosedAtTheHandshakeDeadline) {
  StartServer();
  Peer silent(address_.port);
  Peer slow(address_.port);
  // Each accepted socket schedules its own handshake alarm. Waiting until both exist keeps the
  // Advance below from running before an alarm is armed.
  ASSERT_TRUE(Eventually([&] { return clock_->Pending() == 2; }));
  // At 1 ms before the deadline, neither alarm has fired yet.
  clock_->Advance(Server::kHandshakeDeadline - std::chrono::milliseconds(1));
  // Just in time still counts.
  ASSERT_TRUE(slow.Handshake(address_.secret));
  ASSERT_TRUE(Eventually([&] { return server_->Connected(); }));
  // Reaching the deadline exactly fires the silent peer's alarm.
  clock_->Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(silent.Closed());
  // The proven connection's deadline was dropped: it stays.
  clock_->Advance(seconds(60));
  EXPECT_TRUE(server_->Connected());
}

TEST_F(ServerTest, CallsAreMatchedToAnswersByNumber) {
  StartServer();
  // The peer has passed the handshake, so both calls below go straight out on it.
  auto peer = Connect();
  auto first = CallAsync("open", Json{{"url", "https://example.com"}});
  auto second = CallAsync("tabs", Json::object());
  auto a = peer->ReadJson();
  auto b = peer->ReadJson();
  ASSERT_TRUE(a && b);
  // The two calls run on separate threads, so their lines may arrive in either order. The swap
  // makes a the "open" call.
  if ((*a)["op"] != "open") std::swap(a, b);
  // Keys are written sorted (args, id, op) with no spaces. The id is read from the line itself
  // because numbering between the two threads is not fixed.
  EXPECT_EQ(EncodeJson(*a), R"({"args":{"url":"https://example.com"},"id":)" +
                                std::to_string((*a)["id"].get<int>()) + R"(,"op":"open"})");
  // Call numbers start at 1; notices and company lines use id 0.
  EXPECT_GE((*a)["id"].get<int>(), 1);
  EXPECT_NE((*a)["id"], (*b)["id"]);
  // Answered in the other order; the result comes back as it was written.
  peer->Write(fmt::format(R"({{"id":{},"ok":true,"result":[1,2]}})"
                          "\n",
                          (*b)["id"].get<int>()));
  // The result keys here are unsorted ("z" before "a") and id comes last. The expected text keeps
  // that order, so the result is handed back as raw text, not re-encoded.
  peer->Write(fmt::format(R"({{"ok":true,"result":{{"z":1,"a":{{"y":2.5}}}},"id":{}}})"
                          "\n",
                          (*a)["id"].get<int>()));
  auto opened = first.get();
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, R"({"z":1,"a":{"y":2.5}})");
  // value_or("?") turns a failed call into a mismatch instead of a crash.
  EXPECT_EQ(second.get().value_or("?"), "[1,2]");
}

TEST_F(ServerTest, AnswersAndTheirOutcomes) {
  struct Case {
    std::string answer;  // "ID" stands for the call's number
    Result<std::string> want;
  };
  // With no result, the outcome is an empty string. ok:false, or no ok at all, fails the call,
  // carrying the error text or an empty one.
  const Case cases[] = {
      {R"({"id":ID,"ok":true})", ""},
      {R"({"id":ID,"ok":true,"result":null})", "null"},
      {R"({"id":ID,"ok":true,"result":"text"})", "\"text\""},
      {R"({"id":ID,"ok":false})", Fail("")},
      {R"({"id":ID,"ok":false,"error":"no such tab"})", Fail("no such tab")},
      {R"({"id":ID})", Fail("")},
      // Invalid UTF-8 is read as the replacement character, not lost.
      {"{\"id\":ID,\"ok\":true,\"result\":\"a\xff\"}", "\"a\xef\xbf\xbd\""},
  };
  StartServer();
  auto peer = Connect();
  // The calls run one after another: each is answered in full before the next is made.
  for (const auto& c : cases) {
    auto call = CallAsync("snapshot", Json::object());
    auto sent = peer->ReadJson();
    ASSERT_TRUE(sent);
    std::string answer = c.answer;
    // Puts the number from the request just read in place of "ID"; for example, a call numbered 3
    // gets {"id":3,"ok":true}.
    answer.replace(answer.find("ID"), 2, std::to_string((*sent)["id"].get<int>()));
    peer->Write(answer + "\n");
    auto got = call.get();
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.answer;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.answer;
    } else {
      EXPECT_EQ(got.error().text(), c.want.error().text()) << c.answer;
    }
  }
}

TEST_F(ServerTest, BadLinesAndStrayAnswersAreSkipped) {
  StartServer();
  auto peer = Connect();
  auto call = CallAsync("back", Json::object());
  auto sent = peer->ReadJson();
  ASSERT_TRUE(sent);
  int id = (*sent)["id"];
  // Each line is skipped without ending the connection. They cover: not an object, an empty line,
  // an id that is a string, negative or fractional, a number no call holds, an unknown event, a
  // hello with a non-string browser, and the right id with an ok that is not a boolean.
  for (std::string line :
       {"not json", "[1,2]", "", "{\"id\":\"1\"}", "{\"id\":-1,\"ok\":true}",
        "{\"id\":1.5,\"ok\":true}", "{\"id\":999,\"ok\":true}", "{\"id\":0,\"op\":\"dance\"}",
        "{\"op\":\"hello\",\"browser\":7}", "{\"id\":ID,\"ok\":\"yes\"}"}) {
    if (auto at = line.find("ID"); at != std::string::npos) line.replace(at, 2, std::to_string(id));
    peer->Write(line + "\n");
  }
  // Only this well-formed answer settles the call; none of the lines above did.
  peer->Write(fmt::format(R"({{"id":{},"ok":true,"result":1}})"
                          "\n",
                          id));
  EXPECT_EQ(call.get().value_or("?"), "1");
  EXPECT_TRUE(server_->Connected());
}

TEST_F(ServerTest, CallThatOutlivesItsContextGivesUpAndTheLateAnswerIsDropped) {
  StartServer();
  auto peer = Connect();
  // WithCancel gives a context the test can end by itself, without moving the clock.
  Context ctx = Context::Background().WithCancel();
  auto call = CallAsync("wait", Json::object(), ctx);
  auto sent = peer->ReadJson();
  ASSERT_TRUE(sent);
  // Cancelled only after the request was read, so the call is known to be waiting for its answer.
  ctx.Cancel();
  auto got = call.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "the browser did not answer in time");
  // This answer arrives after the call gave up. It must be dropped, not given to the next call.
  peer->Write(fmt::format(R"({{"id":{},"ok":true}})"
                          "\n",
                          (*sent)["id"].get<int>()));
  // The next call gets the next number and its own answer.
  auto next = CallAsync("tabs", Json::object());
  auto again = peer->ReadJson();
  ASSERT_TRUE(again);
  // A number is not reused after its call gives up: the next call gets exactly one more.
  EXPECT_EQ((*again)["id"].get<int>(), (*sent)["id"].get<int>() + 1);
  peer->Write(fmt::format(R"({{"id":{},"ok":true,"result":2}})"
                          "\n",
                          (*again)["id"].get<int>()));
  EXPECT_EQ(next.get().value_or("?"), "2");
}

TEST_F(ServerTest, NewestConnectionWins) {
  StartServer();
  auto first = Connect();
  auto pending = CallAsync("snapshot", Json::object());
  // Reading the request makes sure the call is in flight on the first connection before the second
  // arrives.
  ASSERT_TRUE(first->ReadJson());
  // The second handshake replaces the first connection, which the server closes.
  auto second = Connect();
  EXPECT_TRUE(first->Closed());
  // The call that went out on the first connection can no longer be answered.
  auto lost = pending.get();
  ASSERT_FALSE(lost);
  // The error kind is ErrNoExtension, not the timeout seen when a context ends.
  EXPECT_TRUE(lost.error().Is(ErrNoExtension));
  auto call = CallAsync("tabs", Json::object());
  auto sent = second->ReadJson();
  ASSERT_TRUE(sent);
  second->Write(fmt::format(R"({{"id":{},"ok":true,"result":3}})"
                            "\n",
                            (*sent)["id"].get<int>()));
  EXPECT_EQ(call.get().value_or("?"), "3");
}

TEST_F(ServerTest, ExtensionLeavingMidCallFailsTheCall) {
  StartServer();
  auto peer = Connect();
  auto call = CallAsync("snapshot", Json::object());
  ASSERT_TRUE(peer->ReadJson());
  // The peer hangs up while the call is waiting for its answer.
  peer->Close();
  auto got = call.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNoExtension));
  // The server may see the disconnect a little after the call has failed, hence the wait.
  EXPECT_TRUE(Eventually([&] { return !server_->Connected(); }));
}

TEST_F(ServerTest, HelloRemembersTheBrowserAndSendsTheCompany) {
  struct Case {
    std::string origin;
    bool sent;
  };
  const Case cases[] = {
      {"https://acme.example", true},    {"http://127.0.0.1:8080", true},
      {"https://acme.example/", false},  {"https://acme.example/app", false},
      {"ftp://acme.example", false},     {"https://", false},
      {"acme.example", false},           {"", false},
      {"https://acme.example:x", false}, {"HTTPS://[::1]:443", true},
  };
  StartServer();
  auto peer = Connect();
  const std::string mark = "https://mark.example";
  // Outlives the loop: the callback stays with the server after it.
  int asked = 0;
  for (const auto& c : cases) {
    // The second hello's company shows that everything the first one caused came before it.
    asked = 0;
    server_->OnCompany(
        [&] { return Company{.origin = asked++ == 0 ? c.origin : mark, .device = "dev-7"}; });
    // The first hello names a browser; the second names none.
    peer->WriteLine(Json{{"op", "hello"}, {"browser", "firefox"}});
    peer->WriteLine(Json{{"op", "hello"}});
    auto company = [](const std::string& origin) {
      return fmt::format(R"({{"device":"dev-7","id":0,"op":"company","origin":"{}"}})", origin);
    };
    // A rejected origin sends nothing, so the next line read is already the second hello's mark.
    if (c.sent) {
      EXPECT_EQ(peer->ReadLine().value_or(""), company(c.origin)) << c.origin;
    }
    // Lines arrive in order, so reading mark here proves the first hello's line, if any, came
    // before it.
    EXPECT_EQ(peer->ReadLine().value_or(""), company(mark)) << c.origin;
  }
  // None of the loop's hellos has left a browser file; the final hello below is the first one
  // expected to write it.
  EXPECT_FALSE(fs::exists(dir_ / "browser"));

  // The last hello must not reach a callback that reads this test's locals while they go.
  server_->OnCompany(nullptr);
  peer->WriteLine(Json{{"id", 0}, {"op", "hello"}, {"browser", "edge"}});
  // The file is written on a server thread, so the test waits for it to appear.
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir_ / "browser"); }));
  // The file holds the browser name and a newline, with mode 0600.
  EXPECT_EQ(testing::Slurp(dir_ / "browser"), "edge\n");
  EXPECT_EQ(testing::Mode(dir_ / "browser"), 0600u);
}

TEST_F(ServerTest, StopFromTheExtensionReachesOnStop) {
  StartServer();
  std::promise<void> stopped;
  // The callback runs on a server thread; the promise carries the signal back to the test.
  server_->OnStop([&] { stopped.set_value(); });
  auto peer = Connect();
  peer->WriteLine(Json{{"id", 0}, {"op", "stop"}});
  // A bounded real-time wait, so a missing stop fails the test instead of hanging it.
  EXPECT_EQ(stopped.get_future().wait_for(seconds(20)), std::future_status::ready);
}

TEST_F(ServerTest, NotifyWithoutExtensionDoesNothing) {
  StartServer();
  server_->Notify("end");
  auto peer = Connect();
  server_->Notify("end");
  // A notice is a line with id 0 and the op as given, keys sorted.
  EXPECT_EQ(peer->ReadLine().value_or(""), R"({"id":0,"op":"end"})");
}

TEST_F(ServerTest, LaunchAtMostOnceAMinuteAndWaitTwentySeconds) {
  StartServer();
  // No extension: a browser is opened, then the call waits 20 seconds for it.
  auto first = CallAsync("tabs", Json::object());
  // With no extension, the call launches a browser and arms one alarm for its wait. Both must
  // exist before the clock moves.
  ASSERT_TRUE(Eventually([&] { return Launches() == 1 && clock_->Pending() == 1; }));
  // At 1 ms short of kLaunchWait the call is still waiting.
  clock_->Advance(Server::kLaunchWait - std::chrono::milliseconds(1));
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock_->Advance(std::chrono::milliseconds(1));
  auto got = first.get();
  ASSERT_FALSE(got);
  // The kind is ErrNotInstalled, because a browser was opened and still nothing connected.
  EXPECT_TRUE(got.error().Is(ErrNotInstalled));
  EXPECT_EQ(got.error().text(),
            "Orvane for Chrome did not connect: Chrome or Edge is open now, so the extension is "
            "probably not installed or is turned off there. It is added from Devices \u203a How "
            "to connect a computer");

  // Within the minute: no new launch, and past the 20 seconds it fails at once.
  clock_->Advance(seconds(10));
  auto soon = server_->Call(Context::Background(), "tabs", Json::object());
  EXPECT_TRUE(!soon && soon.error().Is(ErrNotInstalled));
  EXPECT_EQ(Launches(), 1u);
  clock_->Advance(seconds(30));  // exactly 60 seconds after the launch: still no new one
  soon = server_->Call(Context::Background(), "tabs", Json::object());
  EXPECT_TRUE(!soon && soon.error().Is(ErrNotInstalled));
  EXPECT_EQ(Launches(), 1u);

  // After the minute a new launch; the extension connects while the call waits.
  clock_->Advance(std::chrono::milliseconds(1));
  auto later = CallAsync("tabs", Json::object());
  ASSERT_TRUE(Eventually([&] { return Launches() == 2 && clock_->Pending() == 1; }));
  // Five seconds into the new wait, which is still running.
  clock_->Advance(seconds(5));
  // The extension connects while the call waits, and the waiting call goes out on the new
  // connection.
  auto peer = Connect();
  auto sent = peer->ReadJson();
  ASSERT_TRUE(sent);
  peer->Write(fmt::format(R"({{"id":{},"ok":true,"result":4}})"
                          "\n",
                          (*sent)["id"].get<int>()));
  EXPECT_EQ(later.get().value_or("?"), "4");
  std::lock_guard lock(mu_);
  // With no browser file, the order offered is "chrome" then "edge".
  EXPECT_EQ(launches_[0], (std::vector<std::string>{"chrome", "edge"}));
}

TEST_F(ServerTest, LaunchPrefersTheBrowserLastSeen) {
  MakeDirs(dir_).value();
  // The leading space and trailing newline do not stop "edge" from being recognized and offered
  // first.
  testing::Spit(dir_ / "browser", " edge\n");
  StartServer();
  Context ctx = Context::Background().WithCancel();
  auto call = CallAsync("tabs", Json::object(), ctx);
  ASSERT_TRUE(Eventually([&] { return Launches() == 1; }));
  // Cancelling ends the wait without advancing the clock; the error is still ErrNotInstalled.
  ctx.Cancel();
  auto got = call.get();
  EXPECT_TRUE(!got && got.error().Is(ErrNotInstalled));
  std::lock_guard lock(mu_);
  EXPECT_EQ(launches_[0], (std::vector<std::string>{"edge", "chrome"}));
}

TEST_F(ServerTest, NoBrowserToLaunch) {
  // Every launch fails here, so no browser is opened.
  StartServer([](const Context&, const std::vector<std::string>&) -> Status {
    return Fail("neither Chrome nor Edge is installed");
  });
  auto got = server_->Call(Context::Background(), "tabs", Json::object());
  ASSERT_FALSE(got);
  // With no launch possible, the call returns at once with ErrNoExtension rather than
  // ErrNotInstalled.
  EXPECT_TRUE(got.error().Is(ErrNoExtension));
  EXPECT_EQ(
      got.error().text(),
      "Orvane for Chrome is not connected: it needs to be installed, and Chrome or Edge open");
}

TEST_F(ServerTest, CloseStopsAcceptingButKeepsTheConnection) {
  StartServer();
  auto peer = Connect();
  // Close stops accepting new connections; the peer already connected is unaffected.
  ASSERT_TRUE(server_->Close());
  Peer late(address_.port);
  // A late peer may fail to connect, fail the handshake, or be closed right after it. Any of these
  // passes.
  EXPECT_FALSE(late.connected() && late.Handshake(address_.secret) && !late.Closed());
  server_->Notify("still");
  EXPECT_EQ(peer->ReadLine().value_or(""), R"({"id":0,"op":"still"})");
}

}  // namespace
}  // namespace orvane::bridge
