// Text helpers: quoting as the command line prints it, UTF-8, joining.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// A double-quoted string with escapes, in the style of Go's %q: printable characters stay,
// \a \b \f \n \r \t \v \\ \" are escaped, other control and invisible characters become
// \xNN, \uNNNN or \UNNNNNNNN, and each byte of invalid UTF-8 becomes \xNN.
std::string Quote(std::string_view text);

constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes one character from the front of `text`. Invalid or truncated sequences, overlong
// forms and surrogates decode as {kReplacementChar, 1}; an empty text as {kReplacementChar, 0}.
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view text);

bool ValidUtf8(std::string_view text);
// Replaces each invalid byte with U+FFFD.
std::string ToValidUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t rune);

std::string Join(std::span<const std::string> parts, std::string_view separator);

std::string ToLowerAscii(std::string_view text);
// The Unicode simple lower-case mapping of one character (one character to one: "İ" to "i",
// "Ả" to "ả", "Σ" to "σ"), the same whatever locale the process runs in.
char32_t LowerRune(char32_t rune);
// The text with every character mapped by LowerRune; invalid bytes stay as they are.
std::string LowerText(std::string_view text);

// Whether `rune` is Unicode white space (ASCII spaces, NEL, no-break and typographic spaces,
// line and paragraph separators).
bool IsSpace(char32_t rune);
// `text` without white space at either end; invalid bytes are not white space.
std::string_view TrimSpace(std::string_view text);
// The text cut at runs of white space, without empty parts.
std::vector<std::string_view> Fields(std::string_view text);

}  // namespace orvane
