// The where-froms list that macOS attaches to downloads: the download's address and the page
// it came from, as a binary property list ("bplist00") whose top object is a string or an
// array of strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::check {

inline constexpr size_t kMaxPlistObjects = 1024;

// The strings of the list, in order; empty when the data is no such property list. Only this
// subset of the format is read, and every size, offset and count in it is checked against
// the data before use. A list stops before its text would exceed twice the data's size.
std::vector<std::string> WhereFroms(std::string_view data);

}  // namespace orvane::check
