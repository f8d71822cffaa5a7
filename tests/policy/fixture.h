// A paired computer in a temporary home folder, a policy over it with a hand-moved clock, and
// a phone whose passkey approves calls the way the service's would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "approval/approval.h"
#include "approval/internal/canonical.h"
#include "approval/passkey.h"
#include "audit/audit.h"
#include "base/json.h"
#include "config/config.h"
#include "fakes.h"
#include "policy/policy.h"
#include "policy/reach.h"
#include "session/manager.h"
#include "testing/files.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::policy {

namespace fs = std::filesystem;

// Shared by the phone's approvals, the saved configuration and the tests, so that an approval's
// device and credential match what the computer trusts.
inline constexpr std::string_view kDevice = "dev-1";
inline constexpr std::string_view kCredential = "cred-1";
inline constexpr std::string_view kRpId = "orvane.com";
inline constexpr std::string_view kOrigin = "https://app.orvane.com";

// The person's phone: one passkey, approvals made as the service has it sign them.
class Phone {
 public:
  // One P-256 passkey; its public key becomes the configured approver in `PolicyTest`.
  Phone() : key_(approval::testing::KeyType::kP256) {}

  phrase::Key PublicKey() const { return key_.PublicKey(); }

  // The approval JSON for one call, for `device`, expiring a minute after `now`.
  std::string Approve(std::string_view tool, std::string_view args, SystemTime now,
                      std::string_view device = kDevice, std::string nonce = "") {
    // Without an explicit nonce each approval gets the next counter value, so "nonce-1", "nonce-2"
    // and so on never repeat within one phone.
    if (nonce.empty()) nonce = "nonce-" + std::to_string(++nonces_);
    // The expiry is counted in milliseconds since the epoch: a `now` of 1000 ms gives `exp` 61000.
    int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    approval::testing::Assertion a{.credential_id = std::string(kCredential),
                                   .nonce = std::move(nonce),
                                   .exp = now_ms + 60'000,
                                   .counter = 0};
    // The hash is taken of the argument text exactly as it will be sent; if hashing fails,
    // sixty-four '0' characters take its place so that an approval is still produced.
    auto hash = approval::ArgsHash(args);
    // The challenge binds device, tool, argument hash, nonce and expiry together, so changing any
    // of them after `Approve` gives a different challenge.
    a.challenge =
        approval::Challenge(device, tool, hash ? *hash : std::string(64, '0'), a.nonce, a.exp);
    return approval::testing::ApprovalJson(approval::testing::MakeApproval(key_, a));
  }

 private:
  approval::testing::Passkey key_;
  // Counts approvals made by this phone for the default nonces.
  int nonces_ = 0;
};

// Each test gets its own home folder with a saved pairing, a manual clock and a policy built
// lazily from `options`.
class PolicyTest : public ::testing::Test {
 protected:
  PolicyTest() {
    // The home is canonicalised so that the paths tests expect compare equal with the resolved
    // paths the policy reports.
    home = fs::canonical(home_dir.path()).string();
    allowed = home + "/Orvane";
    docs = home + "/Documents";
    // Two folders with one file each: only `allowed` is configured, so `docs` is reachable only
    // when the policy widens its reach.
    for (const auto& d : {allowed, docs}) fs::create_directories(d);
    testing::Spit(allowed + "/notes.txt", "hello notes");
    testing::Spit(docs + "/report.txt", "quarterly");
    cfg.server = "https://app.orvane.com";
    cfg.device_id = std::string(kDevice);
    cfg.relay_url = "wss://relay.orvane.com";
    cfg.approver = {.credential_id = std::string(kCredential),
                    .key = phone.PublicKey(),
                    .rp_id = std::string(kRpId),
                    .origin = std::string(kOrigin)};
    // Level 3 locally, so by default only the company level passed with each call limits a tool.
    cfg.level = 3;
    cfg.folders = std::vector<std::string>{allowed};
    // Saved before any policy exists, because the policy reads the configuration when it is built
    // and when it handles calls.
    SaveConfig();
    options.clock = clock;
    // Keeps the policy's approval state inside the temporary home.
    options.state_path = home + "/Library/Application Support/Orvane Link/approvals.json";
  }

  // `ASSERT_TRUE` in a helper only leaves the helper; the test itself carries on after a failed
  // save.
  void SaveConfig() { ASSERT_TRUE(config::Save(cfg)); }
  // Reads the saved configuration back; on a load error or no configuration it records a failure
  // and returns a default `Config`.
  config::Config Loaded() {
    auto c = config::Load();
    EXPECT_TRUE(c && c->has_value());
    return c && c->has_value() ? **c : config::Config{};
  }

  Policy& P() {
    // Built on first use from the options as they are then, so options changed afterwards take
    // effect only after `Reset`.
    if (!policy_) policy_ = std::make_unique<Policy>(options);
    return *policy_;
  }
  // Drops the policy so that the next `P` builds one from the current options.
  void Reset() { policy_.reset(); }

  // `level` is the company's level sent with the call; an empty `approval` means the call carries
  // none.
  Result<Json> Handle(std::string_view name, std::string_view args, int level = 3,
                      std::string approval = "", const Context& ctx = Context::Background()) {
    return P().Handle(ctx, relay::Call{.name = std::string(name),
                                       .arguments = std::string(args),
                                       .level = level,
                                       .approval = std::move(approval)});
  }
  // The call with a good passkey approval of its own.
  Result<Json> Approved(std::string_view name, std::string_view args, int level = 3) {
    // Signs the exact name and argument text at the manual clock's current time, so the approval
    // is fresh for one minute of that clock.
    return Handle(name, args, level, phone.Approve(name, args, clock->Now()));
  }

  // The audit records written so far, without their times.
  std::vector<Json> Audit() const {
    // Each newline-separated line of the audit log is parsed on its own; an empty log gives no
    // records, and a trailing newline ends the loop because `start` then equals the size.
    std::vector<Json> records;
    std::string text = testing::Slurp(home + "/.orvane/audit.log");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      // `Json::parse` throws on a line that is not JSON, which fails the test that called `Audit`.
      Json record = Json::parse(text.substr(start, end - start));
      // The time is dropped so that records compare equal with fixed `Json` values.
      record.erase("at");
      records.push_back(std::move(record));
      start = end + 1;
    }
    return records;
  }
  Json LastAudit() const {
    auto records = Audit();
    // A null `Json` when nothing has been recorded yet.
    return records.empty() ? Json() : records.back();
  }
  // Reparses the whole log on every call.
  size_t AuditCount() const { return Audit().size(); }

  // The shape of a gate's refusal record; its reason can differ from the error text the caller
  // gets.
  static Json Refused(std::string_view tool, std::string_view reason) {
    return Json{{"action", "refused"}, {"tool", tool}, {"reason", reason}};
  }

  // Declared first, so the temporary home exists before the constructor body fills it.
  testing::TempHome home_dir;
  std::string home, allowed, docs;
  Phone phone;
  config::Config cfg;
  // Created before `options`, which the constructor then points at it, and shared with any session
  // manager built from it.
  std::shared_ptr<testing::ManualClock> clock = testing::ManualClock::Make();
  Options options;

 private:
  std::unique_ptr<Policy> policy_;
};

// The error text of a result that must have failed.
inline std::string ErrorText(const Result<Json>& r) {
  // A result that succeeded fails the test, prints its value and gives an empty text.
  EXPECT_FALSE(r.has_value()) << (r ? r->dump() : "");
  return r ? "" : r.error().text();
}

// A policy test with a fake for each hook outside the policy; `UseFakes` hands them in.
class FakesTest : public PolicyTest {
 protected:
  // Hands the fakes to the options; it must run before the first `P`, or be followed by `Reset`,
  // to reach the policy.
  void UseFakes() {
    options.session = sessions;
    options.browser = browser;
    options.check = check;
    options.screen = screen;
    options.opener = opener;
  }
  // The manager shares the manual clock, so `Advance` moves its session timers as well.
  std::shared_ptr<session::Manager> sessions =
      std::make_shared<session::Manager>(session::Manager::Options{.clock = clock});
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  std::shared_ptr<FakeCheck> check = std::make_shared<FakeCheck>();
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
};

}  // namespace orvane::policy
