// A one-slot hand-over between tasks: the first value put in stays, later ones are dropped,
// and the taker waits until there is one. Putting never blocks.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane::bridge::internal {

template <typename T>
class Slot {
 public:
  void Put(T value) {
    {
      std::lock_guard lock(mu_);
      if (value_) return;
      value_ = std::move(value);
    }
    cv_.notify_all();
  }

  T Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace orvane::bridge::internal
