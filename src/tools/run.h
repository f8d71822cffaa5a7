// Running one shell command with a time limit and a bounded output. The general escape
// hatch of the tools: guarded by the policy, not here.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "tools/reach.h"

namespace orvane::tools {

inline constexpr size_t kMaxCommand = 4000;
inline constexpr size_t kMaxOutput = 65536;
inline constexpr std::chrono::seconds kRunLimit{50};

struct RunInput {
  std::string command;
};

struct RunResult {
  int exit_code = 0;  // -1 when a signal ended the command (also the time limit)
  std::string output;  // the last 64 KiB of standard output and error, in the order written
  bool truncated = false;
  bool timed_out = false;
};
OrderedJson ToJson(const RunResult& result);

struct RunOptions {
  // Ends the call early when it ends; the command's process group is killed.
  Context ctx = Context::Background();
  std::chrono::steady_clock::duration limit = kRunLimit;
  // The environment to build the command's from; this process's when not set.
  std::optional<std::vector<std::string>> env;
  // The shell that runs the command.
  std::string shell = "/bin/sh";
};

Result<RunResult> Run(std::string_view command, const Folders& folders, const RunOptions& options = {});

// The tool folders put in front of the search path, when they exist and are not on it.
inline constexpr std::string_view kMacToolDirs[] = {"/opt/homebrew/bin", "/opt/homebrew/sbin",
                                                    "/usr/local/bin", "/usr/local/sbin"};

// The environment for Run: the entries with one PATH, which leads with the tool folders
// that exist and are not already on it.
std::vector<std::string> environ(std::span<const std::string> entries);
std::vector<std::string> environ(std::span<const std::string> entries,
                                 std::span<const std::string_view> tool_dirs);

}  // namespace orvane::tools
