// The service end to end against relay_peer.py, a relay on the python3-websockets server that
// the test drives message by message: the hello and its renewals, calls through the real
// policy and tools, revocation, and a stop that leaves no task of the service behind.
#include "service/service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include "config/config.h"
#include "keys/keys.h"
#include "relay/peer.h"
#include "relay/relay.h"
#include "service/state.h"
#include "testing/files.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using orvane::testing::RelayPeer;
using namespace std::chrono_literals;

constexpr char kDevice[] = "dev-svc-1";

size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Run on a task of its own, on a clock of its own, so that every thread the service caused is
// gone once both have ended.
class Running {
 public:
  explicit Running(Options options)
      : ctx_(Context::Background(NewSystemClock()).WithCancel()),
        done_(std::async(std::launch::async,
                         [ctx = ctx_, options] { return service::Run(ctx, options); })) {}
  ~Running() {
    ctx_.Cancel();
    if (done_.valid()) done_.wait();
  }
  void Stop() { ctx_.Cancel(); }
  Status Result() {
    if (done_.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the service did not end";
      ctx_.Cancel();
    }
    return done_.get();
  }

 private:
  Context ctx_;
  std::future<Status> done_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key goes to the fallback file, never to a keyring of the machine running the tests.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DISPLAY");
    auto key = keys::Store::System().Generate(keys::kDeviceLabel);
    ASSERT_TRUE(key) << key.error().text();
    public_key_ = key->PublicText();
    fs::create_directories(Folder());
    orvane::testing::Spit(Folder() / "note.txt", "hello\n");
  }

  fs::path Folder() const { return home_.path() / "Orvane"; }

  void Pair(const std::string& relay_url, int level = 1) {
    config::Config c{.server = "http://127.0.0.1:1",
                     .device_id = kDevice,
                     .relay_url = relay_url,
                     .level = level,
                     .folders = std::vector<std::string>{Folder().string()}};
    ASSERT_TRUE(config::Save(c));
  }

  // Challenge, auth and ready on the next connection; returns its number.
  int Connect(RelayPeer& peer, std::string_view nonce = "nonce-1") {
    Json open = peer.Expect("open");
    EXPECT_EQ(open.value("path", ""), std::string("/d/") + kDevice + "/connect");
    int conn = open.value("conn", 0);
    peer.Challenge(conn, nonce);
    Json auth = peer.Expect("message");
    EXPECT_EQ(auth.value("signature_ok", false), true) << auth.dump();
    peer.Send(conn, R"({"type":"ready"})");
    return conn;
  }

  // The next message of `type`, skipping others.
  static Json Await(RelayPeer& peer, std::string_view type) {
    for (int i = 0; i < 20; ++i) {
      Json m = peer.ExpectMessage();
      if (m.is_null()) return m;
      if (m.value("type", "") == type) return m;
    }
    ADD_FAILURE() << "no " << type << " message";
    return nullptr;
  }

  // Sends a call and returns its result message.
  static Json CallTool(RelayPeer& peer, int conn, std::string_view id, std::string_view name,
                       const Json& arguments, int level = 3) {
    Json call = {{"type", "call"},
                 {"id", id},
                 {"payload",
                  {{"params", {{"name", name}, {"arguments", arguments}}},
                   {"level", level},
                   {"approval", nullptr}}}};
    peer.Send(conn, call.dump());
    Json result = Await(peer, "result");
    EXPECT_EQ(result.value("id", ""), id) << result.dump();
    return result;
  }

  orvane::testing::TempHome home_;
  std::string public_key_;
};

TEST_F(ServiceTest, AnnouncesServesAndStopsWithoutLeavingTasks) {
  RelayPeer peer({.public_key = public_key_});
  Pair(peer.url() + "//");
  // Whatever the process keeps for itself (the keychain's library) is there before counting.
  (void)keys::Store::System().Load(keys::kDeviceLabel);
  // So is the helper thread that a sanitizer's runtime starts with the first thread.
  std::thread([] {}).join();
  size_t before = Threads();

  auto log = std::make_shared<std::vector<std::string>>();
  auto log_mu = std::make_shared<std::mutex>();
  {
    Running service({.version = "9.9.9", .log = [log, log_mu](std::string_view line) {
                       std::lock_guard lock(*log_mu);
                       log->emplace_back(line);
                     }});
    int conn = Connect(peer);
    Json hello = Await(peer, "hello");
    EXPECT_EQ(hello, Json::parse(R"({"type":"hello","level":1,"version":"9.9.9","session":null})"));

    // A level changed by another process reaches the relay as a new hello.
    ASSERT_TRUE(config::SetLevel(3));
    EXPECT_EQ(Await(peer, "hello").value("level", 0), 3);

    // Calls go through the policy to the file tools.
    Json listed = CallTool(peer, conn, "c1", "files.list", {{"path", "~/Orvane"}});
    ASSERT_TRUE(listed.contains("result")) << listed.dump();
    EXPECT_NE(listed["result"].dump().find("note.txt"), std::string::npos) << listed.dump();
    Json outside = CallTool(peer, conn, "c2", "files.read", {{"path", "/etc/hostname"}});
    EXPECT_TRUE(outside.contains("error")) << outside.dump();
    // Without a session manager there are no control sessions and no stream.
    Json session = CallTool(peer, conn, "c3", "session.end", Json::object());
    EXPECT_EQ(session["result"], Json({{"ended", false}})) << session.dump();
    peer.Send(conn, R"({"type":"watch","on":true})");
    EXPECT_EQ(Await(peer, "watching").value("state", ""), "no-session");

    service.Stop();
    EXPECT_TRUE(service.Result());
    EXPECT_EQ(peer.Expect("closed").value("conn", 0), conn);
  }
  {
    std::lock_guard lock(*log_mu);
    EXPECT_NE(std::find(log->begin(), log->end(), "Connected. Orvane can reach this computer."),
              log->end());
  }
  // Every task the service started has ended with it, the bridge listener included.
  for (int i = 0; i < 100 && Threads() > before; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_LE(Threads(), before);
}

TEST_F(ServiceTest, RevocationEndsTheService) {
  RelayPeer peer({.public_key = public_key_});
  Pair(peer.url());
  Running service({.version = "1.0.0"});
  int conn = Connect(peer);
  Await(peer, "hello");
  peer.Close(conn, 4003);
  Status result = service.Result();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(relay::ErrRevoked));
}

TEST_F(ServiceTest, RefusesToStartWithoutPairingOrKey) {
  auto ctx = Context::Background();
  Status unpaired = service::Run(ctx, {.version = "1.0.0"});
  ASSERT_FALSE(unpaired);
  EXPECT_TRUE(unpaired.error().Is(ErrNotPaired));

  Pair("http://127.0.0.1:1");
  keys::Store::System().Delete(keys::kDeviceLabel);
  Status keyless = service::Run(ctx, {.version = "1.0.0"});
  ASSERT_FALSE(keyless);
  EXPECT_TRUE(keyless.error().Is(keys::ErrNoKey)) << keyless.error().text();
}

TEST_F(ServiceTest, UnreachableRelayIsRetriedUntilStopped) {
  int port;
  {
    RelayPeer gone;
    port = gone.port();
  }
  Pair("http://127.0.0.1:" + std::to_string(port));
  auto lines = std::make_shared<std::promise<std::string>>();
  auto once = std::make_shared<std::once_flag>();
  Running service({.version = "1.0.0", .log = [lines, once](std::string_view line) {
                     std::call_once(*once, [&] { lines->set_value(std::string(line)); });
                   }});
  auto first = lines->get_future();
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), "Connection lost; retrying in 1s.");
  service.Stop();
  EXPECT_TRUE(service.Result());
}

// Files another process damages, deletes or blocks while the service runs.
TEST_F(ServiceTest, SurvivesDamagedFiles) {
  RelayPeer peer({.public_key = public_key_});
  Pair(peer.url());
  fs::path data = home_.path() / ".orvane";
  // The bridge cannot write its address, and the index file is not an index.
  fs::create_directories(data / "bridge.json");
  fs::create_directories(data / "index");
  orvane::testing::Spit(data / "index" / "index.gob", "\xc1not msgpack");

  auto manager = std::make_shared<session::Manager>(
      session::Manager::Options{.clock = orvane::testing::ManualClock::Make()});
  manager->StartPlanned("browse", 10min, false, std::nullopt);
  Running service({.version = "1.0.0", .session = manager});
  int conn = Connect(peer);
  Await(peer, "hello");

  fs::path file = home_.path() / "Library" / "Application Support" / "Orvane Link" / "config.json";
  std::string good = orvane::testing::Slurp(file);
  orvane::testing::Spit(file, "{damaged");
  Json browser = CallTool(peer, conn, "b1", "browser", {{"action", "tabs"}});
  EXPECT_TRUE(browser.contains("error")) << browser.dump();
  fs::remove(file);
  Json unpaired = CallTool(peer, conn, "u1", "files.list", {{"path", "~/Orvane"}});
  EXPECT_TRUE(unpaired.contains("error")) << unpaired.dump();

  // The next good file is read as if nothing had happened.
  orvane::testing::Spit(file, good);
  ASSERT_TRUE(config::SetLevel(3));
  EXPECT_EQ(Await(peer, "hello").value("level", 0), 3);
  Json browser_again = CallTool(peer, conn, "b2", "browser", {{"action", "tabs"}});
  EXPECT_EQ(browser_again.value("error", ""), "Orvane for Chrome is not available on this computer");
  Json search = CallTool(peer, conn, "s1", "files.search", {{"query", "note"}});
  ASSERT_TRUE(search.contains("result")) << search.dump();
  EXPECT_NE(search["result"].dump().find("note.txt"), std::string::npos) << search.dump();
  service.Stop();
  EXPECT_TRUE(service.Result());
}

TEST_F(ServiceTest, SessionsAreAnnouncedAndTheHooksPutBack) {
  RelayPeer peer({.public_key = public_key_});
  Pair(peer.url());
  auto clock = orvane::testing::ManualClock::Make();
  auto ended = std::make_shared<std::vector<std::string>>();
  auto manager = std::make_shared<session::Manager>(session::Manager::Options{
      .clock = clock, .on_end = [ended](std::string_view why) { ended->emplace_back(why); }});
  {
    Running service({.version = "1.0.0", .session = manager});
    int conn = Connect(peer);
    EXPECT_TRUE(Await(peer, "hello")["session"].is_null());
    manager->StartPlanned("look", 10min, true, std::nullopt);
    Json started = Await(peer, "hello");
    EXPECT_EQ(started["session"]["files"], true) << started.dump();
    peer.Send(conn, R"({"type":"watch","on":true})");
    // No display in this test: the stream is allowed but cannot capture.
    EXPECT_EQ(Await(peer, "watching").value("state", ""), "unavailable");
    EXPECT_TRUE(manager->End(session::kEndDone));
    EXPECT_TRUE(Await(peer, "hello")["session"].is_null());
    EXPECT_EQ(*ended, std::vector<std::string>{"done"});
    service.Stop();
    EXPECT_TRUE(service.Result());
  }
  // Back to the owner's own hook alone.
  manager->StartPlanned("again", 10min, false, std::nullopt);
  EXPECT_TRUE(manager->End(session::kEndDone));
  EXPECT_EQ(ended->size(), 2u);
}

TEST(StateTest, HelloAndAllowance) {
  orvane::testing::TempHome home;
  auto clock = orvane::testing::ManualClock::Make();
  SystemTime now = clock->Now();
  Options headless{.version = "2.0.0"};
  // Not paired: level 1; no session and no pause.
  EXPECT_EQ(HelloNow(headless, now), (relay::Hello{.level = 1, .version = "2.0.0"}));
  EXPECT_EQ(Allowance(headless, now), "no-session");

  auto manager = std::make_shared<session::Manager>(session::Manager::Options{.clock = clock});
  session::Plan plan{.id = "p", .home = "/h", .commands = {"ls"}};
  session::Session s = manager->StartPlanned("x", 5min, false, plan);
  Options desk{.version = "2.0.0", .session = manager};
  SystemTime pause_end = now + 1h;
  desk.paused_until = [&] { return pause_end; };
  relay::Hello hello = HelloNow(desk, now);
  ASSERT_TRUE(hello.session);
  EXPECT_EQ(hello.session->until, s.until);
  EXPECT_EQ(hello.session->plan, (relay::HelloPlan{.home = "/h", .commands = {"ls"}}));
  EXPECT_EQ(hello.paused, pause_end);
  EXPECT_EQ(Allowance(desk, now), "paused");
  // A pause that has ended is no pause.
  pause_end = now - 1s;
  EXPECT_FALSE(HelloNow(desk, now).paused);
  EXPECT_EQ(Allowance(desk, now), "");
}

}  // namespace
}  // namespace orvane::service
