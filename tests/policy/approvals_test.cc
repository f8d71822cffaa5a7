// Passkey approvals as the gate checks them, work passes and plans.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"
#include "fixture.h"
#include "session/manager.h"

namespace orvane::policy {
namespace {

// File-creation arguments used by most tests. Each approval is signed over this exact text, so the
// "other arguments" case below differs from it only in the content field.
constexpr std::string_view kWrite =
    R"({"action":"create","path":"~/Orvane/made.txt","content":"made"})";

// Wires a real session manager and a fake browser into the policy options, so tests can start
// passes and plans and then inspect what the browser was sent.
class ApprovalsTest : public PolicyTest {
 protected:
  // Options are filled in before any call is handled. The plan test that changes on_change later
  // calls Reset() after setting it.
  ApprovalsTest() {
    options.session = sessions;
    options.browser = browser;
  }
  // Starts a ten-minute pass named "work". files decides whether file changes ride on the pass,
  // and plan lists the exact steps it covers. A second call takes over from the first, as the
  // files-flag test shows.
  void Start(bool files, std::optional<session::Plan> plan = std::nullopt) {
    sessions->StartPlanned("work", std::chrono::minutes(10), files, plan);
  }
  // Signs with the fake phone at the fixture clock's current time, binding the tool, the argument
  // text and the device. Moving the clock afterwards ages the approval.
  std::string Approve(std::string_view tool, std::string_view args,
                      std::string_view device = kDevice, std::string nonce = "") {
    return phone.Approve(tool, args, clock->Now(), device, std::move(nonce));
  }
  // The manager shares the fixture's clock, so clock->Advance ends passes in step with approval
  // expiry.
  std::shared_ptr<session::Manager> sessions =
      std::make_shared<session::Manager>(session::Manager::Options{.clock = clock});
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
};

TEST_F(ApprovalsTest, ApprovalIsAcceptedOnceAndBindsToolArgumentsAndDevice) {
  // Made before any cases run and spent by this first call; the "replayed" case sends the same
  // text again.
  std::string good = Approve("files.write", kWrite);
  auto written = Handle("files.write", kWrite, 3, good);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(testing::Slurp(allowed + "/made.txt"), "made");
  // The audit keeps op and path and marks "approved". The written content is not part of the
  // record.
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"},
                               {"tool", "files.write"},
                               {"op", "create"},
                               {"path", "~/Orvane/made.txt"},
                               {"approved", true}}));
  // Removed so each case below can prove, by the file's absence, that nothing was written.
  fs::remove(allowed + "/made.txt");

  // reason is only the tail; the full expected text is "approval rejected: " plus reason, built in
  // the loop.
  struct Case {
    const char* name;
    std::string tool;
    std::string args;
    std::string approval;
    std::string reason;
  };
  const std::string other_args = R"({"action":"create","path":"~/Orvane/made.txt","content":"x"})";
  // A genuine approval for the right tool, arguments and device, with one signature character
  // changed. The JSON stays valid, so only the signature check can refuse it.
  std::string forged = Approve("files.write", kWrite);
  {
    Json j = Json::parse(forged);
    std::string sig = j["signature"];
    // Switching between 'A' and 'B' guarantees the character differs from what was signed.
    sig[10] = sig[10] == 'A' ? 'B' : 'A';
    j["signature"] = sig;
    forged = j.dump();
  }
  // Signed now but used only after the loop, once the clock has moved past it.
  std::string expired = Approve("files.write", kWrite);
  // "null", "{nonce" and "[]" are not approval objects and read as missing. "{}" is an object, and
  // it is refused as expired, not as missing. The other-tool, other-device and other-arguments
  // approvals are genuine but signed for something else.
  Case cases[] = {
      {"replayed", "files.write", std::string(kWrite), good, "already used"},
      {"other arguments", "files.write", other_args, Approve("files.write", kWrite),
       "signed for a different action"},
      {"other tool", "files.write", std::string(kWrite), Approve("run", kWrite),
       "signed for a different action"},
      {"other device", "files.write", std::string(kWrite), Approve("files.write", kWrite, "dev-2"),
       "signed for a different action"},
      {"forged", "files.write", std::string(kWrite), forged,
       "signature does not match the passkey"},
      {"null", "files.write", std::string(kWrite), "null", "missing"},
      {"not json", "files.write", std::string(kWrite), "{nonce", "missing"},
      {"a list", "files.write", std::string(kWrite), "[]", "missing"},
      {"empty object", "files.write", std::string(kWrite), "{}", "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "approval rejected: " + c.reason;
    // Each case passes company level 3 with its own approval text.
    EXPECT_EQ(ErrorText(Handle(c.tool, c.args, 3, c.approval)), text);
    // The refusal's audit record carries the same full text that the caller sees.
    EXPECT_EQ(LastAudit(), Refused(c.tool, text));
    EXPECT_FALSE(fs::exists(allowed + "/made.txt"));
  }
  // 121 seconds later, the approval made before the loop is refused as too old, even though it was
  // never used.
  clock->Advance(std::chrono::seconds(121));
  EXPECT_EQ(ErrorText(Handle("files.write", kWrite, 3, expired)), "approval rejected: expired");
  EXPECT_FALSE(fs::exists(allowed + "/made.txt"));
}

// Four threads race to spend one approval; exactly one call may get through.
TEST_F(ApprovalsTest, SameNonceTwiceAtOnceRunsOnce) {
  std::string approval = Approve("run", R"({"command":"echo once >> once.txt"})");
  // The fixture object is built here on the main thread, before the four threads start.
  P();  // made once here: the fixture builds it lazily, which is not safe from four threads
  std::vector<std::thread> threads;
  // Atomic because the four threads increment it concurrently.
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    // Captures by reference; every thread is joined below before the locals leave scope.
    threads.emplace_back([&] {
      if (Handle("run", R"({"command":"echo once >> once.txt"})", 3, approval)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 1);
  // The command appends with ">>", so a second run would leave two lines.
  EXPECT_EQ(testing::Slurp(allowed + "/once.txt"), "once\n");
}

TEST_F(ApprovalsTest, WorkPassCoversFileChangesOnlyWithTheFilesFlag) {
  // A pass without the files flag does not cover writes, and no approval is sent, so the call is
  // refused as missing.
  Start(/*files=*/false);
  EXPECT_EQ(ErrorText(Handle("files.write", kWrite)), "approval rejected: missing");
  Start(/*files=*/true);
  auto written = Handle("files.write", kWrite);
  ASSERT_TRUE(written) << written.error().text();
  // A pass-covered call is audited with "pass" instead of "approved".
  EXPECT_EQ(LastAudit()["pass"], true);
  EXPECT_FALSE(LastAudit().contains("approved"));
  // Deleting is covered only by a plan.
  EXPECT_EQ(ErrorText(Handle("files.write", R"({"action":"delete","path":"~/Orvane/made.txt"})")),
            "approval rejected: missing");
  // An approval that comes with the call is checked even where a pass would cover it.
  EXPECT_EQ(ErrorText(Handle("files.write", kWrite, 3, "{}")), "approval rejected: expired");
}

// Ending the pass with Esc makes pass-covered steps explain that the passkey is needed again.
TEST_F(ApprovalsTest, EndedPassNeedsThePasskeyAgain) {
  Start(/*files=*/true);
  sessions->End(session::kEndEsc);
  const std::string text =
      "the work pass on this computer ended (Esc, Stop or its time): this step needs the passkey "
      "now";
  EXPECT_EQ(ErrorText(Handle("files.write", kWrite)), text);
  // The audit reason is the short "work pass ended", not the text shown to the caller.
  EXPECT_EQ(LastAudit(), Refused("files.write", "work pass ended"));
  EXPECT_EQ(ErrorText(Handle("run", R"({"command":"ls"})")), text);
  // Not a kind a pass covers: the plain refusal.
  EXPECT_EQ(ErrorText(Handle("approvers.add", R"({"credentialId":"c"})")),
            "approval rejected: missing");
  // After 31 minutes the ended-pass wording is no longer given, and the plain refusal returns.
  clock->Advance(std::chrono::minutes(31));
  EXPECT_EQ(ErrorText(Handle("files.write", kWrite)), "approval rejected: missing");
}

TEST_F(ApprovalsTest, PlannedCommandRunsOnceWithoutPasskey) {
  // No files flag, so only the planned command itself is covered.
  Start(false, session::Plan{.commands = {"echo planned"}});
  std::atomic<int> changes{0};
  // Counts calls to on_change. Reset() follows so the new option is in use.
  options.on_change = [&] { ++changes; };
  Reset();
  auto ran = Handle("run", R"({"command":"echo planned"})");
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ((*ran)["output"], "planned\n");
  EXPECT_EQ(
      LastAudit(),
      (Json{{"action", "call"}, {"tool", "run"}, {"command", "echo planned"}, {"pass", true}}));
  // on_change ran once over this call.
  EXPECT_EQ(changes, 1);
  // A planned command is spent by its first run, so the same text is refused the second time.
  EXPECT_EQ(ErrorText(Handle("run", R"({"command":"echo planned"})")),
            "approval rejected: missing");
  // White space makes another command.
  EXPECT_EQ(ErrorText(Handle("run", R"({"command":"echo  planned"})")),
            "approval rejected: missing");
}

TEST_F(ApprovalsTest, PlannedButtonIsPressedOnceAndExactly) {
  // A plan's button names a site and a label; a press must match both exactly.
  Start(false, session::Plan{.buttons = {{"shop.example", "Pay"}}});
  const std::string args = R"({"tab":7,"ref":"e3","label":"Pay","site":"shop.example"})";
  // "pay" differs from "Pay" only by case and is refused. It does not spend the plan entry,
  // because the exact press below still succeeds.
  EXPECT_EQ(ErrorText(Handle("browser.confirm",
                             R"({"tab":7,"ref":"e3","label":"pay","site":"shop.example"})")),
            "approval rejected: missing");
  auto pressed = Handle("browser.confirm", args);
  ASSERT_TRUE(pressed) << pressed.error().text();
  ASSERT_EQ(browser->sent.size(), 1u);
  EXPECT_EQ(browser->sent[0].operation, "click");
  // The click the browser receives carries "approved": true, added on the way out; contrast the
  // smuggling test, where the caller's own flag is removed.
  EXPECT_EQ(browser->sent[0].arguments, (Json{{"tab", 7},
                                              {"ref", "e3"},
                                              {"label", "Pay"},
                                              {"site", "shop.example"},
                                              {"approved", true}}));
  // The audit omits the tab number and records "pass" in place of an approval.
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"},
                               {"tool", "browser.confirm"},
                               {"ref", "e3"},
                               {"label", "Pay"},
                               {"site", "shop.example"},
                               {"pass", true}}));
  EXPECT_EQ(ErrorText(Handle("browser.confirm", args)), "approval rejected: missing");
}

TEST_F(ApprovalsTest, PlannedDeletesCoverWhatIsInsideTheirFolders) {
  // Builds files one and two levels inside the planned folder, and a sibling file outside it.
  fs::create_directories(allowed + "/old/deep");
  testing::Spit(allowed + "/old/a.txt", "a");
  testing::Spit(allowed + "/old/deep/b.txt", "b");
  testing::Spit(allowed + "/keep.txt", "k");
  // The plan names the folder by its absolute path, while calls use the ~/Orvane form; both name
  // files under allowed.
  Start(false, session::Plan{.deletes = {allowed + "/old"}});
  // Files at any depth inside the planned folder are covered, and each delete is audited as
  // pass-covered.
  for (std::string_view path : {"~/Orvane/old/a.txt", "~/Orvane/old/deep/b.txt"}) {
    auto deleted = Handle("files.write", fmt::format(R"({{"action":"delete","path":"{}"}})", path));
    ASSERT_TRUE(deleted) << deleted.error().text();
    EXPECT_EQ(LastAudit()["pass"], true);
  }
  EXPECT_FALSE(fs::exists(allowed + "/old/a.txt"));
  // The planned folder itself, a file beside it, and a path that climbs out through ".." are all
  // refused. ".." is resolved before the match, so the text prefix "~/Orvane/old/" does not help.
  for (std::string_view path : {"~/Orvane/old", "~/Orvane/keep.txt", "~/Orvane/old/../keep.txt"}) {
    SCOPED_TRACE(std::string(path));
    EXPECT_EQ(
        ErrorText(Handle("files.write", fmt::format(R"({{"action":"delete","path":"{}"}})", path))),
        "approval rejected: missing");
  }
  EXPECT_TRUE(fs::exists(allowed + "/keep.txt"));
}

TEST_F(ApprovalsTest, SessionStartJoinsARunningSessionUnchanged) {
  // The first start carries an approval and opens a 20-minute pass with files.
  auto started = Approved("session.start", R"({"purpose":"tidy","minutes":20,"files":true})");
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ((*started)["purpose"], "tidy");
  Json first = LastAudit();
  EXPECT_EQ(first["approved"], true);
  EXPECT_EQ(first["files"], true);
  EXPECT_TRUE(first.contains("until"));
  // A second start without an approval joins the running session. Its purpose, minutes and plan
  // are all ignored, and the reply repeats the first session's purpose and end time.
  auto joined = Handle("session.start", R"({"purpose":"other","minutes":120,"plan":{}})");
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_EQ((*joined)["joined"], true);
  EXPECT_EQ((*joined)["purpose"], "tidy");
  EXPECT_EQ((*joined)["until"], (*started)["until"]);
  // The audit keeps the new purpose and the joined session's id.
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"},
                               {"tool", "session.start"},
                               {"purpose", "other"},
                               {"joined", (*started)["session"]}}));
  // Ending needs no approval.
  auto ended = Handle("session.end", "{}");
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (Json{{"ended", true}}));
}

TEST_F(ApprovalsTest, SessionStartWithAPlanRecordsIt) {
  fs::create_directories(docs + "/Old");
  // minutes 0 and a plan using "~/Documents/Old" check that the tilde is expanded and that 0 falls
  // back to the default length.
  const std::string args = R"({"purpose":"p","minutes":0,"plan":{"id":"plan-9",)"
                           R"("deletes":["~/Documents/Old"],"commands":["ls"],)"
                           R"("buttons":[{"site":"s.example","label":"OK"}]}})";
  auto started = Approved("session.start", args);
  ASSERT_TRUE(started) << started.error().text();
  // Both the reply and the audit carry the expanded folder path, not the "~" form.
  EXPECT_EQ((*started)["plan"]["deletes"], Json::array({docs + "/Old"}));
  Json record = LastAudit();
  // The plan's id is recorded under "plan", beside its lists.
  EXPECT_EQ(record["plan"], "plan-9");
  EXPECT_EQ(record["deletes"], Json::array({docs + "/Old"}));
  EXPECT_EQ(record["commands"], Json::array({"ls"}));
  EXPECT_EQ(record["buttons"], Json::parse(R"([{"site":"s.example","label":"OK"}])"));
  // The default length.
  auto until = ParseRfc3339(record["until"].get<std::string>());
  ASSERT_TRUE(until);
  // The recorded end, parsed back and converted to the clock's duration type, is exactly ten
  // minutes after now.
  EXPECT_EQ(
      SystemTime(std::chrono::duration_cast<SystemTime::duration>(until->time.time_since_epoch())),
      clock->Now() + std::chrono::minutes(10));
}

// error is compared as a prefix, so cases whose message ends in a varying reason give only its
// start.
struct PlanCase {
  const char* name;
  std::string plan;
  std::string error;
};

TEST_F(ApprovalsTest, BadPlansAreRefusedWhole) {
  fs::create_directories(home + "/.secret");
  fs::create_directories(home + "/Library/Keys");
  testing::Spit(docs + "/file.txt", "f");
  // Builds a one-key object holding n copies of item; for example, many("commands", 2, "\"ls\"")
  // gives {"commands":["ls","ls"]}.
  auto many = [](const char* key, int n, const std::string& item) {
    std::string list = fmt::format(R"({{"{}":[)", key);
    for (int i = 0; i < n; ++i) list += (i ? "," : "") + item;
    return list + "]}";
  };
  // One character longer than the 4000-character command accepted at the end.
  const std::string command_4001 = std::string(4001, 'x');
  // Eleven folders, eleven commands and six buttons are each refused, while the good plan below
  // uses fewer. The eleven folders are identical, so the count is refused without regard to
  // duplicates.
  PlanCase cases[] = {
      {"11 folders", many("deletes", 11, "\"~/Orvane\""),
       "the plan names too many folders, commands or buttons"},
      {"11 commands", many("commands", 11, "\"ls\""),
       "the plan names too many folders, commands or buttons"},
      {"6 buttons", many("buttons", 6, R"({"site":"a","label":"b"})"),
       "the plan names too many folders, commands or buttons"},
      {"home itself", R"({"deletes":["~"]})",
       "the plan cannot cover deleting in the whole user folder: name the folders"},
      {"protected", R"({"deletes":["~/Library/Keys"]})", ErrProtected.text()},
      {"hidden", R"({"deletes":["~/.secret"]})", ErrProtected.text()},
      {"a file", R"({"deletes":["~/Documents/file.txt"]})",
       "the plan's folder \"~/Documents/file.txt\" is not a folder"},
      {"missing", R"({"deletes":["~/Documents/none"]})",
       "the plan's folder \"~/Documents/none\" is not a folder Orvane can use here: "},
      {"outside home", R"({"deletes":["/etc"]})",
       "the plan's folder \"/etc\" is not a folder Orvane can use here: outside the allowed "
       "folders"},
      {"blank command", R"({"commands":["  \t"]})", "a command in the plan is empty or too long"},
      {"long command", R"({"commands":[")" + command_4001 + R"("]})",
       "a command in the plan is empty or too long"},
      {"no label", R"({"buttons":[{"site":"a","label":" "}]})",
       "a button in the plan has no label or no site"},
      {"long site", R"({"buttons":[{"site":")" + std::string(301, 's') + R"(","label":"b"}]})",
       "a button in the plan has no label or no site"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No minutes and no approval trouble: only the plan can cause the refusal.
    const std::string args = R"({"purpose":"p","plan":)" + c.plan + "}";
    std::string error = ErrorText(Approved("session.start", args));
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(LastAudit(), Refused("session.start", error));
    // A refused plan starts no session at all.
    EXPECT_FALSE(sessions->Active());
  }
  // At the limits the plan is good; and inside an allowed folder even a hidden folder will do.
  fs::create_directories(allowed + "/.cache");
  // A plan at the tested limits: a hidden folder inside allowed plus allowed itself, a
  // 4000-character command, a 300-character site and a 200-character label.
  const std::string full = R"({"purpose":"p","plan":{"deletes":["~/Orvane/.cache")" +
                           std::string(R"(,"~/Orvane")") + R"(],"commands":[)" + "\"" +
                           std::string(4000, 'c') + "\"" + R"(],"buttons":[)" + R"({"site":")" +
                           std::string(300, 's') + R"(","label":")" + std::string(200, 'l') +
                           R"("}]}})";
  auto started = Approved("session.start", full);
  EXPECT_TRUE(started) << started.error().text();
}

}  // namespace
}  // namespace orvane::policy
