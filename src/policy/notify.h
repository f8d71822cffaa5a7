// Notices the service asks this computer to show: the line is cleaned for display and the
// link is kept only when it leads to the service's own chat pages.
#pragma once

#include <string>
#include <string_view>

namespace orvane::policy {

inline constexpr size_t kMaxLineCharacters = 160;

// Control characters become spaces, runs of white space one space, no space at either end,
// and more than 160 characters are cut to 159 and "…".
std::string CleanLine(std::string_view text);

// The link in normal form when it is a chat page of the service at `server`; else "".
std::string ChatURL(std::string_view link, std::string_view server);

}  // namespace orvane::policy
