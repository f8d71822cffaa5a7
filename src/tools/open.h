// Opening a web address, a document or an application the way the person would. Narrow on
// purpose: only http(s) addresses, only documents and media inside the allowed folders, and
// applications only by name, so that opening can never start a program or script file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/opener.h"
#include "tools/reach.h"

namespace orvane::tools {

inline constexpr size_t kMaxUrl = 2048;

struct OpenInput {
  std::string kind;  // "url", "file" or "app"
  std::string target;
};

struct Opened {
  std::string kind;
  std::string target;
  bool operator==(const Opened&) const = default;
};
OrderedJson ToJson(const Opened& opened);

// What to start for a target, and the target as shown.
struct Planned {
  std::vector<std::string> command;
  std::string shown;
};

// Decides what to start without starting anything. The command comes from `opener`
// (the running system's when not given).
Result<Planned> Plan(std::string_view kind, std::string_view target, const Folders& folders,
                     const platform::Opener* opener = nullptr);

// Starts the planned command and returns at once; the started program is not waited for.
Result<Opened> Open(std::string_view kind, std::string_view target, const Folders& folders,
                    const platform::Opener* opener = nullptr);

// Whether `name` is an application's name (letters, digits, spaces and ._+-, 1 to 60
// characters, starting with a letter or digit).
bool IsAppName(std::string_view name);

// The normal form of an http(s) address with a host and no user information; nothing for
// anything else.
std::optional<std::string> WebAddress(std::string_view text);

}  // namespace orvane::tools
