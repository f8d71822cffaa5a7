// JSON strings in the canonical argument form: reading a string's content as written in the
// input, and writing text with exactly the escapes of the canonical form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::approval {

// The number of bytes from the front of `text` that need no attention in a JSON string: ASCII
// from U+0020 up, other than the double quote and the backslash. Reads eight bytes at a time,
// since argument strings can be megabytes of base64.
size_t PlainAsciiPrefix(std::string_view text);

// The text a string's content as written in JSON (between its quotes, already checked by the
// reader) stands for: escapes resolved, a \u escape of a surrogate that is not the first half of
// a pair followed by an escaped second half as U+FFFD, each byte of invalid UTF-8 as U+FFFD.
std::string UnescapeJsonString(std::string_view content);

// Appends `text` as a canonical JSON string: \b \t \n \f \r \" \\ as such, other characters
// below U+0020 as \u00xx, everything else as itself, each byte of invalid UTF-8 as U+FFFD.
void AppendCanonicalString(std::string& out, std::string_view text);

// Appends the canonical string of a string's content as written in JSON; the same as
// AppendCanonicalString(out, UnescapeJsonString(content)) in one pass.
void AppendCanonicalStringFromJson(std::string& out, std::string_view content);

}  // namespace orvane::approval
