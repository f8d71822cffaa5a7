// The tool handlers: their audit lines, what they pass on and the records they answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"
#include "fixture.h"
#include "index/index.h"
#include "session/manager.h"

namespace orvane::policy {
namespace {

using ::testing::ElementsAre;

// The fakes are handed in from the constructor, so every test here builds its policy with them.
class HandlersTest : public FakesTest {
 protected:
  HandlersTest() { UseFakes(); }
};

TEST_F(HandlersTest, ReadingToolsAnswerTheirRecords) {
  // Company level 1 is enough for the reading tools; the relative path resolves inside the allowed
  // folder while the audit keeps it as given.
  auto read = Handle("files.read", R"({"path":"notes.txt"})", 1);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ((*read)["text"], "hello notes");
  EXPECT_EQ((*read)["path"], allowed + "/notes.txt");
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"}, {"tool", "files.read"}, {"path", "notes.txt"}}));

  auto listing = Handle("files.list", R"({"path":"~/Orvane"})", 1);
  ASSERT_TRUE(listing) << listing.error().text();
  ASSERT_EQ((*listing)["entries"].size(), 1u);
  EXPECT_EQ((*listing)["entries"][0]["name"], "notes.txt");

  // The file starts with the PNG signature, and `files.get` answers with an image/png MIME type
  // for it.
  testing::Spit(allowed + "/photo.png", "\x89PNG");
  auto got = Handle("files.get", R"({"path":"photo.png"})", 1);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ((*got)["mime"], "image/png");
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"}, {"tool", "files.get"}, {"path", "photo.png"}}));

  // Without an index a plain search answers.
  auto found = Handle("files.search", R"({"query":"notes"})", 1);
  ASSERT_TRUE(found) << found.error().text();
  // Without an index the search answers a plain array of hits.
  ASSERT_TRUE(found->is_array());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["path"], allowed + "/notes.txt");
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"}, {"tool", "files.search"}}));
}

TEST_F(HandlersTest, IndexToolsUseTheIndexOfTheAllowedFolders) {
  // The failing summary is still audited as a call: the gate let it through and the handler
  // failed.
  EXPECT_EQ(ErrorText(Handle("files.summary", "{}", 1)), "the file index is not available");
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"}, {"tool", "files.summary"}}));
  auto opened = index::Index::Open(home + "/.orvane/index");
  ASSERT_TRUE(opened);
  // The index is opened under the home's hidden folder and reaches the policy only after `Reset`.
  options.index = std::shared_ptr<index::Index>(std::move(*opened));
  Reset();
  auto summary = Handle("files.summary", "{}", 1);
  ASSERT_TRUE(summary) << summary.error().text();
  // The summary covers the configured folders only, so its single file is `notes.txt`.
  EXPECT_EQ((*summary)["folders"], Json::array({allowed})) << summary->dump();
  EXPECT_EQ((*summary)["files"], 1);
  auto found = Handle("files.search", R"({"query":"notes"})", 1);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ((*found)["total"], 1) << found->dump();

  auto checked = Handle("files.check", R"({"path":"~/Orvane"})", 1);
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_EQ((*checked)["checked"], 1);
  // The check hands the fake the resolved allowed folder as its filter.
  EXPECT_THAT(check->files_only, ElementsAre(allowed));
  // A path outside the allowed folders fails before the check runs.
  EXPECT_EQ(ErrorText(Handle("files.check", R"({"path":"~/Documents"})", 1)),
            "outside the allowed folders");
  // The refused path never reached the fake, so its list still holds one filter.
  EXPECT_EQ(check->files_only.size(), 1u);
}

TEST_F(HandlersTest, ScanWithoutScannerAnswersWithANote) {
  // A "no scanner" error becomes an answer with an empty scanner name and a note, while the fake
  // still saw the resolved path.
  check->scan_error = Error::Like(ErrNoScanner, ErrNoScanner.text());
  auto scanned = Handle("files.scan", R"({"path":"notes.txt"})", 1);
  ASSERT_TRUE(scanned) << scanned.error().text();
  EXPECT_EQ(*scanned, (Json{{"path", "notes.txt"},
                            {"scanner", ""},
                            {"threat", false},
                            {"note", "no antivirus scanner is installed on this computer"}}));
  EXPECT_THAT(check->scanned, ElementsAre(allowed + "/notes.txt"));
  // Any other scan error is the call's error.
  check->scan_error = Error("scan failed");
  EXPECT_EQ(ErrorText(Handle("files.scan", R"({"path":"notes.txt"})", 1)), "scan failed");
}

TEST_F(HandlersTest, DeletedFileGoesToTheTrash) {
  // Deleting needs level 2 and an approval; the file goes into a day's folder under the home's
  // trash, still holding its content.
  const std::string args = R"({"action":"delete","path":"notes.txt"})";
  auto deleted = Approved("files.write", args, 2);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_FALSE(fs::exists(allowed + "/notes.txt"));
  std::string trash = (*deleted)["trash"];
  EXPECT_TRUE(trash.starts_with(home + "/.orvane/trash/2026-03-14/")) << trash;
  EXPECT_EQ(testing::Slurp(trash), "hello notes");
}

TEST_F(HandlersTest, MoveRecordsItsDestination) {
  // The move's audit record carries the operation, both paths as given and that it was approved.
  const std::string args = R"({"action":"move","path":"notes.txt","to":"moved.txt"})";
  ASSERT_TRUE(Approved("files.write", args));
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"},
                               {"tool", "files.write"},
                               {"op", "move"},
                               {"path", "notes.txt"},
                               {"to", "moved.txt"},
                               {"approved", true}}));
  EXPECT_TRUE(fs::exists(allowed + "/moved.txt"));
}

TEST_F(HandlersTest, OpenAndRun) {
  // The answer names the resolved file while the audit keeps the target as given, and the opener
  // was asked to start exactly one command.
  auto opened = Handle("open", R"({"kind":"file","target":"notes.txt"})", 2);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, (Json{{"kind", "file"}, {"target", allowed + "/notes.txt"}}));
  EXPECT_EQ(
      LastAudit(),
      (Json{{"action", "call"}, {"tool", "open"}, {"kind", "file"}, {"target", "notes.txt"}}));
  ASSERT_EQ(opener->started.size(), 1u);

  // The command runs in the allowed folder, so `pwd` prints it, and the shell's exit code 3 comes
  // back as "exitCode".
  auto ran = Approved("run", R"({"command":"pwd; exit 3"})");
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ((*ran)["exitCode"], 3);
  EXPECT_EQ((*ran)["output"], allowed + "\n");
  EXPECT_EQ(
      LastAudit(),
      (Json{{"action", "call"}, {"tool", "run"}, {"command", "pwd; exit 3"}, {"approved", true}}));
}

// Cancelling the call's context stops a running command: the helper thread waits for the command's
// "started" file and then cancels, so "finished" is never written.
TEST_F(HandlersTest, RunningCommandEndsWithTheConnection) {
  Context connection = Context::Background().WithCancel();
  std::thread closer([&] {
    // The command has started once its file exists.
    while (!fs::exists(allowed + "/started")) std::this_thread::yield();
    connection.Cancel();
  });
  const std::string args = R"({"command":"touch started; sleep 30; touch finished"})";
  auto ran = Handle("run", args, 3, phone.Approve("run", args, clock->Now()), connection);
  closer.join();
  EXPECT_FALSE(fs::exists(allowed + "/finished"));
  // The cancelled call may end in an error; if it answers at all, the exit code is not 0.
  if (ran) {
    EXPECT_NE((*ran)["exitCode"], 0);
  }
}

TEST_F(HandlersTest, BrowserActionsGoToTheBridge) {
  // Browser calls here run inside a session and without an approval.
  sessions->StartPlanned("web", std::chrono::minutes(10), false, std::nullopt);
  auto typed = Handle(
      "browser",
      R"({"action":"type","ref":"e2","text":"héllo","approved":true,"fields":[1,2],"url":7})");
  ASSERT_TRUE(typed) << typed.error().text();
  EXPECT_EQ(*typed, (Json{{"ok", true}}));
  ASSERT_EQ(browser->sent.size(), 1u);
  EXPECT_EQ(browser->sent[0].operation, "type");
  // The "approved" argument is not passed on to the browser, and the context was still live when
  // it was called.
  EXPECT_FALSE(browser->sent[0].arguments.contains("approved"));
  EXPECT_TRUE(browser->sent[0].had_deadline);
  // The audit counts characters, not bytes: "héllo" is 5 characters though it takes 6 bytes in
  // UTF-8, and "fields" is the length of the array.
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"},
                               {"tool", "browser"},
                               {"op", "type"},
                               {"ref", "e2"},
                               {"url", 7},
                               {"characters", 5},
                               {"fields", 2}}));

  size_t before = AuditCount();
  // Actions match exactly, so empty, unsupported and upper-case actions are refused without an
  // audit record.
  for (std::string_view action : {"", "drag", "TABS"}) {
    EXPECT_EQ(ErrorText(Handle("browser", fmt::format(R"({{"action":"{}"}})", action))),
              fmt::format("\"{}\" is not something Orvane can do in the browser", action));
  }
  // The newline shows escaped as "\n" in the error text.
  EXPECT_EQ(ErrorText(Handle("browser", R"({"action":"tabs\n"})")),
            "\"tabs\\n\" is not something Orvane can do in the browser");
  EXPECT_EQ(AuditCount(), before);

  // An upload's path is resolved into the allowed folder both for the browser and in the audit.
  auto uploaded = Handle("browser", R"({"action":"upload","ref":"f","path":"notes.txt"})");
  ASSERT_TRUE(uploaded) << uploaded.error().text();
  EXPECT_EQ(browser->sent.back().arguments["path"], allowed + "/notes.txt");
  EXPECT_EQ(LastAudit()["path"], allowed + "/notes.txt");

  // With no browser hook the call fails in its handler, after the call with its operation has been
  // audited.
  options.browser = nullptr;
  Reset();
  EXPECT_EQ(ErrorText(Handle("browser", R"({"action":"tabs"})")),
            "Orvane for Chrome is not available on this computer");
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"}, {"tool", "browser"}, {"op", "tabs"}}));
}

TEST_F(HandlersTest, SessionEndsOnRequest) {
  sessions->StartPlanned("web", std::chrono::minutes(10), false, std::nullopt);
  // `session.end` ignores its arguments, even text that is not JSON; a second end answers that
  // nothing ended.
  auto ended = Handle("session.end", "not even json");
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(*ended, (Json{{"ended", true}}));
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"}, {"tool", "session.end"}}));
  EXPECT_FALSE(sessions->Active());
  EXPECT_EQ(*Handle("session.end", "{}"), (Json{{"ended", false}}));
}

}  // namespace
}  // namespace orvane::policy
