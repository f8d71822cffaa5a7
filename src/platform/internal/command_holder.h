// A wake hold that lasts as long as a helper program runs: the program is started in a process
// group of its own and a task waits for it, so it is reaped whenever it ends; letting go kills
// the group.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "platform/power.h"

namespace orvane::platform {

class CommandHolder : public WakeHolder {
 public:
  CommandHolder(std::vector<std::string> args, std::string search_path)
      : args_(std::move(args)), search_path_(std::move(search_path)) {}
  ~CommandHolder() override { Release(); }

  Status Hold() override;
  void Release() override;
  bool Holding() override;

 private:
  void ReleaseLocked();

  const std::vector<std::string> args_;
  const std::string search_path_;

  std::mutex mu_;
  std::optional<Context> run_;  // ends the program when cancelled
  std::jthread task_;
  std::shared_ptr<std::atomic<bool>> running_;
};

}  // namespace orvane::platform
