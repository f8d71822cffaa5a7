// The tools this computer answers, with what each needs before it may run.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace orvane::policy {

inline constexpr int kLevelFiles = 1;
inline constexpr int kLevelApps = 2;
inline constexpr int kLevelFull = 3;

struct Tool {
  std::string_view name;
  int level = kLevelFiles;
  bool needs_approval = false;
  bool needs_session = false;
  // Argument keys whose values are paths the person may be asked to allow.
  std::vector<std::string_view> path_args;
  // Argument keys whose values are paths that may reach the user folder at full control.
  std::vector<std::string_view> wide_args;
};

// Every tool, in a fixed order. "notify" is not among them: it is answered before the gate.
std::span<const Tool> Catalogue();

// The tool called `name`, or null for a name that is not in the catalogue.
const Tool* FindTool(std::string_view name);

// The actions the "browser" tool accepts.
std::span<const std::string_view> BrowserActions();
bool IsBrowserAction(std::string_view action);

}  // namespace orvane::policy
