// Text handling shared by the file tools: trimming and case folding as people expect them
// for names and search words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// `text` without white space (ASCII and Unicode spaces) at either end.
std::string_view TrimSpace(std::string_view text);

// Lower case for the scripts whose case rules are one to one: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic. Other characters, and invalid bytes, stay as they are.
std::string LowerText(std::string_view text);

// The words of `text`, split at white space.
std::vector<std::string> SplitWords(std::string_view text);

}  // namespace orvane::tools
