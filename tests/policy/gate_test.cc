// The gate: its order of refusals, their texts and audit records, and a walk over every tool of
// the catalogue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "fakes.h"
#include "fixture.h"
#include "session/manager.h"

namespace orvane::policy {
namespace {

using ::testing::ElementsAre;

// Two placeholders: the level the tool needs, then the level the computer allows.
constexpr std::string_view kLocalLevel =
    "this needs level {}, and this computer allows level {}; only the person at the computer "
    "can allow it (Orvane Link asked, or it is in its menu)";

std::string LocalLevelText(int need, int local) {
  // `fmt::runtime` lets the stored `string_view` serve as the format, since it is no literal
  // checked at compile time.
  return fmt::format(fmt::runtime(kLocalLevel), need, local);
}
std::string CompanyLevelText(int need, int company) {
  return fmt::format("this needs level {}, and your company allows level {}", need, company);
}

// Arguments that each tool accepts in the fixture's home folder.
const std::map<std::string_view, std::string_view>& GoodArgs() {
  // Built once; the walk over the catalogue asserts that every tool has an entry here, so a new
  // tool without one fails that test.
  static const std::map<std::string_view, std::string_view> args = {
      {"files.search", R"({"query":"notes"})"},
      {"files.list", R"({"path":"~/Orvane"})"},
      {"files.summary", R"({})"},
      {"files.check", R"({"path":""})"},
      {"files.scan", R"({"path":"~/Orvane/notes.txt"})"},
      {"files.read", R"({"path":"~/Orvane/notes.txt"})"},
      {"files.get", R"({"path":"~/Orvane/notes.txt"})"},
      {"files.write", R"({"action":"create","path":"~/Orvane/new.txt","content":"x"})"},
      {"open", R"({"kind":"url","target":"https://example.com/a"})"},
      {"run", R"({"command":"echo hi"})"},
      {"session.start", R"({"purpose":"tidy up","minutes":5})"},
      {"session.end", R"({})"},
      {"browser", R"({"action":"tabs"})"},
      {"browser.confirm", R"({"tab":1,"ref":"e1","label":"Pay","site":"shop.example"})"},
      {"screen.capture", R"({})"},
      {"input", R"({"action":"click","x":1,"y":1})"},
      {"approvers.add",
       R"({"credentialId":"cred-2","key":{"kty":"OKP","crv":"Ed25519","x":"AAAA"}})"},
  };
  return args;
}

using GateTest = FakesTest;

// For each tool in turn it walks the gate's refusals in order (local level, company level,
// approval, session) and then a fully allowed call that must reach the handler.
TEST_F(GateTest, EveryToolOfTheCatalogueIsGatedAndAnswered) {
  UseFakes();
  // Makes `files.scan` answer with its "no scanner" note instead of a scan result.
  check->scan_error = Error::Like(ErrNoScanner, ErrNoScanner.text());
  for (const Tool& tool : Catalogue()) {
    SCOPED_TRACE(std::string(tool.name));
    ASSERT_TRUE(GoodArgs().contains(tool.name));
    const std::string args(GoodArgs().at(tool.name));
    const std::string name(tool.name);
    // A fresh manager, so that the session of the tool before has not just ended.
    sessions = std::make_shared<session::Manager>(session::Manager::Options{.clock = clock});
    // The policy holds the manager it was built with, so the new one reaches it only through the
    // options and the `Reset` below.
    options.session = sessions;
    Reset();

    // The computer's own level too low: refused, and the person is not asked (no hook).
    if (tool.level > 1) {
      // A tool of level 3 runs at local level 2 and expects "this needs level 3, and this computer
      // allows level 2"; the approval is good, so only the level refuses.
      cfg.level = tool.level - 1;
      SaveConfig();
      EXPECT_EQ(ErrorText(Approved(name, args)), LocalLevelText(tool.level, tool.level - 1));
      EXPECT_EQ(LastAudit(), Refused(name, "local level"));
      // The company's level too low.
      cfg.level = 3;
      SaveConfig();
      // The local level is back at 3 while the call's company level is one below the tool's.
      EXPECT_EQ(ErrorText(Approved(name, args, tool.level - 1)),
                CompanyLevelText(tool.level, tool.level - 1));
      EXPECT_EQ(LastAudit(), Refused(name, "company level"));
    }
    // Restores level 3 for the remaining steps.
    cfg.level = 3;
    SaveConfig();

    if (tool.needs_approval) {
      // No approval and no session to cover it.
      EXPECT_EQ(ErrorText(Handle(name, args)), "approval rejected: missing");
      EXPECT_EQ(LastAudit(), Refused(name, "approval rejected: missing"));
    }
    if (tool.needs_session) {
      // A good passkey approval does not stand in for a control session; the audit's reason
      // differs from the text the caller gets.
      EXPECT_EQ(ErrorText(Approved(name, args)), "this needs a control session: start one first");
      EXPECT_EQ(LastAudit(), Refused(name, "no control session"));
      // A ten-minute session, so the final call below meets no refusal.
      sessions->StartPlanned("work", std::chrono::minutes(10), false, std::nullopt);
    }

    // Only the records written by the final call are checked below.
    size_t before = AuditCount();
    auto result = Approved(name, args);
    // Reached the handler: no refusal of the gate, and every handler of a tool but the screen
    // and the index tools answers here.
    if (name == "files.summary" || name == "files.check") {
      EXPECT_EQ(ErrorText(result), "the file index is not available");
    } else if (name == "input") {
      EXPECT_EQ(ErrorText(result), "take a screenshot first");
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().text();
    }
    auto records = Audit();
    // The input handler refuses a click without a screenshot before writing anything.
    if (name != "input") {
      ASSERT_GT(records.size(), before);
    }
    // Every record of the final call must be something other than a refusal.
    for (size_t i = before; i < records.size(); ++i) {
      EXPECT_NE(records[i]["action"], "refused") << records[i].dump();
    }
  }
}

// Once the saved configuration is removed, neither tools nor notices are answered, and a failing
// load hook counts as unpaired too; none of this is audited.
TEST_F(GateTest, WithoutConfigurationNothingIsAnsweredOrRecorded) {
  fs::remove(home + "/Library/Application Support/Orvane Link/config.json");
  EXPECT_EQ(ErrorText(Handle("files.read", R"({"path":"notes.txt"})")),
            "this computer is not paired");
  EXPECT_EQ(ErrorText(Handle("notify", R"({"kind":"turn"})")), "this computer is not paired");
  // The load hook takes effect only after `Reset`, since the policy reads options when it is
  // built.
  options.load = [] { return Result<std::optional<config::Config>>(Fail("broken")); };
  Reset();
  EXPECT_EQ(ErrorText(Handle("files.read", R"({"path":"notes.txt"})")),
            "this computer is not paired");
  EXPECT_EQ(AuditCount(), 0u);
}

// A pause refuses calls, and refused calls neither touch `Awake` nor end idleness, while notices
// are still answered.
TEST_F(GateTest, PauseRefusesEveryToolButNotices) {
  auto awake = std::make_shared<FakeAwake>();
  options.awake = awake;
  const SystemTime until = clock->Now() + std::chrono::minutes(30);
  // The pause ends thirty minutes after the manual clock's current time.
  options.paused_until = [until] { return until; };
  // The expected text shows the end of the pause as local hours and minutes: a pause ending at
  // 14:05 reads "...until 14:05".
  std::string expected = "Orvane is paused on this computer until " + [&] {
    time_t t = std::chrono::system_clock::to_time_t(until);
    struct tm local {};
    localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
  }();
  EXPECT_EQ(ErrorText(Handle("files.read", R"({"path":"notes.txt"})")), expected);
  EXPECT_EQ(LastAudit(), Refused("files.read", "paused on this computer"));
  // An unknown tool meets the pause first.
  EXPECT_EQ(ErrorText(Handle("shell.exec", "{}")), expected);
  EXPECT_EQ(LastAudit(), Refused("shell.exec", "paused on this computer"));
  // Refused calls during the pause leave the policy idle.
  EXPECT_TRUE(P().Idle(std::chrono::seconds(1)));
  EXPECT_EQ(awake->touched, 0);
  // A notice while paused is answered, not shown, and not recorded.
  size_t before = AuditCount();
  auto shown = Handle("notify", R"({"kind":"turn","line":"your turn"})");
  ASSERT_TRUE(shown) << shown.error().text();
  // The notice is answered with "shown" false and writes no audit record.
  EXPECT_EQ(*shown, (Json{{"shown", false}}));
  EXPECT_EQ(AuditCount(), before);
  // Once the pause is over, calls run and count.
  clock->Advance(std::chrono::minutes(31));
  EXPECT_TRUE(Handle("files.read", R"({"path":"notes.txt"})"));
  // The one call that ran touches `Awake` once and makes the policy busy for a second of the
  // manual clock, after which it is idle again.
  EXPECT_EQ(awake->touched, 1);
  EXPECT_FALSE(P().Idle(std::chrono::seconds(1)));
  clock->Advance(std::chrono::seconds(1));
  EXPECT_TRUE(P().Idle(std::chrono::seconds(1)));
}

TEST_F(GateTest, UnknownToolIsRefused) {
  // Names must match the catalogue exactly: a different case, a trailing space, an empty name or a
  // suffix are all unknown.
  for (std::string_view name : {"shell.exec", "FILES.READ", "files.read ", "", "notify2"}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(ErrorText(Handle(name, "{}")),
              fmt::format("{} is not available on this computer", name));
    EXPECT_EQ(LastAudit(), Refused(name, "unknown tool"));
  }
}

// Company levels of 0 and -5 both let a level 1 read through and refuse the level 2 `open` with a
// company level of 1.
TEST_F(GateTest, CompanyLevelOfZeroOrLessCountsAsOne) {
  for (int company : {0, -5}) {
    EXPECT_TRUE(Handle("files.read", R"({"path":"notes.txt"})", company));
    EXPECT_EQ(ErrorText(Handle("open", R"({"kind":"app","target":"Notes"})", company)),
              CompanyLevelText(2, 1));
  }
  // The local level's refusal comes first when both are too low.
  cfg.level = 1;
  SaveConfig();
  // With local level 1 and company level 0 the refusal names the local level.
  EXPECT_EQ(ErrorText(Handle("open", R"({"kind":"app","target":"Notes"})", 0)),
            LocalLevelText(2, 1));
  EXPECT_EQ(LastAudit(), Refused("open", "local level"));
}

// The person is asked only when the company level leaves room above the local one, and an allowed
// raise is saved and audited before the call runs.
TEST_F(GateTest, PersonIsAskedToRaiseTheLevelOnlyWhenTheCompanyAllowsIt) {
  options.opener = opener;
  std::vector<std::string> asked;
  bool answer = true;
  // Records each question as "kind|detail" and gives the test's current answer.
  options.ask = [&](const Context&, std::string_view kind, std::string_view detail) {
    asked.push_back(std::string(kind) + "|" + std::string(detail));
    return answer;
  };
  cfg.level = 1;
  SaveConfig();
  // The company allows only 1: nobody is asked.
  EXPECT_EQ(ErrorText(Handle("open", R"({"kind":"app","target":"Notes"})", 1)),
            LocalLevelText(2, 1));
  EXPECT_TRUE(asked.empty());
  // Not now: refused with the local level.
  answer = false;
  // The company allows 3, so the person is asked, with kind "level2" and an empty detail;
  // declining leaves the saved level at 1.
  EXPECT_EQ(ErrorText(Handle("open", R"({"kind":"app","target":"Notes"})", 3)),
            LocalLevelText(2, 1));
  EXPECT_THAT(asked, ElementsAre("level2|"));
  EXPECT_EQ(Loaded().level, 1);
  // Allow: raised, saved and recorded, and the call runs.
  answer = true;
  // The raise goes only to the level the tool needs, 2, not to the company's 3, and its "level"
  // record comes just before the call's record.
  auto opened = Handle("open", R"({"kind":"app","target":"Notes"})", 3);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(Loaded().level, 2);
  auto records = Audit();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2],
            (Json{{"action", "level"}, {"level", 2}, {"asked", true}}));
  EXPECT_EQ(records.back()["action"], "call");
}

// When saving the raised level fails, the call fails with the save's error and nothing is audited,
// neither the raise nor the call.
TEST_F(GateTest, FailedSaveOfARaisedLevelIsTheCallsError) {
  options.ask = [](const Context&, std::string_view, std::string_view) { return true; };
  options.save = [](const config::Config&) { return Status(Fail("disk full")); };
  cfg.level = 1;
  SaveConfig();
  size_t before = AuditCount();
  EXPECT_EQ(ErrorText(Handle("open", R"({"kind":"app","target":"Notes"})", 3)), "disk full");
  EXPECT_EQ(AuditCount(), before);
}

// With no session manager in the options, session tools answer that sessions are unavailable and
// write no record, even with a good approval, while `session.end` just answers that nothing ended.
TEST_F(GateTest, SessionToolsWithoutAManagerAreNotAvailable) {
  size_t before = AuditCount();
  EXPECT_EQ(ErrorText(Handle("screen.capture", "{}")),
            "control sessions are not available on this computer yet");
  EXPECT_EQ(AuditCount(), before);
  auto ended = Handle("session.end", "{}");
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (Json{{"ended", false}}));
  EXPECT_EQ(ErrorText(Approved("session.start", R"({"purpose":"x"})")),
            "control sessions are not available on this computer yet");
}

// Each counted call shows its activity first and reports finished while the session still treats
// it as work.
TEST_F(GateTest, ActivityIsShownAndFinishedBeforeTheWorkingMarkEnds) {
  UseFakes();
  std::vector<std::string> events;
  options.activity = [&](std::string_view tool, std::string_view detail) {
    events.push_back(fmt::format("activity {} {}", tool, detail));
  };
  options.finished = [&] {
    // The session still counts the call as work: its quiet timer is not armed.
    events.push_back(fmt::format("finished pending={}", clock->Pending()));
  };
  sessions->StartPlanned("work", std::chrono::minutes(10), false, std::nullopt);
  // Pending timers right after the session starts; the finished hook must see one fewer, so with 2
  // pending here it sees 1.
  size_t idle_timers = clock->Pending();
  // The activity detail is the path alone; the extra "query" argument does not appear in it.
  EXPECT_TRUE(Handle("files.read", R"({"path":"notes.txt","query":"q"})"));
  EXPECT_TRUE(Handle("files.search", R"({"query":"notes"})"));
  // A read that fails still shows its activity and reports finished.
  EXPECT_TRUE(ErrorText(Handle("files.read", R"({"path":"missing.txt"})")).size() > 0);
  // A browser preview is neither activity nor work.
  EXPECT_TRUE(Handle("browser", R"({"action":"screenshot","preview":true})"));
  EXPECT_TRUE(Handle("browser", R"({"action":"screenshot","preview":false})"));
  // A non-preview browser call shows "browser" with an empty detail, and the preview before it
  // adds no events at all.
  std::string finished = fmt::format("finished pending={}", idle_timers - 1);
  EXPECT_THAT(events,
              ElementsAre("activity files.read notes.txt", finished, "activity files.search notes",
                          finished, "activity files.read missing.txt", finished,
                          "activity browser ", finished));
}

}  // namespace
}  // namespace orvane::policy
