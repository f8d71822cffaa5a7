// How far calls reach: the allowed folders, the person's user folder at full control, and the
// places never reached; and trusting a further passkey.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"
#include "fixture.h"
#include "session/manager.h"

namespace orvane::policy {
namespace {

// Each test gets a session manager on the manual clock and protected places in the home: keys
// under Library and an SSH identity.
class ReachTest : public PolicyTest {
 protected:
  ReachTest() {
    options.session = sessions;
    fs::create_directories(home + "/Library/Keys");
    testing::Spit(home + "/Library/Keys/key.txt", "key");
    fs::create_directories(home + "/.ssh");
    testing::Spit(home + "/.ssh/id", "id");
  }
  void StartSession() {
    sessions->StartPlanned("work", std::chrono::minutes(10), false, std::nullopt);
  }
  std::shared_ptr<session::Manager> sessions =
      std::make_shared<session::Manager>(session::Manager::Options{.clock = clock});
};

// At full control, folders beyond the allowed ones are reached only with a session or a passkey;
// below level 3 the file tool refuses them itself.
TEST_F(ReachTest, FullControlReachesTheUserFolderOnlyWithASessionOrPasskey) {
  const std::string read = R"({"path":"~/Documents/report.txt"})";
  EXPECT_EQ(ErrorText(Handle("files.read", read)), ErrNeedsSession.text());
  EXPECT_EQ(LastAudit(), Refused("files.read", ErrNeedsSession.text()));
  // Below full control the tool itself refuses it.
  EXPECT_EQ(ErrorText(Handle("files.read", read, 2)), "outside the allowed folders");
  StartSession();
  auto file = Handle("files.read", read);
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ((*file)["text"], "quarterly");
  // A write with a passkey reaches it too.
  const std::string copy =
      R"({"action":"copy","path":"~/Documents/report.txt","to":"~/Orvane/r.txt"})";
  // With the session ended and the clock moved on, only the passkey approval covers the write.
  sessions->End(session::kEndDone);
  clock->Advance(std::chrono::minutes(31));
  ASSERT_TRUE(Approved("files.write", copy));
  EXPECT_EQ(testing::Slurp(allowed + "/r.txt"), "quarterly");
}

TEST_F(ReachTest, ProtectedAndFarPlacesAreNeverReached) {
  StartSession();
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"~/Library/Keys/key.txt", ErrProtected.text()},
      {"~/.ssh/id", ErrProtected.text()},
      {"~/.ssh/new-file", ErrProtected.text()},
      {"/etc/passwd", ErrBeyondHome.text()},
      {"~/../../etc/passwd", ErrBeyondHome.text()},
      {"~/Documents/../../../etc/hosts", ErrBeyondHome.text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ErrorText(Handle("files.read", fmt::format(R"({{"path":"{}"}})", c.path))), c.error);
    EXPECT_EQ(LastAudit(), Refused("files.read", c.error));
  }
  // A link in the user folder that leads outside it.
  fs::create_symlink("/etc", home + "/Documents/etc-link");
  // The link is followed, so a path inside Documents that leads to /etc counts as beyond the home.
  EXPECT_EQ(ErrorText(Handle("files.read", R"({"path":"~/Documents/etc-link/hostname"})")),
            ErrBeyondHome.text());
  // Inside an allowed folder a hidden place is the person's own choice.
  fs::create_directories(allowed + "/.hidden");
  testing::Spit(allowed + "/.hidden/x.txt", "x");
  // A hidden folder inside an allowed folder can be read.
  EXPECT_TRUE(Handle("files.read", R"({"path":"~/Orvane/.hidden/x.txt"})"));
}

TEST_F(ReachTest, UserFoldersOwnFoldersCannotBeMoved) {
  // The user folder's own folders cannot be moved, while files inside them can, and copying such a
  // folder fails with the file tools' own rule.
  const std::string move = R"({"action":"move","path":"~/Documents","to":"~/Orvane/Docs"})";
  EXPECT_EQ(ErrorText(Approved("files.write", move)),
            "Documents is one of the user folder's own folders: it cannot be moved or renamed, "
            "only what is in it");
  EXPECT_TRUE(fs::exists(docs + "/report.txt"));
  // Moving what is inside it is fine, and so is copying the folder.
  auto moved = Approved(
      "files.write", R"({"action":"move","path":"~/Documents/report.txt","to":"~/Orvane/r.txt"})");
  EXPECT_TRUE(moved) << moved.error().text();
  // Copying the folder is no move: only the file tools' own rule meets it.
  EXPECT_EQ(ErrorText(Approved("files.write",
                               R"({"action":"copy","path":"~/Documents","to":"~/Orvane/Docs"})")),
            "only files can be copied");
}

TEST_F(ReachTest, OpenNamesAPathOnlyForFiles) {
  auto opener = std::make_shared<FakeOpener>();
  options.opener = opener;
  // A URL is no path, so ".ssh" in it does not matter, while a file target in ".ssh" is refused as
  // protected.
  EXPECT_TRUE(Handle("open", R"({"kind":"url","target":"https://example.com/.ssh"})"));
  EXPECT_EQ(ErrorText(Handle("open", R"({"kind":"file","target":"~/.ssh/id"})")),
            ErrProtected.text());
}

TEST_F(ReachTest, WidenedListingShowsThePlacesAndHidesProtectedEntries) {
  StartSession();
  // With a session and no path, the listing names the allowed folders, the home and the places.
  auto start = Handle("files.list", R"({})");
  ASSERT_TRUE(start) << start.error().text();
  EXPECT_EQ((*start)["folders"], Json::array({allowed}));
  EXPECT_EQ((*start)["home"], home);
  ASSERT_TRUE(start->contains("places"));
  auto listing = Handle("files.list", R"({"path":"~"})");
  ASSERT_TRUE(listing) << listing.error().text();
  std::vector<std::string> names;
  for (const auto& e : (*listing)["entries"]) names.push_back(e["name"]);
  // Listing the home hides Library, .ssh and the other hidden entries, leaving only Documents and
  // the allowed folder.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Documents", "Orvane"));
}

class ApproversTest : public PolicyTest {};

// The primary approver plus the nine added here (cred-2 to cred-10) make ten, and the eleventh is
// refused.
TEST_F(ApproversTest, FurtherPasskeysAreTrustedUpToTen) {
  const std::string good =
      R"({"credentialId":"cred-2","key":{"kty":"EC","crv":"P-256","x":"X","y":"Y"}})";
  auto added = Approved("approvers.add", good, 1);
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(*added, (Json{{"added", true}, {"trusted", true}}));
  // "trusted" counts the primary approver too: after the first addition it is 2.
  EXPECT_EQ(
      LastAudit(),
      (Json{{"action", "call"}, {"tool", "approvers.add"}, {"approved", true}, {"trusted", 2}}));
  config::Config now = Loaded();
  ASSERT_EQ(now.approvers.size(), 1u);
  EXPECT_EQ(now.approvers[0].credential_id, "cred-2");
  // An added approver takes the relying party and origin of the primary approver.
  EXPECT_EQ(now.approvers[0].rp_id, kRpId);
  EXPECT_EQ(now.approvers[0].origin, kOrigin);
  // Known already: nothing changes.
  auto again = Approved("approvers.add", good, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Json{{"added", false}, {"trusted", true}}));
  // The primary's own credential id is not added again, even with a different key.
  auto primary = Approved("approvers.add",
                          R"({"credentialId":"cred-1","key":{"kty":"RSA","n":"N","e":"AQAB"}})", 1);
  ASSERT_TRUE(primary);
  EXPECT_EQ((*primary)["added"], false);

  for (int i = 3; i <= 10; ++i) {
    ASSERT_TRUE(Approved(
        "approvers.add",
        fmt::format(R"({{"credentialId":"cred-{}","key":{{"kty":"OKP","crv":"Ed25519","x":"X"}}}})",
                    i),
        1));
  }
  EXPECT_EQ(ErrorText(Approved(
                "approvers.add",
                R"({"credentialId":"cred-11","key":{"kty":"OKP","crv":"Ed25519","x":"X"}})", 1)),
            "this computer already trusts 10 passkeys");
}

// A malformed credential or key is refused with a passkey error, wrong JSON types with an argument
// error, and nothing refused is saved.
TEST_F(ApproversTest, BadPasskeysAreRefused) {
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({"credentialId":"","key":{"kty":"OKP","crv":"Ed25519","x":"X"}})", "invalid passkey"},
      {R"({"credentialId":")" + std::string(1025, 'c') +
           R"(","key":{"kty":"OKP","crv":"Ed25519","x":"X"}})",
       "invalid passkey"},
      {R"({"credentialId":"c","key":{"kty":"EC","crv":"P-384","x":"X","y":"Y"}})",
       "invalid passkey key"},
      {R"({"credentialId":"c","key":{"kty":"EC","crv":"P-256","x":"X"}})", "invalid passkey key"},
      {R"({"credentialId":"c","key":{"kty":"RSA","n":"N"}})", "invalid passkey key"},
      {R"({"credentialId":"c"})", "invalid passkey key"},
      {R"({"credentialId":"c","key":"EC"})", "invalid arguments"},
      {R"({"credentialId":5})", "invalid arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ErrorText(Approved("approvers.add", c.args, 1)), c.error);
  }
  EXPECT_TRUE(Loaded().approvers.empty());
}

}  // namespace
}  // namespace orvane::policy
