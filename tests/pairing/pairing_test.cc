/*
 * Tests device pairing, unpairing, code cleaning and computer naming. FakeService is a local HTTP
 * server that answers the registration POST, unpairing DELETEs and a scripted list of status
 * polls. PairOnClock runs Pair on another thread and moves the manual clock on whenever pairing is
 * waiting, so poll intervals and the deadline pass without real waiting. The pairing tests check
 * the phrases shown, the saved configuration and its mode, the audit record and the signed poll
 * addresses; the unpair tests check that local state is removed whatever the network does. The
 * name tests drive ComputerName with small shell scripts standing in for scutil.
 */
#include "pairing/pairing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "pairing/internal/name.h"
#include "phrase/phrase.h"
#include "testing/files.h"
#include "testing/http_server.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::pairing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpAnswer;
using testing::HttpRequest;
using testing::HttpServer;
using testing::ManualClock;
using testing::Reply;
using testing::Slurp;

// Only ASCII 0 to 9 survive; spaces, dashes, letters and digits of other scripts are all dropped,
// so "abc1d2" becomes "12".
TEST(CleanCodeTest, KeepsTheAsciiDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"123456", "123456"},
      {" 123-456\n", "123456"},
      {"12 34 56", "123456"},
      {"abc1d2", "12"},
      {"\u0661\u0662\u0663\u0664\u0665\u0666", ""},  // other scripts' digits are dropped
      {"\uff11\uff12\uff13", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanCode(in), want) << in;
}

const char kApprover[] =
    R"({"credentialId":"cred-1","key":{"kty":"EC","crv":"P-256","x":"abc","y":"def"},)"
    R"("rpId":"orvane.com","origin":"https://acme.orvane.com"})";

// Builds a poll answer; approver adds the phone's passkey details and relay adds a relay address,
// e.g. Status("waiting", false) is just {"status":"waiting"}.
std::string Status(std::string_view status, bool approver = true, bool relay = false) {
  std::string out = fmt::format(R"({{"status":"{}")", status);
  if (approver) out += std::string(R"(,"approver":)") + kApprover;
  if (relay) out += R"(,"relayUrl":"wss://relay.orvane.com")";
  return out + "}";
}

// A service that registers every code as "dev-1" and answers the polls in turn; the last
// answer repeats.
class FakeService {
 public:
  // Registration answers 200 with device id "dev-1" unless a test passes its own answer.
  explicit FakeService(std::vector<HttpAnswer> polls,
                       HttpAnswer registration = Reply(200, R"({"deviceId":"dev-1"})"))
      : polls_(std::move(polls)),
        registration_(std::move(registration)),
        server_([this](const HttpRequest& r) { return Answer(r); }) {}

  std::string url() const { return server_.url(); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  int polls() const { return count_; }

 private:
  // POST is registration and DELETE is unpairing; any other method is a poll, counted and answered
  // from the list with the index clamped, so with two answers the fourth poll gets the second.
  HttpAnswer Answer(const HttpRequest& r) {
    if (r.method == "POST") return registration_;
    if (r.method == "DELETE") return Reply(204, "");
    int i = count_++;
    // With no scripted polls every poll gets 404.
    return polls_.empty() ? Reply(404, "") : polls_[std::min<size_t>(i, polls_.size() - 1)];
  }

  std::vector<HttpAnswer> polls_;
  HttpAnswer registration_;
  // Atomic because the test reads polls() while requests are being answered.
  std::atomic<int> count_{0};
  // Declared last so it starts only after polls_ and registration_ exist and is stopped first on
  // destruction.
  HttpServer server_;
};

class PairTest : public ::testing::Test {
 protected:
  Options Opts() {
    Options o;
    o.keys = keys::Store({.keychain = nullptr, .dir = nullptr});
    // The apostrophe and quotes check that the name is escaped in the registration JSON.
    o.computer_name = [] { return "Ana's \"Mac\""; };
    o.clock = clock_;
    o.poll_interval = 50ms;
    o.deadline = 10s;
    return o;
  }

  // Pairs on a thread of its own, on the test's clock: each time pairing waits for its poll
  // interval (a wake-up scheduled beside the deadline) the clock moves on by the interval.
  // While `hung` holds, pairing waits on a request that never ends; the clock moves on then
  // too, towards the deadline.
  Result<config::Config> PairOnClock(const Context& ctx, const std::string& server,
                                     std::string_view code, const PhraseFn& on_phrase,
                                     const Options& o, std::function<bool()> hung = nullptr) {
    // Pair runs on its own thread because the manual clock only moves when this loop advances it;
    // get waits for the thread, so the captures by reference stay valid.
    auto done =
        std::async(std::launch::async, [&] { return Pair(ctx, server, code, on_phrase, o); });
    // Checks every millisecond of real time; without advancing, a pairing waiting on the clock
    // would never finish.
    while (done.wait_for(1ms) != std::future_status::ready) {
      if ((hung && hung()) || clock_->Pending() >= 2) clock_->Advance(o.poll_interval);
    }
    return done.get();
  }
  Result<config::Config> PairOnClock(const std::string& server, std::string_view code,
                                     const PhraseFn& on_phrase, const Options& o) {
    return PairOnClock(Context::Background(clock_), server, code, on_phrase, o);
  }
  fs::path Support() { return home_.path() / "Library" / "Application Support" / "Orvane Link"; }
  fs::path ConfigFile() { return Support() / "config.json"; }
  fs::path KeyFile() { return Support() / "device.key"; }
  std::string AuditLog() { return Slurp(home_.path() / ".orvane" / "audit.log"); }
  std::string PublicKey() { return (*Opts().keys).Load(keys::kDeviceLabel)->PublicText(); }

  // Checks that a signed address carries a good signature of `prefix` + the time stamp, and
  // that the time stamp is `at` in milliseconds.
  void ExpectSigned(const HttpRequest& r, const std::string& prefix, SystemTime at) {
    EXPECT_EQ(r.path, "/api/link/pair/dev-1");
    std::smatch m;
    // A 13-digit millisecond time stamp and an 86-character base64url signature.
    ASSERT_TRUE(std::regex_match(r.query, m, std::regex("ts=([0-9]{13})&sig=([A-Za-z0-9_-]{86})")))
        << r.query;
    EXPECT_EQ(std::stoll(m[1]),
              std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
    // The signature must verify against the device's own public key.
    EXPECT_TRUE(keys::Verify(PublicKey(), prefix + m[1].str(), m[2].str())) << r.query;
  }

  testing::TempHome home_;
  std::shared_ptr<ManualClock> clock_ = ManualClock::Make();
};

TEST_F(PairTest, PairsAndWritesTheConfiguration) {
  // Only the eighth answer ends pairing; the ones before check that bad bodies, non-200 statuses,
  // non-string statuses and refusals are polled past rather than failing.
  FakeService service({
      Reply(200, Status("waiting", false)),
      Reply(200, "not json"),
      Reply(500, Status("active", true, true)),  // not 200: skipped
      Reply(200, R"({"status":5})"),
      Reply(200, Status("confirming", false)),  // no passkey yet: nothing to show
      Reply(200, Status("confirming")),
      Reply(200, Status("refused")),
      Reply(200, Status("active", true, true)),
  });
  std::vector<std::string> phrases;
  // The trailing slashes on the address and the spaces and dash around the code must not reach the
  // request or the saved server.
  auto got = PairOnClock(
      service.url() + "//", " 123-456\n", [&](const std::string& w) { phrases.push_back(w); },
      Opts());
  ASSERT_TRUE(got) << got.error().text();

  std::string pub = PublicKey();
  phrase::Key key{.kty = "EC", .crv = "P-256", .x = "abc", .y = "def"};
  // Exactly one phrase: from the "confirming" answer that first carries the passkey, made from the
  // device's public key and that passkey.
  EXPECT_THAT(phrases, ::testing::ElementsAre(phrase::Phrase(pub, "cred-1", key)));

  config::Config want;
  want.server = service.url();
  want.device_id = "dev-1";
  want.relay_url = "wss://relay.orvane.com";
  want.approver = {.credential_id = "cred-1",
                   .key = key,
                   .rp_id = "orvane.com",
                   .origin = "https://acme.orvane.com"};
  want.level = 1;
  want.folders = std::vector<std::string>{(home_.path() / "Orvane").string()};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(**config::Load(), want);
  // The configuration file is readable and writable by its owner only.
  EXPECT_EQ(testing::Mode(ConfigFile()), 0600);
  EXPECT_TRUE(fs::is_directory(home_.path() / "Orvane"));
  EXPECT_TRUE(std::regex_match(
      AuditLog(), std::regex(R"(\{"action":"paired","at":"[0-9T:-]+Z","device":"dev-1"\}\n)")))
      << AuditLog();

  auto reqs = service.requests();
  // One registration POST plus eight polls, one per scripted answer.
  ASSERT_EQ(reqs.size(), 9u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/link/pair");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].body, R"({"code":"123456","publicKey":")" + pub +
                              R"(","name":"Ana's \"Mac\"","os":"macos"})");
  for (size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "GET");
    // Each poll comes one interval after the one before.
    ExpectSigned(reqs[i], "dev-1.", ManualClock::kStart + 50ms * i);
  }
}

TEST_F(PairTest, StraightFromWaitingToActive) {
  FakeService service(
      {Reply(200, Status("waiting", false)), Reply(200, Status("active", true, true))});
  int shown = 0;
  auto got = PairOnClock(
      service.url(), "654321", [&](const std::string&) { ++shown; }, Opts());
  ASSERT_TRUE(got) << got.error().text();
  // No "confirming" answer came, yet the phrase is still shown once before pairing completes on
  // "active".
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(service.polls(), 2);
}

TEST_F(PairTest, WrongCodesFailBeforeAnyRequest) {
  FakeService service({});
  // Too short, too long, empty, letters, five digits after cleaning, and non-ASCII digits.
  for (const char* code :
       {"12345", "1234567", "", "abcdef", "12 34 5", "\u0661\u0662\u0663\u0664\u0665\u0666"}) {
    auto got = PairOnClock(service.url(), code, nullptr, Opts());
    ASSERT_FALSE(got) << code;
    EXPECT_TRUE(got.error().Is(ErrCode));
    EXPECT_EQ(got.error().text(), "that code is wrong or has expired; start again in Orvane");
  }
  // No key is made and nothing is sent for a wrong code.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(fs::exists(KeyFile()));
}

TEST_F(PairTest, RegistrationFailures) {
  int closed_port;
  {
    // The server is destroyed at the end of the block, leaving a port with nothing listening.
    HttpServer gone([](const HttpRequest&) { return Reply(200, ""); });
    closed_port = gone.port();
  }
  struct Case {
    std::string name;
    HttpAnswer answer;
    std::string want;  // empty: ErrCode
  };
  // Refusals, errors and redirects count as a wrong code; bad bodies and unusable ids get their
  // own messages; transport failures report the address as unreachable.
  const Case cases[] = {
      {"refused", Reply(404, R"({"deviceId":"dev-1"})"), ""},
      {"server error", Reply(500, ""), ""},
      {"redirect", Reply(302, "", "Location: /elsewhere\r\n"), ""},
      {"garbage", Reply(200, "<html>"), "the service's pairing answer is not valid JSON"},
      {"a list", Reply(200, "[]"), "the service's pairing answer is not a JSON object"},
      {"no id", Reply(200, R"({"deviceId":5})"), "the service's pairing answer has no device id"},
      {"path in id", Reply(200, R"({"deviceId":"../admin"})"),
       "the service sent an unusable device id"},
      {"query in id", Reply(200, R"({"deviceId":"a?b"})"),
       "the service sent an unusable device id"},
      {"empty id", Reply(200, R"({"deviceId":""})"), "the service sent an unusable device id"},
      {"dots", Reply(200, R"({"deviceId":".."})"), "the service sent an unusable device id"},
      {"garbage bytes", {"\x01\x02\x03\r\n\r\n"}, "not reachable"},
      {"never answers", {"", true}, "not reachable"},
      {"never ends", {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{", true}, "not reachable"},
  };
  Options o = Opts();
  // Bounds how long a registration that never answers or never ends can take.
  o.register_limits.total = 300ms;
  for (const auto& c : cases) {
    FakeService service({Reply(200, Status("active", true, true))}, c.answer);
    auto got = PairOnClock(service.url(), "123456", nullptr, o);
    ASSERT_FALSE(got) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(got.error().Is(ErrCode)) << c.name << ": " << got.error().text();
    } else if (c.want == "not reachable") {
      EXPECT_EQ(got.error().text(), "Orvane is not reachable at " + service.url()) << c.name;
    } else {
      EXPECT_EQ(got.error().text(), c.want) << c.name;
    }
    // A failed registration never starts polling.
    EXPECT_EQ(service.polls(), 0) << c.name;
    EXPECT_FALSE(fs::exists(ConfigFile())) << c.name;
    EXPECT_TRUE(fs::exists(KeyFile())) << c.name;  // the new key stays
  }
  // The trailing slash is dropped from the address in the message.
  std::string url = fmt::format("http://127.0.0.1:{}/", closed_port);
  auto down = PairOnClock(url, "123456", nullptr, o);
  EXPECT_EQ(down.error().text(),
            fmt::format("Orvane is not reachable at http://127.0.0.1:{}", closed_port));
}

// An "active" answer without the phone's passkey showed no phrase and could never check an
// approval: it is refused and nothing is written.
TEST_F(PairTest, ActiveWithoutApproverIsRefused) {
  FakeService service(
      {Reply(200, Status("waiting", false)), Reply(200, Status("active", false, true))});
  int shown = 0;
  auto got = PairOnClock(
      service.url(), "123456", [&](const std::string&) { ++shown; }, Opts());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNoApprover)) << got.error().text();
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_FALSE(fs::exists(home_.path() / ".orvane" / "audit.log"));
}

// Polls that never see "active" — or never get an answer — end at the deadline.
TEST_F(PairTest, TimesOutAtTheDeadline) {
  Options o = Opts();
  // Each case must run past 400 ms; while a poll is in flight the hung callback keeps the clock
  // moving even though pairing is not waiting on a timer.
  o.deadline = 400ms;
  for (HttpAnswer poll : {Reply(200, Status("waiting", false)), Reply(200, Status("refused")),
                          HttpAnswer{"", true}}) {
    FakeService service({poll});
    SystemTime start = clock_->Now();
    int shown = 0;
    auto got = PairOnClock(
        Context::Background(clock_), service.url(), "123456", [&](const std::string&) { ++shown; },
        o, [&] { return service.polls() > 0; });
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrTimedOut));
    EXPECT_EQ(got.error().text(), "pairing timed out; start again in Orvane");
    EXPECT_GE(clock_->Now() - start, 400ms);
    // The "refused" answers carry a passkey, so at most one phrase may be shown before the
    // deadline.
    EXPECT_LE(shown, 1);
    EXPECT_FALSE(fs::exists(ConfigFile()));
    EXPECT_FALSE(fs::exists(home_.path() / ".orvane" / "audit.log"));
  }
}

TEST_F(PairTest, CallerCancels) {
  for (HttpAnswer poll : {Reply(200, Status("waiting", false)), HttpAnswer{"", true}}) {
    FakeService service({poll});
    Context ctx = Context::Background(clock_).WithCancel();
    // The caller cancels while pairing waits: for the next poll, or on a poll that hangs.
    auto got = PairOnClock(ctx, service.url(), "123456", nullptr, Opts(), [&] {
      // Cancels once pairing is waiting for its next poll or has a poll in flight; returning false
      // leaves clock advancing to the pending check.
      if (clock_->Pending() >= 2 || service.polls() > 0) ctx.Cancel();
      return false;
    });
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrCanceled)) << got.error().text();
    EXPECT_FALSE(fs::exists(ConfigFile()));
  }
}

// A save that fails is reported, and no configuration is left behind.
TEST_F(PairTest, SaveFailure) {
  FakeService service({Reply(200, Status("active", true, true))});
  fs::create_directories(Support());
  // Generating the key first creates the support folder before pairing runs.
  auto key = Opts().keys->Generate(keys::kDeviceLabel);  // the folder exists before pairing
  ASSERT_TRUE(key);
  // A non-empty directory at the file's path means it cannot be replaced.
  fs::create_directories(ConfigFile() / "blocker");  // config.json cannot be replaced
  auto got = PairOnClock(service.url(), "123456", nullptr, Opts());
  ASSERT_FALSE(got);
  EXPECT_FALSE(fs::is_regular_file(ConfigFile()));
  // Only the key and the blocking directory remain, so the failed save left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(Support()), fs::directory_iterator()), 2);
}

class UnpairTest : public PairTest {
 protected:
  // Sets up a paired state: a level 2 configuration, a device key, an approvals file and a search
  // index.
  void Paired(const std::string& server) {
    config::Config c;
    c.server = server;
    c.device_id = "dev-1";
    c.level = 2;
    ASSERT_TRUE(config::Save(c));
    ASSERT_TRUE(Opts().keys->Generate(keys::kDeviceLabel));
    testing::Spit(Support() / "approvals.json", "{}");
    fs::create_directories(home_.path() / ".orvane" / "index");
    testing::Spit(home_.path() / ".orvane" / "index" / "index.gob", "x");
  }
  void ExpectForgotten() {
    for (const fs::path& p : {ConfigFile(), KeyFile(), Support() / "approvals.json",
                              home_.path() / ".orvane" / "index"}) {
      EXPECT_FALSE(fs::exists(p)) << p;
    }
    // The data folder is kept even after its contents are removed.
    EXPECT_TRUE(fs::exists(home_.path() / ".orvane" / "audit.log.lock") ||
                fs::exists(home_.path() / ".orvane"));  // the data folder itself stays
  }
};

TEST_F(UnpairTest, TellsTheServiceAndForgets) {
  FakeService service({});
  Paired(service.url());
  std::string pub = PublicKey();
  ASSERT_TRUE(Unpair(Opts()));
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].body, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(reqs[0].query, m, std::regex("ts=([0-9]+)&sig=(.+)")));
  // The DELETE is signed over "unpair.", the device id, a dot and the time stamp.
  EXPECT_TRUE(keys::Verify(pub, "unpair.dev-1." + m[1].str(), m[2].str()));
  EXPECT_TRUE(std::regex_match(
      AuditLog(), std::regex(R"(\{"action":"unpaired","at":"[0-9T:-]+Z","device":"dev-1"\}\n)")))
      << AuditLog();
  ExpectForgotten();
}

TEST_F(UnpairTest, NeverFailsBecauseOfTheNetwork) {
  Options o = Opts();
  o.unpair_limits.total = 300ms;
  // A server error, an invalid reply and a reply that never ends each still count as success,
  // after exactly one request.
  for (HttpAnswer answer : {Reply(500, "x"), HttpAnswer{"garbage"}, HttpAnswer{"", true}}) {
    HttpServer server([&](const HttpRequest&) { return answer; });
    Paired(server.url());
    ASSERT_TRUE(Unpair(o));
    EXPECT_EQ(server.requests().size(), 1u);
    ExpectForgotten();
  }
  // An address with nothing to answer is handled the same way.
  Paired("http://127.0.0.1:1");
  ASSERT_TRUE(Unpair(o));
  ExpectForgotten();
}

TEST_F(UnpairTest, WithoutKeyOrPairing) {
  // Paired but the key is gone: no request, but the record is written.
  FakeService service({});
  Paired(service.url());
  fs::remove(KeyFile());
  ASSERT_TRUE(Unpair(Opts()));
  EXPECT_TRUE(service.requests().empty());
  EXPECT_NE(AuditLog().find(R"("action":"unpaired")"), std::string::npos);
  ExpectForgotten();

  // Not paired: no request, no record, and still everything local is removed.
  fs::remove(home_.path() / ".orvane" / "audit.log");
  Paired(service.url());
  fs::remove(ConfigFile());
  ASSERT_TRUE(Unpair(Opts()));
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(fs::exists(home_.path() / ".orvane" / "audit.log"));
  ExpectForgotten();

  // A damaged configuration counts as not paired.
  Paired(service.url());
  testing::Spit(ConfigFile(), "{");
  ASSERT_TRUE(Unpair(Opts()));
  EXPECT_TRUE(service.requests().empty());
  ExpectForgotten();

  // Nothing at all: nothing to do, no error.
  ASSERT_TRUE(Unpair(Opts()));
}

TEST_F(UnpairTest, RemovalErrorsAreReported) {
  FakeService service({});
  Paired(service.url());
  fs::remove(Support() / "approvals.json");
  // A non-empty directory in place of the file makes its removal fail.
  fs::create_directories(Support() / "approvals.json" / "x");
  auto got = Forget(Opts());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("approvals.json"), std::string::npos) << got.error().text();
  // The configuration and the key are removed before the approvals file, so they are already gone
  // when the error is returned.
  EXPECT_FALSE(fs::exists(ConfigFile()));  // removed before the failure
  EXPECT_FALSE(fs::exists(KeyFile()));
}

TEST(NameTest, ComputerName) {
  testing::TempDir dir;
  // Writes an executable shell script into the temporary folder and returns its path.
  auto script = [&](const std::string& name, const std::string& body) {
    fs::path p = dir.path() / name;
    testing::Spit(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  auto host = [] { return Result<std::string>("studio.local"); };
  struct Case {
    std::string scutil;
    std::string want;
  };
  const Case cases[] = {
      {script("ok", R"(test "$1 $2" = "--get ComputerName" && printf '  Ana’s MacBook \n\n')"),
       "Ana’s MacBook"},
      {script("fails", "echo name; exit 1"), "studio"},
      {script("empty", "printf ' \\n'"), "studio"},
      {(dir.path() / "missing").string(), "studio"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComputerName({.scutil = c.scutil, .host_name = host}), c.want) << c.scutil;
  }
  // A command that hangs is given up after 3 seconds, with everything it started.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ComputerName({.scutil = script("hangs", "sleep 30 & sleep 30"), .host_name = host}),
            "studio");
  // The 20 s bound is well under the 30 s sleeps, so both the script and the sleep it left running
  // in the background must have been stopped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(NameTest, ShortHostName) {
  const std::pair<std::string, std::string> cases[] = {
      {"studio.local", "studio"},     {".local", ""},       {"a.local", "a"}, {"local", "local"},
      {"x.localhost", "x.localhost"}, {"studio", "studio"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ShortHostName(in), want) << in;
}

}  // namespace
}  // namespace orvane::pairing
