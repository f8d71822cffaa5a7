/*
 * Checks that ToJson writes only the Session and Plan members that are set, in a fixed key order
 * with "session" first. It also checks that "until" comes out as RFC 3339 text that parses back to
 * the same time, with a fraction shown only when there is one.
 */
#include "session/session.h"

#include <gtest/gtest.h>

namespace orvane::session {
namespace {

using namespace std::chrono_literals;

TEST(SessionJson, LeavesOutEmptyMembersAndKeepsFieldOrder) {
  // With only the id and time set, the object must hold exactly two keys.
  Session bare{.id = "0123456789abcdef", .until = SystemTime(1773480413s)};
  OrderedJson j = ToJson(bare);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j.begin().key(), "session");
  EXPECT_EQ(j["session"], "0123456789abcdef");
  auto until = ParseRfc3339(j["until"].get<std::string>());
  ASSERT_TRUE(until) << until.error().text();
  EXPECT_EQ(until->time, bare.until);
  EXPECT_EQ(j["until"].get<std::string>().find('.'), std::string::npos);  // whole seconds

  Session full = bare;
  full.purpose = "tidy the desktop";
  // The added 250ms must show up as ".25" in the time text.
  full.until += 250ms;
  full.files = true;
  full.joined = true;
  full.plan = Plan{.id = "p1",
                   .home = "/Users/ana",
                   .deletes = {"/Users/ana/Downloads"},
                   .commands = {"ls -la"},
                   .buttons = {{.site = "mail.example.com", .label = "Send"}}};
  j = ToJson(full);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // "joined" is expected last, after "plan", even though it was set before it here.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"session", "purpose", "until", "files", "plan", "joined"}));
  EXPECT_NE(j["until"].get<std::string>().find(".25"), std::string::npos);
  EXPECT_EQ(EncodeJson(j["plan"]),
            R"({"id":"p1","home":"/Users/ana","deletes":["/Users/ana/Downloads"],)"
            R"("commands":["ls -la"],"buttons":[{"site":"mail.example.com","label":"Send"}]})");
}

TEST(SessionJson, EmptyPlanIsAnEmptyObject) {
  Session s{.id = "x", .plan = Plan{}};
  EXPECT_EQ(EncodeJson(ToJson(s)["plan"]), "{}");
  // Empty strings inside a button are kept, while the Plan's empty id, home and lists are left
  // out.
  Plan buttons_only{.buttons = {{.site = "", .label = ""}}};
  EXPECT_EQ(EncodeJson(ToJson(buttons_only)), R"({"buttons":[{"site":"","label":""}]})");
}

}  // namespace
}  // namespace orvane::session
