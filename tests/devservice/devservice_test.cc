// The program pairs and unpairs with the local stand-in for the service, as a new user
// would: the real executable, the real 2-second polling, the stand-in checking every
// request on its side.
#include "devservice/devservice.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "base/base64.h"
#include "base/json.h"
#include "http/http.h"
#include "keys/keys.h"
#include "pairing/pairing.h"
#include "phrase/phrase.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::devservice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Mode;
using testing::Slurp;

struct Outcome {
  int status;
  std::string out, err;
};

class DevServiceTest : public ::testing::Test {
 protected:
  // Runs before every test, so each child started later by std::system inherits an environment
  // without these two variables.
  void SetUp() override {
    // The key goes to the fallback file, never to a keyring of the machine running the tests.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  std::unique_ptr<Server> Start(Options o) {
    auto server = Server::Start(std::move(o));
    EXPECT_TRUE(server) << server.error().text();
    return std::move(*server);
  }

  // Runs the real executable through the shell with args appended as given, so any quoting is the
  // caller's job. The input is written to a file and fed as stdin. stdout and stderr go to files
  // in the temporary home that each call overwrites, so an Outcome holds only that run's output.
  // The status is the process's exit code taken from the system() result.
  Outcome Link(const std::string& args, const std::string& input = "") {
    fs::path in = home_.path() / "in", out = home_.path() / "out", err = home_.path() / "err";
    testing::Spit(in, input);
    std::string cmd = std::string(ORVANE_LINK_BINARY) + " " + args + " <" + in.string() + " >" +
                      out.string() + " 2>" + err.string();
    int status = std::system(cmd.c_str());
    return {WEXITSTATUS(status), Slurp(out), Slurp(err)};
  }

  // The directory under the temporary home where the program keeps config.json and device.key;
  // tests check its mode and that unpairing empties it.
  fs::path Support() { return home_.path() / "Library" / "Application Support" / "Orvane Link"; }
  std::string AuditLog() { return Slurp(home_.path() / ".orvane" / "audit.log"); }

  static std::string Url(const Server& s) { return fmt::format("http://127.0.0.1:{}", s.port()); }

  // Temporary home for the test; every path the tests inspect lies under it.
  testing::TempHome home_;
};

// The prompt the program prints before reading the code. It ends without a line feed, and stdout
// is compared byte for byte, so the separator character must match too.
const char kPrompt[] =
    "Enter the 6-digit code shown in Orvane (Devices \u203a Connect this computer): ";

TEST_F(DevServiceTest, PairAndUnpairWithTheProgram) {
  auto service = Start({.code = "123456", .auto_confirm = true, .waiting_polls = 0});
  // The code is typed with a space ("123 456") and the address has a trailing "/", and pairing
  // must still succeed.
  Outcome paired = Link("pair --server " + Url(*service) + "/", "123 456\n");
  ASSERT_EQ(paired.status, 0) << paired.err;
  EXPECT_EQ(paired.err, "");

  auto devices = service->Devices();
  ASSERT_EQ(devices.size(), 1u);
  const Device& device = devices[0];
  EXPECT_EQ(device.state, "active");
  EXPECT_EQ(device.os, "macos");
  EXPECT_FALSE(device.name.empty());
  // The four words are derived from the device's public key, the credential id and this passkey
  // key, so computing them here gives exactly what the program must print.
  phrase::Key passkey{.kty = "OKP", .crv = "Ed25519", .x = service->passkey_public_key()};
  std::string words = phrase::Phrase(device.public_key, service->credential_id(), passkey);
  // The whole of stdout is compared. The prompt has no line feed, so the next text starts with
  // "\n", and the last line names the allowed folder and level 1.
  EXPECT_EQ(
      paired.out,
      std::string(kPrompt) + "\nYour phone should show exactly these four words:\n\n    " + words +
          "\n\nIf they match, tap \"They match\" in Orvane. If not, tap \"They don't "
          "match\".\n\nPaired. Orvane can now read files in " +
          (home_.path() / "Orvane").string() + " (level 1). Start it with: orvane-link run\n");

  // The stand-in saw the registration and a correctly signed poll, not before 2 seconds.
  auto reqs = service->Requests();
  // The registration comes first, then one or more polls; how many polls there are depends on
  // timing, so the loop checks every one after the first.
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/link/pair");
  EXPECT_EQ(reqs[0].content_type, "application/json");
  EXPECT_EQ(reqs[0].status, 200);
  for (size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].signature_ok, true);
    EXPECT_EQ(reqs[i].status, 200);
  }
  // The first poll comes at least 2 seconds after the registration, the program's polling
  // interval.
  EXPECT_GE(reqs[1].at - reqs[0].at, 2s);

  // The files, their modes, and the record.
  auto config = Json::parse(Slurp(Support() / "config.json"));
  // The address was given with a trailing "/" but is saved without it.
  EXPECT_EQ(config["server"], Url(*service));
  EXPECT_EQ(config["deviceId"], device.id);
  EXPECT_EQ(config["relayUrl"], fmt::format("http://127.0.0.1:{}", service->port()));
  EXPECT_EQ(config["approver"]["credentialId"], service->credential_id());
  EXPECT_EQ(config["level"], 1);
  // config.json and device.key are readable only by their owner, and the directory is open only to
  // its owner.
  EXPECT_EQ(Mode(Support() / "config.json"), 0600);
  EXPECT_EQ(Mode(Support()), 0700);
  EXPECT_EQ(Mode(Support() / "device.key"), 0600);
  // device.key holds a base64url seed. Rebuilding the key from it and comparing public texts shows
  // that the stored key is the one that was registered.
  auto key = keys::PrivateKey::FromSeed(*DecodeBase64Url(Slurp(Support() / "device.key")));
  EXPECT_EQ(key->PublicText(), device.public_key);
  EXPECT_TRUE(fs::is_directory(home_.path() / "Orvane"));
  // The audit log in ~/.orvane records the pairing as a JSON fragment.
  EXPECT_NE(AuditLog().find(R"("action":"paired")"), std::string::npos);
  // status reads the saved config back: server, device id, level and allowed folder.
  EXPECT_EQ(Link("status").out,
            fmt::format("Paired with {} as device {}.\nLevel 1. Allowed "
                        "folders: {}\n",
                        Url(*service), device.id, (home_.path() / "Orvane").string()));

  // Unpairing sends the signed DELETE and removes everything local.
  Outcome unpaired = Link("unpair");
  EXPECT_EQ(unpaired.status, 0) << unpaired.err;
  EXPECT_EQ(unpaired.out, "This computer is no longer paired.\n");
  // Requests() returns a snapshot, so it is fetched again after the unpair.
  reqs = service->Requests();
  EXPECT_EQ(reqs.back().method, "DELETE");
  EXPECT_EQ(reqs.back().path, "/api/link/pair/" + device.id);
  EXPECT_EQ(reqs.back().signature_ok, true);
  EXPECT_EQ(reqs.back().status, 200);
  EXPECT_TRUE(service->Devices().empty());
  EXPECT_FALSE(fs::exists(Support() / "config.json"));
  EXPECT_FALSE(fs::exists(Support() / "device.key"));
  // The unpaired entry carries an "at" field right after its action.
  EXPECT_NE(AuditLog().find(R"("action":"unpaired","at":)"), std::string::npos);
  EXPECT_EQ(Link("status").out, "Not paired.\n");

  // Again, not paired: the same message, no request.
  size_t before = service->Requests().size();
  EXPECT_EQ(Link("unpair").out, "This computer is no longer paired.\n");
  EXPECT_EQ(service->Requests().size(), before);
}

TEST_F(DevServiceTest, WrongCodes) {
  // Default options here, unlike the pairing test.
  auto service = Start({.code = "123456", .auto_confirm = true});
  const std::string err = "Error: that code is wrong or has expired; start again in Orvane\n";
  // The single-dash "-server=" form is accepted. Five digits are refused locally: the prompt is
  // printed, the exit code is 1, and no request is made.
  Outcome short_code = Link("pair -server=" + Url(*service), "12345\n");
  EXPECT_EQ(short_code.status, 1);
  EXPECT_EQ(short_code.out, kPrompt);
  EXPECT_EQ(short_code.err, err);
  EXPECT_TRUE(service->Requests().empty());  // refused before any request

  Outcome other = Link("pair --server=" + Url(*service), "654321");  // no line feed either
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, err);
  ASSERT_EQ(service->Requests().size(), 1u);
  EXPECT_EQ(service->Requests()[0].status, 404);
  // A refused code leaves no config behind.
  EXPECT_FALSE(fs::exists(Support() / "config.json"));
}

// The person compares the words and answers; both sides show the same ones.
TEST_F(DevServiceTest, PersonConfirmsOrRefuses) {
  for (bool match : {true, false}) {
    // Filled in after Start returns. The on_phrase callback uses it, and that callback runs only
    // when the client registers inside Pair, after self is set.
    Server* self = nullptr;
    std::string service_words;
    auto service =
        Start({.code = "111111", .on_phrase = [&](const std::string& id, const std::string& words) {
                 service_words = words;
                 self->Confirm(id, match);
               }});
    self = service.get();
    pairing::Options o;
    o.keys = keys::Store({.keychain = nullptr, .dir = nullptr});
    // A short interval and deadline keep the refused case to about a second.
    o.poll_interval = 50ms;
    o.deadline = 1s;
    std::string client_words;
    auto got = pairing::Pair(
        Context::Background(), Url(*service), "111111",
        [&](const std::string& w) { client_words = w; }, o);
    EXPECT_EQ(client_words, service_words);
    EXPECT_FALSE(client_words.empty());
    if (match) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(service->Devices()[0].state, "active");
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(pairing::ErrTimedOut));
      EXPECT_EQ(service->Devices()[0].state, "rejected");
    }
    // Clears the saved pairing so the next iteration starts unpaired.
    ASSERT_TRUE(pairing::Forget(o));
  }
}

// The stand-in refuses addresses that are not signed by the device's own key.
TEST_F(DevServiceTest, ChecksSignatures) {
  auto service = Start({.code = "123456", .auto_confirm = true, .waiting_polls = 0});
  // Keys from fixed seeds: key registers the device, and other signs where a wrong key is needed.
  auto key = keys::PrivateKey::FromSeed(std::string(32, 'k'));
  auto other = keys::PrivateKey::FromSeed(std::string(32, 'o'));
  // Registers directly over HTTP with the same JSON fields the program sends.
  auto registered = http::Do(
      Context::Background(),
      {.method = "POST",
       .url = Url(*service) + "/api/link/pair",
       .body = fmt::format(R"({{"code":"123456","publicKey":"{}","name":"n","os":"macos"}})",
                           key->PublicText())});
  ASSERT_TRUE(registered);
  std::string id = Json::parse(registered->body)["deviceId"];
  // Milliseconds since the epoch, the timestamp form a signed address carries.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Builds a signed address from base, device, timestamp and signature, and returns only the HTTP
  // status.
  auto get = [&](const std::string& method, const std::string& device, int64_t ts,
                 const std::string& sig) {
    std::string url = pairing::SignedAddress(Url(*service), device, std::to_string(ts), sig);
    return http::Do(Context::Background(), {.method = method, .url = url})->status;
  };
  std::string ts = std::to_string(now);
  // A signature by another key gives 401.
  EXPECT_EQ(get("GET", id, now, keys::Sign(*other, id + "." + ts)), 401);
  // A signature over a different timestamp than the one in the address gives 401.
  EXPECT_EQ(get("GET", id, now, keys::Sign(*key, id + ".1")), 401);
  // The "unpair." prefix is only for DELETE, so a GET signed with it gives 401.
  EXPECT_EQ(get("GET", id, now, keys::Sign(*key, "unpair." + id + "." + ts)), 401);
  // A correctly signed timestamp an hour old is refused as too old.
  EXPECT_EQ(
      get("GET", id, now - 3600000, keys::Sign(*key, id + "." + std::to_string(now - 3600000))),
      401);
  // An unknown device gives 404 even though its signature is well formed.
  EXPECT_EQ(get("GET", "dev-nobody", now, keys::Sign(*key, "dev-nobody." + ts)), 404);
  EXPECT_EQ(get("GET", id, now, keys::Sign(*key, id + "." + ts)), 200);
  // The same signed address a second time is refused as a replay.
  EXPECT_EQ(get("GET", id, now, keys::Sign(*key, id + "." + ts)), 401);  // replayed
  // A DELETE needs the "unpair." prefix; now+1 is used because the timestamp now was already spent
  // by the poll.
  EXPECT_EQ(get("DELETE", id, now + 1, keys::Sign(*key, id + "." + std::to_string(now + 1))), 401);
  EXPECT_EQ(
      get("DELETE", id, now + 1, keys::Sign(*key, "unpair." + id + "." + std::to_string(now + 1))),
      200);
  // The accepted DELETE removed the device.
  EXPECT_TRUE(service->Devices().empty());
  // An unsigned request for an unknown device gives 404.
  auto unsigned_poll = http::Do(Context::Background(), {.url = Url(*service) + "/api/link/pair/x"});
  EXPECT_EQ(unsigned_poll->status, 404);
  auto garbage = http::Do(Context::Background(),
                          {.method = "POST", .url = Url(*service) + "/api/link/pair", .body = "{"});
  // A body that is not JSON gives 400.
  EXPECT_EQ(garbage->status, 400);
}

}  // namespace
}  // namespace orvane::devservice
