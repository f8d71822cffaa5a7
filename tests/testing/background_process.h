// A program run in the background until Stop or the end of the object, when it is killed with
// its process group. Its output, standard error included, is kept for failure messages.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/process.h"

namespace orvane::testing {

class BackgroundProcess {
 public:
  explicit BackgroundProcess(ProcessOptions options) {
    options.merge_stderr = true;
    options.out = [this](std::string_view data) {
      std::lock_guard lock(mu_);
      output_.append(data);
    };
    done_ = std::async(std::launch::async, [this, options = std::move(options)] {
      auto ran = RunProcess(ctx_, options);
      if (ran) return;
      std::lock_guard lock(mu_);
      output_ += "cannot start: " + ran.error().text();
    });
  }
  ~BackgroundProcess() { Stop(); }

  void Stop() {
    ctx_.Cancel();
    if (done_.valid()) done_.wait();
  }
  bool Running() const {
    return done_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  }
  std::string Output() {
    std::lock_guard lock(mu_);
    return output_;
  }

 private:
  Context ctx_ = Context::Background().WithCancel();
  std::mutex mu_;
  std::string output_;
  std::future<void> done_;
};

}  // namespace orvane::testing
