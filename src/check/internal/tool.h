// Running one of the system's tools the way the check needs it: a time limit that ends the
// tool and everything it started, standard output and standard error together, and only the
// end of what it printed kept.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/process.h"

namespace orvane::check {

struct ToolOptions {
  std::string search_path;  // where the tool is looked up; the program's PATH when empty
  std::chrono::nanoseconds limit{};
  size_t output_limit = 0;
};

struct ToolRun {
  int status = -1;  // the exit status; -1 when a signal or the limit ended the tool
  bool timed_out = false;
  std::string output;          // without white space at either end, then cut to its last bytes
  std::optional<Error> error;  // why the tool could not be run
  // Whether the tool was started and exited by itself.
  bool finished() const { return !error && status >= 0; }
};

ToolRun RunTool(const Context& ctx, std::vector<std::string> args, const ToolOptions& options);

// Keeps what the output will be once white space is trimmed from both ends and it is cut to
// its last `limit` bytes, in memory bounded by the limit however much is written.
class TrimmedTail {
 public:
  explicit TrimmedTail(size_t limit) : tail_(limit) {}
  void Write(std::string_view data);
  std::string Text() const { return tail_.Text(); }
  OutputSink Sink() {
    return [this](std::string_view data) { Write(data); };
  }

 private:
  // Content up to its last byte that is not white space; white space before the first
  // content never enters.
  TailBuffer tail_;
  bool started_ = false;
  // White space after the last content, which only counts when more content follows. Only
  // its last `limit` bytes could ever show.
  std::string pending_;
};

}  // namespace orvane::check
