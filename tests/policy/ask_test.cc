// Asking the person: a folder for this call and after, and the early level question that an
// announced step starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "fakes.h"
#include "fixture.h"

namespace orvane::policy {
namespace {

using ::testing::ElementsAre;

// The person at the screen: answers each question when the test says so.
class Person {
 public:
  // Records "kind|detail" and wakes any AwaitAsked. A standing answer returns at once. Otherwise
  // an OnDone hook wakes the wait when the call's context finishes. The wait ends on an answer or
  // a finished context; finished with no answer returns false. A one-time answer is taken and
  // cleared, so each Answer serves one question.
  bool Ask(const Context& ctx, std::string_view kind, std::string_view detail) {
    std::unique_lock lock(mu_);
    asked_.push_back(std::string(kind) + "|" + std::string(detail));
    cv_.notify_all();
    if (instant_) return *instant_;
    Context::Hook hook = ctx.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    cv_.wait(lock, [&] { return answer_.has_value() || ctx.Done(); });
    if (ctx.Done() && !answer_) return false;
    bool a = *answer_;
    answer_.reset();
    return a;
  }
  // Sets a standing reply that every later question gets without waiting.
  void AnswerEach(bool yes) {
    std::lock_guard lock(mu_);
    instant_ = yes;
  }
  // Gives the one waiting question a single reply.
  void Answer(bool yes) {
    std::lock_guard lock(mu_);
    answer_ = yes;
    cv_.notify_all();
  }
  // Blocks until at least n questions have been recorded in total.
  void AwaitAsked(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return asked_.size() >= n; });
  }
  // Returns a copy taken under the lock, so callers can read it while other threads ask.
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> asked_;
  // A one-time reply; Ask consumes it.
  std::optional<bool> answer_;
  // A standing reply; it takes precedence over answer_.
  std::optional<bool> instant_;
};

class AskTest : public PolicyTest {
 protected:
  AskTest() {
    // Routes every question to the test's Person, which decides when and how to reply.
    options.ask = [this](const Context& ctx, std::string_view kind, std::string_view detail) {
      return person.Ask(ctx, kind, detail);
    };
    options.notify = [](std::string_view, std::string_view, std::string_view) {};
    options.opener = std::make_shared<FakeOpener>();
  }
  // Announces an upcoming step of the tool through "notify", which is what can start the early
  // level question.
  Result<Json> Announce(std::string_view tool, int company = 3) {
    return Handle("notify", fmt::format(R"({{"kind":"approval","tool":"{}"}})", tool), company);
  }
  Person person;
};

TEST_F(AskTest, FolderInTheHomeFolderIsOfferedAndKept) {
  // Level 1 and a file under Documents, which lies in the home folder but outside the allowed
  // folders, lead to a folder question.
  cfg.level = 1;
  SaveConfig();
  person.AnswerEach(true);
  auto read = Handle("files.read", R"({"path":"~/Documents/report.txt"})", 1);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ((*read)["text"], "quarterly");
  EXPECT_THAT(person.asked(), ElementsAre("folder|" + docs));
  // The kept folder is saved after allowed, and the first audit record notes it was asked for.
  EXPECT_THAT(*Loaded().folders, ElementsAre(allowed, docs));
  EXPECT_EQ(Audit()[0], (Json{{"action", "folders"}, {"added", docs}, {"asked", true}}));
}

TEST_F(AskTest, FolderRefusedOrNotOfferedLeavesTheToolsRefusal) {
  cfg.level = 1;
  SaveConfig();
  person.AnswerEach(false);
  // On a "no", the caller gets the tool's own refusal.
  EXPECT_EQ(ErrorText(Handle("files.read", R"({"path":"~/Documents/report.txt"})", 1)),
            "outside the allowed folders");
  // Not asked: inside the allowed folders, missing, outside the home folder, the home folder
  // itself.
  for (std::string_view path :
       {"~/Orvane/notes.txt", "~/Documents/none.txt", "/etc/hostname", "~"}) {
    SCOPED_TRACE(std::string(path));
    (void)Handle("files.read", fmt::format(R"({{"path":"{}"}})", path), 1);
  }
  EXPECT_THAT(person.asked(), ElementsAre("folder|" + docs));
  EXPECT_THAT(*Loaded().folders, ElementsAre(allowed));
}

TEST_F(AskTest, FolderAllowedButNotSavedStillServesTheCall) {
  cfg.level = 1;
  SaveConfig();
  person.AnswerEach(true);
  // Saving the config fails; Reset() makes the handler use this save.
  options.save = [](const config::Config&) { return Status(Fail("read-only")); };
  Reset();
  EXPECT_TRUE(Handle("files.read", R"({"path":"~/Documents/report.txt"})", 1));
  // The call still reads the file, but the folder is not kept and no "folders" record is written.
  EXPECT_THAT(*Loaded().folders, ElementsAre(allowed));
  EXPECT_EQ(AuditCount(), 1u);  // the call, no "folders" line
}

TEST_F(AskTest, EarlyYesRaisesTheLevelAndTheCallIsNotAskedAgain) {
  cfg.level = 2;
  SaveConfig();
  person.AnswerEach(true);
  // Level 2 here and "run" needs 3, so the announcement starts a "level3" question and replies at
  // once.
  auto shown = Announce("run");
  ASSERT_TRUE(shown) << shown.error().text();
  EXPECT_EQ(*shown, (Json{{"shown", true}}));
  person.AwaitAsked(1);
  // The answer lands in the background; the call that follows waits for it if needed.
  auto ran = Approved("run", R"({"command":"true"})");
  ASSERT_TRUE(ran) << ran.error().text();
  // One question covered both the announcement and the call.
  EXPECT_THAT(person.asked(), ElementsAre("level3|"));
  EXPECT_EQ(Loaded().level, 3);
}

TEST_F(AskTest, EarlyNotNowRefusesTheCallWithoutAskingAgain) {
  cfg.level = 2;
  SaveConfig();
  person.AnswerEach(false);
  ASSERT_TRUE(Announce("run"));
  person.AwaitAsked(1);
  // The stored "no" refuses the call without a second question.
  EXPECT_EQ(ErrorText(Approved("run", R"({"command":"true"})")),
            "this needs level 3, and this computer allows level 2; only the person at the "
            "computer can allow it (Orvane Link asked, or it is in its menu)");
  EXPECT_THAT(person.asked(), ElementsAre("level3|"));
}

// No standing answer: the early question stays open until Person::Answer.
TEST_F(AskTest, CallWaitsForTheOpenEarlyQuestion) {
  cfg.level = 2;
  SaveConfig();
  ASSERT_TRUE(Announce("run"));
  person.AwaitAsked(1);
  // Counts the clock's pending timers, so the loop below can see when the call has set its own
  // wait.
  const size_t timers = clock->Pending();  // the question's own deadline
  auto call =
      std::async(std::launch::async, [&] { return Approved("run", R"({"command":"true"})"); });
  // The call has joined once its own wait is armed; it asks nothing of its own.
  while (clock->Pending() == timers) std::this_thread::yield();
  // Answering only now proves the call waited on the open question instead of asking its own.
  person.Answer(true);
  auto ran = call.get();
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_THAT(person.asked(), ElementsAre("level3|"));
  EXPECT_EQ(Loaded().level, 3);
}

TEST_F(AskTest, CallWaitingForAnUnansweredQuestionIsRefusedAfterFortySeconds) {
  cfg.level = 2;
  SaveConfig();
  ASSERT_TRUE(Announce("run"));
  person.AwaitAsked(1);
  const size_t timers = clock->Pending();
  auto call =
      std::async(std::launch::async, [&] { return Approved("run", R"({"command":"true"})"); });
  while (clock->Pending() == timers) std::this_thread::yield();
  // 41 seconds passes the call's own wait while the early question is still open.
  clock->Advance(std::chrono::seconds(41));
  EXPECT_EQ(ErrorText(call.get()),
            "this needs level 3, and this computer allows level 2; only the person at the "
            "computer can allow it (Orvane Link asked, or it is in its menu)");
  auto records = Audit();
  ASSERT_GE(records.size(), 2u);
  // The question is audited as refused for "no answer", then the call as refused at the local
  // level.
  EXPECT_EQ(
      records[records.size() - 2],
      (Json{{"action", "asked"}, {"kind", "level"}, {"allowed", false}, {"reason", "no answer"}}));
  EXPECT_EQ(records.back(), Refused("run", "local level"));
  EXPECT_THAT(person.asked(), ElementsAre("level3|"));
}

TEST_F(AskTest, EarlyQuestionForAnotherToolOrLevelIsNotAsked) {
  cfg.level = 2;
  SaveConfig();
  // None of these announcements leads to a question: a level-1 tool, a company that allows only 2,
  // and an unknown tool.
  ASSERT_TRUE(Announce("files.read"));  // level 1: nothing to raise
  ASSERT_TRUE(Announce("run", 2));      // the company does not allow 3
  ASSERT_TRUE(Announce("nonsense"));
  EXPECT_TRUE(person.asked().empty());
}

TEST_F(AskTest, UnansweredEarlyQuestionTimesOutAndTheCallAsksAgain) {
  cfg.level = 2;
  SaveConfig();
  ASSERT_TRUE(Announce("run"));
  person.AwaitAsked(1);
  // 121 seconds lets the early question lapse, so the call asks a fresh question.
  clock->Advance(std::chrono::seconds(121));  // the early question's own deadline
  person.AnswerEach(true);
  auto ran = Approved("run", R"({"command":"true"})");
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_THAT(person.asked(), ElementsAre("level3|", "level3|"));
}

TEST_F(AskTest, ClearWithdrawsTheQuestionAfterTheGrace) {
  cfg.level = 2;
  SaveConfig();
  ASSERT_TRUE(Announce("run"));
  person.AwaitAsked(1);
  // "clear" withdraws the open question; 11 seconds is past its grace.
  ASSERT_TRUE(Handle("notify", R"({"kind":"clear"})"));
  clock->Advance(std::chrono::seconds(11));
  // Withdrawn: the next call asks again.
  person.AnswerEach(false);
  // The withdrawn question does not serve the call, which asks again and is refused.
  EXPECT_FALSE(Approved("run", R"({"command":"true"})"));
  EXPECT_THAT(person.asked(), ElementsAre("level3|", "level3|"));
}

}  // namespace
}  // namespace orvane::policy
