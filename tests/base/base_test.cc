/*
 * Exercises the small base helpers with fixed inputs and literal expected outputs: error identity,
 * Base64, quoting, UTF-8 repair, Unicode-aware text functions, JSON encoding options, RFC 3339
 * time, lexical paths and SHA-256. No test shares state with another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/error.h"
#include "base/json.h"
#include "base/path.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/time.h"

namespace orvane {
namespace {

// The two sentinels have the same text. Is compares identity rather than text, so these two must
// never match each other.
inline const Error ErrTestSentinel{Error::kSentinel, "test sentinel"};
inline const Error ErrOtherSentinel{Error::kSentinel, "test sentinel"};

// A copy and a wrapped copy keep the original identity. Wrap prefixes context in the form
// "context: text".
TEST(Error, IdentitySurvivesCopiesAndWrapping) {
  Error copy = ErrTestSentinel;
  Error wrapped = copy.Wrap("reading x");
  EXPECT_TRUE(copy.Is(ErrTestSentinel));
  EXPECT_TRUE(wrapped.Is(ErrTestSentinel));
  EXPECT_EQ(wrapped.text(), "reading x: test sentinel");
  EXPECT_FALSE(wrapped.Is(ErrOtherSentinel));  // same text, other identity
  // An Error built only from text has no sentinel identity, so it never matches. Error::Like gives
  // new words but keeps the sentinel's identity.
  EXPECT_FALSE(Error("test sentinel").Is(ErrTestSentinel));
  EXPECT_TRUE(Error::Like(ErrTestSentinel, "other words").Is(ErrTestSentinel));
}

TEST(Base64, Alphabets) {
  struct Case {
    std::string raw, std, url;
  };
  // Inputs of one, two and three bytes cover each padding length. The standard form pads to a
  // multiple of four with '=', and the URL form drops the padding.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.raw), c.std);
    EXPECT_EQ(EncodeBase64Url(c.raw), c.url);
    EXPECT_EQ(DecodeBase64(c.std), c.raw);
    EXPECT_EQ(DecodeBase64Url(c.url), c.raw);
  }
}

TEST(Base64, RefusesTheOtherAlphabetAndBadPadding) {
  // The standard decoder needs exact '=' padding and its own alphabet. It refuses missing or extra
  // padding, URL characters, whitespace and a lone leftover character.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "-_-_", "Zm9v\n", "Zm 9v", "Z"}) {
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
  }
  // The URL decoder refuses any '=', the standard-only characters, a lone leftover character and a
  // trailing newline.
  for (const char* bad : {"Zg==", "Zg=", "+/+/", "Zm9v=", "Z", "Zm9v\n"}) {
    EXPECT_FALSE(DecodeBase64Url(bad)) << bad;
  }
}

TEST(Quote, EscapesLikeTheCommandLinePrintsThem) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"RUN", R"("RUN")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n\a\x7f", R"("tab\tnl\n\a\x7f")"},
      {"caff\xc3\xa8 \xe2\x80\xba", "\"caff\xc3\xa8 \xe2\x80\xba\""},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xc2\xa0\xe2\x80\x8b", R"("\u00a0\u200b")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

TEST(Utf8, InvalidBytesBecomeOneReplacementEach) {
  EXPECT_TRUE(ValidUtf8("caff\xc3\xa8 \xef\xbf\xbd"));
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(ValidUtf8(bad)) << Quote(bad);
  }
  EXPECT_EQ(ToValidUtf8("a\xff\xfe" "b"), "a\xef\xbf\xbd\xef\xbf\xbd" "b");
  // Three bytes that form no valid sequence become three replacement characters, one per byte, not
  // one for the whole run.
  EXPECT_EQ(ToValidUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

// TrimSpace strips Unicode space characters, not just ASCII ones, and leaves invalid bytes in
// place. A string made only of spaces becomes empty.
TEST(Text, TrimAndSplitAtUnicodeSpace) {
  EXPECT_EQ(TrimSpace(" \t\u00a0a b\u3000\n"), "a b");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(TrimSpace(" \u00e9"), "\u00e9");
  EXPECT_EQ(TrimSpace("\u2003"), "");
  EXPECT_EQ(TrimSpace(" a\u2028"), "a");
  EXPECT_THAT(Fields("  budget\t2024\u00a0final  "),
              ::testing::ElementsAre("budget", "2024", "final"));
  EXPECT_THAT(Fields(" a\u00a0b\u3000 c\t"), ::testing::ElementsAre("a", "b", "c"));
  EXPECT_THAT(Fields(" \n "), ::testing::IsEmpty());
  // An invalid byte is not a space, so it stays inside its field.
  EXPECT_THAT(Fields("x\xffy z"), ::testing::ElementsAre("x\xffy", "z"));
}

// The simple mapping, one character to one, across scripts; invalid bytes are kept.
TEST(Text, LowerEveryScript) {
  // Characters without a case mapping, such as ß and the last case's CJK and Arabic letters, come
  // back unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Budget 2024.XLSX", "budget 2024.xlsx"},
      {"\u00c4RGER \u00d7", "\u00e4rger \u00d7"},
      {"\u0141\u00d3D\u0179", "\u0142\u00f3d\u017a"},
      {"\u0391\u0398\u0397\u039d\u0391", "\u03b1\u03b8\u03b7\u03bd\u03b1"},
      {"\u041c\u041e\u0421\u041a\u0412\u0410 \u0401",
       "\u043c\u043e\u0441\u043a\u0432\u0430 \u0451"},
      {"bad\xffX", "bad\xffx"},
      {"İSTANBUL", "istanbul"},
      {"ẢNH", "ảnh"},
      {"ǅ Ǆ", "ǆ ǆ"},
      {"ՀԱՅ", "հայ"},
      {"ႠႡ", "ⴀⴁ"},
      {"Ⰰ", "ⰰ"},
      {"𐐀", "𐐨"},
      {"ＡＢ", "ａｂ"},
      {"Ω K", "ω k"},
      {"ß 日本 ا", "ß 日本 ا"},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerText(c.in), c.out) << c.in;
}

TEST(Json, EncodesLikeTheLogAndTheConfigurationExpect) {
  Json j = {{"b", "<a&b>"}, {"a", {1, true, nullptr}}, {"c", "\x01\xff\xe2\x80\xa8"}};
  EXPECT_EQ(EncodeJson(j, {.escape_html = true}),
            R"({"a":[1,true,null],"b":"\u003ca\u0026b\u003e","c":"\u0001\ufffd\u2028"})");
  // OrderedJson keeps insertion order, so "z" stays first. Indent 2 nests two spaces per level,
  // and "<" stays literal because escape_html is off.
  OrderedJson o;
  o["z"] = 1;
  o["a"] = OrderedJson::array();
  o["m"] = {{"k", "<"}};
  EXPECT_EQ(EncodeJson(o, {.indent = 2}), "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {\n    \"k\": \"<\"\n  }\n}");
}

TEST(Time, Rfc3339RoundTrips) {
  using namespace std::chrono;
  // FormatRfc3339 truncates to whole seconds, so 999 ms is dropped, not rounded up.
  SystemTime t = sys_days(2026y / 3 / 14) + 9h + 26min + 53s + 999ms;
  EXPECT_EQ(FormatRfc3339(t), "2026-03-14T09:26:53Z");

  // An offset of 3600 seconds prints as +01:00 and shows the wall time an hour ahead. The 120 ns
  // fraction prints as .00000012, with its trailing zero trimmed, and parsing gives back the same
  // zoned value.
  ZonedTime zoned{Nanos(sys_days(2026y / 3 / 14) + 9h + 26min + 53s + 120ns), 3600};
  EXPECT_EQ(FormatRfc3339Nano(zoned), "2026-03-14T10:26:53.00000012+01:00");
  EXPECT_EQ(ParseRfc3339("2026-03-14T10:26:53.00000012+01:00"), zoned);
  EXPECT_EQ(ParseRfc3339("2026-03-14T09:26:53Z")->time, Nanos(sys_days(2026y / 3 / 14) + 9h + 26min + 53s));
  EXPECT_EQ(ParseRfc3339("1969-12-31T23:00:00-05:30")->offset_seconds, -19800);
  // Refused inputs include a missing time or zone, an impossible day or hour, an empty fraction,
  // an offset without a colon, ten fraction digits and trailing text. The two far-off years are
  // refused as well.
  for (const char* bad : {"", "2026-03-14", "2026-02-30T00:00:00Z", "2026-03-14T24:00:00Z",
                          "2026-03-14T09:26:53", "2026-03-14T09:26:53.Z", "2026-03-14T09:26:53+0100",
                          "2026-03-14T09:26:53.1234567890Z", "2026-03-14T09:26:53Zjunk",
                          "8168-03-14T09:26:53Z", "0001-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRfc3339(bad)) << bad;
  }
}

TEST(Path, BaseNameAndExtension) {
  EXPECT_EQ(BaseName("/a.d/report.final.PDF"), "report.final.PDF");
  EXPECT_EQ(BaseName("name"), "name");
  EXPECT_EQ(Extension("/a.d/report.final.PDF"), ".PDF");
  EXPECT_EQ(Extension("/a.d/README"), "");
  // A leading dot counts as the extension, so a dot file's whole name is returned.
  EXPECT_EQ(Extension(".profile"), ".profile");
}

TEST(Path, CleanIsLexical) {
  struct Case {
    const char *in, *out;
  };
  // CleanPath works on text alone. An empty path becomes ".", ".." at the root is dropped, but a
  // relative path keeps any leading ".." it cannot resolve.
  const Case cases[] = {{"", "."},         {"/", "/"},           {"//a//b/", "/a/b"},
                        {"/a/./b/..", "/a"}, {"/../a", "/a"},      {"a/../..", ".."},
                        {"./a/", "a"},       {"/a/b/../../..", "/"}, {"a/b/c/../d", "a/b/d"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  // Only the leading slash and the "/y" ending are checked, because the working folder varies. The
  // "x/.." part must be gone.
  auto abs = AbsPath("x/../y");
  ASSERT_TRUE(abs);
  EXPECT_TRUE(abs->starts_with("/"));
  EXPECT_TRUE(abs->ends_with("/y"));
}

// The digest of "abc" is the standard SHA-256 test vector, printed as lowercase hex by HexLower.
TEST(Sha256, KnownDigest) {
  EXPECT_EQ(HexLower(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvane
