/*
 * Lower-cases text: ASCII letters by moving 'A'..'Z' onto 'a'..'z', other characters by decoding
 * them and mapping them through LowerRune.
 */
#include "tools/internal/words.h"

#include "base/text.h"

namespace orvane::tools {

std::string LowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      text.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(text);
    // A replacement rune of size one marks a byte that did not decode.
    if (r.rune == kReplacementChar && r.size == 1) {
      out += text.front();  // invalid byte: kept as it is
    } else {
      AppendUtf8(out, LowerRune(r.rune));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

}  // namespace orvane::tools
