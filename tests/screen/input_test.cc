/*
 * Covers the mouse and keyboard tool's input. DecodeInput reads the JSON arguments into an Input,
 * and Check validates it per action with messages meant for the assistant. KeyCode maps key names
 * to numeric codes, and ToJson writes an Input back out. Check only requires that coordinates are
 * present and leaves their range to the frame.
 */
#include "screen/input.h"

#include <gtest/gtest.h>

#include "screen/keys.h"

namespace orvane::screen {
namespace {

// Concatenates s n times; n of zero or less gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Actions match case-sensitively, and a control character in one is shown escaped. click, move,
// double_click and right_click need both x and y. type counts 1 to 2000 code points, not bytes, so
// 2000 four-byte emoji pass. Keys are trimmed and case-insensitive; modifiers are case-insensitive
// but not trimmed. The key is checked before modifiers. scroll takes only lowercase up or down.
TEST(CheckTest, RefusesWithTheMessageForTheAssistant) {
  struct Case {
    const char* name;
    Input input;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"drag",
       {.action = "drag"},
       "\"drag\" is not something Orvane can do with the mouse or keyboard"},
      {"empty action", {}, "\"\" is not something Orvane can do with the mouse or keyboard"},
      {"capitalised action",
       {.action = "Click", .x = 1, .y = 1},
       "\"Click\" is not something Orvane can do with the mouse or keyboard"},
      {"action with a control character",
       {.action = "cl\nick"},
       "\"cl\\nick\" is not something Orvane can do with the mouse or keyboard"},
      {"click without y", {.action = "click", .x = 5}, "give x and y on the latest screenshot"},
      {"move without x", {.action = "move", .y = 5}, "give x and y on the latest screenshot"},
      {"double click without a point",
       {.action = "double_click"},
       "give x and y on the latest screenshot"},
      {"right click without a point",
       {.action = "right_click"},
       "give x and y on the latest screenshot"},
      {"click at 0, 0", {.action = "click", .x = 0, .y = 0}, nullptr},
      {"click far outside (range is tested against the frame)",
       {.action = "click", .x = -5, .y = 1 << 30},
       nullptr},
      {"type nothing", {.action = "type"}, "type takes 1 to 2000 characters"},
      {"type 2001",
       {.action = "type", .text = std::string(2001, 'a')},
       "type takes 1 to 2000 characters"},
      {"type 2000", {.action = "type", .text = std::string(2000, 'a')}, nullptr},
      {"type 2000 emoji", {.action = "type", .text = Repeat("\U0001F600", 2000)}, nullptr},
      {"type 2001 emoji",
       {.action = "type", .text = Repeat("\U0001F600", 2001)},
       "type takes 1 to 2000 characters"},
      {"type with line breaks and tabs", {.action = "type", .text = "a\tb\r\nc"}, nullptr},
      {"key enter with spaces", {.action = "key", .key = "  Enter "}, nullptr},
      {"key F12", {.action = "key", .key = "F12"}, nullptr},
      {"key f13", {.action = "key", .key = "f13"}, "unknown key \"f13\""},
      {"key f01", {.action = "key", .key = "f01"}, "unknown key \"f01\""},
      {"key empty", {.action = "key"}, "unknown key \"\""},
      {"key two letters", {.action = "key", .key = "ab"}, "unknown key \"ab\""},
      {"key punctuation", {.action = "key", .key = ";"}, "unknown key \";\""},
      {"modifier with a leading space",
       {.action = "key", .key = "c", .modifiers = {" cmd"}},
       "unknown modifier \" cmd\""},
      {"modifier in capitals",
       {.action = "key", .key = "c", .modifiers = {"CMD", "Shift"}},
       nullptr},
      {"every modifier name",
       {.action = "key",
        .key = "a",
        .modifiers = {"shift", "ctrl", "control", "alt", "option", "win", "meta", "cmd",
                      "command"}},
       nullptr},
      {"unknown modifier after good ones",
       {.action = "key", .key = "a", .modifiers = {"shift", "hyper"}},
       "unknown modifier \"hyper\""},
      {"key is checked before modifiers",
       {.action = "key", .key = "nope", .modifiers = {"nope"}},
       "unknown key \"nope\""},
      {"key needs no point", {.action = "key", .key = "tab"}, nullptr},
      {"scroll up", {.action = "scroll", .direction = "up"}, nullptr},
      {"scroll down", {.action = "scroll", .direction = "down"}, nullptr},
      {"scroll Up", {.action = "scroll", .direction = "Up"}, "scroll direction is up or down"},
      {"scroll without direction", {.action = "scroll"}, "scroll direction is up or down"},
      {"scroll sideways",
       {.action = "scroll", .direction = "left"},
       "scroll direction is up or down"},
  };
  // A null message means Check must succeed; otherwise it must fail with exactly that text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = Check(c.input);
    if (c.message == nullptr) {
      EXPECT_TRUE(checked) << checked.error().text();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), c.message);
    }
  }
}

// Letters map to their uppercase ASCII code and digits to theirs, F1–F12 map to 0x70–0x7B, and
// named keys map to fixed codes. Surrounding white space, including no-break spaces, is trimmed
// and case is ignored. A lone "f" is the letter. Aliases such as esc and return, f0, f13 and
// zero-padded numbers are unknown.
TEST(KeyCodeTest, NamesAndCodes) {
  struct Case {
    const char* name;
    int code;  // 0: unknown
  };
  for (const Case& c : std::initializer_list<Case>{
           {"enter", 0x0D},
           {" Enter\t", 0x0D},
           {"TAB", 0x09},
           {"escape", 0x1B},
           {"backspace", 0x08},
           {"delete", 0x2E},
           {"arrowup", 0x26},
           {"arrowdown", 0x28},
           {"arrowleft", 0x25},
           {"arrowright", 0x27},
           {"home", 0x24},
           {"end", 0x23},
           {"pageup", 0x21},
           {"pagedown", 0x22},
           {"space", 0x20},
           {"a", 0x41},
           {"Z", 0x5A},
           {"0", 0x30},
           {"9", 0x39},
           {"f1", 0x70},
           {"F12", 0x7B},
           {"f10", 0x79},
           {"\u00a0f5\u00a0", 0x74},  // no-break spaces are white space too
           {"f", 0x46},
           {"f0", 0},
           {"f13", 0},
           {"f01", 0},
           {"ff", 0},
           {"esc", 0},
           {"return", 0},
           {"", 0},
           {"é", 0},
           {"a b", 0},
       }) {
    SCOPED_TRACE(c.name);
    KeyCodeResult result = KeyCode(c.name);
    // known must agree with a non-zero code, and unknown names report 0.
    EXPECT_EQ(result.known, c.code != 0);
    EXPECT_EQ(result.code, c.code);
  }
}

// Member names match without regard to case, unknown members are ignored, and a null x counts as
// absent. x and y are read as int64, so INT64_MAX still fits. Plain null and an empty object both
// decode.
TEST(DecodeInputTest, ReadsTheArgumentsLikeTheOtherTools) {
  auto in = DecodeInput(
      R"({"Action":"key","KEY":"c","modifiers":["cmd"],"x":null,"extra":{"a":1},"Direction":"up"})");
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, (Input{.action = "key", .key = "c", .modifiers = {"cmd"}, .direction = "up"}));

  auto point = DecodeInput(R"({"action":"click","x":0,"y":-3})");
  ASSERT_TRUE(point);
  EXPECT_EQ(point->x, 0);
  EXPECT_EQ(point->y, -3);

  auto huge = DecodeInput(R"({"action":"click","x":9223372036854775807,"y":1})");
  ASSERT_TRUE(huge);
  EXPECT_EQ(*huge->x, INT64_MAX);

  EXPECT_TRUE(DecodeInput("null"));
  EXPECT_TRUE(DecodeInput("{}"));
}

// These all fail with the same text: non-object input, a member of the wrong type, a number with a
// fraction or exponent or outside int64, and a string holding a byte that is not valid UTF-8.
TEST(DecodeInputTest, WrongShapesAreInvalidArguments) {
  for (const char* text : {
           "",
           "[]",
           "\"click\"",
           "{",
           R"({"action":5})",
           R"({"x":1.5})",
           R"({"x":"1"})",
           R"({"y":1e3})",
           R"({"x":9223372036854775808})",
           R"({"x":-9223372036854775809})",
           R"({"text":["a"]})",
           R"({"modifiers":"cmd"})",
           R"({"modifiers":["cmd",1]})",
           R"({"key":{}})",
           R"({"direction":true})",
           "{\"text\":\"\xff\"}",
       }) {
    SCOPED_TRACE(text);
    auto in = DecodeInput(text);
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().text(), "invalid arguments");
  }
}

// Absent members are left out, but action is written even when empty. A present 0 for x or y is
// kept, so presence, not value, decides what is written.
TEST(InputJsonTest, LeavesOutEmptyKeys) {
  EXPECT_EQ(EncodeJson(ToJson(Input{.action = "scroll", .direction = "up"})),
            R"({"action":"scroll","direction":"up"})");
  EXPECT_EQ(EncodeJson(ToJson(Input{.action = "click", .x = 0, .y = 0})),
            R"({"action":"click","x":0,"y":0})");
  EXPECT_EQ(EncodeJson(ToJson(Input{.action = "key", .key = "a", .modifiers = {"cmd"}})),
            R"({"action":"key","key":"a","modifiers":["cmd"]})");
  EXPECT_EQ(EncodeJson(ToJson(Input{})), R"({"action":""})");
}

}  // namespace
}  // namespace orvane::screen
