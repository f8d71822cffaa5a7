// Arguments and approvals an attacker or a confused assistant might send: each gets its exact
// refusal, and nothing runs and no file changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"
#include "fixture.h"
#include "session/manager.h"

namespace orvane::policy {
namespace {

// Every file of the home folder with its content, to tell that nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Maps each path relative to root to its content, with directories as "<dir>", so a
  // before-and-after comparison shows any change.
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // The audit log and the replay state change by design.
    if (rel == ".orvane" || rel.starts_with(".orvane/audit") || rel.ends_with("approvals.json")) {
      continue;
    }
    files[rel] = it->is_regular_file() ? testing::Slurp(it->path()) : "<dir>";
  }
  return files;
}

// Plants a private file under ~/.ssh so protected-path cases have a real target whose reading or
// change would show.
class BadInputTest : public PolicyTest {
 protected:
  BadInputTest() {
    options.session = sessions;
    options.opener = opener;
    options.browser = browser;
    fs::create_directories(home + "/.ssh");
    testing::Spit(home + "/.ssh/id", "private");
  }
  std::shared_ptr<session::Manager> sessions =
      std::make_shared<session::Manager>(session::Manager::Options{.clock = clock});
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
};

struct BadCase {
  const char* name;
  std::string tool;
  std::string args;
  bool approve;       // send a good approval for exactly these arguments
  // "…" is a three-byte UTF-8 character; the loop strips it and checks the rest as a prefix.
  std::string error;  // the exact text, or its beginning when it ends with "…"
  // When null and the error is "invalid arguments", no audit record may be added. When null
  // otherwise, the audit is not checked.
  Json audit;         // the last audit record, or null when none may be written
  int company = 3;
};

TEST_F(BadInputTest, BadArgumentsAreRefusedAndChangeNothing) {
  const Json none;
  // A 5 MiB path.
  const std::string huge(5 * 1024 * 1024, 'a');
  // Keys are matched without regard to case, so "PATH" is read and, of "path" and "Path", the
  // later one counts. The NUL case below level 3 is audited as a plain call, with the 14-byte path
  // kept intact by the length-taking string constructor.
  BadCase cases[] = {
      {"not json", "files.read", "{path", false, "invalid arguments", none},
      {"empty", "files.read", "", false, "invalid arguments", none},
      {"a list", "files.read", "[]", false, "invalid arguments", none},
      {"a number path", "files.read", R"({"path":5})", false, "invalid arguments", none},
      {"a list path", "files.write", R"({"action":"create","path":["a"]})", true,
       "invalid arguments", none},
      {"minutes as text", "session.start", R"({"minutes":"5"})", true, "invalid arguments", none},
      {"minutes as fraction", "session.start", R"({"minutes":1.5})", true, "invalid arguments",
       none},
      {"files as text", "session.start", R"({"files":"yes"})", true, "invalid arguments", none},
      {"bad plan", "session.start", R"({"plan":{"commands":"ls"}})", true, "invalid arguments",
       none},
      {"invalid utf-8", "files.read", "{\"path\":\"\xff\"}", false, "invalid arguments", none},
      {"nul in path", "files.read", R"({"path":"notes.txt\u0000.png"})", false,
       "the path contains a null character",
       Refused("files.read", "the path contains a null character")},
      {"nul in path below level 3", "files.read", R"({"path":"notes.txt\u0000.png"})", false,
       "the path contains a null character",
       Json{{"action", "call"},
            {"tool", "files.read"},
            {"path", std::string("notes.txt\0.png", 14)}},
       2},
      {"dot dot into the user folder", "files.read", R"({"path":"../Documents/report.txt"})", false,
       ErrNeedsSession.text(), Refused("files.read", ErrNeedsSession.text())},
      {"dot dot below the user folder", "files.write",
       R"({"action":"create","path":"~/Orvane/../../x.txt","content":"x"})", true,
       ErrBeyondHome.text(), Refused("files.write", ErrBeyondHome.text())},
      {"dot dot below level 3", "files.read", R"({"path":"../Documents/report.txt"})", false,
       "outside the allowed folders", Json(), 2},
      {"protected at full control", "files.read", R"({"path":"~/.ssh/id"})", false,
       ErrProtected.text(), Refused("files.read", ErrProtected.text())},
      {"huge path", "files.read", R"({"path":")" + huge + R"("})", false, "…", Json()},
      {"upper-case key still read", "files.read", R"({"PATH":"~/.ssh/id"})", false,
       ErrProtected.text(), Refused("files.read", ErrProtected.text())},
      {"duplicate key, last wins", "files.read", R"({"path":"notes.txt","Path":"~/.ssh/id"})",
       false, ErrProtected.text(), Refused("files.read", ErrProtected.text())},
      {"unicode look-alike slash", "files.read", R"({"path":"~/Orvane\u2215..\u2215..\u2215x"})",
       false, "…", Json()},
      {"open a program", "open", R"({"kind":"app","target":"/bin/sh"})", false,
       "give the app's name, not a path",
       Json{{"action", "call"}, {"tool", "open"}, {"kind", "app"}, {"target", "/bin/sh"}}},
      {"open another scheme", "open", R"({"kind":"url","target":"file:///etc/passwd"})", false,
       "only https and http web addresses can be opened", Json()},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = Snapshot(home);
    size_t records = AuditCount();
    auto result =
        c.approve ? Approved(c.tool, c.args, c.company) : Handle(c.tool, c.args, c.company);
    std::string error = ErrorText(result);
    // For "…" alone the prefix is empty, so the check is only that some error came back.
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
    if (c.audit.is_null() && c.error == "invalid arguments") {
      EXPECT_EQ(AuditCount(), records);
    } else if (!c.audit.is_null()) {
      EXPECT_EQ(LastAudit(), c.audit);
    }
    // The home tree must be unchanged, and the opener must not have started anything.
    EXPECT_EQ(Snapshot(home), before);
    EXPECT_TRUE(opener->started.empty());
  }
}

TEST_F(BadInputTest, CompanyLevelAboveOrBelowTheComputers) {
  cfg.level = 2;
  SaveConfig();
  // The company allows more than the computer: the computer's level decides.
  EXPECT_EQ(ErrorText(Approved("run", R"({"command":"touch x"})", 3)),
            "this needs level 3, and this computer allows level 2; only the person at the "
            "computer can allow it (Orvane Link asked, or it is in its menu)");
  // The company allows less: its level decides.
  EXPECT_EQ(
      ErrorText(Approved("files.write", R"({"action":"create","path":"x","content":"x"})", 1)),
      "this needs level 2, and your company allows level 1");
  // A company level of 99 is treated like any level above the computer's.
  EXPECT_EQ(ErrorText(Approved("run", R"({"command":"touch x"})", 99)),
            "this needs level 3, and this computer allows level 2; only the person at the "
            "computer can allow it (Orvane Link asked, or it is in its menu)");
  EXPECT_FALSE(fs::exists(allowed + "/x"));
}

TEST_F(BadInputTest, PauseThatEndsMidCallDoesNotUndoTheCall) {
  // The pause begins while a call waits for the person: the call was already let in.
  SystemTime paused_until{};
  std::mutex mu;
  // Read under the lock because the ask callback writes it.
  options.paused_until = [&] {
    std::lock_guard lock(mu);
    return paused_until;
  };
  options.ask = [&](const Context&, std::string_view, std::string_view) {
    std::lock_guard lock(mu);
    // Starting the pause inside the question means it begins after the call was already let
    // through.
    paused_until = clock->Now() + std::chrono::minutes(5);
    return true;
  };
  cfg.level = 1;
  SaveConfig();
  EXPECT_TRUE(Handle("open", R"({"kind":"url","target":"https://example.com"})", 3));
  // The next call meets the pause, and once it ends calls run again.
  EXPECT_EQ(LastAudit()["action"], "call");
  EXPECT_TRUE(ErrorText(Handle("open", R"({"kind":"url","target":"https://example.com"})"))
                  .starts_with("Orvane is paused on this computer until "));
  // Once the five minutes pass, the pause is over and calls run again.
  clock->Advance(std::chrono::minutes(5));
  EXPECT_TRUE(Handle("open", R"({"kind":"url","target":"https://example.com"})"));
}

TEST_F(BadInputTest, BrowserCannotSmuggleAnApprovedClick) {
  // A pass without files is enough to reach the browser tool here.
  sessions->StartPlanned("web", std::chrono::minutes(10), false, std::nullopt);
  ASSERT_TRUE(Handle("browser", R"({"action":"click","ref":"e1","approved":true})"));
  ASSERT_EQ(browser->sent.size(), 1u);
  // The caller's "approved" flag is removed before the click is sent.
  EXPECT_EQ(browser->sent[0].arguments, (Json{{"action", "click"}, {"ref", "e1"}}));
  // An upload of a file outside the folders is refused with the op recorded.
  EXPECT_EQ(ErrorText(Handle("browser", R"({"action":"upload","path":"/etc/hostname"})")),
            ErrBeyondHome.text());
  // At company level 2, uploading even a file inside the home folder needs level 3.
  EXPECT_EQ(
      ErrorText(Handle("browser", R"({"action":"upload","path":"~/Documents/report.txt"})", 2)),
      "this needs level 3, and your company allows level 2");
  // Neither upload reached the browser; only the first click was sent.
  EXPECT_EQ(browser->sent.size(), 1u);
}

}  // namespace
}  // namespace orvane::policy
