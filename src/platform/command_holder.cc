/*
 * Keeps a wake hold by running a command for as long as the hold lasts. Hold starts the program on
 * a background thread and blocks until the thread reports that it started or failed; Release
 * cancels the run's context and joins the thread. The public methods take mu_, and the atomic
 * running_ flag is shared with the thread so that Holding sees the program end on its own.
 */
#include "platform/internal/command_holder.h"

#include <future>

#include "base/process.h"

namespace orvane::platform {

Status CommandHolder::Hold() {
  std::lock_guard lock(mu_);
  // The hold is kept only while the started program still runs. running_ is null before the first
  // hold and after a release.
  if (running_ && *running_) return {};
  ReleaseLocked();  // reaps a program that ended by itself

  Context run = Context::Background().WithCancel();
  auto running = std::make_shared<std::atomic<bool>>(false);
  std::promise<Status> start;
  std::future<Status> started = start.get_future();
  task_ = std::jthread([this, run, running, start = std::move(start)]() mutable {
    bool told = false;
    auto result = RunProcess(run, {.args = args_, .search_path = search_path_, .started = [&] {
                                     *running = true;
                                     told = true;
                                     start.set_value({});
                                   }});
    *running = false;
    // If the program never started, the promise still gets exactly one value (the run's failure,
    // or success when there was none), so started.get() cannot wait forever.
    if (!told) start.set_value(result ? Status{} : Status(std::unexpected(result.error())));
  });
  Status status = started.get();
  if (!status) {
    // By this point the thread has set the promise and is finishing; joining leaves task_
    // unjoinable, so a later Hold can assign it again.
    task_.join();
    return status;
  }
  run_ = std::move(run);
  running_ = std::move(running);
  return {};
}

void CommandHolder::Release() {
  std::lock_guard lock(mu_);
  ReleaseLocked();
}

void CommandHolder::ReleaseLocked() {
  if (run_) run_->Cancel();  // kills the program's whole group with SIGKILL
  if (task_.joinable()) task_.join();
  run_.reset();
  running_.reset();
}

bool CommandHolder::Holding() {
  std::lock_guard lock(mu_);
  return running_ && *running_;
}

}  // namespace orvane::platform
