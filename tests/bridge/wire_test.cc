/*
 * Checks the wire codec between the bridge and the extension. DecodeLine turns one incoming JSON
 * line into either an Answer to a numbered call or an Event, or into nothing when the line breaks
 * any rule. The Line builders write outgoing lines with sorted keys and a trailing newline. Also
 * checked are the secret comparison and the 4-byte frame headers, whose lengths are capped
 * separately for each direction.
 */
#include "bridge/internal/wire.h"

#include <gtest/gtest.h>

#include "bridge/framing.h"

namespace orvane::bridge::internal {
namespace {

TEST(WireTest, DecodesTheExtensionsLines) {
  struct Case {
    std::string line;
    std::optional<Message> want;
  };
  // An Answer keeps its result as the raw text written, spacing and escapes included. Duplicate
  // keys take the last value, and an escaped key counts as its decoded name. Ids run up to 2^64−1;
  // one more fails. Invalid UTF-8 becomes U+FFFD, while a lone surrogate escape, a raw tab,
  // leading zeros or a trailing comma fail the whole line.
  const Case cases[] = {
      {R"({"op":"hello","browser":"edge"})", Event{"hello", "edge"}},
      {R"({"id":0,"op":"stop"})", Event{"stop", ""}},
      {R"({"id":null,"op":null})", Event{"", ""}},
      {R"({"id":7,"ok":true,"result":{"b":[1,2.50,"x"],"a":null}})",
       Answer{7, true, R"({"b":[1,2.50,"x"],"a":null})", ""}},
      {"{\"id\":1,\"ok\":true,\"result\": [ 1e5 , {\"k\\u00e9\":\"\\ud83d\\ude00\"} ] }",
       Answer{1, true, "[ 1e5 , {\"k\\u00e9\":\"\\ud83d\\ude00\"} ]", ""}},
      {R"({"id":2,"id":3,"ok":true})", Answer{3, true, "", ""}},
      {R"({"i\u0064":4,"ok":true})", Answer{4, true, "", ""}},
      {R"({"id":7,"ok":true,"result":null})", Answer{7, true, "null", ""}},
      {R"({"id":8,"ok":false,"error":"gone"})", Answer{8, false, "", "gone"}},
      {R"({"id":18446744073709551615})", Answer{18446744073709551615u, false, "", ""}},
      {"{\"id\":0,\"op\":\"h\xc3\"}", Event{"h\xef\xbf\xbd", ""}},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{", std::nullopt},
      {R"({"id":1} x)", std::nullopt},
      {R"({"id":-1,"ok":true})", std::nullopt},
      {R"({"id":1.5,"ok":true})", std::nullopt},
      {R"({"id":"1","ok":true})", std::nullopt},
      {R"({"id":18446744073709551616})", std::nullopt},
      {R"({"id":1,"ok":1})", std::nullopt},
      {R"({"id":1,"ok":false,"error":{}})", std::nullopt},
      {R"({"op":["hello"]})", std::nullopt},
      {R"({"id":01})", std::nullopt},
      {R"({"id":1,"result":[1,]})", std::nullopt},
      {R"({"id":1,"result":"\ud800"})", std::nullopt},
      {R"({"id":1,"result":"\x"})", std::nullopt},
      {"{\"id\":1,\"result\":\"a\tb\"}", std::nullopt},
      {R"({"id":1,"result":.5})", std::nullopt},
      {R"({"id":1,"result":tru})", std::nullopt},
      {R"({"id":1 "ok":true})", std::nullopt},
      {std::string(600, '[') + std::string(600, ']'), std::nullopt},
      {R"({"id":1,"ok":true,"result":)" + std::string(600, '[') + std::string(600, ']') + "}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = DecodeLine(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    // index() tells which alternative of the variant was decoded, Answer or Event, before its
    // fields are compared.
    ASSERT_EQ(got->index(), c.want->index()) << c.line;
    if (auto* a = std::get_if<Answer>(&*got)) {
      const auto& w = std::get<Answer>(*c.want);
      EXPECT_EQ(a->id, w.id) << c.line;
      EXPECT_EQ(a->ok, w.ok) << c.line;
      EXPECT_EQ(a->result, w.result) << c.line;
      EXPECT_EQ(a->error, w.error) << c.line;
    } else {
      const auto& e = std::get<Event>(*got);
      const auto& w = std::get<Event>(*c.want);
      EXPECT_EQ(e.op, w.op) << c.line;
      EXPECT_EQ(e.browser, w.browser) << c.line;
    }
  }
}

// Keys are sorted at every level and each line ends in "\n"; company and notice lines carry id 0.
TEST(WireTest, WritesKeysInAlphabeticalOrder) {
  EXPECT_EQ(CallLine(3, "fill", Json{{"value", "a"}, {"ref", "e1"}}),
            "{\"args\":{\"ref\":\"e1\",\"value\":\"a\"},\"id\":3,\"op\":\"fill\"}\n");
  EXPECT_EQ(
      CompanyLine({.origin = "https://acme.example", .device = "d1"}),
      "{\"device\":\"d1\",\"id\":0,\"op\":\"company\",\"origin\":\"https://acme.example\"}\n");
  EXPECT_EQ(NoticeLine("end"), "{\"id\":0,\"op\":\"end\"}\n");
  EXPECT_EQ(HandshakeLine("ab"), "{\"secret\":\"ab\"}\n");
  // Extra keys are ignored, but secret must be a string.
  EXPECT_EQ(DecodeHandshake(R"({"secret":"ab","x":1})").value_or(""), "ab");
  EXPECT_FALSE(DecodeHandshake(R"({"secret":1})"));
}

TEST(WireTest, SameSecret) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  // A prefix of the secret, or an empty one, does not match.
  EXPECT_FALSE(SameSecret("abc", "ab"));
  EXPECT_FALSE(SameSecret("", "a"));
}

TEST(FramingTest, Limits) {
  auto header = [](uint32_t n) {
    FrameHeader h;
    // Byte i holds bits 8i to 8i+7, so 0x01020304 becomes the bytes 04 03 02 01: the length is
    // little-endian.
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(n >> (8 * i));
    return h;
  };
  // The fallback differs from the expected value, so a failed decode cannot pass.
  EXPECT_EQ(DecodeFrameHeader(header(0)).value_or(1), 0u);
  EXPECT_EQ(DecodeFrameHeader(header(0x01020304)).value_or(0), 0x01020304u);
  EXPECT_EQ(DecodeFrameHeader(header(kMaxFromBrowser)).value_or(0), kMaxFromBrowser);
  // One past the limit and the largest 32-bit value both fail with the same message.
  for (uint32_t n : {kMaxFromBrowser + 1, 0xffffffffu}) {
    auto got = DecodeFrameHeader(header(n));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "message too large");
  }
  // The limit toward the browser is separate and has its own message.
  EXPECT_EQ(EncodeFrameHeader(kMaxToBrowser).value_or(FrameHeader{}), header(kMaxToBrowser));
  EXPECT_EQ(EncodeFrameHeader(5).value_or(FrameHeader{}), header(5));
  auto over = EncodeFrameHeader(kMaxToBrowser + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "message too large for the browser");
}

}  // namespace
}  // namespace orvane::bridge::internal
