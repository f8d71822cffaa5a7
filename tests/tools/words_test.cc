/*
 * Checks that LowerText lowers letters one character to one across many scripts and leaves
 * characters without a simple lower form unchanged. An invalid byte passes through while the ASCII
 * after it is still lowered.
 */
#include "tools/internal/words.h"

#include <gmock/gmock.h>

namespace orvane::tools {
namespace {

TEST(Words, Lower) {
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
      // The full simple mapping, one character to one, across scripts.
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

}  // namespace
}  // namespace orvane::tools
