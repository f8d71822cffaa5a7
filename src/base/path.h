// Lexical path helpers in the manner of the command line: no file-system access except the
// working directory.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane {

// The shortest equivalent path: no repeated or trailing slashes, no "." parts, ".." resolved
// lexically (symbolic links are not followed). "" becomes ".".
std::string CleanPath(std::string_view path);

// `path` made absolute against the working directory, then cleaned.
Result<std::string> AbsPath(std::string_view path);

// The last component of a path: the text after its last "/".
std::string_view BaseName(std::string_view path);
// The last component's extension from its last ".", with the dot; empty when it has none.
std::string_view Extension(std::string_view path);

}  // namespace orvane
