// Office files as archives, for the modules that look inside them without reading their text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvane::index {

// Whether the Office file at `path` (a regular file of at most kOfficeFileLimit bytes, opened
// as a ZIP archive) has a member whose name `match` accepts. Only the archive's directory is
// read, never a member's content.
bool AnyOfficeMember(const std::string& path,
                     const std::function<bool(std::string_view name)>& match);

}  // namespace orvane::index
