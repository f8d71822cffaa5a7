// Case folding as the file tools use it for names and search words. Trimming and splitting
// at white space are in base/text.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// Lower case for the scripts whose case rules are one to one: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic. Other characters, and invalid bytes, stay as they are.
std::string LowerText(std::string_view text);

}  // namespace orvane::tools
