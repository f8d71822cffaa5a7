// Starting other programs: directly (never through a shell unless the caller names one), in a
// process group of their own, with no standard input, with a time limit and/or a context
// whose end kills the whole group, and with the output handed to a sink as it arrives.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace orvane {

// Receives output as it is read. Called on the thread that runs the process, in the order
// the bytes were read.
using OutputSink = std::function<void(std::string_view)>;

struct ProcessOptions {
  // The program and its arguments. A program without "/" is looked up in `search_path`.
  std::vector<std::string> args;
  // "NAME=value" entries; the program's own environment when not set.
  std::optional<std::vector<std::string>> env;
  // Folders to look the program up in, ":"-separated. When empty: PATH of `env` when that is
  // set, else PATH of this process, else "/usr/bin:/bin".
  std::string search_path;
  // The working folder; this process's own when empty.
  std::string dir;
  // Where standard output and standard error go; discarded when absent. With
  // `merge_stderr` both streams share one pipe, so `out` sees them in the order written.
  OutputSink out;
  OutputSink err;
  bool merge_stderr = false;
  // Ends the process group with SIGKILL when this much time has passed; no limit when unset.
  std::optional<std::chrono::steady_clock::duration> timeout;
  // After the group was killed, how long to keep reading output that descendants which left
  // the group may still hold open.
  std::chrono::steady_clock::duration drain_after_kill = std::chrono::seconds(1);
  // Called once the program runs (its start succeeded), before RunProcess waits for it; for
  // callers that run it on a task of their own and need to know it started.
  std::function<void()> started;
};

struct ProcessResult {
  int exit_code = -1;  // the exit status; -1 when a signal ended the process
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;  // the time limit killed it
  bool canceled = false;   // the context ended and killed it
};

// Runs a program to its end (or until the limit or the context kills its group) and reaps
// it. Fails only when the program cannot be started.
Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& options);

// Starts a program and does not wait for it: it is handed to the system to reap (it is not
// our child), so nothing waits behind. Output and `timeout` are ignored; the output goes to
// the null device. Fails when the program cannot be started.
Status StartDetached(const ProcessOptions& options);

// The folders RunProcess looks a program up in for these options (see `search_path`).
std::string SearchPathFor(const ProcessOptions& options);

// Finds `program` as the system would for the given search path: names with "/" as they
// are, others in the first folder of `search_path` that holds an executable file of that name.
Result<std::string> LookPath(std::string_view program, std::string_view search_path);

// Keeps the last `limit` bytes written to it; memory stays within twice the limit.
class TailBuffer {
 public:
  explicit TailBuffer(size_t limit) : limit_(limit) {}
  void Write(std::string_view data);
  // The last `limit` bytes, in the order written.
  std::string Text() const;
  // Whether earlier bytes were dropped.
  bool cut() const { return cut_; }
  size_t limit() const { return limit_; }
  // A sink that writes here; valid while this buffer lives.
  OutputSink Sink() {
    return [this](std::string_view data) { Write(data); };
  }

 private:
  size_t limit_;
  std::string buf_;
  bool cut_ = false;
};

}  // namespace orvane
