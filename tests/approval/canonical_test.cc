/*
 * Checks Canonical, ArgsHash and Challenge against vectors computed by a separate program and
 * against hand-written cases. The cases cover sorted object keys with the last duplicate winning,
 * minimal string escapes, invalid UTF-8 and lone surrogates turned into U+FFFD, numbers copied as
 * written, and exact error texts for rejected input. Canonical and ArgsHash are expected to
 * succeed or fail together on the same input. The tests also exercise the 1000-level nesting limit
 * and multi-megabyte strings, and show that Challenge is the base64url SHA-256 of the canonical
 * object built from its five fields.
 */
#include "approval/internal/canonical.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"
#include "testing/files.h"

namespace orvane::approval {
namespace {

// Decodes pairs of hex digits into bytes, so "41ff" yields "A\xff"; a trailing odd digit is
// dropped and std::stoi throws on a pair that is not hex.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Written by make_vectors.py with Python's own JSON reader and SHA-256.
const Json& Vectors() {
  // Parsed once on first use and then shared by every test; the macro names the file that Slurp
  // reads.
  static const Json vectors = Json::parse(orvane::testing::Slurp(ORVANE_APPROVAL_VECTORS));
  return vectors;
}

TEST(CanonicalTest, MatchesIndependentlyComputedVectors) {
  const Json& cases = Vectors()["canonical"];
  // Guards against an empty or truncated vector file letting the loop pass with nothing checked.
  ASSERT_GT(cases.size(), 300u);
  for (const Json& c : cases) {
    std::string input = FromHex(c["input"]);
    // Prints the decoded input alongside any failure raised inside this iteration.
    SCOPED_TRACE(::testing::PrintToString(input));
    auto text = Canonical(input);
    auto hash = ArgsHash(input);
    // A null canonical value marks input that must be rejected, and both functions must then fail.
    if (c["canonical"].is_null()) {
      EXPECT_FALSE(text);
      EXPECT_FALSE(hash);
      continue;
    }
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, FromHex(c["canonical"]));
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, c["argsHash"].get<std::string>());
  }
}

TEST(CanonicalTest, ChallengeMatchesIndependentlyComputedVectors) {
  for (const Json& c : Vectors()["challenge"]) {
    EXPECT_EQ(Challenge(FromHex(c["deviceId"]), FromHex(c["tool"]), FromHex(c["argsHash"]),
                        FromHex(c["nonce"]), c["exp"].get<int64_t>()),
              c["challenge"].get<std::string>())
        << c.dump();
  }
}

TEST(CanonicalTest, WritesTheCanonicalForm) {
  struct Case {
    std::string input, want;
  };
  const Case cases[] = {
      {R"( {"b" : 1,  "a":[ 1 , true,null ] } )", R"({"a":[1,true,null],"b":1})"},
      {R"({"b":0,"aa":0,"a":0})", R"({"a":0,"aa":0,"b":0})"},
      // Above U+FFFF sorts by its surrogates: before U+FF01, unlike in code point order.
      {"{\"\uff01\":1,\"\U0001f600\":2}", "{\"\U0001f600\":2,\"\uff01\":1}"},
      {R"(["\u0001","\u001F","\u007f","\/","\u00e9"])",
       "[\"\\u0001\",\"\\u001f\",\"\x7f\",\"/\",\"é\"]"},
      {R"("\b\t\n\f\r\"\\")", R"("\b\t\n\f\r\"\\")"},
      {R"("\u0008\u0009\u000A\u000c\u000D\u0022\u005C")", R"("\b\t\n\f\r\"\\")"},
      {R"({"a":1,"\u0061":2})", R"({"a":2})"},
      {R"(["\ud83d\ude00","\ud83d","\ude00x","\ud83d\u0041"])",
       "[\"\U0001f600\",\"\uFFFD\",\"\uFFFDx\",\"\uFFFDA\"]"},
      {"\"a\xff\xe2\x82z\"", "\"a\uFFFD\uFFFD\uFFFDz\""},
      {"[1.0,1e0,1E+0,-0,10,1e1,123456789012345678901234567890.5e-999]",
       "[1.0,1e0,1E+0,-0,10,1e1,123456789012345678901234567890.5e-999]"},
      {" 7 \n\t\r", "7"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    auto got = Canonical(c.input);
    ASSERT_TRUE(got) << c.input << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.input;
  }
}

TEST(CanonicalTest, EquivalentArgumentsShareTheirDigest) {
  // The digest is SHA-256 of the canonical text, so reordered keys give the same lowercase hex.
  auto base = ArgsHash(R"({"path":"~/Orvane/a é.txt","action":"create"})");
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, HexLower(Sha256(R"({"action":"create","path":"~/Orvane/a é.txt"})")));
  for (std::string_view same :
       {R"({ "action" : "create", "path" : "~/Orvane/a é.txt" })",
        R"({"path":"~\/Orvane\/a \u00e9.txt","action":"\u0063reate"})",
        "{\"action\":\"x\",\"path\":\"~/Orvane/a é.txt\",\"action\":\"create\"}"}) {
    EXPECT_EQ(ArgsHash(same).value_or("error"), *base) << same;
  }
  EXPECT_NE(ArgsHash(R"({"path":"~/Orvane/a é.txt","action":"overwrite"})").value(), *base);
  // Numbers are not normalized, so 10 and 1e1 hash differently.
  EXPECT_NE(ArgsHash("10").value(), ArgsHash("1e1").value());
}

TEST(CanonicalTest, RefusesAnythingButOneValue) {
  struct Case {
    std::string input, error;
  };
  // Error texts are compared verbatim. "01" parses as 0 followed by trailing data, and a leading
  // UTF-8 byte order mark is rejected rather than skipped.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {"{\"a\":1} {}", "trailing data"},
      {"1 2", "trailing data"},
      {"01", "trailing data"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"[1 2]", "invalid character '2' after array element"},
      {"\"\x01\"", "invalid character byte 0x01 in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12\"", "invalid character '\"' in \\u hexadecimal character escape"},
      {"1.e5", "invalid character 'e' in numeric literal"},
      {"nul", "unexpected end of JSON input"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character byte 0xef looking for beginning of value"},
  };
  for (const Case& c : cases) {
    auto got = Canonical(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().text(), c.error) << c.input;
    EXPECT_FALSE(ArgsHash(c.input)) << c.input;
  }
}

TEST(CanonicalTest, BoundsTheNesting) {
  // Wraps "1" in depth copies of open and close, e.g. depth 2 with "[" and "]" gives "[[1]]".
  auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += "1";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // Exactly 1000 levels is accepted for arrays and for objects, and 1001 fails with a fixed
  // message.
  EXPECT_TRUE(Canonical(nested(1000, "[", "]")));
  EXPECT_TRUE(Canonical(nested(1000, "{\"k\":", "}")));
  auto deeper = Canonical(nested(1001, "[", "]"));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().text(), "JSON nested deeper than 1000 levels");
  // A million unclosed brackets must be rejected. So must 400000 levels, since each repetition of
  // {"a":[ adds two.
  EXPECT_FALSE(Canonical(std::string(1'000'000, '[')));
  EXPECT_FALSE(Canonical(nested(200'000, "{\"a\":[", "]}")));
}

TEST(CanonicalTest, CopiesLargeStringsWhole) {
  // 3 << 20 bytes is 3 MiB of 0xAB, which base64 turns into 4194304 characters needing no escapes.
  // The keys are already sorted, so the canonical text must equal the input.
  std::string data = EncodeBase64(std::string(3 << 20, '\xAB'));
  std::string args = R"({"action":"create","data":")" + data + R"(","path":"~/Orvane/x.bin"})";
  EXPECT_EQ(Canonical(args), args);
  // Line breaks written as escapes stay escapes.
  std::string wrapped;
  // Inserts the two-character escape \n after every 76 characters, which the canonical form must
  // keep as an escape.
  for (size_t i = 0; i < data.size(); i += 76) wrapped += data.substr(i, 76) + "\\n";
  std::string wrapped_args = R"({"data":")" + wrapped + "\"}";
  EXPECT_EQ(Canonical(wrapped_args), wrapped_args);
}

TEST(CanonicalTest, ChallengeIsTheDigestOfTheCanonicalObject) {
  std::string hash = *ArgsHash(R"({"command":"ls"})");
  std::string spelled = fmt::format(
      R"({{ "tool": "run.shell", "nonce": "n\u002d1", "exp": -5, "deviceId": "dév", "argsHash": "{}" }})",
      hash);
  auto text = Canonical(spelled);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"argsHash":")" + hash +
                       R"(","deviceId":"dév","exp":-5,"nonce":"n-1","tool":"run.shell"})");
  Sha256Digest digest = Sha256(*text);
  std::string challenge = Challenge("dév", "run.shell", hash, "n-1", -5);
  EXPECT_EQ(challenge,
            EncodeBase64Url(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)));
  // A 32-byte digest in unpadded base64url is 43 characters.
  EXPECT_EQ(challenge.size(), 43u);
  // exp feeds the digest, so -5 and 5 give different challenges.
  EXPECT_NE(Challenge("dév", "run.shell", hash, "n-1", 5), challenge);
}

}  // namespace
}  // namespace orvane::approval
