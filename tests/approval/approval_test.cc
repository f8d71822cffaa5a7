/*
 * Exercises the approval verifier end to end. Real passkeys of three key types sign assertions
 * bound to a device, tool, argument hash, nonce and expiry, and each test checks that Check
 * accepts or gives its exact rejection reason. A manual clock fixes the current time, and a
 * temporary folder holds the state file where used nonces and per-credential counters are
 * recorded. The fixture builds a verifier that trusts all three passkeys; For builds an assertion
 * and Sign turns it into an approval. Free tests cover decoding the approval text and locating the
 * state file.
 */
#include "approval/approval.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "approval/internal/canonical.h"
#include "base/base64.h"
#include "passkey.h"
#include "testing/files.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::approval {
namespace {

using testing::Assertion;
using testing::KeyType;
using testing::MakeApproval;
using testing::Passkey;

constexpr int64_t kNowMs = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr std::string_view kDevice = "dev-7";
constexpr std::string_view kTool = "files.write";
constexpr std::string_view kArgs = R"({"path":"~/Orvane/a.txt","action":"create","content":"hi"})";

// Converts milliseconds since the epoch into the clock's time type.
SystemTime AtMs(int64_t ms) { return SystemTime(std::chrono::milliseconds(ms)); }

// The reason of a rejection, checking that it is one; "" when the check passed.
std::string Reason(const Status& s) {
  // A passing status yields the empty string, which is how every expectation below spells success.
  if (s) return "";
  EXPECT_TRUE(s.error().Is(ErrRejected)) << s.error().text();
  // The error text must be the prefix followed by exactly the reason, so the two cannot drift
  // apart.
  EXPECT_EQ(s.error().text(), "approval rejected: " + RejectedReason(s.error()));
  return RejectedReason(s.error());
}

class VerifierTest : public ::testing::Test {
 protected:
  // The passkeys are made once for the whole suite. They are pushed in enum order because Key
  // indexes the vector by the enum's integer value.
  static void SetUpTestSuite() {
    keys_ = new std::vector<Passkey>();
    keys_->emplace_back(KeyType::kP256);
    keys_->emplace_back(KeyType::kEd25519);
    keys_->emplace_back(KeyType::kRsa);
  }
  static void TearDownTestSuite() { delete keys_; }

  static const Passkey& Key(KeyType type) { return (*keys_)[static_cast<int>(type)]; }
  // Credential ids of the trusted passkeys: cred-1 (primary, P-256), cred-2 (Ed25519),
  // cred-3 (RSA).
  static std::string CredentialOf(KeyType type) {
    return "cred-" + std::to_string(static_cast<int>(type) + 1);
  }

  Verifier MakeVerifier() const {
    // The state file sits under a support folder that does not exist yet, so the first recorded
    // approval creates it.
    Verifier v{.device_id = std::string(kDevice),
               .state = dir_.path() / "support" / "approvals.json"};
    for (KeyType type : {KeyType::kP256, KeyType::kEd25519, KeyType::kRsa}) {
      v.approvers.push_back({.credential_id = CredentialOf(type),
                             .key = Key(type).PublicKey(),
                             .rp_id = "orvane.com",
                             .origin = "https://app.orvane.com"});
    }
    // The verifier shares the fixture's manual clock, so Advance moves the verifier's time too.
    v.clock = clock_;
    return v;
  }

  // A good assertion for one call, by the passkey of `type`.
  static Assertion For(KeyType type = KeyType::kP256, std::string_view tool = kTool,
                       std::string_view args = kArgs, std::string nonce = "nonce-1",
                       int64_t exp = kNowMs + 60'000) {
    Assertion a{.credential_id = CredentialOf(type), .nonce = std::move(nonce), .exp = exp};
    // The challenge is built from the same fields the verifier recomputes, so any later change to
    // tool, arguments, nonce or expiry breaks the match.
    a.challenge = Challenge(kDevice, tool, *ArgsHash(args), a.nonce, a.exp);
    return a;
  }
  static Approval Sign(const Assertion& a, KeyType type = KeyType::kP256) {
    return MakeApproval(Key(type), a);
  }

  std::string CheckReason(const std::optional<Approval>& approval, std::string_view tool = kTool,
                          std::string_view args = kArgs) {
    return Reason(verifier_.Check(tool, args, approval));
  }

  std::string StateText() const { return orvane::testing::Slurp(verifier_.state); }

  static std::vector<Passkey>* keys_;
  orvane::testing::TempDir dir_;
  std::shared_ptr<orvane::testing::ManualClock> clock_ =
      orvane::testing::ManualClock::Make(AtMs(kNowMs));
  // Declared after dir_ and clock_, so both are initialised before MakeVerifier reads them.
  Verifier verifier_ = MakeVerifier();
};

std::vector<Passkey>* VerifierTest::keys_ = nullptr;

class KeyTypeTest : public VerifierTest, public ::testing::WithParamInterface<KeyType> {};

TEST_P(KeyTypeTest, AcceptsAnAssertionOfEachKeyType) {
  const KeyType type = GetParam();
  Assertion bare = For(type);  // authenticator data of exactly 37 bytes
  EXPECT_EQ(CheckReason(Sign(bare, type)), "");
  Assertion extended = For(type, kTool, kArgs, "nonce-2");
  // An extensions blob, a nonzero counter and an extra client-data field must all be tolerated.
  extended.extensions = std::string(
      "\xA1\x6B"
      "credProtect\x02",
      14);
  extended.counter = 9;
  extended.more_client_data = R"(,"other_keys_can_be_added_here":"ignored")";
  // As the relay hands it over: the raw approval text.
  EXPECT_EQ(Reason(verifier_.Check(kTool, kArgs,
                                   DecodeApproval(testing::ApprovalJson(Sign(extended, type))))),
            "");
  // bare's nonce was recorded by the first check, so checking it again is a replay.
  EXPECT_EQ(CheckReason(Sign(bare, type)), "already used");
  // The same assertion checked against another passkey's key does not verify.
  Assertion foreign = For(type, kTool, kArgs, "nonce-3");
  // The signature is by type's own key, but the credential id names another trusted passkey, so
  // the check uses the wrong public key.
  foreign.credential_id = CredentialOf(type == KeyType::kP256 ? KeyType::kRsa : KeyType::kP256);
  EXPECT_EQ(CheckReason(Sign(foreign, type)), "signature does not match the passkey");
}

INSTANTIATE_TEST_SUITE_P(All, KeyTypeTest,
                         ::testing::Values(KeyType::kP256, KeyType::kEd25519, KeyType::kRsa));

TEST_F(VerifierTest, RejectsWithEachReasonInItsOrder) {
  // with edits the assertion before signing, so the signature stays valid over the altered data.
  // patched edits the finished approval, so the signature no longer covers the change.
  auto with = [](std::function<void(Assertion&)> change) {
    Assertion a = For();
    change(a);
    return Sign(a);
  };
  auto patched = [](std::function<void(Approval&)> change) {
    Approval a = Sign(For());
    change(a);
    return a;
  };
  // The authenticator data of the default assertion, reused to build truncated, padded and altered
  // variants.
  const std::string auth = testing::AuthenticatorData(For());
  struct Case {
    std::string name;
    std::optional<Approval> approval;
    std::string reason;
    std::string_view tool = kTool;
    std::string_view args = kArgs;
  };
  // Each case differs from a good approval in one way. Expiry allows 60 000 ms in the past and 300
  // 000 ms ahead, so one millisecond beyond either bound is refused.
  const Case cases[] = {
      {"none", std::nullopt, "missing"},
      {"expired", Sign(For(KeyType::kP256, kTool, kArgs, "n", kNowMs - 60'001)), "expired"},
      {"far ahead", Sign(For(KeyType::kP256, kTool, kArgs, "n", kNowMs + 300'001)),
       "expiry too far ahead"},
      {"unknown passkey", with([](Assertion& a) { a.credential_id = "cred-9"; }),
       "not a passkey this computer trusts"},
      {"empty arguments", Sign(For()), "arguments are not valid JSON", kTool, ""},
      {"arguments with trailing data", Sign(For()), "arguments are not valid JSON", kTool,
       R"({"a":1}{})"},
      {"client data not base64url", patched([](Approval& a) { a.client_data_json = "e30="; }),
       "bad client data"},
      {"client data in the standard alphabet", patched([](Approval& a) {
         a.client_data_json = EncodeBase64("{\"type\":\"webauthn.get\">>");
       }),
       "bad client data"},
      {"client data not JSON",
       patched([](Approval& a) { a.client_data_json = EncodeBase64Url("{"); }), "bad client data"},
      {"client data of the wrong type",
       patched([](Approval& a) { a.client_data_json = EncodeBase64Url(R"({"type":1})"); }),
       "bad client data"},
      {"registration instead of assertion", with([](Assertion& a) { a.type = "webauthn.create"; }),
       "bad client data"},
      {"other tool", Sign(For()), "signed for a different action", "files.delete"},
      {"other arguments", Sign(For()), "signed for a different action", kTool,
       R"({"path":"~/Orvane/b.txt","action":"create","content":"hi"})"},
      {"other nonce", patched([](Approval& a) { a.nonce = "nonce-2"; }),
       "signed for a different action"},
      {"other expiry", patched([](Approval& a) { a.exp += 1; }), "signed for a different action"},
      {"other origin", with([](Assertion& a) { a.origin = "https://evil.example"; }),
       "signed on a different site"},
      {"cross origin", with([](Assertion& a) { a.cross_origin = true; }),
       "signed on a different site"},
      {"short authenticator data",
       patched([&](Approval& a) { a.authenticator_data = EncodeBase64Url(auth.substr(0, 36)); }),
       "bad authenticator data"},
      {"padded authenticator data",
       patched([&](Approval& a) { a.authenticator_data = EncodeBase64(auth + "xy"); }),
       "bad authenticator data"},
      {"other relying party", with([](Assertion& a) { a.rp_id = "evil.example"; }),
       "signed for a different site"},
      {"present, not verified", with([](Assertion& a) { a.flags = 0x01; }),
       "the person was not verified"},
      {"verified, not present", with([](Assertion& a) { a.flags = 0x04 | 0x40; }),
       "the person was not verified"},
      {"signature not base64url", patched([](Approval& a) { a.signature += "="; }),
       "bad signature"},
      {"signature of other data", patched([&](Approval& a) {
         // Only the authenticator data changes after signing, so the signature is well formed but
         // covers other bytes.
         std::string changed = auth;
         changed[36] = 1;  // the counter, after signing
         a.authenticator_data = EncodeBase64Url(changed);
       }),
       "signature does not match the passkey"},
      {"empty signature", patched([](Approval& a) { a.signature = ""; }),
       "signature does not match the passkey"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckReason(c.approval, c.tool, c.args), c.reason) << c.name;
  }
  // Rejected approvals change nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(verifier_.state));
  // Several rejected cases used nonce-1, yet an untouched approval with it still passes, so
  // rejections record no nonce.
  EXPECT_EQ(CheckReason(Sign(For())), "");
}

TEST_F(VerifierTest, KeysThatCannotVerifyDoNotMatch) {
  const phrase::Key ec = Key(KeyType::kP256).PublicKey();
  const phrase::Key okp = Key(KeyType::kEd25519).PublicKey();
  const phrase::Key rsa = Key(KeyType::kRsa).PublicKey();
  auto changed = [](phrase::Key k, std::function<void(phrase::Key&)> f) {
    f(k);
    return k;
  };
  std::string y = *DecodeBase64Url(ec.y);
  y[31] ^= 1;                         // no longer on the curve
  std::string x_too_big(32, '\xFF');  // a coordinate beyond the field
  // Each entry breaks one property: the type or curve name, the point's validity, a coordinate's
  // length or encoding, or an RSA exponent or modulus that is empty, badly encoded, too long or
  // too small.
  const std::pair<std::string, phrase::Key> keys[] = {
      {"lower-case type", changed(ec, [](phrase::Key& k) { k.kty = "ec"; })},
      {"other curve", changed(ec, [](phrase::Key& k) { k.crv = "P-384"; })},
      {"point off the curve", changed(ec, [&](phrase::Key& k) { k.y = EncodeBase64Url(y); })},
      {"coordinate beyond the field",
       changed(ec, [&](phrase::Key& k) { k.x = EncodeBase64Url(x_too_big); })},
      {"short x", changed(ec, [](phrase::Key& k) { k.x = EncodeBase64Url(std::string(31, 'a')); })},
      {"padded x", changed(ec, [](phrase::Key& k) { k.x = EncodeBase64(*DecodeBase64Url(k.x)); })},
      {"no y", changed(ec, [](phrase::Key& k) { k.y.clear(); })},
      {"EC key as OKP", changed(ec, [](phrase::Key& k) { k.kty = "OKP"; })},
      {"X25519", changed(okp, [](phrase::Key& k) { k.crv = "X25519"; })},
      {"long Ed25519 key",
       changed(okp, [](phrase::Key& k) { k.x = EncodeBase64Url(std::string(33, 'a')); })},
      {"RSA exponent of five bytes",
       changed(
           rsa,
           [](phrase::Key& k) { k.e = EncodeBase64Url(std::string("\x00\x01\x00\x01\x00", 5)); })},
      {"RSA exponent 1", changed(rsa, [](phrase::Key& k) { k.e = "AQ"; })},
      {"RSA exponent 2", changed(rsa, [](phrase::Key& k) { k.e = "Ag"; })},
      {"empty RSA exponent", changed(rsa, [](phrase::Key& k) { k.e.clear(); })},
      {"empty modulus", changed(rsa, [](phrase::Key& k) { k.n.clear(); })},
      {"modulus not base64url", changed(rsa, [](phrase::Key& k) { k.n += "+"; })},
      {"no type", phrase::Key{}},
  };
  const Approval ec_approval = Sign(For());
  const Approval okp_approval = Sign(For(KeyType::kEd25519), KeyType::kEd25519);
  const Approval rsa_approval = Sign(For(KeyType::kRsa), KeyType::kRsa);
  // Every trusted passkey gets the broken key. The approval is picked by key type so the signing
  // algorithm matches, leaving the key as the only thing that can fail.
  for (const auto& [name, key] : keys) {
    verifier_.approvers[0].key = verifier_.approvers[1].key = verifier_.approvers[2].key = key;
    const Approval& approval = key.kty == "RSA"                              ? rsa_approval
                               : key.crv == "Ed25519" || key.crv == "X25519" ? okp_approval
                                                                             : ec_approval;
    EXPECT_EQ(CheckReason(approval), "signature does not match the passkey") << name;
  }
  // A P-256 approval whose signature is not DER does not verify either.
  verifier_ = MakeVerifier();
  Approval raw_signature = ec_approval;
  // A raw 64-byte value in place of a DER-encoded ECDSA signature.
  raw_signature.signature = EncodeBase64Url(std::string(64, '\x01'));
  EXPECT_EQ(CheckReason(raw_signature), "signature does not match the passkey");
}

TEST_F(VerifierTest, ExpiryBoundaries) {
  struct Case {
    int64_t exp_offset_ms;
    std::string reason;
  };
  // Both bounds are inclusive: 60 000 ms in the past and 300 000 ms ahead still pass.
  const Case cases[] = {
      {-60'000, ""},
      {-60'001, "expired"},
      {300'000, ""},
      {300'001, "expiry too far ahead"},
  };
  // Each case uses its own nonce, so earlier acceptances do not turn later cases into replays.
  int n = 0;
  for (const Case& c : cases) {
    Assertion a =
        For(KeyType::kP256, kTool, kArgs, "n" + std::to_string(n++), kNowMs + c.exp_offset_ms);
    EXPECT_EQ(CheckReason(Sign(a)), c.reason) << c.exp_offset_ms;
  }
  // The clock's precision counts: half a millisecond past the minute is past it.
  clock_->Advance(std::chrono::microseconds(500));
  Assertion late = For(KeyType::kP256, kTool, kArgs, "late", kNowMs - 60'000);
  EXPECT_EQ(CheckReason(Sign(late)), "expired");
  // Extreme expiries do not overflow.
  for (int64_t exp : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    // The expiry is patched after signing, so any refusal reason is acceptable; only acceptance
    // would be wrong.
    Approval a = Sign(For());
    a.exp = exp;
    EXPECT_NE(CheckReason(a), "");
  }
}

TEST_F(VerifierTest, BindsTheExactCall) {
  // The approval is built once and reused, so only the first accepted check consumes nonce-1.
  const Approval approval = Sign(For());
  // Another spelling of the same arguments is the same call.
  EXPECT_EQ(
      CheckReason(approval, kTool,
                  R"( { "content" : "h\u0069", "action":"create", "path":"~\/Orvane\/a.txt" } )"),
      "");
  // The same call in its first spelling is now a replay.
  EXPECT_EQ(CheckReason(approval), "already used");
  // With the nonce already used, a different tool still reports the binding mismatch rather than
  // the replay.
  EXPECT_EQ(CheckReason(approval, "files.move"), "signed for a different action");
  // Dropping arguments changes the argument hash.
  EXPECT_EQ(CheckReason(approval, kTool, R"({"path":"~/Orvane/a.txt"})"),
            "signed for a different action");
  // Other trusted passkeys are found by their credential id.
  EXPECT_EQ(CheckReason(Sign(For(KeyType::kRsa, kTool, kArgs, "nonce-2"), KeyType::kRsa)), "");
}

TEST_F(VerifierTest, CountersOnlyGoUp) {
  struct Step {
    KeyType key;
    uint32_t counter;
    std::string reason;
  };
  // Counters are kept per credential. A new value must exceed the last one recorded, except that a
  // passkey whose counter has stayed 0 may keep sending 0.
  const Step steps[] = {
      {KeyType::kEd25519, 0, ""},  // a passkey that never counts
      {KeyType::kEd25519, 0, ""},
      {KeyType::kP256, 5, ""},
      {KeyType::kP256, 5, "passkey counter went backwards"},  // a repeated value
      {KeyType::kP256, 4, "passkey counter went backwards"},
      {KeyType::kP256, 0, "passkey counter went backwards"},
      {KeyType::kP256, 6, ""},
      {KeyType::kEd25519, 1, ""},
      {KeyType::kEd25519, 0, "passkey counter went backwards"},
      {KeyType::kRsa, 0xFFFFFFFF, ""},
  };
  int n = 0;
  for (const Step& step : steps) {
    Assertion a = For(step.key, kTool, kArgs, "n" + std::to_string(n++));
    a.counter = step.counter;
    // n has already been incremented, so the message shows the 1-based step number.
    EXPECT_EQ(CheckReason(Sign(a, step.key)), step.reason) << n;
  }
  // Rejected steps recorded nothing, so cred-1 ends at 6. The top-level counter stays 0, and the
  // largest 32-bit value is stored whole.
  EXPECT_THAT(StateText(),
              ::testing::HasSubstr(
                  R"("counter":0,"counters":{"cred-1":6,"cred-2":1,"cred-3":4294967295})"));
}

TEST_F(VerifierTest, OlderStateFilesCountForThePrimaryPasskey) {
  std::filesystem::create_directories(verifier_.state.parent_path());
  // An older state file with only a single top-level counter.
  orvane::testing::Spit(verifier_.state, R"({"nonces":{},"counter":7})");
  auto check = [&](KeyType type, uint32_t counter, std::string nonce) {
    Assertion a = For(type, kTool, kArgs, std::move(nonce));
    a.counter = counter;
    return CheckReason(Sign(a, type));
  };
  // The old counter of 7 applies to cred-1, and 7 is not above it.
  EXPECT_EQ(check(KeyType::kP256, 7, "a"), "passkey counter went backwards");
  EXPECT_EQ(check(KeyType::kEd25519, 1, "b"), "");  // not the primary: starts from 0
  EXPECT_EQ(check(KeyType::kP256, 8, "c"), "");
  // The old field is kept as it was, with the new counters beside it.
  const std::string want_counters = R"("counter":7,"counters":{"cred-1":8,"cred-2":1})";
  EXPECT_THAT(StateText(), ::testing::HasSubstr(want_counters));
  // 8 is now cred-1's recorded value, so repeating it is refused.
  EXPECT_EQ(check(KeyType::kP256, 8, "d"), "passkey counter went backwards");
}

TEST_F(VerifierTest, StateFileFormatModesAndPruning) {
  std::filesystem::create_directories(verifier_.state.parent_path());
  // old expired more than 60 000 ms before now and edge exactly 60 000 ms before. future is still
  // valid, and unknown is an unrecognised field.
  orvane::testing::Spit(
      verifier_.state,
      fmt::format(R"({{"nonces":{{"old":{},"edge":{},"future":{}}},"counter":0,"unknown":true}})",
                  kNowMs - 60'001, kNowMs - 60'000, kNowMs + 1000));
  // owner_all gives the existing folder mode 0700.
  std::filesystem::permissions(verifier_.state.parent_path(), std::filesystem::perms::owner_all);
  Assertion a = For();
  a.counter = 3;
  ASSERT_EQ(CheckReason(Sign(a)), "");
  // Writing drops the stale old nonce and the unknown field but keeps edge. Each nonce is stored
  // with its expiry, and the nonces are listed in name order.
  EXPECT_EQ(
      StateText(),
      fmt::format(
          R"({{"nonces":{{"edge":{},"future":{},"nonce-1":{}}},"counter":0,"counters":{{"cred-1":3}}}})",
          kNowMs - 60'000, kNowMs + 1000, kNowMs + 60'000));
  // The state file can be read and written by its owner only.
  EXPECT_EQ(orvane::testing::Mode(verifier_.state), 0600u);
  // A fresh support folder is private.
  verifier_.state = dir_.path() / "fresh" / "sub" / "approvals.json";
  ASSERT_EQ(CheckReason(Sign(For(KeyType::kP256, kTool, kArgs, "nonce-2"))), "");
  // The newly created parent folder gets mode 0700.
  EXPECT_EQ(orvane::testing::Mode(verifier_.state.parent_path()), 0700u);
  // A counter of 0 is recorded too.
  EXPECT_EQ(StateText(),
            fmt::format(R"({{"nonces":{{"nonce-2":{}}},"counter":0,"counters":{{"cred-1":0}}}})",
                        kNowMs + 60'000));
}

TEST_F(VerifierTest, DamagedStateReadsAsEmpty) {
  std::filesystem::create_directories(verifier_.state.parent_path());
  int n = 0;
  // Empty text, broken JSON, a non-object, null and wrongly typed fields each read as empty state,
  // so a fresh nonce passes.
  for (std::string damaged : {"", "{", "[1,2]", "null", R"({"nonces":[],"counter":"x"})"}) {
    orvane::testing::Spit(verifier_.state, damaged);
    EXPECT_EQ(CheckReason(Sign(For(KeyType::kP256, kTool, kArgs, "n" + std::to_string(n++)))), "")
        << damaged;
  }
  // Entries of the wrong type are skipped; the rest still count.
  orvane::testing::Spit(
      verifier_.state,
      fmt::format(R"({{"nonces":{{"bad":"x","used":{}}},"counters":{{"cred-1":-1,"cred-2":9}}}})",
                  kNowMs));
  // used carries an expiry that has not been pruned, so it counts as spent.
  EXPECT_EQ(CheckReason(Sign(For(KeyType::kP256, kTool, kArgs, "used"))), "already used");
  Assertion low = For(KeyType::kEd25519, kTool, kArgs, "m");
  low.counter = 9;
  // cred-2's stored 9 still counts, and 9 is not above it.
  EXPECT_EQ(CheckReason(Sign(low, KeyType::kEd25519)), "passkey counter went backwards");
  // The string-valued bad entry was skipped, so bad is a fresh nonce.
  EXPECT_EQ(CheckReason(Sign(For(KeyType::kP256, kTool, kArgs, "bad"))), "");
}

TEST_F(VerifierTest, AnUnrecordedApprovalCanBeGivenAgain) {
  if (::geteuid() == 0) {
    // Root writes through folder modes: make the state path unwritable by a file in the way.
    verifier_.state = dir_.path() / "blocker" / "approvals.json";
    orvane::testing::Spit(dir_.path() / "blocker", "a file, not a folder");
  } else {
    // A 0500 folder can be read and entered, but no new files can be created in it.
    std::filesystem::create_directories(verifier_.state.parent_path());
    ::chmod(verifier_.state.parent_path().c_str(), 0500);
  }
  const Approval approval = Sign(For());
  // The state cannot be saved, so the check fails rather than accept a nonce it cannot record.
  EXPECT_EQ(CheckReason(approval), "could not record the approval");
  if (::geteuid() == 0) {
    std::filesystem::remove(dir_.path() / "blocker");
  } else {
    ::chmod(verifier_.state.parent_path().c_str(), 0700);
  }
  // Once the state is writable again, the same approval passes because the failed attempt consumed
  // nothing, and after that it counts as used.
  EXPECT_EQ(CheckReason(approval), "");
  EXPECT_EQ(CheckReason(approval), "already used");
}

TEST_F(VerifierTest, OfTwoRacingCallsWithOneNonceExactlyOneIsAccepted) {
  // Twenty rounds, each with a fresh nonce, give the race several chances to show.
  for (int round = 0; round < 20; ++round) {
    const Approval approval = Sign(
        For(KeyType::kEd25519, kTool, kArgs, "race-" + std::to_string(round)), KeyType::kEd25519);
    std::string reasons[2];
    {
      // Both jthreads join when the block ends, before the reasons are compared.
      std::jthread a([&] { reasons[0] = Reason(verifier_.Check(kTool, kArgs, approval)); });
      std::jthread b([&] { reasons[1] = Reason(verifier_.Check(kTool, kArgs, approval)); });
    }
    // Exactly one thread sees success and the other a replay, in either order.
    EXPECT_THAT(reasons, ::testing::UnorderedElementsAre("", "already used")) << round;
  }
}

TEST(ApprovalTest, DecodesTheCallsApproval) {
  // Unknown fields such as extra are ignored.
  auto a = DecodeApproval(
      R"({"nonce":"n","exp":1767225600000,"credentialId":"c","authenticatorData":"AA",)"
      R"("clientDataJSON":"e30","signature":"sig","extra":[1]})");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Approval{.nonce = "n",
                          .exp = 1767225600000,
                          .credential_id = "c",
                          .authenticator_data = "AA",
                          .client_data_json = "e30",
                          .signature = "sig"}));
  // A null nonce reads as absent, and a negative expiry is still a valid integer.
  EXPECT_EQ(DecodeApproval(R"({"exp":-5,"nonce":null})"), (Approval{.exp = -5}));
  // Input that is not a JSON object, an expiry that is not an integer fitting in 64 bits, a nonce
  // that is not a string, and text that is not valid UTF-8 all decode to nothing.
  for (std::string_view none :
       {"", "null", " null ", "[]", "\"x\"", "{", R"({"exp":1.5})", R"({"exp":1e3})",
        R"({"exp":"1"})", R"({"exp":9223372036854775808})", R"({"nonce":5})",
        "{\"nonce\":\"\xff\"}"}) {
    EXPECT_FALSE(DecodeApproval(none)) << none;
  }
}

TEST(ApprovalTest, AnEmptyApprovalIsExpired) {
  Verifier v{.approvers = {{.credential_id = "c"}},
             .clock = orvane::testing::ManualClock::Make(AtMs(kNowMs))};
  // {} decodes to an approval with exp 0. Expiry is checked before the credential, so the reason
  // is expired rather than an unknown passkey.
  EXPECT_EQ(Reason(v.Check(kTool, kArgs, DecodeApproval("{}"))), "expired");
  // null decodes to no approval at all.
  EXPECT_EQ(Reason(v.Check(kTool, kArgs, DecodeApproval("null"))), "missing");
  // An error that only carries the right text, and was not made by the verifier, has no reason.
  EXPECT_EQ(RejectedReason(Error("approval rejected: forged")), "");
}

TEST(ApprovalTest, StatePathIsInTheSupportFolderAndRemovable) {
  orvane::testing::TempHome home;
  // StatePath is resolved from the temporary home.
  auto path = StatePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path,
            home.path() / "Library" / "Application Support" / "Orvane Link" / "approvals.json");
  std::filesystem::create_directories(path->parent_path());
  orvane::testing::Spit(*path, "{}");
  ASSERT_TRUE(RemoveState());
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_TRUE(RemoveState());  // nothing to remove is no error
}

}  // namespace
}  // namespace orvane::approval
