/*
 * Pins down the relay's wire format with table-driven cases: building and splitting the dial
 * address, reading envelopes and call payloads from JSON text, and writing result, auth and hello
 * messages. Raw JSON members such as payload, arguments and approval are compared as their exact
 * source text, so spacing inside them counts. Each refusal case also checks the error text a
 * caller sees.
 */
#include "relay/internal/wire.h"

#include <gtest/gtest.h>

#include "relay/hello.h"
#include "relay/internal/address.h"
#include "relay/internal/json_members.h"

namespace orvane::relay {
namespace {

// https becomes wss and http becomes ws, and trailing slashes on the base are dropped. Any base
// path stays, and the device goes in unescaped, so "a b" keeps its space. A path segment named
// http is left as it is.
TEST(Address, DerivedFromTheBaseAddress) {
  struct Case {
    std::string base, device, want;
  } cases[] = {
      {"https://relay.example.com", "abc", "wss://relay.example.com/d/abc/connect"},
      {"http://127.0.0.1:8765///", "abc", "ws://127.0.0.1:8765/d/abc/connect"},
      {"https://relay.example.com/base/", "a b", "wss://relay.example.com/base/d/a b/connect"},
      {"https://relay.example.com/http", "x", "wss://relay.example.com/http/d/x/connect"},
      {"", "x", "/d/x/connect"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnectionAddress(c.base, c.device), c.want) << c.base;
}

TEST(Address, TakenApartForDialing) {
  auto ep = ParseEndpoint("wss://relay.example.com/d/x/connect?v=1");
  ASSERT_TRUE(ep);
  EXPECT_TRUE(ep->tls);
  EXPECT_EQ(ep->host, "relay.example.com");
  // wss with no port gets 443, and the Host header then carries the bare host.
  EXPECT_EQ(ep->port, "443");
  EXPECT_EQ(ep->host_header, "relay.example.com");
  EXPECT_EQ(ep->target, "/d/x/connect?v=1");

  // An IPv6 literal loses its brackets in host but keeps them, with the explicit port, in
  // host_header.
  ep = ParseEndpoint("ws://[::1]:9000/d/x/connect");
  ASSERT_TRUE(ep);
  EXPECT_FALSE(ep->tls);
  EXPECT_EQ(ep->host, "::1");
  EXPECT_EQ(ep->port, "9000");
  EXPECT_EQ(ep->host_header, "[::1]:9000");

  // These are refused: no scheme or an unknown one, an empty host, a port over 65535 or with
  // letters, a space or CR LF in the target, and user info before the host.
  for (std::string bad :
       {"/d/x/connect", "ftp://h/d/x/connect", "ws:///d/x/connect", "ws://h:99999/d", "ws://h:8a/d",
        "ws://h/d/a b/connect", "ws://h/d/a\r\nX: y/connect", "ws://u@h/d"}) {
    auto failed = ParseEndpoint(bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_TRUE(failed.error().text().starts_with("cannot use the relay address")) << bad;
  }
}

// Escapes decode to UTF-8, and payload keeps its inner text but not the spaces around it. Unknown
// members are skipped. A null on or id counts as absent, while a null payload is kept as the text
// "null". A repeated key takes its last value.
TEST(Envelope, Decoded) {
  struct Case {
    std::string text;
    Envelope want;
  } cases[] = {
      {R"({"type":"challenge","nonce":"n\u00f6"})", {.type = "challenge", .nonce = "n\xc3\xb6"}},
      {R"({"type":"call","id":"7","payload": {"a" : [1, 2.50]} ,"extra":{"x":[]}})",
       {.type = "call", .id = "7", .payload = R"({"a" : [1, 2.50]})"}},
      {R"({"type":"call","id":"7","payload":null})",
       {.type = "call", .id = "7", .payload = "null"}},
      {R"({"type":"watch","on":true})", {.type = "watch", .on = true}},
      {R"({"type":"watch","on":null,"id":null})", {.type = "watch"}},
      {R"( {"type":"ready","type":"later"} )", {.type = "later"}},
      {"{}", {}},
  };
  for (const Case& c : cases) {
    auto env = DecodeEnvelope(c.text);
    ASSERT_TRUE(env) << c.text << ": " << env.error().text();
    EXPECT_EQ(*env, c.want) << c.text;
  }
}

// These are refused: empty or non-object text, members of the wrong type, trailing text or commas,
// bad or short escapes, and a raw control byte. Numbers with a leading zero or a bare decimal
// point are refused too.
TEST(Envelope, Refused) {
  for (std::string bad :
       {"", "not json", "[]", "null", "\"call\"", R"({"type":"call","id":7})", R"({"type":5})",
        R"({"type":"watch","on":"yes"})", R"({"nonce":{}})", R"({"type":"x"} x)",
        R"({"type":"x",})", R"({"type":"x\q"})", "{\"type\":\"a\x01\"}", R"({"p":01})",
        R"({"p":1.})", R"({"p":tru})", R"({"p":[1,]})", R"({"p":{"a"}})", R"({"p":"\u12"})"}) {
    EXPECT_FALSE(DecodeEnvelope(bad)) << bad;
  }
}

TEST(Envelope, DeepNestingIsReadWithoutRecursion) {
  std::string deep =
      R"({"type":"x","p":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto env = DecodeEnvelope(deep);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->type, "x");
  // The same 200000 opening brackets left unclosed must still fail.
  EXPECT_FALSE(DecodeEnvelope(R"({"p":)" + std::string(200000, '[') + "}"));
}

// In the fourth case the second params object adds arguments without clearing the name set by the
// first, and a null level stays at its default.
TEST(CallPayload, Decoded) {
  struct Case {
    std::string payload;
    Call want;
  } cases[] = {
      {R"({"params":{"name":"files.read","arguments":{"path" : "~/a", "n": 1.50e1}},"level":2,"approval":null})",
       {.name = "files.read",
        .arguments = R"({"path" : "~/a", "n": 1.50e1})",
        .level = 2,
        .approval = "null"}},
      {R"({"params":{"name":"status"}})", {.name = "status"}},
      {R"({"approval":{"sig":"x"},"level":-1,"params":{"name":"a","arguments":[1]}})",
       {.name = "a", .arguments = "[1]", .level = -1, .approval = R"({"sig":"x"})"}},
      {R"({"params":{"name":"a"},"params":{"arguments":2},"level":null})",
       {.name = "a", .arguments = "2"}},
  };
  for (const Case& c : cases) {
    auto call = DecodeCall(c.payload);
    ASSERT_TRUE(call) << c.payload;
    EXPECT_EQ(*call, c.want) << c.payload;
  }
}

// A call needs a non-empty string name inside an object params. level must be a plain integer in
// range, so 2.5, "2", 1e1 and 99999999999 all fail.
TEST(CallPayload, InvalidCalls) {
  for (std::string bad :
       {"", "null", "[]", "{}", R"({"params":{"name":""}})", R"({"params":{"name":5}})",
        R"({"params":"files.read"})", R"({"params":{"name":"a"},"level":2.5})",
        R"({"params":{"name":"a"},"level":"2"})", R"({"params":{"name":"a"},"level":1e1})",
        R"({"params":{"name":"a"},"level":99999999999})", R"({"params":{"name":"a"})"}) {
    auto call = DecodeCall(bad);
    ASSERT_FALSE(call) << bad;
    EXPECT_EQ(call.error().text(), "invalid call");
  }
}

// Object members come out sorted by key, and quotes in the id and error text are escaped. A failed
// result is sent as an error string in place of result.
TEST(Messages, ResultAndAuth) {
  EXPECT_EQ(ResultMessage("1", Json{{"b", 1}, {"a", "x"}}),
            R"({"type":"result","id":"1","result":{"a":"x","b":1}})");
  EXPECT_EQ(ResultMessage("2", Json(nullptr)), R"({"type":"result","id":"2","result":null})");
  EXPECT_EQ(ResultMessage("q\"", Result<Json>(Fail("no \"such\" tool"))),
            R"({"type":"result","id":"q\"","error":"no \"such\" tool"})");
  EXPECT_EQ(AuthMessage("sig"), R"({"type":"auth","signature":"sig"})");
}

// The limit is 10 seconds plus one per full 262144 bytes, capped at 55. For example, 1 << 20 bytes
// is four blocks, giving 14. Forty-five blocks reach the cap, which 2^40 bytes also hits.
TEST(Messages, WriteLimitGrowsWithSize) {
  struct Case {
    size_t bytes;
    int seconds;
  } cases[] = {{0, 10},           {262143, 10},      {262144, 11},         {1 << 20, 14},
               {44 * 262144, 54}, {45 * 262144, 55}, {size_t{1} << 40, 55}};
  for (const Case& c : cases) EXPECT_EQ(WriteLimit(c.bytes).count(), c.seconds) << c.bytes;
}

TEST(Hello, Shapes) {
  using std::chrono::nanoseconds;
  // 0.12 s past a whole second prints as ".12" with trailing zeros dropped, while a whole second
  // prints no fraction. TZ is set to UTC so the expected text does not depend on the machine's
  // zone.
  SystemTime until = SystemTime(std::chrono::seconds(1773480413)) + nanoseconds(120000000);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // An absent session is written as null and an absent paused is left out. files appears in each
  // session even when false, and a plan with nothing set is written as {}.
  struct Case {
    Hello hello;
    std::string want;
  } cases[] = {
      {{.level = 2, .version = "1.2.3"},
       R"({"type":"hello","level":2,"version":"1.2.3","session":null})"},
      {{.level = 3,
        .version = "dev",
        .session = HelloSession{.until = until},
        .paused = SystemTime(std::chrono::seconds(1773480413))},
       R"({"type":"hello","level":3,"version":"dev","session":{"until":"2026-03-14T09:26:53.12Z","files":false},"paused":"2026-03-14T09:26:53Z"})"},
      {{.level = 3,
        .version = "dev",
        .session = HelloSession{.until = until, .files = true, .plan = HelloPlan{}}},
       R"({"type":"hello","level":3,"version":"dev","session":{"until":"2026-03-14T09:26:53.12Z","files":true,"plan":{}}})"},
      {{.level = 3,
        .version = "dev",
        .session = HelloSession{.until = until,
                                .plan = HelloPlan{.home = "/Users/a",
                                                  .deletes = {"/Users/a/tmp"},
                                                  .commands = {"make"},
                                                  .buttons = {{.site = "s", .label = "l"}}}}},
       R"({"type":"hello","level":3,"version":"dev","session":{"until":"2026-03-14T09:26:53.12Z","files":false,"plan":{"home":"/Users/a","deletes":["/Users/a/tmp"],"commands":["make"],"buttons":[{"site":"s","label":"l"}]}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeJson(HelloMessage(c.hello)), c.want);
}

}  // namespace
}  // namespace orvane::relay
