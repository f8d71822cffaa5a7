/*
 * Holds the fixed table of tools and the fixed list of browser actions, and looks entries up by
 * exact, case-sensitive name. The table is a function-local static built on first use, so the span
 * from Catalogue and the pointers from FindTool point into storage that lives until the program
 * ends. Lookups are linear scans over that same table.
 */
#include "policy/catalogue.h"

#include <algorithm>
#include <array>

namespace orvane::policy {

namespace {

const std::vector<Tool>& Tools() {
  // The order here is the order Catalogue yields. Only files.list lists its path in wide_args
  // without path_args, so its path is never offered as a folder to allow.
  static const std::vector<Tool> tools = {
      {.name = "files.search", .level = kLevelFiles},
      {.name = "files.list", .level = kLevelFiles, .wide_args = {"path"}},
      {.name = "files.summary", .level = kLevelFiles, .path_args = {"path"}},
      {.name = "files.check", .level = kLevelFiles, .path_args = {"path"}},
      {.name = "files.scan", .level = kLevelFiles, .path_args = {"path"}, .wide_args = {"path"}},
      {.name = "files.read", .level = kLevelFiles, .path_args = {"path"}, .wide_args = {"path"}},
      {.name = "files.get", .level = kLevelFiles, .path_args = {"path"}, .wide_args = {"path"}},
      {.name = "files.write",
       .level = kLevelApps,
       .needs_approval = true,
       .path_args = {"path", "to"},
       .wide_args = {"path", "to"}},
      {.name = "open", .level = kLevelApps, .path_args = {"target"}, .wide_args = {"target"}},
      {.name = "run", .level = kLevelFull, .needs_approval = true},
      {.name = "session.start", .level = kLevelFull, .needs_approval = true},
      {.name = "session.end", .level = kLevelFull},
      {.name = "browser",
       .level = kLevelFull,
       .needs_session = true,
       .path_args = {"path"},
       .wide_args = {"path"}},
      {.name = "browser.confirm",
       .level = kLevelFull,
       .needs_approval = true,
       .needs_session = true},
      {.name = "screen.capture", .level = kLevelFull, .needs_session = true},
      {.name = "input", .level = kLevelFull, .needs_session = true},
      {.name = "approvers.add", .level = kLevelFiles, .needs_approval = true},
  };
  return tools;
}

// Matching is exact, so "Click" or "click " is not an action.
constexpr std::array<std::string_view, 14> kBrowserActions = {
    "tabs",  "open",   "snapshot", "click",  "type",       "fill", "select",
    "check", "upload", "key",      "scroll", "screenshot", "wait", "back"};

}  // namespace

std::span<const Tool> Catalogue() { return Tools(); }

// Returns null for any name not listed, such as "notify".
const Tool* FindTool(std::string_view name) {
  for (const Tool& tool : Tools()) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

std::span<const std::string_view> BrowserActions() { return kBrowserActions; }

bool IsBrowserAction(std::string_view action) {
  return std::ranges::find(kBrowserActions, action) != kBrowserActions.end();
}

}  // namespace orvane::policy
