/*
 * Runs one command through a shell with a time limit and keeps the tail of its output. environ
 * rebuilds the environment so that it holds one PATH, led by existing tool folders. Run trims and
 * checks the command and starts the shell in the first allowed folder. Standard error is merged
 * into standard output, and only the last kMaxOutput bytes are kept.
 */
#include "tools/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/process.h"
#include "base/text.h"

namespace orvane::tools {

namespace {

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> env;
  // "::" reaches the C library's environ variable, which the functions named environ in this
  // namespace would otherwise hide.
  for (char** e = ::environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

bool IsFolder(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

OrderedJson ToJson(const RunResult& r) {
  OrderedJson j;
  j["exitCode"] = r.exit_code;
  j["output"] = r.output;
  if (r.truncated) j["truncated"] = true;
  if (r.timed_out) j["timedOut"] = true;
  return j;
}

std::vector<std::string> environ(std::span<const std::string> entries) {
  return environ(entries, kMacToolDirs);
}

std::vector<std::string> environ(std::span<const std::string> entries,
                                 std::span<const std::string_view> tool_dirs) {
  std::vector<std::string> out;
  std::string path;
  for (const auto& e : entries) {
    // Every PATH entry is left out of the copy and only the last one's value is kept, so the
    // result holds exactly one PATH.
    if (e.starts_with("PATH=")) {
      path = e.substr(5);
    } else {
      out.push_back(e);
    }
  }
  if (path.empty()) path = "/usr/bin:/bin:/usr/sbin:/sbin";
  std::vector<std::string_view> items;
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find(':', pos);
    if (end == std::string::npos) end = path.size();
    items.push_back(std::string_view(path).substr(pos, end - pos));
    pos = end + 1;
  }
  std::vector<std::string> added;
  for (auto dir : tool_dirs) {
    // The comparison is by exact text. For PATH "/usr/bin:/bin" with "/opt/homebrew/bin" present,
    // the result is "PATH=/opt/homebrew/bin:/usr/bin:/bin".
    if (std::find(items.begin(), items.end(), dir) != items.end()) continue;
    if (IsFolder(dir)) added.emplace_back(dir);
  }
  std::string lead = Join(added, ":");
  out.push_back("PATH=" + (lead.empty() ? path : lead + ":" + path));
  return out;
}

Result<RunResult> Run(std::string_view command, const Folders& folders, const RunOptions& options) {
  std::string_view cmd = TrimSpace(command);
  if (cmd.empty() || cmd.size() > kMaxCommand) {
    return Fail("give one command of at most 4000 characters");
  }
  if (cmd.find('\0') != std::string_view::npos) return Fail("the command contains a null character");
  TailBuffer tail(kMaxOutput);
  ProcessOptions p;
  p.args = {options.shell, "-c", std::string(cmd)};
  p.env = environ(options.env ? *options.env : ProcessEnvironment());
  p.search_path = "/usr/bin:/bin";
  if (!folders.empty()) p.dir = folders.front();
  p.out = tail.Sink();
  p.merge_stderr = true;
  p.timeout = options.limit;
  auto ran = RunProcess(options.ctx, p);
  if (!ran) return std::unexpected(ran.error());
  RunResult result;
  result.exit_code = ran->exit_code;
  result.output = tail.Text();
  // cut reports that earlier output was dropped to stay within kMaxOutput.
  result.truncated = tail.cut();
  result.timed_out = ran->timed_out;
  return result;
}

}  // namespace orvane::tools
