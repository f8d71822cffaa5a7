// The screen tools around the person's own use of the computer, and notices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"
#include "fixture.h"
#include "policy/notify.h"
#include "session/manager.h"

namespace orvane::policy {
namespace {

using ::testing::ElementsAre;

// Each test runs with a session manager and a fake screen placed in the policy options, and with a
// ten-minute planned session named "look" already started on the fixture's clock.
class ScreenTest : public PolicyTest {
 protected:
  ScreenTest() {
    options.session = sessions;
    options.screen = screen;
    // Members are initialized before the constructor body runs, so `sessions` and `screen` below
    // already exist here.
    sessions->StartPlanned("look", std::chrono::minutes(10), false, std::nullopt);
  }
  // A fixed click at (10, 20), for checks that only ask whether input is let through or refused.
  Result<Json> Click() { return Handle("input", R"({"action":"click","x":10,"y":20})"); }
  // Built on the base fixture's clock, so a test's clock->Advance also moves the session manager's
  // time.
  std::shared_ptr<session::Manager> sessions =
      std::make_shared<session::Manager>(session::Manager::Options{.clock = clock});
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
};

TEST_F(ScreenTest, InputNeedsAScreenshotFirst) {
  // A refusal for a missing screenshot adds nothing to the audit, so the count is still zero.
  EXPECT_EQ(ErrorText(Click()), "take a screenshot first");
  EXPECT_EQ(AuditCount(), 0u);
  auto shot = Handle("screen.capture", "{}");
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(*shot,
            (Json{{"image", "aW1n"}, {"mime", "image/jpeg"}, {"width", 1280}, {"height", 800}}));
  // The capture's audit entry keeps the width and height but not the image data.
  EXPECT_EQ(
      LastAudit(),
      (Json{{"action", "call"}, {"tool", "screen.capture"}, {"width", 1280}, {"height", 800}}));
  auto did = Click();
  ASSERT_TRUE(did) << did.error().text();
  EXPECT_EQ(*did, (Json{{"did", "click"}}));
  EXPECT_EQ(LastAudit(), (Json{{"action", "call"}, {"tool", "input"}, {"op", "click"}}));
  // The assistant's own input does not count as the person's.
  screen->last_human = clock->Now();
  // The person's last activity is set to the moment of the assistant's own click, and the type one
  // second later still goes through. In PersonsOwnUseHoldsInputBack, activity stamped after the
  // screenshot holds input back instead.
  clock->Advance(std::chrono::seconds(1));
  EXPECT_TRUE(Handle("input", R"({"action":"type","text":"naïve"})"));
  // "naïve" is 6 bytes in UTF-8 but is audited as 5 characters, and the typed text itself is not
  // recorded.
  EXPECT_EQ(LastAudit(),
            (Json{{"action", "call"}, {"tool", "input"}, {"op", "type"}, {"characters", 5}}));
  EXPECT_TRUE(Handle("input", R"({"action":"key","key":"enter","modifiers":["cmd"]})"));
  // The key is recorded but its modifiers are not.
  EXPECT_EQ(LastAudit(),
            (Json{{"action", "call"}, {"tool", "input"}, {"op", "key"}, {"key", "enter"}}));
}

TEST_F(ScreenTest, PersonsOwnUseHoldsInputBack) {
  int holds = 0;
  // Replaces the hold callback so the test can count how often input is held; returning true goes
  // along with the hold.
  options.hold = [&](const Context& ctx) {
    ++holds;
    return true;
  };
  // Called after changing options so the handler under test uses the new hold callback.
  Reset();
  ASSERT_TRUE(Handle("screen.capture", "{}"));
  clock->Advance(std::chrono::seconds(1));
  // The person's activity comes one second after the screenshot, so it is newer than what the
  // assistant last saw.
  screen->last_human = clock->Now();
  EXPECT_EQ(ErrorText(Click()), ErrHeld.text());
  EXPECT_EQ(LastAudit(), (Json{{"action", "paused"},
                               {"tool", "input"},
                               {"reason", "the person is using the computer"}}));
  EXPECT_EQ(holds, 1);
  // A held click reaches neither the fake screen nor a second hold call.
  EXPECT_TRUE(screen->done.empty());
  // After a hold, the earlier screenshot no longer counts, and a new capture is needed before
  // input.
  EXPECT_EQ(ErrorText(Click()), "take a screenshot first");
  clock->Advance(std::chrono::seconds(1));
  // This capture comes after the person's activity, so the next click goes through and is the only
  // action the screen performed.
  ASSERT_TRUE(Handle("screen.capture", "{}"));
  EXPECT_TRUE(Click());
  EXPECT_EQ(screen->done.size(), 1u);
}

TEST_F(ScreenTest, ScreenErrorsAreRecorded) {
  screen->capture_error = Error::Like(FakeScreen::permission_error, "not allowed to see");
  EXPECT_EQ(ErrorText(Handle("screen.capture", "{}")), "not allowed to see");
  // A capture failure is audited as refused, together with the fake screen's permission state at
  // that moment.
  EXPECT_EQ(LastAudit(), (Json{{"action", "refused"},
                               {"tool", "screen.capture"},
                               {"reason", "not allowed to see"},
                               {"permissions", {{"screen", false}, {"input", true}}}}));
  screen->capture_error.reset();
  ASSERT_TRUE(Handle("screen.capture", "{}"));
  screen->do_error = Error("the point (10, 20) is outside");
  EXPECT_EQ(ErrorText(Click()), "the point (10, 20) is outside");
  // An input failure is audited with its operation name.
  EXPECT_EQ(LastAudit(), (Json{{"action", "refused"},
                               {"tool", "input"},
                               {"reason", "the point (10, 20) is outside"},
                               {"op", "click"}}));
  // A bad action is the screen's own error, not recorded.
  size_t before = AuditCount();
  // An unknown action and a coordinate given as a string are both rejected before the screen is
  // used, and neither adds to the audit.
  EXPECT_FALSE(Handle("input", R"({"action":"drag"})"));
  EXPECT_EQ(ErrorText(Handle("input", R"({"action":"click","x":"1"})")), "invalid arguments");
  EXPECT_EQ(AuditCount(), before);
}

TEST_F(ScreenTest, WithoutScreenTheToolsAreUnsupported) {
  options.screen = nullptr;
  Reset();
  // With no screen in the options, both screen tools fail with the same error.
  EXPECT_EQ(ErrorText(Handle("screen.capture", "{}")), ErrScreenUnsupported.text());
  EXPECT_EQ(ErrorText(Click()), ErrScreenUnsupported.text());
}

// Runs of whitespace collapse to one space and ends are trimmed. Tabs, newlines, no-break and em
// spaces, NUL, BEL and C1 controls all count as whitespace. Lines are kept up to 160 characters. A
// longer line becomes 159 characters plus an ellipsis, so 200 'a' gives 160 characters. Length
// counts characters, not bytes: 170 "é" (340 bytes) becomes 159 "é" and an ellipsis.
TEST(CleanLineTest, Lines) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  waiting\tfor\nyou  ", "waiting for you"},
      {"a\u00a0\u00a0b\u2003c", "a b c"},
      {std::string("x\0y", 3), "x y"},
      {"bell\x07"
       "and\u0085next\u009f",
       "bell and next"},
      {std::string(160, 'a'), std::string(160, 'a')},
      {std::string(200, 'a'), std::string(159, 'a') + "\u2026"},
      {[] {
         std::string s;
         for (int i = 0; i < 170; ++i) s += "é";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 159; ++i) s += "é";
         return s + "\u2026";
       }()},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanLine(c.in), c.out) << c.in;
}

// Only https links to a host of one label under the service's domain are accepted, with any such
// label rather than only the server's host. They must use the default port, have no user info, and
// have a path under /c/. Query strings are kept. Plain http is accepted only for loopback servers:
// localhost subdomains match each other, while a different 127.x address does not. Anything else,
// including a trailing newline, gives an empty string.
TEST(ChatUrlTest, OnlyTheServicesChatPages) {
  const std::string server = "https://app.orvane.com";
  struct Case {
    std::string link, server, out;
  } cases[] = {
      {"https://app.orvane.com/c/123", server, "https://app.orvane.com/c/123"},
      {"https://eu.orvane.com/c/123?x=1", server, "https://eu.orvane.com/c/123?x=1"},
      {"https://orvane.com/c/1", server, ""},
      {"https://a.b.orvane.com/c/1", server, ""},
      {"https://app.evil.com/c/1", server, ""},
      {"https://app.orvane.com.evil.com/c/1", server, ""},
      {"https://app.orvane.com:8443/c/1", server, ""},
      {"https://user:pw@app.orvane.com/c/1", server, ""},
      {"https://app.orvane.com/d/1", server, ""},
      {"https://app.orvane.com/", server, ""},
      {"http://app.orvane.com/c/1", server, ""},
      {"http://localhost:8765/c/1", "http://localhost:8765", "http://localhost:8765/c/1"},
      {"http://app.localhost:8765/c/1", "http://web.localhost:8765",
       "http://app.localhost:8765/c/1"},
      {"http://127.0.0.1:8765/c/1", "http://127.0.0.1:8765", "http://127.0.0.1:8765/c/1"},
      {"http://127.0.0.2:8765/c/1", "http://127.0.0.1:8765", ""},
      {"javascript:alert(1)", server, ""},
      {"", server, ""},
      {"https://app.orvane.com/c/1\n", server, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ChatURL(c.link, c.server), c.out) << c.link;
}

// Each notice is recorded as "kind|line|url" so that one string checks all three arguments
// together.
class NotifyTest : public PolicyTest {
 protected:
  NotifyTest() {
    options.notify = [this](std::string_view kind, std::string_view line, std::string_view url) {
      shown.push_back(fmt::format("{}|{}|{}", kind, line, url));
    };
  }
  std::vector<std::string> shown;
};

TEST_F(NotifyTest, NoticesAreCleanedAndShown) {
  auto r =
      Handle("notify",
             R"({"kind":"reply","line":" your\tturn ","url":"https://app.orvane.com:1/c/1"})", 0);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (Json{{"shown", true}}));
  // The line is cleaned as CleanLine does. The url is dropped because it names a port, which
  // ChatURL refuses.
  EXPECT_THAT(shown, ElementsAre("reply|your turn|"));
  EXPECT_EQ(LastAudit(), (Json{{"action", "notify"}, {"kind", "reply"}}));
  EXPECT_EQ(ErrorText(Handle("notify", R"({"kind":"shout"})")),
            "kind must be approval, turn, reply or clear");
  EXPECT_EQ(ErrorText(Handle("notify", R"({"kind":1})")), "invalid arguments");
  // Neither the unknown kind nor the non-string kind reached the audit; only the first notice did.
  EXPECT_EQ(AuditCount(), 1u);
  options.notify = nullptr;
  Reset();
  // With no notify callback, the notice reports shown false but is still audited.
  EXPECT_EQ(*Handle("notify", R"({"kind":"turn"})"), (Json{{"shown", false}}));
  EXPECT_EQ(LastAudit(), (Json{{"action", "notify"}, {"kind", "turn"}}));
}

}  // namespace
}  // namespace orvane::policy
