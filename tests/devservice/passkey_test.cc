// The stand-in's passkey approves calls the way the person's phone does: the program's own
// verifier accepts its approvals for exactly the call they were made for, once.
#include "devservice/passkey.h"

#include <gtest/gtest.h>

#include "approval/approval.h"
#include "device.h"
#include "devservice/relay.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::devservice {
namespace {

using namespace std::chrono_literals;

// One virtual passkey with a fixed origin, a manual clock and a temporary directory for the
// verifier's state.
class PasskeyTest : public ::testing::Test {
 protected:
  // The origin is set before any approval is made; the Approver it hands out carries this origin.
  PasskeyTest() { passkey_.SetOrigin("http://localhost:8765"); }

  // A verifier for one device that trusts only this passkey. Each one made in a test uses the same
  // state file, so approvals used by one are still used for the next.
  approval::Verifier VerifierFor(const std::string& device) {
    return approval::Verifier{.device_id = device,
                              .approvers = {passkey_.Approver()},
                              .state = dir_.path() / "approvals.json",
                              .clock = clock_};
  }

  // Decodes the approval text and hands the result, failed or not, to the verifier.
  Status Check(const approval::Verifier& v, std::string_view tool, std::string_view args,
               const std::string& approval) {
    return v.Check(tool, args, approval::DecodeApproval(approval));
  }

  // Makes an approval at the clock's current time; on failure the test fails and "" is returned.
  std::string Approve(std::string_view device, std::string_view tool, std::string_view args) {
    auto made = passkey_.Approve(device, tool, args, clock_->Now());
    EXPECT_TRUE(made) << made.error().text();
    return made.value_or("");
  }

  VirtualPasskey passkey_;
  // Shared with the verifiers, so Advance moves the time both sides see.
  std::shared_ptr<orvane::testing::ManualClock> clock_ = orvane::testing::ManualClock::Make();
  orvane::testing::TempDir dir_;
};

TEST_F(PasskeyTest, ApprovalsVerifyWithTheProgramsVerifier) {
  struct Case {
    const char* tool;
    const char* approved;  // the arguments as the approval was made
    const char* sent;      // the same arguments as the device receives them
  };
  const Case cases[] = {
      {"files.write", R"({"path": "~/Orvane/a.txt", "content": "aGk="})",
       R"({"content":"aGk=","path":"~/Orvane/a.txt"})"},
      {"run.command", R"({"command":"ls -l","n":1.0,"s":"\u00e9\u0001/"})",
       "{\"s\":\"\xc3\xa9\\u0001\\/\",\"n\":1.0,\"command\":\"ls -l\"}"},
      {"session.start", R"({"minutes":10,"plan":{"deletes":[],"home":"~"}})",
       R"({"plan":{"home":"~","deletes":[]},"minutes":10})"},
      {"files.delete", "[]", " [ ] "},
  };
  auto verifier = VerifierFor("dev-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    std::string approval = Approve("dev-1", c.tool, c.approved);
    auto checked = Check(verifier, c.tool, c.sent, approval);
    EXPECT_TRUE(checked) << checked.error().text();
    // Each approval is good once.
    checked = Check(verifier, c.tool, c.sent, approval);
    ASSERT_FALSE(checked);
    EXPECT_EQ(approval::RejectedReason(checked.error()), "already used");
  }
  // A new approval for the same call is good again: a fresh nonce, a higher counter.
  auto again = Check(verifier, "files.delete", "[]", Approve("dev-1", "files.delete", "[]"));
  EXPECT_TRUE(again) << again.error().text();
}

TEST_F(PasskeyTest, AnApprovalIsForItsOwnCallOnly) {
  // One approval for dev-1, files.write and path "a"; each case changes only the device, the tool
  // or the arguments.
  std::string approval = Approve("dev-1", "files.write", R"({"path":"a"})");
  struct Case {
    const char* device;
    const char* tool;
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {"dev-2", "files.write", R"({"path":"a"})", "signed for a different action"},
      {"dev-1", "files.delete", R"({"path":"a"})", "signed for a different action"},
      {"dev-1", "files.write", R"({"path":"b"})", "signed for a different action"},
  };
  for (const Case& c : cases) {
    auto checked = Check(VerifierFor(c.device), c.tool, c.args, approval);
    ASSERT_FALSE(checked);
    EXPECT_EQ(approval::RejectedReason(checked.error()), c.reason);
  }
  // Another origin than the one handed out at pairing.
  auto verifier = VerifierFor("dev-1");
  // Only the approver's origin differs from the one the passkey signed with.
  verifier.approvers[0].origin = "http://localhost:1";
  auto checked = Check(verifier, "files.write", R"({"path":"a"})", approval);
  ASSERT_FALSE(checked);
  EXPECT_EQ(approval::RejectedReason(checked.error()), "signed on a different site");
}

TEST_F(PasskeyTest, ExpiresAFewMinutesAhead) {
  std::string approval = Approve("dev-1", "x", "{}");
  auto decoded = approval::DecodeApproval(approval);
  ASSERT_TRUE(decoded);
  // The expiry is the approval time plus kLifetime, in milliseconds.
  EXPECT_EQ(std::chrono::milliseconds(decoded->exp),
            std::chrono::duration_cast<std::chrono::milliseconds>(
                (clock_->Now() + VirtualPasskey::kLifetime).time_since_epoch()));
  EXPECT_EQ(decoded->credential_id, passkey_.credential_id());
  // Moves the clock well past the expiry.
  clock_->Advance(VirtualPasskey::kLifetime + 61s);
  auto checked = Check(VerifierFor("dev-1"), "x", "{}", approval);
  ASSERT_FALSE(checked);
  EXPECT_EQ(approval::RejectedReason(checked.error()), "expired");
}

TEST_F(PasskeyTest, RefusesArgumentsThatAreNotJson) {
  // Arguments that do not parse are refused when the approval is made, with the parser's error in
  // the text.
  auto made = passkey_.Approve("dev-1", "x", "{", clock_->Now());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "the arguments are not JSON: unexpected end of JSON input");
}

// Through the relay: the approver handed out at pairing verifies the approval that arrives
// with the call, for the arguments exactly as the device receives them.
TEST(PasskeyRelayTest, ApprovedCallsVerifyOnTheDevice) {
  // One manual clock drives both the server and the verifier below.
  auto clock = orvane::testing::ManualClock::Make();
  auto server =
      Server::Start({.code = "123456", .auto_confirm = true, .waiting_polls = 0, .clock = clock});
  ASSERT_TRUE(server);
  testing::Paired device = testing::Pair(**server, 'a');
  // The approver saved by the paired device matches the passkey's Approver: rpId "localhost" and
  // an origin on the server's port.
  auto config_approver = device.status["approver"];
  config::Approver approver = (*server)->passkey().Approver();
  EXPECT_EQ(config_approver["credentialId"], approver.credential_id);
  EXPECT_EQ(config_approver["rpId"], "localhost");
  EXPECT_EQ(config_approver["origin"], fmt::format("http://localhost:{}", (*server)->port()));
  EXPECT_EQ(config_approver["key"]["x"], approver.key.x);
  EXPECT_EQ(config_approver["origin"], approver.origin);

  orvane::testing::TempDir dir;
  // The verifier as the device would build it from its config.
  approval::Verifier verifier{.device_id = device.id,
                              .approvers = {approver},
                              .state = dir.path() / "approvals.json",
                              .clock = clock};
  std::vector<std::string> checks;
  {
    // Answers each call through the callback. It lives in its own scope, so it has closed before
    // checks is compared.
    testing::AnsweringDevice answering(
        testing::ConnectReady(**server, device), [&](const Json& call) {
          const Json& payload = call["payload"];
          // A null approval becomes empty text, which decodes as a missing approval.
          std::string raw = payload["approval"].is_null() ? "" : payload["approval"].dump();
          auto checked =
              verifier.Check(payload["params"]["name"].get<std::string>(),
                             payload["params"]["arguments"].dump(), approval::DecodeApproval(raw));
          checks.push_back(checked ? "ok" : checked.error().text());
          return Json{{"result", nullptr}};
        });
    // First an approved call, then an unapproved one; the order of checks follows.
    for (bool approve : {true, false}) {
      CallAnswer a = CallAndWait(
          (*server)->relay(),
          {.name = "files.write", .arguments = R"({"path": "~/Orvane/x"})", .approve = approve});
      EXPECT_EQ(a.outcome, CallAnswer::Outcome::kResult) << a.error;
    }
  }
  EXPECT_EQ(checks, (std::vector<std::string>{"ok", "approval rejected: missing"}));
}

}  // namespace
}  // namespace orvane::devservice
