// Case folding as the file tools use it for names and search words. Trimming and splitting
// at white space are in base/text.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// Lower case by the Unicode simple case mapping, as the index lowers names and words
// (LowerRune); invalid bytes stay as they are.
std::string LowerText(std::string_view text);

}  // namespace orvane::tools
