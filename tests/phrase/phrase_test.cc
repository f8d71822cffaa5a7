/*
 * Pins the phrase derivation and the key wire format to fixed results: each key's canonical text,
 * the four-word phrase built from two strings and a key, the word list's size and order, and the
 * JSON round trip. Each table case checks the canonical text and the phrase separately.
 */
#include "phrase/phrase.h"

#include <set>

#include <gtest/gtest.h>

namespace orvane::phrase {
namespace {

struct PhraseCase {
  Key key;
  std::string text;
  std::string phrase;
};

TEST(Phrase, WorkedExamples) {
  const PhraseCase cases[] = {
      {{.kty = "OKP", .crv = "Ed25519", .x = "abc"}, "OKP|Ed25519|abc", "last tent desk idea"},
      {{.kty = "EC", .crv = "P-256", .x = "abc", .y = "abc"}, "EC|P-256|abc|abc",
       "year town back tail"},
      {{.kty = "RSA", .n = "abc", .e = "AQAB"}, "RSA|abc|AQAB", "good desk crop best"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.key.text(), c.text);
    // The case's text is streamed on failure, so a broken phrase shows which key produced it.
    EXPECT_EQ(Phrase("abc", "abc", c.key), c.phrase) << c.text;
  }
}

TEST(Phrase, OtherTypesReadAsRsa) {
  // An empty kty and a lowercase "ec" both fall back to the RSA form, which joins only n and e and
  // ignores crv, x and y even when they are set.
  EXPECT_EQ(Key{}.text(), "RSA||");
  EXPECT_EQ((Key{.kty = "ec", .crv = "P-256", .x = "a", .y = "b", .n = "n", .e = "e"}.text()),
            "RSA|n|e");
}

TEST(Phrase, WordListIsSortedAndDistinct) {
  std::set<std::string_view> distinct(kWords.begin(), kWords.end());
  EXPECT_EQ(distinct.size(), 256u);
  EXPECT_TRUE(std::is_sorted(kWords.begin(), kWords.end()));
  EXPECT_EQ(kWords[171], "oak");
}

TEST(Key, JsonLeavesOutEmptyMembersButKty) {
  EXPECT_EQ(ToJson(Key{}).dump(), R"({"kty":""})");
  EXPECT_EQ(ToJson(Key{.kty = "EC", .crv = "P-256", .x = "x", .y = "y"}).dump(),
            R"({"kty":"EC","crv":"P-256","x":"x","y":"y"})");
  // Unknown members such as "extra" are dropped when reading.
  auto back = KeyFromJson(Json::parse(R"({"kty":"RSA","n":"n","e":"AQAB","extra":1})"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Key{.kty = "RSA", .n = "n", .e = "AQAB"}));
  // A kty that is not a string, or JSON that is not an object, gives an empty result rather than a
  // key.
  EXPECT_FALSE(KeyFromJson(Json::parse(R"({"kty":5})")));
  EXPECT_FALSE(KeyFromJson(Json::parse(R"([1])")));
}

}  // namespace
}  // namespace orvane::phrase
