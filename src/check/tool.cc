/*
 * Runs a system tool with stderr merged into stdout and keeps a trimmed tail of what it printed.
 * TrimmedTail drops white space before the first content and holds back trailing white space until
 * more content follows, so the kept text neither starts nor ends with it.
 */
#include "check/internal/tool.h"

#include <utility>

namespace orvane::check {

namespace {

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void TrimmedTail::Write(std::string_view data) {
  size_t last = data.size();
  while (last > 0 && Space(data[last - 1])) --last;
  // White space alone is kept only when content came before it, and it is capped so a long run of
  // it cannot grow without bound.
  if (last == 0) {  // nothing but white space
    if (!started_) return;
    pending_.append(data);
    if (pending_.size() > 2 * tail_.limit()) pending_.erase(0, pending_.size() - tail_.limit());
    return;
  }
  std::string_view content = data.substr(0, last);
  if (!started_) {
    size_t first = 0;
    while (Space(content[first])) ++first;
    content.remove_prefix(first);
    started_ = true;
  }
  tail_.Write(pending_);
  pending_.clear();
  tail_.Write(content);
  std::string_view space = data.substr(last);
  if (space.size() > tail_.limit()) space.remove_prefix(space.size() - tail_.limit());
  pending_.assign(space);
}

ToolRun RunTool(const Context& ctx, std::vector<std::string> args, const ToolOptions& options) {
  TrimmedTail output(options.output_limit);
  ProcessOptions process{.args = std::move(args),
                         .search_path = options.search_path,
                         .out = output.Sink(),
                         .merge_stderr = true};
  // A zero or negative limit leaves the process without a timeout.
  if (options.limit > std::chrono::nanoseconds::zero()) {
    process.timeout =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.limit);
  }
  ToolRun run;
  auto result = RunProcess(ctx, process);
  // A tool that could not be run returns with only the error filled in.
  if (!result) {
    run.error = result.error();
    return run;
  }
  run.status = result->exit_code;
  run.timed_out = result->timed_out;
  run.output = output.Text();
  return run;
}

}  // namespace orvane::check
